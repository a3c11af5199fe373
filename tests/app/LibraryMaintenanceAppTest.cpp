// Library maintenance end to end: a real MainComponent under a running
// message loop, media.db read back with the sqlite3 tool, the repair and
// clean-up views under Xvfb.

#include "BackgroundWorkTestSupport.h"
#include "ConfirmDialogTestSupport.h"
#include "ImportStagingGate.h"

#include "app/MainComponent.h"
#include "backup/MissingMediaRepairComponent.h"
#include "backup/StorageCleanupComponent.h"
#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/LogWait.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "ui/CustomConfirmDialog.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace plinova
{
namespace
{
// Starts a whole program on a fresh data folder for each test, drives it through the calls its
// buttons and views make, then checks the result from outside. Helpers put content in: importOne
// for assets, makeSetUsing for Set files, placeOnPad for the open Set. Others read it back: sql
// and sqlOn query database files, logged searches the captured log, confirmDialog and press work
// the modal dialogs. Much of the program answers later through the message loop, so tests wait on
// a condition before they check. SetUp must finish its background wait before a test acts, and
// TearDown takes things down in reverse order.
class LibraryMaintenanceAppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The appData member is constructed before SetUp runs, so its folder is already in place
        // when the program looks for its files.
        main = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
        ASSERT_TRUE (main->mediaLibrary().isOpen());
        main->setSize (1280, 800);
        // Capture begins after start-up work has ended, so a line found by logged() comes from the
        // test's own actions and not from launching.
        logs = std::make_unique<test::LogCapture>();
    }

    void TearDown() override
    {
        // Open dialogs go first, while the component that showed them still exists. The capture
        // ends before the program does, because it stands in for that program's logger.
        test::dismissModalComponents();
        logs.reset();
        main.reset();
    }

    juce::File makeWav (const juce::String& name, int frames = 24000)
    {
        const auto file = sources.file (name);
        // The name may hold a subfolder, as in "found/BED, \"ONE\".WAV", so the parent is created
        // before writing. The default 24000 frames at 48000 Hz give half a second of sound.
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (test::writeWav (file, test::makeSine (2, frames, 48000.0, 330.0, 0.3f), 48000.0, 16));
        return file;
    }

    // Imports one file through Add Files; answers its asset id.
    juce::String importOne (const juce::File& file)
    {
        // Replaces the file chooser with one that answers at once, so the import takes the same
        // route as Add Files without a native dialog.
        main->chooseFilesToAdd = [file] (std::function<void (const juce::Array<juce::File>&)> done) { done ({ file }); };
        const auto before = main->mediaLibrary().getAssets().size();
        main->addFilesToMediaLibrary();
        // Both conditions are needed: the asset can be listed while the worker is still finishing.
        // A file that adds no asset never meets the first one, and the wait runs out.
        EXPECT_TRUE (test::runMessageLoopUntil ([&] { return main->mediaLibrary().getAssets().size() > before && ! main->isImportBusy(); }));
        // The asset is found by the path it was imported from, as its id is not known beforehand.
        // No match gives an empty string, which callers must test for.
        for (const auto& asset : main->mediaLibrary().getAssets())
            if (asset.original_source_path == file.getFullPathName())
                return asset.id;
        return {};
    }

    juce::String sql (const juce::String& query) const
    {
        // The query runs in a separate process against the file, so it sees what the program has
        // committed and not what it merely holds in memory. A failed run answers a text that
        // equals no expected count, so the comparison fails visibly.
        const auto out = test::runTool ({ "sqlite3", main->mediaLibrary().getDatabaseFile().getFullPathName(), query });
        return out.has_value() ? out->trim() : juce::String ("<sqlite3 failed>");
    }

    // Same as sql() for a database other than media.db, such as a Set file or sets.db.
    static juce::String sqlOn (const juce::File& db, const juce::String& query)
    {
        const auto out = test::runTool ({ "sqlite3", db.getFullPathName(), query });
        return out.has_value() ? out->trim() : juce::String ("<sqlite3 failed>");
    }

    static CustomConfirmDialog* confirmDialog()
    {
        // Looks at the topmost modal component alone. A dialog window with other content, or no
        // modal at all, gives null, so callers can poll this until the confirmation appears.
        auto* window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
        return window != nullptr ? dynamic_cast<CustomConfirmDialog*> (window->getContentComponent()) : nullptr;
    }

    static void press (const juce::String& text)
    {
        // A failed ASSERT here leaves press() but not the calling test, which goes on to its next
        // line.
        ASSERT_TRUE (test::runMessageLoopUntil ([] { return confirmDialog() != nullptr; }));
        auto* dialog = confirmDialog();
        for (int i = 0; i < dialog->getNumButtons(); ++i)
            if (dialog->getButton (i)->getButtonText() == text)
            {
                // The click is delivered through the message loop and may delete the dialog, so a
                // SafePointer watches it. The wait ends when the dialog is gone or another one is
                // on top, which covers a button that opens a follow-up question.
                juce::Component::SafePointer<CustomConfirmDialog> pressed (dialog);
                dialog->getButton (i)->triggerClick();
                ASSERT_TRUE (test::runMessageLoopUntil ([&pressed] { return pressed == nullptr || confirmDialog() != pressed.getComponent(); }));
                return;
            }
        FAIL() << "no button " << text;
    }

    static void snapshot (const juce::String& name, juce::Component& component)
    {
        const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("screens");
        folder.createDirectory();
        const auto image = component.createComponentSnapshot (component.getLocalBounds());
        const auto file = folder.getChildFile (name + ".png");
        // FileOutputStream appends to an existing file, so an image from an earlier run has to be
        // deleted or the new PNG would land behind the old one.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    // A Set file in the Sets folder whose Bank 1 pads use the asset.
    juce::File makeSetUsing (const juce::String& name, const juce::String& assetId, const juce::String& path, int pads,
                             juce::String& stableId)
    {
        // Builds the Set in a model of its own and saves it through the store, leaving the running
        // program's open Set untouched. With pads = 2 it makes carts 1 and 2 in slots 0 and 1 of
        // the first bank. The model's stable id goes back through stableId, because usage rows and
        // the registry are keyed by it.
        SetModel model;
        model.reset();
        model.setDisplayName (name);
        auto banks = model.banks;
        std::vector<Cart> carts;
        for (int i = 0; i < pads; ++i)
        {
            Cart cart;
            cart.id = i + 1;
            cart.bankId = banks.front().id;
            cart.slot = i;
            cart.name = name + " " + juce::String (i);
            cart.filePath = path;
            cart.mediaAssetId = assetId;
            carts.push_back (cart);
        }
        model.replaceContent (std::move (banks), std::move (carts));
        const auto file = appData.path().getChildFile ("sets").getChildFile (name + ".plinova");
        file.getParentDirectory().createDirectory();
        SQLiteSetStore store;
        EXPECT_TRUE (store.open (file, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
        EXPECT_TRUE (store.save (model)) << store.lastErrorMessage;
        store.close();
        stableId = model.stableSetId;
        return file;
    }

    // Edits the open Set directly and then announces the change, since writing the cart's fields
    // tells no listener. An empty assetId makes a pad that knows its file by path alone.
    void placeOnPad (int bankIndex, int slot, const juce::String& path, const juce::String& assetId, const juce::String& name)
    {
        auto* cart = main->setModel().getOrCreateCart (bankIndex, slot);
        ASSERT_NE (cart, nullptr);
        cart->filePath = path;
        cart->mediaAssetId = assetId;
        cart->name = name;
        main->setModel().sendChangeMessage();
    }

    // Matches a part of a line anywhere in the capture so far. It does not wait, so use it for
    // lines that must already be there or inside a message loop wait.
    bool logged (const juce::String& part) const
    {
        for (const auto& line : logs->lines())
            if (line.contains (part))
                return true;
        return false;
    }

    // Declared first and so destroyed last: the data folder outlives the program and the capture
    // even if TearDown were not reached.
    test::ScopedAppDataFolder appData;
    test::TempFolder sources;
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<test::LogCapture> logs;
};
} // namespace

// Follows one asset from import to the deletion of its folder. Three things refer to it: two pads
// of the open Set, the Set "Other" and the Set "Third". Its bytes must stay until the last of them
// lets go.
TEST_F (LibraryMaintenanceAppTest, RemovalClearsPadsTombstonesAndPurgesOnceNothingRefersToTheAsset)
{
    const auto id = importOne (makeWav ("Jingle.wav"));
    ASSERT_TRUE (id.isNotEmpty());
    const auto playable = main->mediaLibrary().getPlayableFilePath (id);
    const auto folder = juce::File (playable).getParentDirectory();
    ASSERT_TRUE (folder.isDirectory());

    placeOnPad (0, 0, playable, id, "one");
    placeOnPad (0, 1, playable, id, "two");
    juce::String otherId, thirdId;
    const auto other = makeSetUsing ("Other", id, playable, 1, otherId);
    makeSetUsing ("Third", id, playable, 1, thirdId);
    auto& library = main->mediaLibrary();
    // Usage is recorded by hand, since neither Set has been opened. "Other" points at its real
    // file, which is opened later; "Third" names a path with no file, so its reference stays until
    // it is cleared explicitly.
    ASSERT_TRUE (library.replaceSetMediaUsage (otherId, "Other", other.getFullPathName(), { { id, "b", "Bank 1", 0 } }));
    ASSERT_TRUE (library.replaceSetMediaUsage (thirdId, "Third", "/t.plinova", { { id, "b", "Bank 1", 0 } }));
    ASSERT_TRUE (library.saveDeckQueue ({ { 0, id, "Jingle", 500 } }));

    main->requestRemoveAssetsFromLibrary ({ id });
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return confirmDialog() != nullptr; }));
    // Copied before pressing, because the dialog may be deleted by the click.
    const auto message = confirmDialog()->getMessage();
    EXPECT_EQ (confirmDialog()->getTitle(), "Remove \"Jingle\" from the library?");
    EXPECT_TRUE (message.contains ("2 cue pads in this Set\n")) << message;
    EXPECT_TRUE (message.contains ("cue pads in 2 other Sets (cleared automatically the next time each Set is opened)")) << message;
    EXPECT_TRUE (message.contains ("its DJ Playlist entry")) << message;
    press ("Remove");

    EXPECT_EQ (main->statusMessage(), "1 file removed from the library.");
    EXPECT_EQ (main->setModel().findCart (0, 0), nullptr);
    EXPECT_EQ (main->setModel().findCart (0, 1), nullptr);
    EXPECT_EQ (sql ("SELECT count(*) FROM deck_queue;"), "0");
    // The asset row is gone but a tombstone remains, which keeps the folder's location known for
    // the later purge.
    EXPECT_EQ (sql ("SELECT count(*) FROM removed_media_assets WHERE media_asset_id = '" + id + "';"), "1");
    EXPECT_EQ (sql ("SELECT count(*) FROM media_assets;"), "0");
    EXPECT_TRUE (folder.isDirectory()) << "the other Sets still refer to it";

    // Opening the other Set writable clears its pad, logs and auto-saves.
    main->loadSetFile (other, true, nullptr, SetLoadRecovery::Normal);
    // The count is 1 because makeSetUsing gave "Other" a single pad.
    ASSERT_TRUE (test::logSays (test::logOf (*logs), "[cascade-remove] reconciled 1 orphaned pad(s) on open of Other.plinova"));
    // Reads the Set file itself, so it passes once the auto-save has reached the disk, not when
    // the pad is cleared in memory.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return sqlOn (other, "SELECT count(*) FROM carts WHERE media_asset_id = '" + id + "';") == "0"; }));
    EXPECT_TRUE (folder.isDirectory()) << "the third Set still refers to it";

    // Once the last reference goes, the purge deletes folder and tombstone.
    ASSERT_TRUE (library.clearSetMediaUsage (thirdId));
    main->purgeDereferencedTombstones();
    // Folder and tombstone are awaited together, as the purge may still be at work when the call
    // returns.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! folder.exists() && sql ("SELECT count(*) FROM removed_media_assets;") == "0"; }));
    EXPECT_TRUE (logged ("[cascade-remove] purged bytes for " + id));
}

// Three tombstones cover the cases: aa lies under the program's data folder and is purged; bb
// names a folder without an asset name; cc has an asset name but lies outside. All three rows must
// go, but just aa's folder with them.
TEST_F (LibraryMaintenanceAppTest, TombstonesInTheProgramsFoldersArePurgedAndOthersDroppedWithoutTouchingTheDisk)
{
    // An asset copied into the program's folder before the uploads folder
    // moved; one whose folder lies elsewhere on the disk (a restored media.db
    // may name any folder); and a row whose folder is no asset folder.
    const auto moved = appData.path().getChildFile ("old-uploads/2024/11/media_0000000000aa");
    moved.getChildFile ("original.wav").create();
    const auto elsewhere = sources.file ("Music/media_0000000000cc");
    elsewhere.getChildFile ("keep.wav").create();
    const auto notAsset = sources.file ("Documents");
    notAsset.getChildFile ("keep.wav").create();
    auto& db = main->mediaLibrary().getDatabase();
    // The rows are written straight into the table, because a normal removal would not record
    // folders like these.
    ASSERT_TRUE (db.exec ("INSERT INTO removed_media_assets (media_asset_id, asset_dir, removed_at) VALUES "
                          "('media_0000000000aa', '" + moved.getFullPathName() + "', '2025-01-01T00:00:00Z'), "
                          "('media_0000000000bb', '" + notAsset.getFullPathName() + "', '2025-01-02T00:00:00Z'), "
                          "('media_0000000000cc', '" + elsewhere.getFullPathName() + "', '2025-01-03T00:00:00Z');"));
    main->purgeDereferencedTombstones();
    // Both refusals are expected in the log as soon as the call returns, while the deletion of aa
    // is waited for below.
    EXPECT_TRUE (logged ("[cascade-remove] dropped un-purgeable tombstone assetId=\"media_0000000000bb\""));
    EXPECT_TRUE (logged ("[cascade-remove] dropped un-purgeable tombstone assetId=\"media_0000000000cc\""));
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return sql ("SELECT count(*) FROM removed_media_assets;") == "0"; }));
    EXPECT_FALSE (moved.exists());
    EXPECT_TRUE (logged ("[cascade-remove] purged bytes for media_0000000000aa"));
    // Checks the files inside and not just the folders, so a purge that emptied a folder and left
    // it standing would also fail.
    EXPECT_TRUE (notAsset.getChildFile ("keep.wav").existsAsFile());
    EXPECT_TRUE (elsewhere.getChildFile ("keep.wav").existsAsFile());
}

// Three pads, one with a real file and two with paths that do not exist, give a missing count of
// 2. It falls to 1 after the relink through the view and to none after the folder search.
TEST_F (LibraryMaintenanceAppTest, MissingMediaIsCountedListedRelinkedAndReported)
{
    const auto present = makeWav ("here.wav");
    placeOnPad (0, 0, present.getFullPathName(), {}, "fine");
    // The comma and quotes in the name are there for the CSV export, which has to quote the field.
    placeOnPad (0, 1, sources.file ("gone/Bed, \"One\".wav").getFullPathName(), {}, "Bed, \"One\"");
    placeOnPad (0, 2, sources.file ("gone/two.wav").getFullPathName(), {}, "Two");
    main->refreshMissingMediaIndicator();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->statusBar().missingMediaCount == 2; }));
    snapshot ("status-bar-missing-media", main->statusBar());

    main->showMissingMediaRepairView();
    auto* view = test::openedDialogView<MissingMediaRepairComponent>();
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (view->titleText(), "2 missing media files");
    ASSERT_EQ (view->rows().size(), 2u);
    if (auto* window = view->findParentComponentOfClass<juce::DialogWindow>())
        snapshot ("missing-media-repair-view", *window);

    // Export, both formats.
    const auto csv = sources.file ("report.csv");
    main->exportMissingMediaReport (view->rows(), csv);
    EXPECT_EQ (main->statusMessage(), "Missing media report saved: report.csv");
    // The name Bed, "One" must come out as "Bed, ""One""": the field is wrapped in quotes because
    // of its comma, and each inner quote is doubled.
    EXPECT_TRUE (csv.loadFileAsString().contains ("\"Bed, \"\"One\"\"\""));
    main->exportMissingMediaReport (view->rows(), sources.file ("report.json"));
    EXPECT_EQ ((int) juce::JSON::parse (sources.file ("report.json").loadFileAsString())["missing_count"], 2);

    // Relink one through the view's chooser.
    const auto replacement = makeWav ("two-new.wav");
    view->chooserAnswer = [replacement] (const juce::String&) { return replacement; };
    // Row 1 is the pad "Two", as the check on slot 2 below confirms.
    view->list().selectRow (1);
    // Marks the place in the message history before the action, so that messages from earlier
    // steps cannot satisfy the check.
    const int relinkMark = main->statusMessageCount();
    view->launchRelinkChooser();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return view->rows().size() == 1; }));
    // The relink edits the Set: the auto-save message may follow this one before
    // the list is seen refreshed.
    const auto shownAfterRelink = main->statusMessagesSince (relinkMark);
    EXPECT_TRUE (std::any_of (shownAfterRelink.begin(), shownAfterRelink.end(),
                              [] (const juce::String& m) { return m.startsWith ("Missing media list refreshed"); }))
        << shownAfterRelink.joinIntoString (" | ");
    EXPECT_EQ (main->setModel().findCart (0, 2)->filePath, replacement.getFullPathName());
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return main->statusBar().missingMediaCount == 1; }));

    // Search Folder finds the other by name, in lower case.
    const auto found = makeWav ("found/BED, \"ONE\".WAV");
    // The folder holds exactly one file, hence "1 file scanned". The pad's missing path is in
    // another folder, so the match rests on the file name.
    main->relinkMissingMediaFromFolder (sources.file ("found"), false, {});
    EXPECT_EQ (main->statusMessage(), "Search Folder: 1 relinked (1 file scanned)");
    EXPECT_EQ (main->setModel().findCart (0, 1)->filePath, found.getFullPathName());
    // With nothing missing any more, the search reports that instead of scanning.
    main->relinkMissingMediaFromFolder (sources.file ("found"), true, {});
    EXPECT_EQ (main->statusMessage(), "No missing media to search for.");
}

TEST_F (LibraryMaintenanceAppTest, StorageCleanupRemovesAnUnusedFolderAndReportsIt)
{
    const auto importedMedia = appData.path().getChildFile ("imported-media");
    const auto old = importedMedia.getChildFile ("old-session");
    old.createDirectory();
    // 1572864 bytes are 1.5 times 1048576, which gives the round "1.5 MB" in the summary, the
    // question and the result.
    juce::MemoryBlock bytes (1572864, true);
    ASSERT_TRUE (old.getChildFile ("a.wav").replaceWithData (bytes.getData(), bytes.getSize()));
    importedMedia.getChildFile ("by-key").createDirectory();

    main->showStorageCleanupView();
    auto* view = test::openedDialogView<StorageCleanupComponent>();
    ASSERT_NE (view, nullptr);
    // The "by-key" folder created next to "old-session" must not be offered, so one row is
    // expected and not two.
    ASSERT_EQ (view->rows().size(), 1u);
    EXPECT_TRUE (view->ticks()[0]);
    EXPECT_TRUE (view->summaryText().startsWith ("1.5 MB selected for cleanup"));
    view->list().selectRow (0);
    if (auto* window = view->findParentComponentOfClass<juce::DialogWindow>())
        snapshot ("storage-cleanup-view", *window);

    view->cleanUpSelected();
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return confirmDialog() != nullptr; }));
    EXPECT_TRUE (confirmDialog()->getMessage().contains ("This frees about 1.5 MB."));
    press ("Clean Up");
    EXPECT_EQ (main->statusMessage(), "Cleanup: 1/1 folder removed, 1.5 MB freed");
    EXPECT_TRUE (logged ("storage_cleanup.completed folders_removed=1 bytes_reclaimed=1572864 folders_skipped=0"));
    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (view->rows().empty()) << "the list is rescanned";
}

// Two folders of imported media are compared: "kept" is used by a Set that is still there,
// "session" by none. The vanished Set must neither protect "session" nor stop the scan.
TEST_F (LibraryMaintenanceAppTest, ARegisteredSetThatIsGoneAddsNoPathsAndBlocksNothing)
{
    const auto importedMedia = appData.path().getChildFile ("imported-media");
    importedMedia.getChildFile ("session/a.wav").create();
    importedMedia.getChildFile ("kept/b.wav").create();
    juce::String id, keptId;
    const auto set = makeSetUsing ("Away", {}, "/elsewhere/a.wav", 1, id);
    makeSetUsing ("Here", {}, importedMedia.getChildFile ("kept/b.wav").getFullPathName(), 1, keptId);
    main->sidebar().setsList().refresh();
    // Confirms that the refresh has registered the Set before its file is deleted; otherwise the
    // test would pass without a missing Set being involved.
    ASSERT_NE (sqlOn (appData.path().getChildFile ("sets.db"), "SELECT count(*) FROM sets WHERE stable_set_id = '" + id + "';"), "0");
    ASSERT_TRUE (set.deleteFile()); // the drive it lives on is unplugged

    const auto rows = main->scanStorageCleanupCandidates();
    ASSERT_EQ (rows.size(), 2u);
    // State 1 is expected for "kept" and 0 for "session". The folder name and reason are printed
    // on failure, as a bare number would not tell which row differs.
    for (const auto& row : rows)
        EXPECT_EQ (row.state, row.folder.getFileName() == "kept" ? 1 : 0) << row.folder.getFileName() << ": " << row.reason;
}

TEST_F (LibraryMaintenanceAppTest, OrphanCleanUpAndResetAreRefusedWhileAnImportRuns)
{
    const auto staged = main->mediaLibrary().getMediaRoot().getChildFile ("2026/12/media_00000000abcd");
    // A file in an asset-shaped folder that no library row names, which is what the orphan
    // clean-up would otherwise look for. It must survive both refused actions.
    staged.getChildFile ("original.wav").create();

    // An Add Files held before its first file keeps the import worker busy.
    test::ImportStagingGate staging (*main, 0);
    juce::Array<juce::File> many;
    for (int i = 0; i < 4; ++i)
        many.add (makeWav ("m" + juce::String (i) + ".wav"));
    main->chooseFilesToAdd = [many] (std::function<void (const juce::Array<juce::File>&)> done) { done (many); };
    main->addFilesToMediaLibrary();
    ASSERT_TRUE (main->isImportBusy());
    main->cleanupOrphanedLibraryCopies();
    EXPECT_TRUE (logged ("[import.busy] source=orphan-cleanup reason=worker-busy action=denied count=1"));
    // Closes any dialog from the first refusal, so the one awaited below belongs to the reset.
    test::dismissModalComponents();
    main->confirmResetLibrary();
    EXPECT_TRUE (logged ("[import.busy] source=reset-library reason=worker-busy action=denied count=1"));
    EXPECT_TRUE (test::runMessageLoopUntil ([] { return confirmDialog() != nullptr && confirmDialog()->getTitle() == "Import Already Running"; }))
        << (confirmDialog() != nullptr ? confirmDialog()->getTitle() : juce::String ("none"));
    EXPECT_TRUE (staged.getChildFile ("original.wav").existsAsFile());
    test::dismissModalComponents();
    // The import is let go and awaited to its end, so the fixture does not tear the program down
    // with the worker still held.
    staging.open();
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! main->isImportBusy(); }, 120000));
}

TEST_F (LibraryMaintenanceAppTest, ResetLibraryEmptiesLibraryAndRegistry)
{
    const auto id = importOne (makeWav ("a.wav"));
    ASSERT_TRUE (id.isNotEmpty());
    // A Set the registry knows from elsewhere.
    const auto registry = appData.path().getChildFile ("sets.db");
    // Insert and changes() share one sqlite3 run because changes() counts for its own connection.
    // The answer "1" proves the row went in, so its absence later is due to the reset.
    ASSERT_EQ (sqlOn (registry, "INSERT INTO sets (stable_set_id, file_path, created_at, updated_at) VALUES "
                                "('elsewhere', '/elsewhere/Gig.plinova', datetime('now'), datetime('now')); SELECT changes();"),
               "1");
    main->confirmResetLibrary();
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return confirmDialog() != nullptr; }));
    EXPECT_EQ (confirmDialog()->getTitle(), "Reset Library?");
    press ("Reset Library");
    EXPECT_EQ (main->statusMessage(), "Library reset: media.db, sets.db, uploads, watched folders, and cache cleared.");
    EXPECT_EQ (sql ("SELECT count(*) FROM media_assets;"), "0");
    // The registry starts over: the sidebar may adopt the Set files it finds
    // in the sets folder again at any time, nothing else.
    const auto setsFolder = appData.path().getChildFile ("sets").getFullPathName();
    // Counts rows whose path does not begin with the sets folder. One character more than the
    // folder's length is compared so that the slash is included: for "/d/sets" that is 8
    // characters, "/d/sets/", and "/d/sets-old/x" counts as outside.
    EXPECT_EQ (sqlOn (registry, "SELECT count(*) FROM sets WHERE substr(file_path, 1, " + juce::String (setsFolder.length() + 1)
                                    + ") <> '" + setsFolder + "/';"),
               "0");
}

// Runs re-analysis three times: with an empty library, to completion over three files, and
// cancelled halfway with the decodes held back.
TEST_F (LibraryMaintenanceAppTest, ReanalysisRefreshesTheLibraryAndCancelGivesTheCancelledSummary)
{
    // Decodes wait at the gate while `slow` is set.
    auto slow = std::make_shared<std::atomic<bool>> (false);
    // Manual reset: after one signal the event stays set, so decodes that reach the gate later
    // pass as well.
    auto gate = std::make_shared<juce::WaitableEvent> (true);
    // The lambda holds its own shares of the flag and the event, because the program keeps it
    // until TearDown, after the test's locals are gone. The wait is limited to 20 seconds so that
    // a failed check cannot block a decode forever.
    main->reanalyzeDecodeOverride = [slow, gate] (const juce::File& f) {
        if (slow->load())
            gate->wait (20000);
        return MediaLibrary::decodeForReanalysis (f);
    };
    main->startReanalyzeRun();
    EXPECT_EQ (main->statusMessage(), "No media files to re-analyze.");

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (importOne (makeWav ("r" + juce::String (i) + ".wav")).isNotEmpty());
    const int refreshed = main->statusMessageCount();
    main->beginReanalyzeMediaFiles();
    press ("Re-analyze");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! main->isReanalyzeRunning(); }));
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return main->statusMessagesSince (refreshed).contains ("Media analysis refreshed."); }))
        << main->statusMessagesSince (refreshed).joinIntoString (" | ");
    EXPECT_TRUE (logged ("[reanalyze-perf] total=3 analyzed=3"));
    EXPECT_TRUE (logged ("[reanalyze-phases] files=3"));

    // Set before the run starts, so no decode can slip past the gate and the run is still going
    // when it is cancelled.
    slow->store (true);
    main->startReanalyzeRun();
    ASSERT_TRUE (main->isReanalyzeRunning());
    // A second request during a run is answered with a message and no confirmation dialog.
    main->beginReanalyzeMediaFiles();
    EXPECT_EQ (main->statusMessage(), "Re-analysis is already running.");
    const int canceling = main->statusMessageCount();
    main->importBadge().cancelButton.triggerClick();
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return main->statusMessagesSince (canceling).contains ("Canceling re-analysis..."); }));
    // The gate opens after the cancel message has been seen, so the held decodes return into a run
    // that is already being cancelled.
    gate->signal();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! main->isReanalyzeRunning(); }));
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return main->statusMessage().startsWith ("Re-analysis cancelled. Refreshed "); }))
        << main->statusMessage();
    // The number refreshed is left open, since it depends on how far the run got; the total must
    // still be 3.
    EXPECT_TRUE (main->statusMessage().endsWith (" of 3 files."));
}
} // namespace plinova
