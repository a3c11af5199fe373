#include "UiTestSupport.h"

#include "ui/CustomConfirmDialog.h"
#include "ui/ModalDialogLauncher.h"
#include "ui/UiFont.h"
#include "ui/WindowFirstShow.h"

#include "common/TestSupport.h"

#include <cmath>

namespace plinova
{
namespace
{
using Dialog = CustomConfirmDialog;
using ConfirmDialog = test::UiFixture;

TEST (ConfirmDialogButtons, CancelLikeTexts)
{
    const std::pair<const char*, bool> cases[] = {
        { "Cancel", true }, { "close", true }, { "NO", true }, { "Dismiss", true }, { "  Later ", true },
        { "Not now", true }, { " NOT NOW", true }, { "Not  now", false }, { "OK", false },
        { "Cancel import", false }, { "", false }, { "Nope", false },
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ (Dialog::isCancelLike (text), expected) << "'" << text << "'";
}

TEST (ConfirmDialogButtons, KindsFromTexts)
{
    const struct
    {
        std::vector<Dialog::Button> buttons;
        std::vector<int> kinds;
    } cases[] = {
        { { "Discard", "Cancel", "Save" }, { 2, 1, 0 } },
        { { "OK" }, { 0 } },
        { { "Close" }, { 1 } },
        { { "Save", "Later" }, { 0, 1 } },
        { { "Replace", "Merge", "not now" }, { 2, 0, 1 } },
        { { "Cancel", "No" }, { 1, 1 } },
        { { { "Delete", 2 }, "Keep" }, { 2, 0 } },
        { { "Delete", { "Cancel", 0 } }, { 0, 0 } },
        { {}, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Dialog::buttonKinds (c.buttons), c.kinds);
}

TEST_F (ConfirmDialog, WidthIsClampedAndFollowsContent)
{
    EXPECT_EQ (Dialog::preferredWidth (Dialog::none, "Hi", "Short.", { "OK" }), 320);
    EXPECT_EQ (Dialog::preferredWidth (Dialog::warning, juce::String::repeatedString ("Very long title ", 20), "x", { "OK" }), 600);
    EXPECT_EQ (Dialog::preferredWidth (Dialog::none, "T", juce::String::repeatedString ("word ", 200), { "OK" }), 600);

    // A mid-sized message: the icon column adds 72 px.
    const juce::String message = "The Set could not be saved to the chosen folder on the backup drive.";
    const int t = (int) std::ceil (makeUiFont (12.0f).getStringWidthFloat (message));
    ASSERT_GT (t + 44, 320);
    ASSERT_LT (t + 116, 600);
    EXPECT_EQ (Dialog::preferredWidth (Dialog::none, "Save", message, { "OK" }), t + 44);
    EXPECT_EQ (Dialog::preferredWidth (Dialog::warning, "Save", message, { "OK" }), t + 116);

    // The widest message line counts, not the whole text.
    EXPECT_EQ (Dialog::preferredWidth (Dialog::none, "Save", message + "\nshort", { "OK" }), t + 44);

    // Many buttons: 32 + each (max(text + 28, 96) + 8).
    const std::vector<Dialog::Button> four { "One", "Two", "Three", "Four" };
    EXPECT_EQ (Dialog::preferredWidth (Dialog::none, "T", "m", four), 32 + 4 * (96 + 8));
}

TEST_F (ConfirmDialog, HeightFollowsMessageAndIcon)
{
    Dialog plain (Dialog::none, "T", "One line.", { "OK" }, {});
    EXPECT_EQ (plain.getWidth(), 320);
    EXPECT_GE (plain.getHeight(), 24 + 78);
    EXPECT_LT (plain.getHeight(), 24 + 78 + 20);
    EXPECT_TRUE (plain.getIconArea().isEmpty());
    EXPECT_EQ (plain.getTextArea().getX(), 16);
    EXPECT_EQ (plain.getTextArea().getWidth(), 320 - 32);

    Dialog withIcon (Dialog::information, "T", "One line.", { "OK" }, {});
    EXPECT_EQ (withIcon.getHeight(), 56 + 78);
    EXPECT_EQ (withIcon.getIconArea().getWidth(), 56);
    EXPECT_EQ (withIcon.getIconArea().getX(), 16);
    EXPECT_EQ (withIcon.getTextArea().getX(), 16 + 72);

    Dialog tall (Dialog::warning, "T", juce::String::repeatedString ("A long line of message text. ", 40), { "OK" }, {});
    EXPECT_EQ (tall.getWidth(), 600);
    EXPECT_GT (tall.getHeight(), 134);
    EXPECT_GE (tall.getTextArea().getHeight(), tall.getHeight() - 78 - 4);

    // Buttons sit in the footer row, cancel rightmost.
    Dialog three (Dialog::warning, "Unsaved", "Save changes?", { "Discard", "Cancel", "Save" }, {});
    EXPECT_EQ (three.getButton (1)->getRight(), three.getWidth() - 16);
    EXPECT_LT (three.getButton (2)->getRight(), three.getButton (1)->getX());
    EXPECT_LT (three.getButton (0)->getRight(), three.getButton (2)->getX());
    EXPECT_EQ (three.getButton (0)->getBottom(), three.getHeight() - 16);
}

// A message with a name set apart on a line of its own: every line break
// stays, and the icon sits inside the dialog beside the text, above the
// buttons, whatever the length of the name.
TEST_F (ConfirmDialog, ParagraphsKeepTheirLinesAndTheIconStaysInside)
{
    const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("ui-gallery");
    ASSERT_TRUE (test::makeSharedFolder (folder));
    for (const juce::String name : { "Gig", "Friday night at the Grand Theatre - second half, with the encore cues" })
    {
        SCOPED_TRACE (name);
        const auto message = "This file appears to be the same Set as:\n\n  " + name
                             + "\n\nOpen the existing registered Set, or register this file as a new copy?";
        Dialog dialog (Dialog::warning, "Duplicate Set Identity Found", message,
                       { "Open Existing", "Register as Copy", "Cancel" }, {});

        // The text is as tall as the message with every line break kept (the
        // first paragraph, a blank line, the name, a blank line, the
        // question): none is folded into a space.
        juce::AttributedString whole;
        whole.append (message, makeUiFont (12.0f));
        juce::TextLayout reference;
        reference.createLayout (whole, (float) dialog.getTextArea().getWidth());
        ASSERT_GE (reference.getNumLines(), 5);
        EXPECT_GE (dialog.getTextArea().getHeight(), (int) std::floor (reference.getHeight()));

        const auto icon = dialog.getIconArea();
        const auto inside = dialog.getLocalBounds().reduced (16);
        EXPECT_TRUE (inside.contains (icon)) << icon.toString() << " in " << inside.toString();
        EXPECT_LE (icon.getBottom(), dialog.getButton (0)->getY());
        EXPECT_LE (icon.getRight(), dialog.getTextArea().getX());

        const auto image = test::snapshot (dialog);
        const auto file = folder.getChildFile (name.length() < 10 ? "duplicate-prompt.png" : "duplicate-prompt-long.png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
}

// Opens the dialog in its window and answers the window and its content.
struct Launched
{
    juce::Component::SafePointer<juce::DialogWindow> window;
    Dialog* dialog = nullptr;
};

Launched showDialog (std::vector<Dialog::Button> buttons, std::function<void (int)> onResult)
{
    Dialog::show (nullptr, Dialog::warning, "Unsaved changes", "Save the Set first?\n\nChanges are lost otherwise.",
                  std::move (buttons), std::move (onResult));
    Launched launched;
    launched.window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
    if (launched.window != nullptr)
        launched.dialog = dynamic_cast<Dialog*> (launched.window->getContentComponent());
    return launched;
}

TEST_F (ConfirmDialog, PressedButtonReportsItsIndexAfterTheModalStateEnds)
{
    for (int pressed : { 2, 1, 0 })
    {
        std::vector<int> answers;
        bool modalWhenAnswered = true;
        juce::Component::SafePointer<juce::DialogWindow> windowRef;

        auto launched = showDialog ({ "Discard", "Cancel", "Save" }, [&] (int index) {
            answers.push_back (index);
            modalWhenAnswered = windowRef != nullptr && windowRef->isCurrentlyModal();
        });
        ASSERT_NE (launched.window, nullptr);
        ASSERT_NE (launched.dialog, nullptr);
        windowRef = launched.window;

        EXPECT_EQ (launched.window->getName(), "Unsaved changes");
        EXPECT_EQ (launched.dialog->getButton (2)->getKind(), FooterButton::primary);
        EXPECT_EQ (launched.dialog->getButton (1)->getKind(), FooterButton::cancel);
        EXPECT_EQ (launched.dialog->getButton (0)->getKind(), FooterButton::secondary);

        launched.dialog->getButton (pressed)->triggerClick();
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! answers.empty() && launched.window == nullptr; }));
        EXPECT_EQ (answers, std::vector<int> { pressed });
        EXPECT_FALSE (modalWhenAnswered);
    }
}

TEST_F (ConfirmDialog, ASecondQuickPressIsIgnored)
{
    std::vector<int> answers;
    auto launched = showDialog ({ "Discard", "Cancel", "Save" }, [&] (int index) { answers.push_back (index); });
    ASSERT_NE (launched.dialog, nullptr);

    // Both clicks are queued before the first is handled.
    launched.dialog->getButton (2)->triggerClick();
    launched.dialog->getButton (0)->triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return launched.window == nullptr; }));
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_EQ (answers, std::vector<int> { 2 });
    EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 0);
}

TEST_F (ConfirmDialog, EscapeClosesWithoutAnAnswer)
{
    int answers = 0;
    auto launched = showDialog ({ "Cancel", "Delete" }, [&] (int) { ++answers; });
    ASSERT_NE (launched.window, nullptr);

    static_cast<juce::Component&> (*launched.window).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return launched.window == nullptr; }));
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_EQ (answers, 0); // no answer: the caller's continuation never runs, as for cancel
    EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 0);
}

// A window of the program's that has the keyboard, counting what reaches it.
struct DialogOwner : juce::Component
{
    DialogOwner()
    {
        setWantsKeyboardFocus (true);
        setSize (640, 480);
        addToDesktop (0);
        setVisible (true);
    }
    bool keyPressed (const juce::KeyPress& key) override
    {
        keys.add (key.getKeyCode());
        return true;
    }
    bool keyStateChanged (bool) override
    {
        ++keyChanges;
        return false;
    }
    void mouseDown (const juce::MouseEvent&) override { ++clicks; }

    juce::Array<int> keys;
    int keyChanges = 0;
    int clicks = 0;
};

juce::DialogWindow* nonModalWindowOnScreen()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)))
            if (window->isVisible() && isNonModalDialogWindow (*window))
                return window;
    return nullptr;
}

// Shown without the modal state over a window that has the keyboard: that
// window keeps the keyboard and its clicks, the dialog stays above it, keys
// the dialog has no use for go on to it once it has the keyboard (as a
// window manager gives it), Escape goes to the owner too (panic, there)
// before it closes the dialog, and the dialog ends by a button (its answer),
// Escape, its close box or a dismissal (no answer: it reports its dismissal,
// after the owner had the Escape) or its owner going (neither).
TEST_F (ConfirmDialog, ANonModalDialogLeavesItsOwnerTheClicksAndKeys)
{
    enum class Ending { button, escape, shiftEscapeOnAButton, closeBox, dismissed, ownerGone };
    struct Case
    {
        Ending ending;
        std::vector<int> answers;
        int dismissals;
    };
    const Case endings[] = {
        { Ending::button, { 1 }, 0 },  { Ending::escape, {}, 1 },    { Ending::shiftEscapeOnAButton, {}, 1 },
        { Ending::closeBox, {}, 1 },   { Ending::dismissed, {}, 1 }, { Ending::ownerGone, {}, 0 },
    };
    for (const auto& [ending, expectedAnswers, expectedDismissals] : endings)
    {
        SCOPED_TRACE ((int) ending);
        auto owner = std::make_unique<DialogOwner>();
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return owner->isShowing(); }));
        owner->grabKeyboardFocus();
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return owner->hasKeyboardFocus (false); }));

        std::vector<int> answers;
        int dismissals = 0;
        int ownerKeysAtDismissal = -1;
        auto* shown = Dialog::showNonModal (owner.get(), Dialog::information, "Export Complete",
                                            "Set Package written to:\n/shows/Gig.plinovapkg", { "Show", "OK" },
                                            [&answers] (int index) { answers.push_back (index); },
                                            [&] {
                                                ++dismissals;
                                                ownerKeysAtDismissal = owner->keys.size();
                                            });
        juce::Component::SafePointer<juce::DialogWindow> window (nonModalWindowOnScreen());
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (shown, window.getComponent());
        auto* dialog = dynamic_cast<Dialog*> (window->getContentComponent());
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (window->getName(), "Export Complete");
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
        EXPECT_TRUE (window->isAlwaysOnTop());
        EXPECT_TRUE (window->isUsingNativeTitleBar());
        EXPECT_FALSE (window->isResizable());
        EXPECT_EQ (window->getBackgroundColour(), paletteColour (ThemeRole::dialogBackground));
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return window->isShowing(); }));
        EXPECT_TRUE (owner->hasKeyboardFocus (false)) << "the dialog took the keyboard";

        // A click on the owner is the owner's.
        auto* ownerPeer = owner->getPeer();
        const juce::Point<float> corner (5.0f, 5.0f);
        const auto t = juce::Time::currentTimeMillis();
        ownerPeer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, corner,
                                     juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                                     juce::MouseInputSource::defaultOrientation, t);
        ownerPeer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, corner, {},
                                     juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t + 1);
        EXPECT_EQ (owner->clicks, 1);

        // Keys that reach the dialog and that it has no use for go on. The
        // window takes the keyboard as a window manager hands it over: the
        // owner's window loses the input focus, the dialog's gets it.
        auto* peer = window->getPeer();
        ASSERT_NE (peer, nullptr);
        ownerPeer->handleFocusLoss();
        peer->handleFocusGain();
        ASSERT_TRUE (window->hasKeyboardFocus (true));
        peer->handleKeyPress (juce::KeyPress ('q'));
        peer->handleKeyUpOrDown (false);
        EXPECT_EQ (owner->keys, juce::Array<int> ('q'));
        EXPECT_GE (owner->keyChanges, 1);

        switch (ending)
        {
            case Ending::button: dialog->getButton (1)->triggerClick(); break;
            case Ending::escape: EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey))); break;
            case Ending::shiftEscapeOnAButton:
                dialog->getButton (0)->grabKeyboardFocus();
                ASSERT_TRUE (dialog->getButton (0)->hasKeyboardFocus (false));
                EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
                break;
            case Ending::closeBox: window->closeButtonPressed(); break;
            case Ending::dismissed: dismissDialogWindow (*window); break;
            case Ending::ownerGone: owner.reset(); break;
        }
        if (ending == Ending::escape || ending == Ending::shiftEscapeOnAButton)
            EXPECT_EQ (owner->keys, juce::Array<int> ('q', juce::KeyPress::escapeKey)) << "Escape stayed in the dialog";
        else if (ending != Ending::ownerGone)
            EXPECT_EQ (owner->keys, juce::Array<int> ('q'));
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return window == nullptr; }));
        ASSERT_TRUE (test::runPendingMessages());
        EXPECT_EQ (answers, expectedAnswers);
        EXPECT_EQ (dismissals, expectedDismissals);
        if (ending == Ending::escape || ending == Ending::shiftEscapeOnAButton)
            EXPECT_EQ (ownerKeysAtDismissal, 2) << "the dismissal came before the owner's Escape";
    }
}

// Without a title bar (as the lock-conflict dialog opens from the program)
// the window keeps the content's size and draws no frame, and in either
// form Escape stays the window's own: no button in it holds Escape as a
// shortcut (a shortcut is taken before the window sees the key, so Escape
// would only close it), and the owner has it before the window closes.
TEST_F (ConfirmDialog, ANonModalWindowLeavesEscapeToItsOwnerWithOrWithoutATitleBar)
{
    std::function<bool (juce::Component&)> holdsEscape = [&holdsEscape] (juce::Component& component) {
        if (auto* button = dynamic_cast<juce::Button*> (&component))
            if (button->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::escapeKey)))
                return true;
        for (auto* child : component.getChildren())
            if (holdsEscape (*child))
                return true;
        return false;
    };
    for (const bool withTitleBar : { true, false })
    {
        SCOPED_TRACE (withTitleBar ? "with a title bar" : "without a title bar");
        auto owner = std::make_unique<DialogOwner>();
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return owner->isShowing(); }));
        auto content = std::make_unique<juce::Component>();
        content->setSize (660, 468);
        int dismissals = 0;
        juce::Component::SafePointer<juce::DialogWindow> window (
            launchNonModalDialog (*owner, withTitleBar ? "Titled" : "", std::move (content), [&] { ++dismissals; }, withTitleBar));
        ASSERT_NE (window, nullptr);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return window->isShowing(); }));
        EXPECT_EQ (window->isUsingNativeTitleBar(), withTitleBar);
        EXPECT_EQ (window->getContentComponent()->getWidth(), 660);
        EXPECT_EQ (window->getContentComponent()->getHeight(), 468);
        if (! withTitleBar)
            EXPECT_EQ (window->getTitleBarHeight(), 0);
        EXPECT_FALSE (holdsEscape (*window)) << "a button takes Escape before the window";

        auto* peer = window->getPeer();
        ASSERT_NE (peer, nullptr);
        owner->getPeer()->handleFocusLoss();
        peer->handleFocusGain();
        EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
        EXPECT_EQ (owner->keys, juce::Array<int> (juce::KeyPress::escapeKey));
        EXPECT_EQ (dismissals, 1);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return window == nullptr; }));
    }
}

TEST_F (ConfirmDialog, DialogBackgroundAndThemeAtLaunch)
{
    useTheme (lightTheme());
    auto launched = showDialog ({ "OK" }, {});
    ASSERT_NE (launched.window, nullptr);
    EXPECT_EQ (launched.window->getBackgroundColour(), lightTheme().colour (ThemeRole::dialogBackground));
    EXPECT_FALSE (launched.window->isResizable());
    EXPECT_TRUE (launched.window->isUsingNativeTitleBar());

    launched.window->exitModalState (0);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return launched.window == nullptr; }));
}

using InfoBoxKeys = test::X11UiFixture;

// A box that tells something answers Return with its OK, drawn as the
// default button, and Escape closes it without an answer; Return presses no
// other primary button. Real keys through the X server, into the box's window
// once it has the input focus (as a window manager gives it): the program's
// own box, asked for (modal) or raised by the program (non-modal, over a
// window that had the keyboard), and the framework's alert box.
TEST_F (InfoBoxKeys, ReturnAnswersTheOkDrawnAsTheDefaultButton)
{
    enum class Shown { modal, nonModal, alert };
    const struct
    {
        const char* what;
        Shown shown;
        std::vector<Dialog::Button> buttons;
        const char* key;
        std::vector<int> answers;
        bool closes;
    } cases[] = {
        { "an info box, Return", Shown::modal, { "OK" }, "Return", { 0 }, true },
        { "an info box, Escape", Shown::modal, { "OK" }, "Escape", {}, true },
        { "a report with its OK last", Shown::modal, { "Copy Details", "Save Report...", "OK" }, "Return", { 2 }, true },
        { "a question", Shown::modal, { "Remove", "Cancel" }, "Return", {}, false },
        { "an info box the program raised, Return", Shown::nonModal, { "OK" }, "Return", { 0 }, true },
        { "a notice with another button first", Shown::nonModal, { "Show", "OK" }, "Return", { 1 }, true },
        { "the framework's alert box, Return", Shown::alert, { "OK" }, "Return", { 0 }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::unique_ptr<DialogOwner> owner;
        std::vector<int> answers;
        const auto onResult = [&answers] (int index) { answers.push_back (index); };
        juce::Component::SafePointer<juce::Component> window;
        switch (c.shown)
        {
            case Shown::modal:
                Dialog::show (nullptr, Dialog::information, "Export Complete", "Set Package written.", c.buttons, onResult);
                window = juce::Component::getCurrentlyModalComponent();
                break;
            case Shown::nonModal:
                owner = std::make_unique<DialogOwner>();
                ASSERT_TRUE (test::runMessageLoopUntil ([&] { return owner->isShowing(); }));
                window = Dialog::showNonModal (owner.get(), Dialog::information, "Export Complete", "Set Package written.",
                                               c.buttons, onResult);
                break;
            case Shown::alert:
                showAlertPlaced (juce::MessageBoxOptions()
                                     .withIconType (juce::MessageBoxIconType::InfoIcon)
                                     .withTitle ("Bank limit")
                                     .withMessage ("This Set has the most Banks it can hold.")
                                     .withButton (c.buttons.front().text),
                                 onResult);
                window = juce::Component::getCurrentlyModalComponent();
                break;
        }
        ASSERT_NE (window, nullptr);
        ASSERT_TRUE (view.settlesTo (
            [&] {
                if (! window->getPeer()->isFocused())
                    window->getPeer()->grabFocus();
                return window->getPeer()->isFocused() && window->hasKeyboardFocus (true);
            },
            test::stateWaitMs))
            << "the box has not the keyboard";

        ASSERT_TRUE (test::runXdotool ({ "xdotool", "key", c.key }));
        if (c.closes)
            EXPECT_TRUE (view.settlesTo ([&] { return window == nullptr || ! window->isVisible(); }, test::stateWaitMs));
        else
            ASSERT_TRUE (view.settlesTo ([] { return true; }, test::stateWaitMs));
        EXPECT_TRUE (test::runPendingMessages());
        EXPECT_EQ (answers, c.answers);
        EXPECT_EQ (window != nullptr && window->isVisible(), ! c.closes);

        if (window != nullptr)
            if (auto* dialogWindow = dynamic_cast<juce::DialogWindow*> (window.getComponent()))
                dismissDialogWindow (*dialogWindow);
        ASSERT_TRUE (test::dismissModalComponents());
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return window == nullptr; }));
    }
}
} // namespace
} // namespace plinova
