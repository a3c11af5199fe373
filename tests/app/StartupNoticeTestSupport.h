#pragma once

// The main component on the display as a window, real clicks on it, and what
// its start-up notice banner shows.

#include "app/MainComponent.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace plinova::test
{
inline void showMainOnDesktop (MainComponent& main)
{
    main.setBounds (60, 40, 1280, 800);
    main.addToDesktop (0);
    main.setVisible (true);
}

// A pointer that comes to `where` (in the main component) and clicks there,
// through the window's peer: the click goes where the framework finds it,
// as the operator's would.
inline void clickAt (MainComponent& main, juce::Point<int> where)
{
    auto* peer = main.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto at = where.toFloat();
    const auto t = juce::Time::currentTimeMillis();
    const auto send = [&] (juce::ModifierKeys mods, juce::int64 time) {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, time);
    };
    send ({}, t);
    send (juce::ModifierKeys::leftButtonModifier, t + 1);
    send ({}, t + 2);
}

inline void clickOn (MainComponent& main, juce::Component& target)
{
    clickAt (main, main.getLocalPoint (&target, target.getLocalBounds().getCentre()));
}

// Writes a picture of the window into the build's screenshots folder, to look at.
inline void writeScreenshot (juce::Component& component, const juce::String& fileName)
{
    const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("screenshots");
    folder.createDirectory();
    juce::FileOutputStream out (folder.getChildFile (fileName));
    out.setPosition (0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream (component.createComponentSnapshot (component.getLocalBounds()), out);
}

// The notice that `isNotice` takes is in the start-up banner of a main
// component on the display, whole: across the window's top below the title
// bar, above the wall, its text all in view. It stays once its status
// message's toast has gone, and goes with a click on Dismiss, which leaves
// the keyboard where it was and gives the wall its room back.
inline void expectStartupNoticeShownWholeUntilDismissed (MainComponent& main,
                                                         const std::function<bool (const juce::String&)>& isNotice,
                                                         const juce::String& screenshot)
{
    auto& banner = main.startupNoticeBanner();
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        for (const auto& notice : banner.notices())
            if (isNotice (notice))
                return true;
        return false;
    })) << banner.notices().joinIntoString (" | ");
    juce::String notice;
    for (const auto& n : banner.notices())
        if (isNotice (n))
            notice = n;

    ASSERT_TRUE (runMessageLoopUntil ([&] { return banner.isShowing(); }));
    EXPECT_EQ (banner.getBounds(), juce::Rectangle<int> (0, main.titleBar().getBottom(), main.getWidth(), banner.getHeight()));
    EXPECT_GE (main.cartwall().getY(), banner.getBottom());
    EXPECT_TRUE (banner.shownText().contains (notice)) << banner.shownText();
    EXPECT_LE (banner.textHeight(), banner.textView().getHeight()) << "the text is cut or must be scrolled";
    writeScreenshot (main, screenshot);

    // The toast of its status message goes; the notice stays.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! main.toast().isVisible(); }));
    EXPECT_TRUE (banner.isShowing());
    EXPECT_TRUE (banner.notices().contains (notice));

    const auto wallTop = main.cartwall().getY();
    clickOn (main, banner.dismissButton());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! banner.isVisible(); }));
    EXPECT_TRUE (banner.notices().isEmpty());
    EXPECT_LT (main.cartwall().getY(), wallTop);
    EXPECT_FALSE (banner.dismissButton().hasKeyboardFocus (false));
}
} // namespace plinova::test
