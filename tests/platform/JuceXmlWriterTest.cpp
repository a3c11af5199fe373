// JUCE's XML writer, as mended at build time: its single-line format (the
// framework's own for an XML value of a PropertySet, the program's for a
// device state and a value kept as XML) writes an element that follows text
// on the one line, where JUCE 7.0.5 wrote the multi-line format's null line
// break and ended the process. The multi-line format is JUCE's own.

#include "platform/BoundedXml.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
const auto singleLine = juce::XmlElement::TextFormat().singleLine().withoutHeader();
} // namespace

TEST (JuceXmlWriter, AnElementAfterTextIsWrittenOnTheOneLine)
{
    struct Case
    {
        const char* what;
        const char* xml;
    };
    const Case cases[] = {
        { "a value kept as XML", "<a>x<b><c/></b></a>" },
        { "a device state with text before an element",
          "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"hw:9,9\" audioInputDeviceName=\"\">x<a><b/></a></DEVICESETUP>" },
        { "text between elements, nested", "<a><b>t<c>u<d/>v</c></b>w<e/></a>" },
        { "an element after text with attributes past the line wrap",
          "<a>x<b n0=\"0123456789012345678901234567890123456789\" n1=\"0123456789012345678901234567890123456789\""
          " n2=\"0123456789012345678901234567890123456789\"><c/></b></a>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto element = juce::parseXML (c.xml);
        ASSERT_NE (element, nullptr);
        const auto written = element->toString (singleLine);
        EXPECT_EQ (written, c.xml);
        // Read back by the framework's parser and the program's, the same tree.
        const auto again = juce::parseXML (written);
        ASSERT_NE (again, nullptr);
        EXPECT_TRUE (again->isEquivalentTo (element.get(), false));
        juce::String error;
        const auto ours = boundedXml::parse (written, error);
        ASSERT_NE (ours, nullptr) << error;
        EXPECT_TRUE (ours->isEquivalentTo (element.get(), false));
    }

    // The framework's settings object writes an XML value through the same format.
    juce::PropertySet set;
    const auto element = juce::parseXML ("<a>x<b><c/></b></a>");
    set.setValue ("cartwall.layout", element.get());
    EXPECT_EQ (set.getValue ("cartwall.layout"), "<a>x<b><c/></b></a>");
}

TEST (JuceXmlWriter, TheMultiLineFormatIsAsItWas)
{
    const auto element = juce::parseXML ("<a>x<b><c/></b><d/></a>");
    ASSERT_NE (element, nullptr);
    EXPECT_EQ (element->toString (juce::XmlElement::TextFormat().withoutHeader()), "<a>x<b>\r\n  <c/>\r\n</b>\r\n  <d/>\r\n</a>\r\n");
}
} // namespace plinova
