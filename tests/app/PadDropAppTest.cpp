// Audio onto cue pads end to end: files dropped on a Bank panel, library
// assets dragged onto pads and the one-pad assignment, in a real main window
// on the virtual output device, with the Set file read back by sqlite3.

#include "CartwallTestFixture.h"
#include "ConfirmDialogTestSupport.h"

#include <thread>

namespace plinova
{
namespace
{
// Drives drops through the callbacks set on the first Bank panel, so no system drag is simulated.
// A drop helper notes the status message count and then calls the callback; waitForStatus later
// reads only the messages after that mark, so texts from the test's setup cannot satisfy it.
class PadDropApp : public CartwallPlayback
{
protected:
    // The default of 24000 frames is half a second at 48 kHz. The file name matters as well: a
    // dropped file's pad is expected to be named after it without the extension, as "three1" or
    // "fresh".
    juce::File makeWav (const juce::String& name, int frames = 24000, double hz = 440.0)
    {
        const auto file = files.file ("drop/" + name);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (test::writeWav (file, test::makeSine (2, frames, 48000.0, hz, 0.2f), 48000.0, 16));
        return file;
    }

    // Gives each file its own pitch (300, 325, 350 Hz and so on), so no two files of a batch have
    // the same content.
    juce::StringArray makeWavs (const juce::String& prefix, int count)
    {
        juce::StringArray paths;
        for (int i = 0; i < count; ++i)
            paths.add (makeWav (prefix + juce::String (i) + ".wav", 24000, 300.0 + 25 * i).getFullPathName());
        return paths;
    }

    BankPanelComponent& panel() { return *main->cartwall().panels()[0]; }

    void dropFiles (int slot, const juce::StringArray& paths, int notAudio = 0)
    {
        // Taken before the callback runs, because the import can post a status before the callback
        // returns.
        dropMark = main->statusMessageCount();
        // A failed assertion leaves only this helper, not the calling test; it keeps an unset
        // callback from being called.
        ASSERT_TRUE (panel().onFilesDroppedOnPad);
        panel().onFilesDroppedOnPad (0, slot, paths, notAudio);
    }

    void dropAssets (int slot, const juce::StringArray& ids)
    {
        dropMark = main->statusMessageCount();
        ASSERT_TRUE (panel().onAssetsDroppedOnPad);
        panel().onAssetsDroppedOnPad (0, slot, ids);
    }

    // The last message since the drop that starts with prefix, once the
    // import is over (another message may follow it in the status line);
    // empty when none came.
    juce::String waitForStatus (const juce::String& prefix)
    {
        juce::String shown;
        test::runMessageLoopUntil ([&] {
            // An open capacity dialog counts as busy too, so a test has to answer it before it
            // waits here.
            if (main->isImportBusy())
                return false;
            // Walks the whole list without stopping at a match, so shown ends up as the latest
            // one.
            for (const auto& text : main->statusMessagesSince (dropMark))
                if (text.startsWith (prefix))
                    shown = text;
            return shown.isNotEmpty();
        });
        return shown;
    }

    int dropMark = 0;

    // Null when no confirm dialog opens in time, so callers assert on the result before they use
    // it.
    CustomConfirmDialog* waitForDialog()
    {
        test::runMessageLoopUntil ([] { return test::modalConfirmDialog() != nullptr; });
        return test::modalConfirmDialog();
    }

    static void press (const juce::String& text) { ASSERT_TRUE (test::pressConfirmDialogButton (text)) << text; }

    static void snapshot (const juce::String& name, juce::Component* window) { test::snapshotToScreens (name, window); }

    int assetFolders() const
    {
        const auto root = main->mediaLibrary().getMediaRoot();
        int n = 0;
        // Counts only folders exactly three levels below the root, such as root/a/b/media_x. A
        // media_ folder at another depth is left out, so the number can be compared before and
        // after an import.
        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "media_*", juce::File::findDirectories))
            n += entry.getFile().getParentDirectory().getParentDirectory().getParentDirectory() == root ? 1 : 0;
        return n;
    }

    juce::String lastLine (const juce::String& prefix) const
    {
        const auto lines = logs->linesStartingWith (prefix);
        return lines.isEmpty() ? juce::String() : lines[lines.size() - 1];
    }

    bool logHas (const juce::String& text) const
    {
        // Only lines that begin with a bracketed tag are searched, but the text may stand anywhere
        // in them.
        for (const auto& line : logs->linesStartingWith ("["))
            if (line.contains (text))
                return true;
        return false;
    }

    int historyCount (const juce::String& type) const
    {
        int n = 0;
        for (const auto& entry : main->setHistory().getEntries())
            n += entry.eventType == type ? 1 : 0;
        return n;
    }

    // Fills the Bank's pads with plain carts, leaving `freeSlots` free.
    void fillExcept (std::initializer_list<int> freeSlots)
    {
        const std::set<int> free (freeSlots);
        for (int slot = 0; slot < 24; ++slot)
            if (free.count (slot) == 0)
                addCart (0, slot, "Busy " + juce::String (slot));
    }

    // Puts a file in the library without touching a pad, for tests that need an asset to exist
    // before the drop.
    juce::String importToLibrary (const juce::File& file) { return main->mediaLibrary().importFile (file, {}); }
};

TEST_F (PadDropApp, ThreeFilesFillTheFreePadsFromTheDropSlotAndPlay)
{
    // With 6 and 8 taken, three files dropped on slot 5 go to 5, 7 and 9, so three1 lands on 7.
    addCart (0, 6, "Six");
    addCart (0, 8, "Eight");
    dropFiles (5, makeWavs ("three", 3));
    ASSERT_EQ (waitForStatus ("Added"), "Added 3 Cue Pads.");
    EXPECT_EQ (lastLine ("[cgd2b.assign] done"),
               "[cgd2b.assign] done assigned=3 failed=0 notAudio=0 stale=0 preflightSurplus=0 overflow=0");
    // The event belongs to the import and not to each pad: three pads are filled, yet it may be
    // logged only once, for the drop slot.
    int firstPadEvents = 0;
    for (const auto& line : logs->linesStartingWith ("[import.perf]"))
        if (line.contains ("first_pad_assigned"))
        {
            ++firstPadEvents;
            EXPECT_TRUE (line.contains ("slot=5")) << line;
        }
    EXPECT_EQ (firstPadEvents, 1);
    EXPECT_EQ (historyCount ("cue.assigned"), 3);

    // Stops the countdown so that the save comes from the explicit calls below.
    main->editState().stopAutoSaveCountdown();
    // The save waits for the import badge to go.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        main->autoSaveNow();
        return ! main->isSetModified();
    }));
    // The inner query sorts the slots before they are joined, and its LIKE keeps only pads with a
    // library asset, which leaves out the carts on 6 and 8.
    const auto slots = test::runTool ({ "sqlite3", main->currentSetFile(),
                                        "SELECT group_concat(slot) FROM (SELECT slot FROM carts WHERE media_asset_id LIKE "
                                        "'media_%' ORDER BY slot)" });
    ASSERT_TRUE (slots.has_value());
    EXPECT_EQ (slots->trim(), "5,7,9");

    const auto* placed = model().findCart (0, 7);
    ASSERT_NE (placed, nullptr);
    EXPECT_EQ (placed->name, "three1");
    click (0, 7);
    // Renders on every pass, so the cue gets both message loop turns and audio output until it is
    // heard as playing.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] {
        render (1);
        return playing (*placed);
    }));
    snapshot ("pad-drop-three-files", main.get());
}

TEST_F (PadDropApp, AnOverflowAsksAndImportsTheFirstThatFit)
{
    // Ten audio files meet four free pads, so six do not fit. The two non-audio items are only a
    // count given to the callback and are reported separately from those six.
    fillExcept ({ 20, 21, 22, 23 });
    auto paths = makeWavs ("many", 10);
    dropFiles (0, paths, 2);
    auto* dialog = waitForDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_TRUE (main->isPadDropDialogOpen());
    EXPECT_EQ (dialog->getTitle(), "Only 4 Cue Pads are available");
    ASSERT_EQ (dialog->getNumButtons(), 2);
    EXPECT_EQ (dialog->getButton (0)->getButtonText(), "Import 4");
    EXPECT_EQ (dialog->getButton (1)->getButtonText(), "Cancel");
    snapshot ("pad-drop-capacity-dialog", juce::Component::getCurrentlyModalComponent());

    // While it is open every other import is refused.
    EXPECT_TRUE (main->isImportBusy());
    press ("Import 4");
    ASSERT_EQ (waitForStatus ("Added"), "Added 4 Cue Pads. 2 skipped (folders/non-audio). 6 did not fit.");
    EXPECT_FALSE (main->isPadDropDialogOpen());
    // Four stage calls for ten files: the surplus is dropped before staging, not after it.
    EXPECT_TRUE (lastLine ("[import.perf]").contains ("stageCalls=4")) << lastLine ("[import.perf]");
    for (int slot = 20; slot < 24; ++slot)
        EXPECT_NE (model().findCart (0, slot), nullptr);
}

TEST_F (PadDropApp, ShortFilesGiveWayAndLibraryFilesAreReused)
{
    fillExcept ({ 0, 1 });
    const auto known = makeWav ("known.wav", 24000);
    const auto knownId = importToLibrary (known);
    ASSERT_TRUE (knownId.isNotEmpty());
    // Counted after known.wav is imported, so its folder is already in the number and reusing it
    // adds nothing.
    const int foldersBefore = assetFolders();

    // Two pads: the 0.1 s file is refused and the next one takes its place.
    const juce::StringArray paths { makeWav ("blip.wav", 4800).getFullPathName(), known.getFullPathName(),
                                    makeWav ("fresh.wav", 24000).getFullPathName() };
    dropFiles (0, paths);
    ASSERT_NE (waitForDialog(), nullptr);
    press ("Import 2");
    // No file is reported as not fitting, although three were dropped on two pads: fresh.wav took
    // the place blip.wav gave up.
    ASSERT_EQ (waitForStatus ("Added"), "Added 2 Cue Pads. 1 unsupported/failed.");
    ASSERT_NE (model().findCart (0, 0), nullptr);
    EXPECT_EQ (model().findCart (0, 0)->mediaAssetId, knownId);
    ASSERT_NE (model().findCart (0, 1), nullptr);
    EXPECT_EQ (model().findCart (0, 1)->name, "fresh");
    EXPECT_EQ (assetFolders(), foldersBefore + 1); // only fresh.wav was copied
}

TEST_F (PadDropApp, TheBatchPipelinePlacesAfterStaging)
{
    main->settings().setBool ("import.streamingPipeline", false);
    dropFiles (0, makeWavs ("batch", 3));
    ASSERT_EQ (waitForStatus ("Added"), "Added 3 Cue Pads.");
    // The status text is the same as for the three files in the first test, so the log has to show
    // which pipeline ran.
    EXPECT_TRUE (logHas ("mode=batch"));
    EXPECT_FALSE (logHas ("mode=streaming"));
}

TEST_F (PadDropApp, ASetSwitchMidDropChangesNoPad)
{
    dropFiles (0, makeWavs ("switch", 3));
    // Called before the message loop runs again, while no pad has been filled yet, so all three
    // files come back to a generation that has passed.
    main->resetPlaybackStateForSetSwitch(); // what a switch or close does to a running import
    ASSERT_EQ (waitForStatus ("Added"), "Added 0 Cue Pads. 3 skipped (target changed).");
    EXPECT_TRUE (logHas ("[cgd2b.assign] skipped reason=stale-generation slot=0"));
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ (model().findCart (0, slot), nullptr);
}

TEST_F (PadDropApp, AnUnreadableLibraryCancelsBeforeStaging)
{
    main->mediaLibrary().close();
    dropFiles (0, makeWavs ("closed", 2));
    // Read without waiting: the refusal is given inside the drop call itself, and the import is
    // not left busy.
    EXPECT_EQ (main->statusMessage(), "Cue Pad import canceled: Media Library assignment state could not be read.");
    EXPECT_FALSE (main->isImportBusy());
}

TEST_F (PadDropApp, LibraryAssetsFillFreePadsAndTellWhatDidNotFit)
{
    juce::StringArray ids;
    for (const auto& path : makeWavs ("asset", 5))
        ids.add (importToLibrary (juce::File (path)));
    fillExcept ({ 21, 22, 23 });
    dropAssets (0, ids);
    auto* dialog = waitForDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTitle(), "Only 3 Cue Pads are available");
    press ("Add 3");
    ASSERT_EQ (waitForStatus ("Added"), "Added 3 Cue Pads. 2 did not fit.");
    EXPECT_EQ (lastLine ("[library.assign.batch] done"),
               "[library.assign.batch] done assigned=3 failed=0 stale=0 surplus=2 overflow=0");
    // Assets keep the order they were dropped in: ids[0] goes to 21 and ids[2] to 23, while the
    // last two of the five are the surplus.
    EXPECT_EQ (model().findCart (0, 21)->mediaAssetId, ids[0]);
    EXPECT_EQ (model().findCart (0, 23)->mediaAssetId, ids[2]);
}

TEST_F (PadDropApp, OnePadAssignmentRefusalsAndTrimSetting)
{
    // An asset whose files are gone.
    const auto gone = makeWav ("gone.wav");
    const auto goneId = importToLibrary (gone);
    ASSERT_TRUE (goneId.isNotEmpty());
    // Deletes the files of all variants but keeps the library entry. That is what separates this
    // refusal from the one for an unknown id below.
    for (const auto& variant : main->mediaLibrary().getVariants (goneId))
        juce::File (variant.file_path).deleteFile();
    gone.deleteFile();
    EXPECT_FALSE (main->assignLibraryAssetToSlot (0, 0, goneId));
    // The text has a dash outside ASCII written as UTF-8 bytes, so it must be decoded with
    // fromUTF8 to compare equal.
    EXPECT_EQ (main->statusMessage(), juce::String::fromUTF8 ("\"gone\" has no playable file on disk \xe2\x80\x94 re-import "
                                                              "the original or remove it from the library."));
    EXPECT_TRUE (logHas ("[library.assign] FAILED assetId=" + goneId + " reason=no_playable_variant"));
    EXPECT_FALSE (main->assignLibraryAssetToSlot (0, 0, "media_unknown000"));
    EXPECT_EQ (main->statusMessage(), "\"media_unknown000\" is not in the Media Library.");
    EXPECT_EQ (model().findCart (0, 0), nullptr);

    // With auto-trim off a ready library file lands without trims.
    main->settings().setBool ("cue.autoTrimOnImport", false);
    auto silentStart = test::makeSine (2, 48000, 48000.0, 440.0, 0.2f);
    // Silences the first 12000 of 48000 frames, a quarter of a second, so that auto-trim would
    // have something to cut and a start of 0 means it did not run.
    silentStart.clear (0, 12000);
    const auto padded = files.file ("drop/padded.wav");
    ASSERT_TRUE (test::writeWav (padded, silentStart, 48000.0, 16));
    ASSERT_TRUE (importToLibrary (padded).isNotEmpty());
    dropFiles (4, { padded.getFullPathName() });
    ASSERT_EQ (waitForStatus ("Added"), "Added 1 Cue Pad.");
    EXPECT_TRUE (lastLine ("[import.perf]").contains ("trimDisabled=1")) << lastLine ("[import.perf]");
    const auto* cart = model().findCart (0, 4);
    ASSERT_NE (cart, nullptr);
    EXPECT_EQ (cart->trimStartMs, 0);
    EXPECT_EQ (cart->trimEndMs, -1);

    // The same file again replaces the pad's media in place.
    const int cartId = cart->id;
    // An unchanged cart id together with one relink entry in the history shows that the cart was
    // updated and not removed and made again.
    EXPECT_TRUE (main->assignLibraryAssetToSlot (0, 4, cart->mediaAssetId));
    EXPECT_EQ (model().findCart (0, 4)->id, cartId);
    EXPECT_EQ (historyCount ("cue.media_relinked"), 1);
}
TEST_F (PadDropApp, AReadOnlySetShowsTheGuardAndStagesNothing)
{
    // Changes only the mode in a copy of the current status and sets it back, so the other fields
    // stay as they were.
    auto record = main->instanceStatus().getStatus();
    record.mode = (int) InstanceMode::ReadOnly;
    main->instanceStatus().setStatus (record);
    const int foldersBefore = assetFolders();
    dropFiles (0, makeWavs ("readonly", 2));
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }));
    // The guard is a plain juce::AlertWindow and not the program's confirm dialog, so it is found
    // as the current modal component.
    auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Action Disabled");
    EXPECT_FALSE (main->isImportBusy());
    EXPECT_EQ (assetFolders(), foldersBefore);
    EXPECT_EQ (model().findCart (0, 0), nullptr);
    EXPECT_TRUE (test::dismissModalComponents());
}
} // namespace
} // namespace plinova
