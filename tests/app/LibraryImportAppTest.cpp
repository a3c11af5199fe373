// The library import end to end: a real MainComponent under a running message
// loop, the import worker and its stage threads, media.db read back with the
// sqlite3 tool, and the dialogs under Xvfb.

#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "ConfirmDialogTestSupport.h"
#include "ImportStagingGate.h"
#include "platform/PathKey.h"
#include "ui/CustomConfirmDialog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace plinova
{
namespace
{
class LibraryImportAppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
        ASSERT_TRUE (main->mediaLibrary().isOpen());
        main->setSize (1280, 800);
        logs = std::make_unique<test::LogCapture>();
    }

    void TearDown() override
    {
        test::dismissModalComponents();
        logs.reset();
        main.reset();
    }

    // Short stereo WAVs with distinct tones.
    juce::Array<juce::File> makeWavs (const juce::String& prefix, int count, int frames = 24000)
    {
        juce::Array<juce::File> files;
        for (int i = 0; i < count; ++i)
        {
            const auto file = sources.file (prefix + juce::String (i).paddedLeft ('0', 3) + ".wav");
            EXPECT_TRUE (test::writeWav (file, test::makeSine (2, frames, 48000.0, 220.0 + 20 * i, 0.3f), 48000.0, 16));
            files.add (file);
        }
        return files;
    }

    juce::File mediaRoot() const { return main->mediaLibrary().getMediaRoot(); }

    // Asset folders: media root / year / month / media_...
    int assetFolders() const
    {
        int n = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (mediaRoot(), true, "media_*", juce::File::findDirectories))
            n += entry.getFile().getParentDirectory().getParentDirectory().getParentDirectory() == mediaRoot() ? 1 : 0;
        return n;
    }

    int sqliteCount (const juce::String& sql) const
    {
        const auto out = test::runTool ({ "sqlite3", main->mediaLibrary().getDatabaseFile().getFullPathName(), sql });
        return out.has_value() ? out->trim().getIntValue() : -1;
    }

    static CustomConfirmDialog* openDialog() { return test::openConfirmDialog(); }

    static void press (const juce::String& text) { EXPECT_TRUE (test::pressConfirmDialogButton (text)) << text; }

    static void snapshot (const juce::String& name, juce::Component* window = juce::Component::getCurrentlyModalComponent())
    {
        test::snapshotToScreens (name, window);
    }

    void chooseOnAddFiles (const juce::Array<juce::File>& files)
    {
        main->chooseFilesToAdd = [files] (std::function<void (const juce::Array<juce::File>&)> done) { done (files); };
    }

    bool waitForStatusPrefix (const juce::String& prefix, int timeoutMs = 120000)
    {
        return test::runMessageLoopUntil ([&] { return main->statusMessage().startsWith (prefix); }, timeoutMs);
    }

    bool waitUntilIdle()
    {
        return test::runMessageLoopUntil ([&] { return ! main->isImportBusy(); });
    }

    // Waits without running the message loop: no commit turn runs meanwhile.
    static bool waitWithoutMessageLoop (const std::function<bool()>& done) { return test::pollUntil (done); }

    juce::String lineStartingWith (const juce::String& prefix) const
    {
        const auto lines = logs->linesStartingWith (prefix);
        return lines.isEmpty() ? juce::String() : lines[lines.size() - 1];
    }

    test::ScopedAppDataFolder appData;
    test::TempFolder sources;
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<test::LogCapture> logs;
};

TEST_F (LibraryImportAppTest, AddFilesImportsTwelveInputsWithDuplicatesAndAnUnreadableOne)
{
    // Three files are in the library already.
    const auto known = makeWavs ("known", 3);
    for (const auto& file : known)
        ASSERT_TRUE (main->mediaLibrary().importFile (file, {}).isNotEmpty()) << main->mediaLibrary().lastError();
    const int assetsBefore = sqliteCount ("SELECT COUNT(*) FROM media_assets;");
    const int foldersBefore = assetFolders();
    ASSERT_EQ (assetsBefore, 3);

    // Seven new files, one of them given twice, and one that cannot be read
    // (a pipe is not a file to copy).
    const auto fresh = makeWavs ("fresh", 7);
    const auto unreadable = sources.file ("unreadable.wav");
    ASSERT_EQ (mkfifo (unreadable.getFullPathName().toRawUTF8(), 0600), 0);
    juce::Array<juce::File> inputs;
    inputs.add (fresh[0], known[0], fresh[1], fresh[2], known[1], fresh[3], unreadable, fresh[4], fresh[2]);
    inputs.add (fresh[5], known[2], fresh[6]);
    ASSERT_EQ (inputs.size(), 12);

    chooseOnAddFiles (inputs);
    main->addFilesToMediaLibrary();
    EXPECT_EQ (main->importBadge().title, "Importing Media");
    EXPECT_TRUE (main->importBadge().onCancel != nullptr);
    ASSERT_TRUE (waitForStatusPrefix ("Media Library:")) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Media Library: 7 imported, 4 duplicate, 1 inaccessible");
    EXPECT_EQ (lineStartingWith ("[library.import] Media Library async"),
               "[library.import] Media Library async imported=7 duplicate=4 unsupported=0 inaccessible=1 failed=0 not_reached=0");

    const auto summary = lineStartingWith ("[import.perf] flow=library-import event=summary");
    ASSERT_TRUE (summary.isNotEmpty());
    const auto depth = summary.fromFirstOccurrenceOf (" queueMaxDepth=", false, false).getIntValue();
    EXPECT_GE (depth, 1);
    EXPECT_LE (depth, 8);
    EXPECT_TRUE (summary.contains (" total=12 ")) << summary;
    EXPECT_TRUE (summary.contains (" stageCalls=8 ")) << summary;
    EXPECT_TRUE (summary.contains (" dedupStageItems=8 ")) << summary;
    EXPECT_FALSE (logs->linesStartingWith ("[import.perf] flow=library-import event=mt_drain_turn").isEmpty());

    EXPECT_EQ (sqliteCount ("SELECT COUNT(*) FROM media_assets;") - assetsBefore, 7);
    EXPECT_EQ (assetFolders() - foldersBefore, 7);
    EXPECT_TRUE (waitUntilIdle());
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! main->importBadge().isVisible(); }));
    EXPECT_TRUE (main->importBadge().onCancel == nullptr);
    EXPECT_EQ (openDialog(), nullptr); // nothing was rejected
}

TEST_F (LibraryImportAppTest, TextFileDroppedAloneIsRefusedAndSetAside)
{
    const auto text = sources.file ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    main->handleLibraryDrop ({ text.getFullPathName() }, {}, {});
    ASSERT_TRUE (waitForStatusPrefix ("Library drop:")) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Library drop: 1 failed");
    EXPECT_TRUE (lineStartingWith ("[library.import] Library drop async").contains (" failed=1 not_reached=0"));

    const auto now = juce::Time::getCurrentTime();
    const auto badMedia = mediaRoot().getChildFile ("bad media").getChildFile (
        juce::String::formatted ("%04d-%02d-%02d", now.getYear(), now.getMonth() + 1, now.getDayOfMonth()));
    EXPECT_EQ (badMedia.getNumberOfChildFiles (juce::File::findFiles), 1) << badMedia.getFullPathName();
    EXPECT_EQ (assetFolders(), 0);

    ASSERT_TRUE (test::runMessageLoopUntil ([] { return openDialog() != nullptr; }));
    auto* dialog = openDialog();
    EXPECT_EQ (dialog->getTitle(), "Some media couldn't be imported");
    EXPECT_TRUE (dialog->getMessage().startsWith ("1 file couldn't be imported")) << dialog->getMessage();
    EXPECT_EQ (dialog->getButton (0)->getButtonText(), "Check now");
    EXPECT_EQ (dialog->getButton (1)->getButtonText(), "OK, later");
    test::runMessageLoopUntil ([] { return false; }, 300); // let it paint once
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr); // it leaves the cart wall playing
    snapshot ("import-rejections-dialog", dialog->getTopLevelComponent());
    press ("OK, later");
    EXPECT_EQ (openDialog(), nullptr);
    EXPECT_EQ (main->statusMessage(), "Library drop: 1 failed");

    // "Check now" leads on to the review of the set-aside files.
    const auto second = sources.file ("readme.wav");
    ASSERT_TRUE (second.replaceWithText ("not audio either"));
    main->handleLibraryDrop ({ second.getFullPathName() }, {}, {});
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return openDialog() != nullptr; }));
    press ("Check now");
    juce::DocumentWindow* review = nullptr;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* window = dynamic_cast<juce::DocumentWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            if (window->getName() == "Media that couldn't be imported" && window->isVisible())
                review = window;
    ASSERT_NE (review, nullptr);
    review->userTriedToCloseWindow();
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_EQ (badMedia.getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST_F (LibraryImportAppTest, SecondImportIsDeniedWhileOneRuns)
{
    const auto files = makeWavs ("busy", 60);
    // The run stages one file more each turn of the message loop, and not its
    // last one until the other imports were denied.
    test::ImportStagingGate staging (*main, 0);
    chooseOnAddFiles (files);
    main->addFilesToMediaLibrary();
    ASSERT_TRUE (main->isImportBusy());
    EXPECT_EQ (main->importBadge().detail, "Importing 60 files...");
    // The badge names the file being staged while it runs (at most every
    // tenth of a second).
    EXPECT_TRUE (test::runMessageLoopUntil ([&] {
        staging.allow (std::min (staging.allowedFiles() + 1, 59));
        return main->importBadge().detail.contains ("/60 - busy");
    }));
    snapshot ("import-badge", main.get());
    ASSERT_TRUE (main->isImportBusy());

    const auto other = makeWavs ("other", 2);
    chooseOnAddFiles (other);
    main->addFilesToMediaLibrary();
    // A drop while it runs is denied the same way, counting the paths.
    main->handleLibraryDrop ({ other[0].getFullPathName(), other[1].getFullPathName(), sources.file ("x").getFullPathName() }, {}, {});
    EXPECT_EQ (logs->count ("[import.busy] source=library reason=worker-busy action=denied count=3"), 1);
    EXPECT_EQ (logs->count ("[import.busy] source=library reason=worker-busy action=denied count=2"), 1);
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return openDialog() != nullptr; }));
    EXPECT_EQ (openDialog()->getTitle(), "Import Already Running");
    EXPECT_EQ (openDialog()->getMessage(), "Import already running - finish or cancel it first.");
    ASSERT_EQ (openDialog()->getNumButtons(), 1);
    test::runMessageLoopUntil ([] { return false; }, 300);
    snapshot ("import-busy-dialog");
    press ("OK");
    press ("OK");
    EXPECT_EQ (openDialog(), nullptr);

    staging.open();
    ASSERT_TRUE (waitForStatusPrefix ("Media Library:")) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Media Library: 60 imported");
    EXPECT_EQ (main->mediaLibrary().findAssetBySourcePathKey (canonicalisePathKey (other[0].getFullPathName())), nullptr);
}

TEST_F (LibraryImportAppTest, SetSwitchMidRunDeletesQueuedCopiesAndKeepsCommittedAssets)
{
    const auto files = makeWavs ("switch", 20);
    // Two files commit; eight more are staged and fill the queue while no
    // commit turn runs; the rest wait until the switch is done.
    test::ImportStagingGate staging (*main, 2);
    chooseOnAddFiles (files);
    main->addFilesToMediaLibrary();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->mediaLibrary().getAssets().size() >= 2; }));
    const int committed = (int) main->mediaLibrary().getAssets().size();
    staging.allow (committed + 8);
    ASSERT_TRUE (waitWithoutMessageLoop ([&] { return assetFolders() >= committed + 8; }));

    const auto generation = main->importGeneration();
    main->newSet();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->importGeneration() != generation; }));
    staging.open();
    ASSERT_TRUE (waitForStatusPrefix ("Media Library: import canceled", 30000)) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Media Library: import canceled - library/Set changed.");
    ASSERT_TRUE (waitUntilIdle());

    // Committed assets stay; every queued or in-flight copy is gone, and
    // nothing staged after the switch is committed.
    const int assets = sqliteCount ("SELECT COUNT(*) FROM media_assets;");
    EXPECT_GE (assets, committed);
    EXPECT_LE (assets, committed + 8);
    EXPECT_EQ (assetFolders(), assets);
    EXPECT_TRUE (lineStartingWith ("[library.import] Media Library async").isEmpty()); // a stopped run reports no tally
    EXPECT_EQ (openDialog(), nullptr);
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! main->importBadge().isVisible(); }));
}

TEST_F (LibraryImportAppTest, CancelChipCommitsWhatIsQueuedAndReportsNotReached)
{
    const auto files = makeWavs ("cancel", 30);
    // One file commits; the run then stages 14 more and holds the rest.
    test::ImportStagingGate staging (*main, 1);
    chooseOnAddFiles (files);
    main->addFilesToMediaLibrary();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->mediaLibrary().getAssets().size() >= 1; }));
    const int committedBefore = (int) main->mediaLibrary().getAssets().size();
    staging.allow (committedBefore + 14);
    // Staged files wait in the queue while no commit turn runs.
    // At most 4 copies are being made and 8 held out of order, so 14 more
    // folders than assets means at least one staged file is in the queue.
    ASSERT_TRUE (waitWithoutMessageLoop ([&] { return assetFolders() >= committedBefore + 14; }));

    ASSERT_TRUE (main->importBadge().onCancel != nullptr);
    main->importBadge().onCancel();
    EXPECT_EQ (main->statusMessage(), "Canceling import...");

    ASSERT_TRUE (waitForStatusPrefix ("Media Library: ")) << main->statusMessage();
    EXPECT_TRUE (main->statusMessage().endsWith (" - canceled")) << main->statusMessage();
    ASSERT_TRUE (waitUntilIdle());

    const int imported = sqliteCount ("SELECT COUNT(*) FROM media_assets;");
    EXPECT_GT (imported, committedBefore); // what waited in the queue was committed
    EXPECT_LT (imported, files.size());
    EXPECT_EQ (main->statusMessage(), "Media Library: " + juce::String (imported) + " imported - canceled");
    EXPECT_EQ (lineStartingWith ("[library.import] Media Library async"),
               "[library.import] Media Library async imported=" + juce::String (imported)
                   + " duplicate=0 unsupported=0 inaccessible=0 failed=0 not_reached=" + juce::String (files.size() - imported)
                   + " canceled=1");
    EXPECT_EQ (assetFolders(), imported);

    // The next import has a fresh flag and runs to the end.
    const auto more = makeWavs ("after", 2);
    chooseOnAddFiles (more);
    const int mark = main->statusMessageCount();
    main->addFilesToMediaLibrary();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->statusMessagesSince (mark).contains ("Media Library: 2 imported"); }))
        << main->statusMessagesSince (mark).joinIntoString (" | ");
    EXPECT_EQ (main->statusMessage(), "Media Library: 2 imported");
}

TEST_F (LibraryImportAppTest, ShutdownMidRunLeavesOnlyCommittedAssets)
{
    const auto files = makeWavs ("shutdown", 20);
    // Two files commit, eight more wait in the queue, the rest are held.
    test::ImportStagingGate staging (*main, 2);
    chooseOnAddFiles (files);
    main->addFilesToMediaLibrary();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->mediaLibrary().getAssets().size() >= 2; }));
    const int committed = (int) main->mediaLibrary().getAssets().size();
    staging.allow (committed + 8);
    ASSERT_TRUE (waitWithoutMessageLoop ([&] { return assetFolders() >= committed + 8; }));
    const auto database = main->mediaLibrary().getDatabaseFile();
    const auto root = mediaRoot();
    const auto gate = main->activeImportDelivery();
    logs.reset(); // the capture hands the logger back to the program's own before that goes
    main.reset();
    EXPECT_FALSE (gate->isActive());
    ASSERT_TRUE (test::runPendingMessages()); // posted turns find nothing to do

    const auto out = test::runTool ({ "sqlite3", database.getFullPathName(), "SELECT COUNT(*) FROM media_assets;" });
    ASSERT_TRUE (out.has_value());
    int folders = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "media_*", juce::File::findDirectories))
        folders += entry.getFile().getParentDirectory().getParentDirectory().getParentDirectory() == root ? 1 : 0;
    EXPECT_GE (out->trim().getIntValue(), 2);
    EXPECT_EQ (folders, out->trim().getIntValue());
}

TEST_F (LibraryImportAppTest, EdgeRunsThatNeverStartTheWorker)
{
    // No inputs: the sync line and "nothing imported".
    main->runAsyncLibraryImport ({}, {}, "Media Library", 0, true, {});
    EXPECT_EQ (main->statusMessage(), "Media Library: nothing imported - scan limit reached");
    EXPECT_EQ (lineStartingWith ("[library.import] Media Library sync"),
               "[library.import] Media Library sync imported=0 duplicate=0 unsupported=0 inaccessible=0 failed=0 limitReached=1");

    // Every input already in the library, dropped onto a library folder.
    const auto known = makeWavs ("known", 3);
    for (const auto& file : known)
        ASSERT_TRUE (main->mediaLibrary().importFile (file, {}).isNotEmpty());
    const auto folderId = main->mediaLibrary().createLibraryFolder ("Jingles");
    ASSERT_TRUE (folderId.isNotEmpty());
    main->handleLibraryDrop ({ known[0].getFullPathName(), known[1].getFullPathName(), known[2].getFullPathName() }, {}, folderId);
    EXPECT_EQ (main->statusMessage(), "Library drop: 3 duplicate");
    EXPECT_FALSE (main->isImportBusy());
    EXPECT_EQ (main->mediaLibrary().listLibraryFolderMembers (folderId).size(), 3);
    EXPECT_EQ (lineStartingWith ("[library.import] drop -> Library Folder"),
               "[library.import] drop -> Library Folder " + folderId + " added=3 of 3 resolved");
    EXPECT_FALSE (lineStartingWith ("[import.perf] flow=library-import event=summary").isEmpty());

    // Pad lookup for an empty slot and a Bank that does not exist.
    EXPECT_EQ (main->mediaAssetIdAtSlot (0, 0), "");
    EXPECT_EQ (main->mediaAssetIdAtSlot (99, 0), "");
}

TEST_F (LibraryImportAppTest, NewFilesDroppedOnAFolderAreFiledThere)
{
    const auto files = makeWavs ("drop", 3);
    const auto folderId = main->mediaLibrary().createLibraryFolder ("Stings");
    main->handleLibraryDrop ({ files[0].getFullPathName(), files[1].getFullPathName(), files[1].getFullPathName(),
                               files[2].getFullPathName() },
                             "/watched/stings", folderId);
    ASSERT_TRUE (waitForStatusPrefix ("Library drop:")) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Library drop: 3 imported, 1 duplicate");
    EXPECT_EQ (main->mediaLibrary().listLibraryFolderMembers (folderId).size(), 3);
    EXPECT_EQ (lineStartingWith ("[library.import] drop -> Library Folder"),
               "[library.import] drop -> Library Folder " + folderId + " added=3 of 4 resolved");
    const auto* asset = main->mediaLibrary().findAssetBySourcePathKey (canonicalisePathKey (files[0].getFullPathName()));
    ASSERT_NE (asset, nullptr);
    EXPECT_EQ (asset->parent_folder_path, "/watched/stings");
}

// The ingest analysis framework stays dormant: an import publishes nothing
// into its tables and no scheduler thread runs.
TEST_F (LibraryImportAppTest, ImportLeavesTheIngestAnalysisTablesEmptyAndStartsNoScheduler)
{
    const auto files = makeWavs ("dormant", 2);
    main->handleLibraryDrop ({ files[0].getFullPathName(), files[1].getFullPathName() }, {}, {});
    ASSERT_TRUE (waitForStatusPrefix ("Library drop:")) << main->statusMessage();
    EXPECT_EQ (sqliteCount ("SELECT COUNT(*) FROM media_assets;"), 2);
    EXPECT_EQ (sqliteCount ("SELECT (SELECT COUNT(*) FROM media_analysis) + (SELECT COUNT(*) FROM media_analysis_regions)"
                            " + (SELECT COUNT(*) FROM media_artifacts);"),
               0);
    int schedulers = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        schedulers += entry.getFile().getChildFile ("comm").loadFileAsString().trim() == "Plinova ingest-" ? 1 : 0;
    EXPECT_EQ (schedulers, 0);
}
} // namespace
} // namespace plinova
