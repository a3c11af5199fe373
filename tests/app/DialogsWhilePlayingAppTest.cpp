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
