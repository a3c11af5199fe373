#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "app/PlinovaWindow.h"
#include "common/SettingsTestSupport.h"
#include "ui/CustomConfirmDialog.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
TEST (PlinovaWindow, OpensCentredWithItsFrameAndAsksBeforeClosing)
{
    test::ScopedAppDataFolder appData;
    auto window = std::make_unique<PlinovaWindow> (juce::File());
    auto* main = dynamic_cast<MainComponent*> (window->getContentComponent());
    ASSERT_NE (main, nullptr);
    ASSERT_TRUE (test::waitForBackgroundWork (*main));

    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isVisible());
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.toNearestInt();
    EXPECT_EQ (window->getBounds(), mainWindowBoundsFor (area));
    EXPECT_EQ (main->getBounds(), window->getLocalBounds());
    EXPECT_NE (window->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowIsResizable, 0);
    EXPECT_EQ (window->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasTitleBar, 0);

    // The title bar moves the window, the top and side bands size it, the rest is the program's.
    const auto w = (float) window->getWidth();
    const auto h = (float) window->getHeight();
    EXPECT_EQ (window->findControlAtPoint ({ w / 2, 2 }), WindowControlKind::sizeTop);
    EXPECT_EQ (window->findControlAtPoint ({ 1, 1 }), WindowControlKind::sizeTopLeft);
    EXPECT_EQ (window->findControlAtPoint ({ w / 2, 15 }), WindowControlKind::caption);
    EXPECT_EQ (window->findControlAtPoint ({ w / 2, h / 2 }), WindowControlKind::client);
    EXPECT_EQ (window->findControlAtPoint ({ w / 2, h - 2 }), WindowControlKind::client);
    EXPECT_EQ (window->findControlAtPoint ({ w - 2, h / 2 }), WindowControlKind::sizeRight);

    window->userTriedToCloseWindow();
    auto* dialogWindow = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (dialogWindow, nullptr);
    auto* dialog = dynamic_cast<CustomConfirmDialog*> (dialogWindow->getContentComponent());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTitle(), "Close Plinova?");
    dialogWindow->exitModalState (-1);
    test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; });

    if (auto out = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("app-main-window.png"); out.getParentDirectory().isDirectory())
    {
        out.deleteFile();
        juce::FileOutputStream stream (out);
        juce::PNGImageFormat().writeImageToStream (main->createComponentSnapshot (main->getLocalBounds()), stream);
    }
    window.reset();
}
// The window never keeps the keyboard itself: focus it gets goes on to the
// wall, and keys that reach it while no component has the focus (the X
// server sends them to the window under the pointer when no window has the
// input focus, as after a dialog closed) are the wall's.
TEST (PlinovaWindow, PassesItsFocusAndTheKeysThatReachItToTheWall)
{
    test::ScopedAppDataFolder appData;
    auto window = std::make_unique<PlinovaWindow> (juce::File());
    auto* main = dynamic_cast<MainComponent*> (window->getContentComponent());
    ASSERT_NE (main, nullptr);
    ASSERT_TRUE (test::waitForBackgroundWork (*main));

    // No component has the keyboard: a key the window gets is the wall's.
    main->giveAwayKeyboardFocus();
    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
    const juce::KeyPress ctrlF12 (juce::KeyPress::F12Key, juce::ModifierKeys::ctrlModifier, 0);
    const bool before = main->isRightClickStopEnabled();
    EXPECT_TRUE (window->keyPressed (ctrlF12));
    EXPECT_NE (main->isRightClickStopEnabled(), before);

    window->toFront (true);
    ASSERT_TRUE (test::runMessageLoopUntil ([&window] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }))
        << "the X display gives the window no keyboard focus";
    window->grabKeyboardFocus();
    EXPECT_TRUE (test::runMessageLoopUntil ([main] { return main->hasKeyboardFocus (true); }));

    // With the wall focused, a key comes up to the window only after the
    // wall had it: it is not handed to the wall a second time.
    EXPECT_FALSE (window->keyPressed (ctrlF12));
    EXPECT_NE (main->isRightClickStopEnabled(), before);
    window.reset();
}
} // namespace
} // namespace plinova
