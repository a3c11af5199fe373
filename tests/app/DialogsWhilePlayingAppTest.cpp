// What the program opens by itself, without the operator asking for it,
// never stops the cart wall: while the dialog that ends an import with
// refused files is up, a click on a pad, a pad's hotkey and a MIDI note each
// start their cue at once, in the whole program on the manually clocked
// virtual device; and Escape is panic there even when such a dialog has the
// keyboard, as a window manager gives it to a window that appears. The click
// and the keys go in through the window's peer, as the X server's do (a
// modal window would take them), the note through the MIDI router's own
// message path.

#include "CartwallTestFixture.h"
#include "ConfirmDialogTestSupport.h"
#include "SetLockTestSupport.h"
#include "model/SQLiteSetStore.h"
#include "ui/SetLockConflictDialog.h"

#include <algorithm>

namespace plinova
{
namespace
{
class DialogsWhilePlaying : public CartwallPlayback
{
protected:
    // A press and release of the left button at a point of a component
    // (its centre by default), through the peer of the window it is in.
    static void clickThroughPeer (juce::Component& target, std::optional<juce::Point<int>> point = {})
    {
        auto* peer = target.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto local = point.value_or (target.getLocalBounds().getCentre()).toFloat();
        const auto at = peer->globalToLocal (target.localPointToGlobal (local));
        const auto t = juce::Time::currentTimeMillis();
        auto send = [&] (juce::ModifierKeys mods, juce::int64 when) {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, when);
        };
        send ({}, t);
        send (juce::ModifierKeys::leftButtonModifier, t + 1);
        send ({}, t + 2);
    }

    // A key pressed and let go as the X server hands it to `window`.
    static void pressKeyIn (juce::Component& window, int keyCode)
    {
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        peer->handleKeyPress (juce::KeyPress (keyCode));
        peer->handleKeyUpOrDown (false);
    }

    // The keyboard goes to `window` as a window manager moves it: the main
    // window loses the input focus, `window` gets it.
    void giveKeyboardTo (juce::Component& window)
    {
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        if (&window != main.get())
            if (auto* mainPeer = main->getPeer())
                mainPeer->handleFocusLoss();
        peer->handleFocusGain();
        ASSERT_TRUE (window.hasKeyboardFocus (true));
    }

    // A note from a controller, through the router as its input thread
    // hands it on.
    void playNote (int note)
    {
        main->midiRouter().handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, note, (juce::uint8) 100));
        bool delivered = false;
        juce::MessageManager::callAsync ([&delivered] { delivered = true; });
        ASSERT_TRUE (test::runMessageLoopUntil ([&delivered] { return delivered; }));
    }

    // Stops every cue and renders until the output is silent again.
    void silence()
    {
        main->stopAllCuePads();
        for (int blocks = 0; blocks < 400; ++blocks)
        {
            const int start = framesSoFar();
            render (1);
            if (rms (0, start, blockFrames) == 0.0f && rms (1, start, blockFrames) == 0.0f)
                return;
        }
        FAIL() << "the cues did not stop";
    }

    // The main window with the dialog's window drawn where it stands over it.
    void writeScreenshot (const juce::String& name, juce::Component& dialogWindow)
    {
        auto image = main->createComponentSnapshot (main->getLocalBounds());
        {
            juce::Graphics g (image);
            const auto offset = dialogWindow.getScreenPosition() - main->getScreenPosition();
            g.drawImageAt (dialogWindow.createComponentSnapshot (dialogWindow.getLocalBounds()), offset.x, offset.y);
        }
        const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("screens");
        folder.createDirectory();
        const auto file = folder.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
};
} // namespace

TEST_F (DialogsWhilePlaying, AnImportEndingWithRefusedFilesLeavesPadsKeysAndMidiPlaying)
{
    showFocused();
    auto& clicked = addCart (0, 0, "Clicked");
    auto& keyed = addCart (0, 1, "Keyed", "one.wav");
    keyed.hotkey = "q";
    auto& noted = addCart (0, 2, "Noted");
    noted.midiNote = 60;
    auto& keyedInDialog = addCart (0, 3, "Keyed in the dialog", "one.wav");
    keyedInDialog.hotkey = "w";
    main->refreshPadButtons();

    // A file that is not audio, dropped on the library, is refused at the end
    // of its import: the dialog comes up on its own.
    const auto text = files.file ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    main->handleLibraryDrop ({ text.getFullPathName() }, {}, {});
    CustomConfirmDialog* dialog = nullptr;
    ASSERT_TRUE (test::runMessageLoopUntil ([&dialog] {
        dialog = test::openConfirmDialog();
        return dialog != nullptr;
    }));
    EXPECT_EQ (dialog->getTitle(), "Some media couldn't be imported");
    EXPECT_TRUE (dialog->getMessage().startsWith ("1 file couldn't be imported")) << dialog->getMessage();
    ASSERT_EQ (dialog->getNumButtons(), 2);
    EXPECT_EQ (dialog->getButton (0)->getButtonText(), "Check now");
    EXPECT_EQ (dialog->getButton (1)->getButtonText(), "OK, later");
    auto* dialogWindow = dialog->findParentComponentOfClass<juce::DialogWindow>();
    ASSERT_NE (dialogWindow, nullptr);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_TRUE (dialogWindow->isAlwaysOnTop());
    EXPECT_TRUE (main->hasKeyboardFocus (true)) << "the dialog took the keyboard from the cart wall";
    EXPECT_TRUE (main->getScreenBounds().contains (dialogWindow->getScreenBounds().getCentre()));
    test::runMessageLoopUntil ([] { return false; }, 300); // let both paint once
    writeScreenshot ("import-rejections-over-the-cart-wall", *dialogWindow);

    struct Case
    {
        const char* how;
        Cart* cart;
        std::function<void()> fire;
    };
    const Case cases[] = {
        { "a click on its pad", &clicked, [&] { clickThroughPeer (pad (0, 0)); } },
        { "its hotkey", &keyed, [&] { pressKeyIn (*main, 'q'); } },
        { "its MIDI note", &noted, [&] { playNote (60); } },
        // A click on the dialog gives it the keyboard: it hands on the keys
        // it has no use for.
        { "its hotkey, while the dialog has the keyboard", &keyedInDialog,
          [&] {
              clickThroughPeer (*dialog, dialog->getTextArea().getCentre());
              EXPECT_TRUE (dialogWindow->hasKeyboardFocus (true));
              pressKeyIn (*dialogWindow, 'w');
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        ASSERT_FALSE (playing (*c.cart));
        const int start = framesSoFar();
        c.fire();
        render (4);
        EXPECT_TRUE (playing (*c.cart));
        EXPECT_GT (rms (0, start, 4 * blockFrames), 0.01f) << "no sound in the four blocks after the press";
        EXPECT_EQ (test::openConfirmDialog(), dialog) << "the dialog went away";
        silence();
    }

    // The dialog still answers: its buttons close it, as before.
    ASSERT_TRUE (test::pressConfirmDialogButton ("OK, later"));
    EXPECT_EQ (test::openConfirmDialog(), nullptr);
    EXPECT_EQ (main->statusMessage(), "Library drop: 1 failed");
}
} // namespace plinova

namespace plinova
{
// With a window manager, a dialog the program opens by itself takes the
// keyboard when it appears. A pad's hotkey pressed then still plays, and
// Escape half a second later is panic: the cue stops at once, and the dialog
// closes (unanswered, as Escape closes it). For each dialog of its kind: the
// end of an import that refused a file, the end of a Bank export.
TEST_F (DialogsWhilePlaying, EscapeInADialogThatTookTheKeyboardStopsWhatPlays)
{
    showFocused();
    auto& keyed = addCart (0, 0, "Keyed");
    keyed.hotkey = "q";
    main->refreshPadButtons();
    main->fileChooserAnswer = [this] (const juce::String&) { return files.file ("Bank 1"); };
    const auto text = files.file ("damaged.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));

    struct Case
    {
        const char* title;
        std::function<void()> open; // starts what ends in the dialog
    };
    const Case cases[] = {
        { "Some media couldn't be imported", [&] { main->handleLibraryDrop ({ text.getFullPathName() }, {}, {}); } },
        { "Bank Export Complete",
          [&] {
              main->exportBankPackage();
              ASSERT_TRUE (test::runMessageLoopUntil ([] { return test::modalConfirmDialog() != nullptr; }));
              ASSERT_TRUE (test::pressConfirmDialogButton ("Metadata Only"));
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        giveKeyboardTo (*main);
        c.open();
        CustomConfirmDialog* dialog = nullptr;
        ASSERT_TRUE (test::runMessageLoopUntil ([&] {
            dialog = test::nonModalConfirmDialog();
            return dialog != nullptr && dialog->getTitle() == c.title;
        }));
        juce::Component::SafePointer<juce::DialogWindow> dialogWindow (dialog->findParentComponentOfClass<juce::DialogWindow>());
        ASSERT_NE (dialogWindow, nullptr);
        giveKeyboardTo (*dialogWindow);

        const int pressed = framesSoFar();
        pressKeyIn (*dialogWindow, 'q');
        render (4);
        ASSERT_TRUE (playing (keyed));
        EXPECT_GT (rms (0, pressed, 4 * blockFrames), 0.01f);
        render (90); // half a second of the two-second cue
        ASSERT_TRUE (playing (keyed));
        ASSERT_TRUE (dialogWindow->hasKeyboardFocus (true));

        pressKeyIn (*dialogWindow, juce::KeyPress::escapeKey);
        const int escaped = framesSoFar();
        render (10);
        EXPECT_FALSE (playing (keyed)) << "the cue played on";
        EXPECT_EQ (rms (0, escaped + 6 * blockFrames, 4 * blockFrames), 0.0f);
        EXPECT_EQ (rms (1, escaped + 6 * blockFrames, 4 * blockFrames), 0.0f);
        EXPECT_TRUE (test::runMessageLoopUntil ([&] { return dialogWindow == nullptr; })) << "the dialog stayed";
    }
}
} // namespace plinova

namespace plinova
{
namespace
{
// A launch file that a later start of the program hands over arrives in the
// middle of a show. What it has to ask ("Set Already Open in Another
// Instance", "Unsaved changes", "Open or save a Set first") opens as the
// program's own dialogs do: the cart wall plays on, and Escape in the
// question, even with the keyboard a window manager gave it, stops what
// plays and answers Cancel. The operator's own commands still ask modally.
class HandedOverFiles : public DialogsWhilePlaying
{
protected:
    void SetUp() override
    {
        DialogsWhilePlaying::SetUp();
        if (HasFatalFailure())
            return;
        showFocused();
        keyed = &addCart (0, 0, "Keyed");
        keyed->hotkey = "q";
        main->refreshPadButtons();
    }

    // A Set file of its own, named `name`, with one pad of that name (so no
    // two have the same content).
    juce::File makeSetFile (const juce::String& name)
    {
        SetModel set;
        set.reset();
        set.setDisplayName (name);
        auto banks = set.banks;
        Cart cart;
        cart.id = 1;
        cart.bankId = banks.front().id;
        cart.name = name;
        cart.filePath = files.file ("two.wav").getFullPathName();
        set.replaceContent (std::move (banks), { cart });
        const auto file = files.file (name + ".plinova");
        SQLiteSetStore store;
        EXPECT_TRUE (store.open (file, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
        EXPECT_TRUE (store.save (set)) << store.lastErrorMessage;
        store.close();
        return file;
    }

    // The same, held by another live instance.
    juce::File makeHeldSetFile (const juce::String& name)
    {
        const auto file = makeSetFile (name);
        EXPECT_TRUE (test::lockSetByAnotherInstance (appData.path(), main->instanceIdentity(), file));
        return file;
    }

    // Changes the open Set cannot keep: an edit in a read-only session.
    void editAReadOnlySet()
    {
        auto record = main->instanceStatus().getStatus();
        record.mode = (int) InstanceMode::ReadOnly;
        main->instanceStatus().setStatus (record);
        ASSERT_TRUE (model().renameBank (0, "Edited"));
        main->markDirty();
        ASSERT_TRUE (main->isSetModified());
    }

    void forgetTheEdits()
    {
        auto record = main->instanceStatus().getStatus();
        record.mode = (int) InstanceMode::Normal;
        main->instanceStatus().setStatus (record);
        main->clearDirty();
    }

    // No Set open: the one asked for could not be read, and no untitled Set
    // could take its place (the recovery gives up, as on a full drive).
    void leaveNoSetOpen()
    {
        main->setLoadDialogs.warning = [] (const juce::String&, const juce::String&) {};
        const auto broken = files.file ("Broken.plinova");
        ASSERT_TRUE (broken.replaceWithText ("not a Set"));
        const int mark = main->statusMessageCount();
        main->loadSetFile (broken, false, nullptr, SetLoadRecovery::UntitledFallback);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] {
            return main->statusMessagesSince (mark).contains (
                "Couldn't open or create a Set - check disk space/permissions, then use Sets > New Set.");
        }));
    }

    // A package whose manifest names its kind.
    juce::File makePackage (const juce::String& fileName, const juce::String& manifest)
    {
        juce::ZipFile::Builder builder;
        builder.addEntry (new juce::MemoryInputStream (manifest.toRawUTF8(), manifest.getNumBytesAsUTF8(), true), 9,
                          "manifest.json", juce::Time::getCurrentTime());
        const auto file = files.file (fileName);
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk());
        builder.writeToStream (out, nullptr);
        return file;
    }

    // The newest question on screen, modal or not (null when none comes): a
    // confirm dialog or a lock-conflict dialog in a window of its own.
    static juce::DialogWindow* waitForQuestion()
    {
        juce::DialogWindow* found = nullptr;
        test::runMessageLoopUntil ([&found] {
            auto& desktop = juce::Desktop::getInstance();
            for (int i = desktop.getNumComponents(); --i >= 0;)
                if (auto* window = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)); window != nullptr && window->isVisible())
                    if (titleOf (window).isNotEmpty())
                    {
                        found = window;
                        return true;
                    }
            return false;
        });
        return found;
    }

    // The question the hand-over raised, once it is up (null when none comes);
    // it is the one the program keeps as the hand-over's.
    juce::DialogWindow* waitForHandOverPrompt()
    {
        auto* window = waitForQuestion();
        EXPECT_TRUE (window != nullptr && main->handOverPrompt() == window) << "not kept as the hand-over's question";
        return window;
    }

    static juce::String titleOf (juce::Component* window)
    {
        auto* dialogWindow = dynamic_cast<juce::DialogWindow*> (window);
        if (dialogWindow == nullptr)
            return {};
        if (auto* dialog = dynamic_cast<CustomConfirmDialog*> (dialogWindow->getContentComponent()))
            return dialog->getTitle();
        if (dynamic_cast<SetLockConflictDialog*> (dialogWindow->getContentComponent()) != nullptr)
            return "Set Already Open in Another Instance";
        return {};
    }

    // The lock-conflict dialogs on screen.
    static std::vector<SetLockConflictDialog*> lockDialogsShown()
    {
        std::vector<SetLockConflictDialog*> shown;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)); window != nullptr && window->isVisible())
                if (auto* dialog = dynamic_cast<SetLockConflictDialog*> (window->getContentComponent()))
                    shown.push_back (dialog);
        return shown;
    }

    // The modal window the operator's command opened, answered Cancel.
    static void cancelModalQuestion (const juce::String& title)
    {
        auto* window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (window, nullptr) << "\"" << title << "\" is not modal";
        EXPECT_FALSE (isNonModalDialogWindow (*window));
        EXPECT_EQ (titleOf (window), title);
        if (auto* lock = dynamic_cast<SetLockConflictDialog*> (window->getContentComponent()))
            lock->cancelButton.triggerClick();
        else
            EXPECT_TRUE (test::pressConfirmDialogButton ("Cancel"));
        EXPECT_TRUE (test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    }

    Cart* keyed = nullptr;
};
} // namespace

// Each question a hand-over can raise, while the operator plays: the cart
// wall keeps the keyboard when it appears; once a window manager gives it the
// keyboard, a pad's hotkey pressed there still plays, and Escape half a second
// later stops the cue at once and answers the question Cancel.
TEST_F (HandedOverFiles, EachQuestionLeavesTheWallPlayingAndEscapeStopsTheCueAndCancels)
{
    juce::String before;
    int mark = 0;
    auto cancelledWith = [&] (const juce::String& status) {
        return [&, status] {
            EXPECT_TRUE (main->statusMessagesSince (mark).contains (status)) << main->statusMessagesSince (mark).joinIntoString (" | ");
            EXPECT_EQ (main->currentSetFile(), before);
        };
    };
    struct Case
    {
        const char* title;
        std::function<juce::File()> prepare; // the state that makes the hand-over ask; answers the file handed over
        std::function<void()> cancelled;     // what the question's Cancel left
    };
    const Case cases[] = {
        { "Set Already Open in Another Instance", [&] { return makeHeldSetFile ("Held"); }, cancelledWith ("Set load cancelled") },
        { "Unsaved changes",
          [&] {
              editAReadOnlySet();
              return makeSetFile ("Next");
          },
          [&] {
              EXPECT_EQ (main->currentSetFile(), before);
              EXPECT_TRUE (main->isSetModified());
              EXPECT_TRUE (main->editState().isAutoSaveCountdownRunning()) << "Cancel restarts the auto-save";
          } },
        { "Import Bank Package",
          [&] {
              leaveNoSetOpen();
              const auto package = files.file ("Drums.plinovabankpkg");
              EXPECT_TRUE (package.replaceWithText ("a Bank package"));
              return package;
          },
          cancelledWith ("Import canceled") },
        { "Import Bank Collection",
          [&] { return makePackage ("Banks.plinovaset", R"({"package_type":"plinova.package.bank_collection"})"); },
          cancelledWith ("Import canceled") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        const auto file = c.prepare();
        ASSERT_FALSE (HasFatalFailure());
        before = main->currentSetFile();
        giveKeyboardTo (*main);
        mark = main->statusMessageCount();
        main->handleHandedOverLaunchFile (file);

        juce::Component::SafePointer<juce::DialogWindow> prompt (waitForHandOverPrompt());
        ASSERT_NE (prompt, nullptr) << "no question came";
        EXPECT_EQ (titleOf (prompt), c.title);
        EXPECT_TRUE (isNonModalDialogWindow (*prompt));
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
        EXPECT_TRUE (prompt->isAlwaysOnTop());
        EXPECT_TRUE (main->hasKeyboardFocus (true)) << "the question took the keyboard from the cart wall";
        if (auto* lock = dynamic_cast<SetLockConflictDialog*> (prompt->getContentComponent()))
        {
            EXPECT_EQ (lock->params.setName, "Held");
            EXPECT_EQ (lock->getWidth(), SetLockConflictDialog::dialogWidth);
            EXPECT_EQ (lock->getHeight(), SetLockConflictDialog::dialogHeight);
            EXPECT_FALSE (prompt->isUsingNativeTitleBar());
        }
        test::runMessageLoopUntil ([] { return false; }, 300); // let both paint once
        writeScreenshot ("handed-over-" + juce::String (c.title).toLowerCase().replaceCharacter (' ', '-'), *prompt);

        giveKeyboardTo (*prompt);
        const int pressed = framesSoFar();
        pressKeyIn (*prompt, 'q');
        render (4);
        ASSERT_TRUE (playing (*keyed)) << "the hotkey did not play";
        EXPECT_GT (rms (0, pressed, 4 * blockFrames), 0.01f);
        render (90); // half a second of the two-second cue
        ASSERT_TRUE (playing (*keyed));
        ASSERT_TRUE (prompt->hasKeyboardFocus (true));

        pressKeyIn (*prompt, juce::KeyPress::escapeKey);
        const int escaped = framesSoFar();
        render (10);
        EXPECT_FALSE (playing (*keyed)) << "the cue played on";
        EXPECT_EQ (rms (0, escaped + 6 * blockFrames, 4 * blockFrames), 0.0f);
        EXPECT_EQ (rms (1, escaped + 6 * blockFrames, 4 * blockFrames), 0.0f);
        EXPECT_TRUE (test::runMessageLoopUntil ([&] { return prompt == nullptr; })) << "the question stayed";
        EXPECT_EQ (main->handOverPrompt(), nullptr);
        c.cancelled();
        silence();
    }
}

// The answers do what they did: "Discard" gives up the changes and goes on
// to open the handed-over Set; found held by another instance, the lock
// question comes next, again without the modal state, and "Open
// Playback-Only" opens it so.
TEST_F (HandedOverFiles, TheAnswersOpenTheHandedOverSetAsBefore)
{
    editAReadOnlySet();
    const auto held = makeHeldSetFile ("Held");
    main->handleHandedOverLaunchFile (held);

    auto* prompt = waitForHandOverPrompt();
    ASSERT_NE (prompt, nullptr);
    ASSERT_EQ (titleOf (prompt), "Unsaved changes");
    auto* unsaved = dynamic_cast<CustomConfirmDialog*> (prompt->getContentComponent());
    ASSERT_EQ (unsaved->getNumButtons(), 3);
    EXPECT_EQ (unsaved->getButton (0)->getButtonText(), "Save As...");
    EXPECT_EQ (unsaved->getButton (1)->getButtonText(), "Discard");
    EXPECT_EQ (unsaved->getButton (2)->getButtonText(), "Cancel");
    EXPECT_TRUE (unsaved->getMessage().startsWith ("This set has unsaved changes, but they cannot be saved to this file because "
                                                   "this Set is open read-only."));
    unsaved->getButton (1)->triggerClick();

    ASSERT_TRUE (test::runMessageLoopUntil ([] { return ! lockDialogsShown().empty(); }));
    prompt = waitForHandOverPrompt();
    ASSERT_EQ (titleOf (prompt), "Set Already Open in Another Instance");
    EXPECT_TRUE (isNonModalDialogWindow (*prompt));
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    dynamic_cast<SetLockConflictDialog*> (prompt->getContentComponent())->playbackOnlyCard.triggerClick();

    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->isOpenSetFile (held) && ! main->isSetLoadBusy(); }));
    EXPECT_EQ (main->instanceStatus().getStatus().mode, (int) InstanceMode::PlaybackOnly);
    EXPECT_FALSE (main->isSetModified());
    EXPECT_EQ (main->handOverPrompt(), nullptr);
}

// The same questions asked for the operator's own commands stay modal.
TEST_F (HandedOverFiles, TheOperatorsOwnCommandsStillAskModally)
{
    const auto held = makeHeldSetFile ("Held");
    const auto next = makeSetFile ("Next");
    main->fileChooserAnswer = [&next] (const juce::String&) { return next; };
    struct Case
    {
        const char* how;
        const char* title;
        std::function<void()> ask;
    };
    const Case cases[] = {
        { "a held Set opened from the Sets list", "Set Already Open in Another Instance", [&] { main->sidebar().onOpenSet (held); } },
        { "File > Open...", "Unsaved changes",
          [&] {
              editAReadOnlySet();
              main->openSet();
          } },
        { "a Set opened from the Sets list", "Unsaved changes", [&] { main->sidebar().onOpenSet (next); } },
        { "closing the program", "Unsaved changes", [&] { main->requestQuit(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        const auto before = main->currentSetFile();
        c.ask();
        ASSERT_TRUE (test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }));
        EXPECT_EQ (main->handOverPrompt(), nullptr);
        cancelModalQuestion (c.title);
        EXPECT_EQ (main->currentSetFile(), before);
        EXPECT_FALSE (main->isQuitting());
    }
}

// One question of a hand-over at a time. A later hand-over answers the
// waiting one Cancel before it asks its own; an edit of the open Set answers
// a waiting lock question Cancel (its answers would replace the edited Set);
// the operator's own Set command, and another Set being opened, answer it
// Cancel too.
TEST_F (HandedOverFiles, OneQuestionAtATime)
{
    const auto first = makeHeldSetFile ("Held A");
    const auto second = makeHeldSetFile ("Held B");
    const auto before = main->currentSetFile();

    main->handleHandedOverLaunchFile (first);
    juce::Component::SafePointer<juce::DialogWindow> firstPrompt (waitForHandOverPrompt());
    ASSERT_NE (firstPrompt, nullptr);
    int mark = main->statusMessageCount();
    main->handleHandedOverLaunchFile (second);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        return main->handOverPrompt() != nullptr && main->handOverPrompt() != firstPrompt.getComponent();
    }));
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return firstPrompt == nullptr; })) << "the first question stayed";
    const auto said = main->statusMessagesSince (mark);
    EXPECT_EQ (std::count (said.begin(), said.end(), juce::String ("Set load cancelled")), 1) << said.joinIntoString (" | ");
    const auto shown = lockDialogsShown();
    ASSERT_EQ (shown.size(), 1u);
    EXPECT_EQ (shown[0]->params.setName, "Held B");

    // An edit while the lock question waits.
    mark = main->statusMessageCount();
    ASSERT_TRUE (model().renameBank (0, "Edited while asked"));
    main->markDirty();
    EXPECT_EQ (main->handOverPrompt(), nullptr);
    EXPECT_TRUE (main->statusMessagesSince (mark).contains ("Set load cancelled"));
    EXPECT_TRUE (test::runMessageLoopUntil ([] { return lockDialogsShown().empty(); }));
    EXPECT_EQ (main->currentSetFile(), before);
    EXPECT_TRUE (model().findBank (0) != nullptr && model().findBank (0)->name == "Edited while asked");

    // The operator's New Set while "Unsaved changes" of a hand-over waits:
    // the operator's own question, modal, replaces it.
    editAReadOnlySet();
    main->handleHandedOverLaunchFile (makeSetFile ("Next"));
    juce::Component::SafePointer<juce::DialogWindow> unsavedPrompt (waitForHandOverPrompt());
    ASSERT_NE (unsavedPrompt, nullptr);
    main->newSet();
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return unsavedPrompt == nullptr; })) << "the hand-over's question stayed";
    cancelModalQuestion ("Unsaved changes");
    EXPECT_EQ (main->currentSetFile(), before);

    // Another Set opened while the lock question of a hand-over waits.
    forgetTheEdits();
    main->handleHandedOverLaunchFile (first);
    ASSERT_NE (waitForHandOverPrompt(), nullptr);
    mark = main->statusMessageCount();
    ASSERT_TRUE (openNewUntitledSet());
    EXPECT_EQ (main->handOverPrompt(), nullptr);
    EXPECT_TRUE (main->statusMessagesSince (mark).contains ("Set load cancelled"));
    EXPECT_TRUE (test::runMessageLoopUntil ([] { return lockDialogsShown().empty(); }));
    EXPECT_NE (main->currentSetFile(), before);
    EXPECT_NE (main->currentSetFile(), first.getFullPathName());
}
} // namespace plinova
