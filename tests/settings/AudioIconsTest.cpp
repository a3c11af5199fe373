// The audio pages' icons are read through the bounded XML reader: each one
// reads as JUCE's parser reads it and makes a drawable.

#include "platform/BoundedXml.h"
#include "settings/AudioIcons.h"
#include "ui/SvgDrawable.h"

#include <gtest/gtest.h>

namespace plinova::test
{
TEST (AudioIcons, EachIconReadsAsTheFrameworkReadsItAndDraws)
{
    for (const auto* icon : { audioicons::speaker, audioicons::headphones, audioicons::jackPlug })
    {
        juce::String error;
        const auto ours = boundedXml::parse (icon, error);
        ASSERT_NE (ours, nullptr) << error;
        const auto juces = juce::parseXML (juce::String (icon));
        ASSERT_NE (juces, nullptr);
        EXPECT_TRUE (ours->isEquivalentTo (juces.get(), false));
        EXPECT_NE (drawableFromSvg (icon), nullptr);
    }
}
} // namespace plinova::test
