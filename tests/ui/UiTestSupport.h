#pragma once

#include "common/X11ServerView.h"
#include "platform/X11EventQueueWake.h"
#include "ui/ActivePalette.h"
#include "ui/PlinovaLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace plinova::test
{
// Installs a PlinovaLookAndFeel as the default for one test and puts the dark
// theme back afterwards. Components a test builds must be destroyed before the
// fixture is (declare them inside the test body).
class UiFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        applyThemePalette (defaultDarkTheme());
        lookAndFeel = std::make_unique<PlinovaLookAndFeel>();
        lookAndFeel->installAsDefault();
    }

    void TearDown() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        lookAndFeel.reset();
        applyThemePalette (defaultDarkTheme());
    }

    void useTheme (const ThemePalette& theme)
    {
        applyThemePalette (theme);
        lookAndFeel->refreshColours();
    }

    std::unique_ptr<PlinovaLookAndFeel> lookAndFeel;
};

// The same, for tests that read what the X server holds of the windows: its
// view on a connection of the test's own, and the program's watch on its
// connection's queue (X11ServerView::settlesTo needs it).
class X11UiFixture : public UiFixture
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        ASSERT_TRUE (view.isOpen());
        xEventQueueWake = std::make_unique<X11EventQueueWake>();
        ASSERT_TRUE (xEventQueueWake->isActive());
    }

    void TearDown() override
    {
        xEventQueueWake.reset();
        UiFixture::TearDown();
    }

    X11ServerView view;
    std::unique_ptr<X11EventQueueWake> xEventQueueWake;
};

inline juce::Image snapshot (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

inline juce::String hex (juce::Colour c)
{
    return "0x" + juce::String::toHexString ((juce::int64) c.getARGB()).paddedLeft ('0', 8);
}

// Sum of the alpha of every pixel, in whole pixels.
inline double coverage (const juce::Image& image)
{
    double sum = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            sum += image.getPixelAt (x, y).getAlpha() / 255.0;
    return sum;
}
} // namespace plinova::test
