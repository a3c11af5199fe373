/*
 * Drives the cue editor through a real MainComponent: a test opens the editor on a pad with
 * editSlot, works its pages through their own callbacks, and reads the outcome back from the Set
 * model, the settings or the window. Each test starts from one pad with a sine file in a fresh
 * MainComponent. Edits sit in the editor's working cart until its Save button runs, while output
 * routing reaches the pad at once and is undone by a cancel. Results that arrive through the
 * message loop are polled for, and a few tests also leave PNG pictures that no expectation reads.
 */
#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "cartwall/editor/AudioCuePage.h"
#include "cartwall/editor/TriggersCuePage.h"
#include "cartwall/midi/MidiPage.h"
#include "cartwall/editor/PlaybackCuePage.h"
#include "common/AudioFixtures.h"
#include "common/ScopedWholeDecodeLimit.h"
#include "common/SettingsTestSupport.h"
#include "common/VirtualDeviceTestSupport.h"
#include "settings/OutputRoutingSelector.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// A MainComponent with the fixture Set: a "Kick" pad with a file at Bank 1, pad 1.
class CueEditorHost : public ::testing::Test
{
protected:
    // The background work of the start has to end before the pad is added, so that nothing begun
    // by the constructor is still running when a test looks at the Set.
    void SetUp() override
    {
        main = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
        kickFile = appData.path().getChildFile ("kick.wav");
        ASSERT_TRUE (test::writeWav (kickFile, test::makeSine (2, 48000, 48000.0, 440.0, 0.5f), 48000.0, 16));
        addKick();
    }

    void TearDown() override { main.reset(); }

    // Works on whatever Set is open, so a test can call it again after a Set switch to get the
    // same pad in the new Set.
    Cart& addKick()
    {
        auto* cart = main->setModel().getOrCreateCart (0, 0);
        cart->name = "Kick";
        cart->filePath = kickFile.getFullPathName();
        return *cart;
    }

    // Looks the pad up afresh on each call, so a test sees the cart as it is now: null once the
    // pad is cleared, and never a pointer kept from an earlier Set.
    Cart* kick() { return main->setModel().findCart (0, 0); }

    // Declared before main, so the folder exists when MainComponent is made and outlives it.
    test::ScopedAppDataFolder appData;
    juce::File kickFile;
    std::unique_ptr<MainComponent> main;
};
} // namespace

// Holds the boundary between the working cart and the pad: an edited name and gain stay out of the
// Set until Save, which then writes both, closes the window and adds a history entry.
TEST_F (CueEditorHost, OpensTitledAndSavesOnlyOnSave)
{
    main->editSlot (0, 0);
    ASSERT_NE (main->cueEditor(), nullptr);
    auto* window = main->cueEditorWindow();
    ASSERT_NE (window, nullptr);
    // The title has a dash outside ASCII, written as its three UTF-8 bytes. CharPointer_UTF8 is
    // needed because a juce::String made from a plain char pointer expects ASCII.
    EXPECT_EQ (window->getName(), juce::String (juce::CharPointer_UTF8 ("Cue Settings \xe2\x80\x94 Kick")));
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_EQ (window->getContentComponent()->getWidth(), 680);

    main->cueEditor()->workingCartForTest().name = "Kick 2";
    main->cueEditor()->workingCartForTest().gainDb = -6.0f;
    EXPECT_EQ (kick()->name, "Kick");
    const bool dirtyBefore = main->isSetModified();
    EXPECT_FALSE (dirtyBefore);

    // Calling onClick directly runs the save within this call, so the next lines can expect the
    // editor and its window to be gone without running the message loop.
    main->cueEditor()->saveButtonRef().onClick();
    EXPECT_EQ (main->cueEditor(), nullptr);
    EXPECT_EQ (main->cueEditorWindow(), nullptr);
    EXPECT_EQ (kick()->name, "Kick 2");
    EXPECT_FLOAT_EQ (kick()->gainDb, -6.0f);
    EXPECT_FALSE (main->isSetModified()); // the editor's Save writes the Set at once
    ASSERT_FALSE (main->setHistory().getEntries().empty());
    bool logged = false;
    for (const auto& e : main->setHistory().getEntries())
        logged = logged || e.eventType == "cue.settings_updated";
    EXPECT_TRUE (logged);
}

// A long cue given to a pad from a file, not from the library, whose whole
// decode is not held (too long for the cache): the editor trims it on the
// length the pad shows, and keeps a trim start typed into its box.
TEST_F (CueEditorHost, ALongCueWithoutItsWholeDecodeOrALibraryEntryIsTrimmedOnThePadsLength)
{
    // Set before the preload is scheduled, so the decode meets it. Three seconds of stereo at 48
    // kHz are 288,000 samples; the file below has 15 * 60 * 8000 = 7,200,000.
    test::ScopedWholeDecodeLimit limit (test::ScopedWholeDecodeLimit::stereoSeconds (3.0, 48000.0));
    const auto bed = appData.path().getChildFile ("bed.wav");
    // Fifteen minutes, mono at 8 kHz: 14 MB on disk.
    ASSERT_TRUE (test::writeLongSineWav (bed, 1, (int64_t) 15 * 60 * 8000, 8000.0, 400.0, 0.1f));
    auto* cart = main->setModel().getOrCreateCart (0, 1);
    cart->name = "Bed";
    cart->filePath = bed.getFullPathName();
    // The id is kept for the cache lookup, which goes by cart id; the later checks find the cart
    // again by bank and slot instead of holding the pointer.
    const int id = cart->id;
    main->schedulePreloads();
    // The pad shows "--:--" until its length is known, so this wait is the sign that the preload
    // has delivered it. The editor must not be opened sooner, or it could start without a length.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->formatCartDurationText (main->setModel().findCart (0, 1)) != "--:--"; }));
    EXPECT_EQ (main->formatCartDurationText (main->setModel().findCart (0, 1)), "15:00.0");
    // The two premises of the test: no whole decode in the cache and no library entry, so the
    // editor can take its duration from neither of them.
    ASSERT_EQ (main->sampleCache().findFull (id), nullptr);
    ASSERT_TRUE (main->setModel().findCart (0, 1)->mediaAssetId.isEmpty());

    main->editSlot (0, 1);
    ASSERT_NE (main->cueEditor(), nullptr);
    auto* trim = main->cueEditor()->trimPage();
    ASSERT_NE (trim, nullptr);
    EXPECT_EQ (trim->getDurationMs(), 15 * 60 * 1000);
    EXPECT_EQ (trim->durationText(), "Duration: 900.00 s");
    ASSERT_TRUE (trim->trimStart().isEnabled());

    // Typed into the slider's box and confirmed with Return.
    juce::Label* box = nullptr;
    // A juce::Slider keeps its value box as a child Label. The slider has no accessor for it, so
    // the children are searched by type.
    for (auto* child : trim->trimStart().getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            box = label;
    ASSERT_NE (box, nullptr);
    box->showEditor();
    auto* editor = box->getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->setText ("754000", true);
    // The key goes straight to the text editor, so the test needs no keyboard focus. The value may
    // reach the working cart only after messages have run, hence the wait that follows.
    editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->cueEditor()->workingCartForTest().trimStartMs == 754000; }))
        << main->cueEditor()->workingCartForTest().trimStartMs;

    main->cueEditor()->saveButtonRef().onClick();
    EXPECT_EQ (main->setModel().findCart (0, 1)->trimStartMs, 754000);
    // The pad shows what is left after the trim: 900,000 ms - 754,000 ms = 146,000 ms, which is 2
    // min 26 s.
    EXPECT_EQ (main->formatCartDurationText (main->setModel().findCart (0, 1)), "2:26.0");

    // Open again, the editor shows the trim kept.
    main->editSlot (0, 1);
    ASSERT_NE (main->cueEditor(), nullptr);
    EXPECT_EQ ((int) main->cueEditor()->trimPage()->trimStart().getValue(), 754000);
    main->cueEditor()->selectPage (3);
    if (auto* window = main->cueEditorWindow())
    {
        const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("cue-editor");
        folder.createDirectory();
        const auto file = folder.getChildFile ("long-cue-trim.png");
        // A juce::FileOutputStream on an existing file writes at its end, so a picture from an
        // earlier run has to go first or the new PNG would be appended to it.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (window->createComponentSnapshot (window->getLocalBounds()), out);
    }
    main->closeCueEditor();
}

// Clear Pad is staged like any other edit: after the click the cart is still in the Set, and Save
// is what removes it.
TEST_F (CueEditorHost, StagedClearPadClearsOnSave)
{
    main->editSlot (0, 0);
    main->cueEditor()->clearPadButtonRef().onClick();
    EXPECT_NE (kick(), nullptr);
    main->cueEditor()->saveButtonRef().onClick();
    EXPECT_EQ (kick(), nullptr);
}

TEST_F (CueEditorHost, ReadOnlyShowsOnlyCancel)
{
    main->editSlot (0, 0);
    ASSERT_NE (main->cueEditor(), nullptr);
    EXPECT_TRUE (main->cueEditor()->saveButtonRef().isVisible());
    auto record = main->instanceStatus().getStatus();
    record.mode = (int) InstanceMode::ReadOnly;
    main->instanceStatus().setStatus (record);
    // The editor learns of the new mode through the message loop, so the test waits for it to turn
    // unwritable before it looks at the buttons. The record is a changed copy of the current
    // status, so the other fields stay as they were.
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! main->cueEditor()->isWritable(); }));
    EXPECT_FALSE (main->cueEditor()->saveButtonRef().isVisible());
    EXPECT_FALSE (main->cueEditor()->clearPadButtonRef().isVisible());
    EXPECT_TRUE (main->cueEditor()->cancelButtonRef().isVisible());
}

// Routing is the exception to the staged edits: the pad holds the new bus and an override before
// any Save. The Set must still count as unmodified, and closing has to put back both the bus and
// the inherited mode.
TEST_F (CueEditorHost, LiveRoutingLeavesTheSetUnmodifiedAndCancelRestoresMaster)
{
    main->editSlot (0, 0);
    auto& selector = main->cueEditor()->audioPage()->selector();
    selector.phoneCard().onClick();
    selector.masterCard().onClick(); // Phone
    EXPECT_EQ (kick()->outputBus, OutputBus::phone);
    EXPECT_EQ (kick()->routingMode, SettingState::override);
    EXPECT_FALSE (main->isSetModified());
    main->cueEditorWindow()->closeButtonPressed(); // the close button cancels
    EXPECT_EQ (main->cueEditor(), nullptr);
    EXPECT_EQ (kick()->outputBus, OutputBus::master);
    EXPECT_EQ (kick()->routingMode, SettingState::inherit);
}

TEST_F (CueEditorHost, TheOutputCardsNameTheOpenDeviceAndTheHeadphonesDevice)
{
    using CardTexts = std::pair<juce::String, juce::String>; // Master, Phone
    // Opens the editor again on each call, so the texts reflect the device and routing of that
    // moment. It uses EXPECT because a gtest ASSERT returns without a value and cannot stand in a
    // lambda that returns one.
    const auto cardTexts = [this] {
        main->editSlot (0, 0);
        EXPECT_NE (main->cueEditor(), nullptr);
        auto& selector = main->cueEditor()->audioPage()->selector();
        return CardTexts { selector.masterCard().getDeviceText(), selector.phoneCard().getDeviceText() };
    };
    // An ASSERT that fails in here leaves just the lambda, not the test, which is why the callers
    // check HasFatalFailure afterwards.
    const auto openDesk = [this] (int channels) {
        ASSERT_NE (test::openVirtualDevice (main->engine().deviceManager(), "Desk", channels, 480, 0,
                                            VirtualAudioIODevice::ClockMode::realTime),
                   nullptr);
        auto& manager = main->engine().deviceManager();
        auto setup = manager.getAudioDeviceSetup();
        // With the default channels in use JUCE ignores the outputChannels mask. Switching that
        // off lets the range below open all the device's channels, including 3/4 where there are
        // four.
        setup.useDefaultOutputChannels = false;
        setup.outputChannels.clear();
        setup.outputChannels.setRange (0, channels, true);
        ASSERT_TRUE (manager.setAudioDeviceSetup (setup, true).isEmpty());
        // The bus fit of the started device is checked on the message thread.
        const uint32_t headphonesUnfit = channels < 4 ? 1u << BusRouting::headphones : 0u;
        // The mask has a set bit for a bus that does not fit. With 4 channels the headphones bit
        // must be clear, with 2 it must be set; reading the cards before that could show the state
        // of the previous device.
        ASSERT_TRUE (test::runMessageLoopUntil ([this, headphonesUnfit] {
            return (main->engine().routing().fitMuteMask.load() & (1u << BusRouting::headphones)) == headphonesUnfit;
        }));
    };

    main->engine().deviceManager().closeAudioDevice();
    EXPECT_EQ (cardTexts(), CardTexts ("No device", "No device set"));

    // The headphones bus plays on channels 3/4 of the open device: the Phone
    // card names the device and its channels.
    openDesk (4);
    if (HasFatalFailure())
        return;
    EXPECT_EQ (cardTexts(), CardTexts ("Desk", "Desk (Out 3/4)"));
    main->cueEditor()->selectPage (2);
    if (auto* window = main->cueEditorWindow())
    {
        const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("cue-editor");
        folder.createDirectory();
        const auto file = folder.getChildFile ("phone-card-open-device.png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (window->createComponentSnapshot (window->getLocalBounds()), out);
    }

    // Dual mono: the headphones leave on the right output.
    main->setOutputChannelMode (1);
    EXPECT_EQ (cardTexts().second, "Desk (Out 2)");
    // Back to stereo outputs, as the cases below expect the headphones on channels 3/4 again.
    main->setOutputChannelMode (0);

    // Sent to a device of its own: that device.
    ASSERT_TRUE (main->applyLiveBusRouting (1, "Virtual Stereo Output"));
    EXPECT_EQ (cardTexts(), CardTexts ("Desk", "Virtual Stereo Output"));
    EXPECT_TRUE (main->applyLiveBusRouting (1, ""));

    // A stereo device has no channels 3/4: the card says so.
    openDesk (2);
    if (HasFatalFailure())
        return;
    EXPECT_EQ (cardTexts().second, "Desk (Out 3/4, not on this device)");
    main->cueEditorWindow()->closeButtonPressed();
}

// Guards against a leftover editor writing to the wrong Set. It is left open with a live routing
// change, and the new Set then gets a cart with the same id, so a late restore or save by id would
// show up there.
TEST_F (CueEditorHost, SetSwitchWithTheEditorOpenChangesNoCartOfTheNewSet)
{
    main->editSlot (0, 0);
    const int oldId = kick()->id;
    main->cueEditor()->audioPage()->selector().phoneCard().onClick();
    main->cueEditor()->audioPage()->selector().masterCard().onClick(); // Phone, live
    auto* oldEditor = main->cueEditor();
    ASSERT_NE (oldEditor, nullptr);

    const auto before = main->currentSetFile();
    main->openCommittedUntitledSet (false);
    // Both conditions are needed: the file changes to show that the new Set is in place, and the
    // load must have finished before a pad is added to it.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->currentSetFile() != before && ! main->isSetLoadBusy(); }));
    EXPECT_EQ (main->cueEditor(), nullptr);
    auto& fresh = addKick();
    EXPECT_EQ (fresh.id, oldId); // ids repeat between Sets
    EXPECT_EQ (fresh.outputBus, OutputBus::master);
    EXPECT_EQ (fresh.routingMode, SettingState::inherit);
    EXPECT_FALSE (main->isSetModified());
}

TEST_F (CueEditorHost, NoteCaptureTakesTheNoteAndReservedKeysAreRefused)
{
    main->editSlot (0, 0);
    auto* triggers = main->cueEditor()->triggersPage();
    triggers->noteTile().onLearn();
    // True means the note was taken by the armed tile. The arguments are note and channel, and the
    // tile counts octaves so that note 60 reads C3.
    EXPECT_TRUE (main->offerNoteToLearnOrCapture (60, 3)); // captured: fires nothing
    EXPECT_EQ (triggers->noteTile().mainCaption(), "C3");
    EXPECT_EQ (triggers->noteTile().subCaption(), "ch 3");
    EXPECT_FALSE (main->offerNoteToLearnOrCapture (60, 3)); // the capture was one-shot

    struct Case
    {
        juce::KeyPress key;
        bool reserved;
    };
    const Case cases[] = {
        { juce::KeyPress (juce::KeyPress::spaceKey), true },
        { juce::KeyPress (juce::KeyPress::escapeKey), true },
        { juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 0), true },
        { juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0), true },
        { juce::KeyPress ('n', juce::ModifierKeys::ctrlModifier, 0), true },
        { juce::KeyPress ('d', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier | juce::ModifierKeys::shiftModifier, 0), true },
        { juce::KeyPress (juce::KeyPress::F5Key), false },
        { juce::KeyPress ('s', 0, 0), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MainComponent::isReservedKeyChord (c.key.getTextDescription()), c.reserved) << c.key.getTextDescription();

    // Space is refused, F5 is stored and saved.
    triggers->hotkeyTile().onLearn();
    // The refusal leaves the tile armed: F5 is accepted next without another onLearn.
    triggers->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_EQ (triggers->hotkeyTile().subCaption(), "reserved key");
    triggers->keyPressed (juce::KeyPress (juce::KeyPress::F5Key));
    main->cueEditor()->saveButtonRef().onClick();
    EXPECT_EQ (kick()->hotkey, "F5");
    EXPECT_EQ (kick()->midiNote, 60);
    EXPECT_EQ (kick()->midiChannel, 3);
}

// The Triggers page says when the pad's hotkey will not fire, or what it
// shadows, in the order the keyboard is handled.
TEST_F (CueEditorHost, TheTriggersPageExplainsWhatThePadsHotkeyMeets)
{
    auto* other = main->setModel().getOrCreateCart (0, 1);
    other->name = "Snare";
    other->filePath = kickFile.getFullPathName();
    other->hotkey = "x";
    // Gives F5 to a Set, so that the first case below meets a key that is taken before any pad
    // sees it.
    ASSERT_TRUE (main->saveSetTriggers ({ SetTriggerBinding { "another-set", "F5", 0, -1 } }));

    struct Case
    {
        const char* hotkey;
        const char* mode;
        const char* text;
    };
    // The two "q" rows differ in the mode alone: the key clashes with a pad position in positional
    // mode and with nothing when the mode is off.
    const Case cases[] = {
        { "F5", "off", "This key loads a Set, so this pad won't fire." },
        { "x", "off", "This key is also on another Cue Pad in this Bank; only the first in the grid fires." },
        { "F1", "off", "This key is also a Bank focus key; this pad takes priority." },
        { "q", "positional", "This key is also a positional pad key; this pad takes priority." },
        { "q", "off", "" },
    };
    for (const auto& c : cases)
    {
        // Writing the setting is not enough by itself; loadHotkeyMode makes the running program
        // take it up. Mode and hotkey are both in place before the editor opens, so the label is
        // read from a fresh page in each case.
        main->settings().setString ("hotkey.mode", c.mode);
        main->loadHotkeyMode();
        kick()->hotkey = c.hotkey;
        main->editSlot (0, 0);
        ASSERT_NE (main->cueEditor(), nullptr);
        EXPECT_EQ (main->cueEditor()->triggersPage()->hotkeyConflictLabel().getText(), juce::String (c.text)) << c.hotkey;
        main->closeCueEditor();
    }

    // A picture of the warning for a person to look at.
    kick()->hotkey = "F5";
    main->editSlot (0, 0);
    main->cueEditor()->selectPage (4);
    auto* content = main->cueEditorWindow()->getContentComponent();
    const auto image = content->createComponentSnapshot (content->getLocalBounds());
    const auto file = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("cue-editor").getChildFile ("hotkey-conflict.png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

TEST_F (CueEditorHost, MidiPageLearnsMasterVolumeAndStoresTheBinding)
{
    // The page is made on its own, without the settings window. The bindings access ties it to
    // this MainComponent, so a controller offered to main reaches the row that is learning.
    MidiPage page (main->engine().deviceManager(), main->makeCcBindingsAccess());
    auto& master = *page.bindingRows()[0];
    master.toggleLearn();
    // The expectation holds when the offer returns true: the note is used up by the learn, yet the
    // row goes on waiting for a controller.
    EXPECT_FALSE (main->offerNoteToLearnOrCapture (36, 1) == false); // a note is refused, the learn stays
    EXPECT_TRUE (master.isLearning());
    EXPECT_TRUE (main->offerControllerToLearn (1, 7));
    EXPECT_EQ (master.tile().mainCaption(), "CC7");
    EXPECT_EQ (master.tile().subCaption(), "ch 1");
    // The binding is in the settings as soon as the controller is learned, with no save step. The
    // same controller offered again returns false, since the learn has ended.
    EXPECT_EQ (main->settings().getString ("midi.bindings"), "1,1,7,-1;");
    EXPECT_FALSE (main->offerControllerToLearn (1, 7));
}
} // namespace plinova

namespace plinova
{
TEST_F (CueEditorHost, EditorWindowShowsOnTheDesktop)
{
    main->editSlot (0, 0);
    auto* window = main->cueEditorWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isVisible());
    main->cueEditor()->selectPage (3);
    // The predicate never holds, so the loop runs for the full 300 ms; its result is of no
    // interest.
    test::runMessageLoopUntil ([] { return false; }, 300); // let the window map and paint

    // A picture of the screen for a person to look at, when the tool is there.
    if (test::toolAvailable ("import"))
    {
        const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("cue-editor");
        folder.createDirectory();
        test::runTool ({ "import", "-window", "root", folder.getChildFile ("window-on-screen.png").getFullPathName() });
    }
}
} // namespace plinova
