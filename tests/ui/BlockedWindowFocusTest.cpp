// A window that a modal dialog blocks (the window a question was asked from)
// and that gets the input focus (a click on it, the window manager's focus)
// leaves the keyboard with the dialog: the component last focused in it does
// not take it back, where every key would only bring the dialog back.

#include "common/TestSupport.h"
#include "ui/ModalDialogLauncher.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
using BlockedWindowFocus = test::X11UiFixture;

// A window whose field has the keyboard.
struct WindowWithAField final : juce::DocumentWindow
{
    WindowWithAField() : juce::DocumentWindow ("Bank Settings", juce::Colours::darkgrey, juce::DocumentWindow::closeButton, false)
    {
        setUsingNativeTitleBar (true);
        field.setSize (300, 30);
        setContentNonOwned (&field, true);
        setBounds (200, 200, 400, 200);
        addToDesktop();
        setVisible (true);
    }

    juce::TextEditor field;
};

// A dialog's content that takes the keyboard.
struct Answer final : juce::Component
{
    Answer()
    {
        setWantsKeyboardFocus (true);
        setSize (300, 120);
    }
};

bool isIn (juce::Component& window, juce::Component* component)
{
    return component != nullptr && (component == &window || window.isParentOf (component));
}
} // namespace

TEST_F (BlockedWindowFocus, AWindowAModalDialogBlocksLeavesTheKeyboardWithTheDialogWhenItGetsTheFocus)
{
    WindowWithAField window;
    window.toFront (true);
    ASSERT_TRUE (view.settlesTo ([&] { return window.getPeer()->isFocused(); }, test::stateWaitMs));
    window.field.grabKeyboardFocus();
    ASSERT_TRUE (window.field.hasKeyboardFocus (false));
    // The focus leaves the window (a window manager takes it away before it
    // gives it to a window that appears): the field is what the window had
    // in focus.
    view.setInputFocus (0);
    ASSERT_TRUE (view.settlesTo ([&] { return ! window.getPeer()->isFocused(); }, test::stateWaitMs));

    juce::Component::SafePointer<juce::DialogWindow> dialog (
        launchModalDialogWindow (&window, "Export Bank Package", std::make_unique<Answer>()));
    ASSERT_NE (dialog, nullptr);
    ASSERT_TRUE (view.settlesTo ([&] { return isIn (*dialog, juce::Component::getCurrentlyFocusedComponent()); },
                                 test::stateWaitMs));

    // The window takes the focus, as the window manager gives it for a click.
    window.getPeer()->grabFocus();
    EXPECT_TRUE (view.settlesTo (
        [&] {
            return dialog != nullptr && dialog->getPeer()->isFocused()
                   && isIn (*dialog, juce::Component::getCurrentlyFocusedComponent());
        },
        test::stateWaitMs))
        << "the blocked window's field took the keyboard from the dialog";
    EXPECT_FALSE (window.field.hasKeyboardFocus (false));

    if (dialog != nullptr)
        dialog->exitModalState (0);
    EXPECT_TRUE (test::runMessageLoopUntil ([&dialog] { return dialog == nullptr; }));
}
} // namespace plinova

namespace plinova
{
namespace
{
using WindowFocus = test::X11UiFixture;
} // namespace

// The input focus goes to another window of the program and straight back
// before the program reads the X server's events (a window takes the
// keyboard, and the window manager gives it back to the one that had it):
// the framework's keyboard follows it back, into the window the keys go to.
TEST_F (WindowFocus, AFocusThatComesStraightBackBringsTheKeyboardBack)
{
    WindowWithAField first;
    WindowWithAField second;
    second.setTopLeftPosition (700, 200);
    // The first window takes the input focus (asked again until the server
    // has it: a window shown a moment ago may not be viewable yet).
    first.toFront (true);
    ASSERT_TRUE (view.settlesTo (
        [&] {
            if (! first.getPeer()->isFocused())
                first.getPeer()->grabFocus();
            return first.getPeer()->isFocused();
        },
        test::stateWaitMs));
    first.field.grabKeyboardFocus();
    ASSERT_TRUE (view.settlesTo ([&] { return first.field.hasKeyboardFocus (false); }, test::stateWaitMs));

    // The second window's field takes the keyboard (the X focus with it), and
    // the focus is given back to the first before any event is read.
    second.field.grabKeyboardFocus();
    ASSERT_TRUE (second.field.hasKeyboardFocus (false));
    view.setInputFocus ((unsigned long) first.getWindowHandle());

    EXPECT_TRUE (view.settlesTo (
        [&] { return first.getPeer()->isFocused() && isIn (first, juce::Component::getCurrentlyFocusedComponent()); },
        test::stateWaitMs))
        << "the keyboard stayed in the window the focus left";
}
} // namespace plinova
