// Folders into the library, folder refresh and removal, watched folders, the
// review of rejected files and desktop drops on the deck: a real MainComponent
// under a running message loop, media.db read back with the sqlite3 tool and
// the review window under Xvfb.

#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "backup/LibraryOptimisationView.h"
#include "backup/RejectedMediaReviewComponent.h"
#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "ConfirmDialogTestSupport.h"
#include "ImportStagingGate.h"
#include "deck/DeckQueueStore.h"
#include "platform/PathKey.h"
#include "ui/CustomConfirmDialog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace plinova
{
namespace
{
// A deck queue store whose writes all fail.
class RefusingQueueStore final : public deck::DeckQueueStore
{
public:
    // The store keeps only a reference, so the library passed in must outlive it. In the test that
    // uses it, the library belongs to the fixture's MainComponent, which is destroyed after the
    // test body's locals.
    explicit RefusingQueueStore (MediaLibrary& library) : library_ (library) {}
    std::vector<deck::DeckQueueItem> items() const override { return {}; }
    bool add (const juce::String&) override { return false; }
    // Counts the call and then refuses it, except that an empty batch counts as success because
    // there was nothing to write. The counter lets a test tell one refused batch of four ids from
    // four separate refused writes.
    bool addMany (const juce::StringArray& ids) override
    {
        ++addManyCalls;
        return ids.isEmpty();
    }
    bool removeAt (int) override { return false; }
    bool clear() override { return false; }
    bool move (int, int) override { return false; }
    bool reorder (const std::vector<int32_t>&) override { return false; }
    // This lookup still gives real answers, so resolving an asset to its file works while the
    // writes fail. An id without a playable path yields a default File, which does not exist on
    // disk.
    juce::File playableFile (const juce::String& assetId) const override
    {
        const auto path = library_.getPlayableFilePath (assetId);
        return path.isNotEmpty() ? juce::File (path) : juce::File();
    }
    juce::String title (const juce::String&) const override { return {}; }

    int addManyCalls = 0;

private:
    // Not owned, and used only by playableFile().
    MediaLibrary& library_;
};

// Each test gets its own app data folder, source folder and MainComponent. The usual pattern is to
// start an operation, run the message loop until a status line with the expected prefix appears,
// and then compare status, log lines and database rows. Imports finish later than the call that
// starts them, so checking straight after the call is right only for operations that finish within
// it, such as refreshFolderInMediaLibrary().
class LibraryFoldersAppTest : public ::testing::Test
{
protected:
    // A failed ASSERT here makes GoogleTest skip the test body but still run TearDown(), so
    // TearDown() has to cope with logs being null. Startup work must be over before the library is
    // checked and before a test starts its own imports.
    void SetUp() override
    {
        main = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
        ASSERT_TRUE (main->mediaLibrary().isOpen());
        main->setSize (1280, 800);
        // Capture starts last, so lines logged during startup cannot satisfy or upset a test's log
        // checks.
        logs = std::make_unique<test::LogCapture>();
    }

    // Review windows and modal dialogs are closed while main still exists. The capture ends before
    // main is destroyed, so lines logged during destruction are not collected.
    void TearDown() override
    {
        closeReviewWindows();
        test::dismissModalComponents();
        logs.reset();
        main.reset();
    }

    // Writes a stereo 16-bit sine and returns the same file, so a call can be nested in an
    // expression. The index sets the pitch: index 3 gives 220 + 20 * 3 = 280 Hz, so files with
    // different indexes differ in content as well as in name. The default 24000 frames last half a
    // second at 48 kHz. EXPECT is used because ASSERT macros do not compile in a function that
    // returns a value.
    juce::File wav (const juce::File& file, int index = 0, int frames = 24000)
    {
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (test::writeWav (file, test::makeSine (2, frames, 48000.0, 220.0 + 20 * index, 0.3f), 48000.0, 16));
        return file;
    }

    // Runs sqlite3 as a separate process on the database file, so it sees what has been written
    // there and not what the program holds in memory. A failed run gives -1, which cannot be
    // confused with a true count of 0. Output that does not start with a number reads as 0.
    int sqliteCount (const juce::String& sql) const
    {
        const auto out = test::runTool ({ "sqlite3", main->mediaLibrary().getDatabaseFile().getFullPathName(), sql });
        return out.has_value() ? out->trim().getIntValue() : -1;
    }

    // Like sqliteCount() but keeps the text, with one line for each row. The marker returned on
    // failure keeps a failed run from looking like a query with no rows.
    juce::String sqliteText (const juce::String& sql) const
    {
        const auto out = test::runTool ({ "sqlite3", main->mediaLibrary().getDatabaseFile().getFullPathName(), sql });
        return out.has_value() ? out->trim() : juce::String ("<failed>");
    }

    // Clears the status line, then waits for the next one that starts so.
    bool waitForStatusPrefix (const juce::String& prefix, int timeoutMs = 120000)
    {
        // The test is on whatever status is showing now, so a message left by an earlier run with
        // the same prefix would end the wait at once. Tests that repeat an operation call
        // clearStatus() first. The default limit is two minutes, and a timeout returns false.
        return test::runMessageLoopUntil ([&] { return main->statusMessage().startsWith (prefix); }, timeoutMs);
    }

    void clearStatus() { main->showStatusMessage ({}); }

    // A result in the status line does not by itself show that the import worker is free. Tests
    // wait here before starting the next import, because a request made while the worker is busy
    // can be denied.
    bool waitUntilIdle() { return test::runMessageLoopUntil ([&] { return ! main->isImportBusy(); }); }

    // Takes the newest match, so after two runs of one flow it describes the second. No match
    // gives an empty string, which tests also use to show that a line was not logged.
    juce::String lastLine (const juce::String& prefix) const
    {
        const auto lines = logs->linesStartingWith (prefix);
        return lines.isEmpty() ? juce::String() : lines[lines.size() - 1];
    }

    // The library is searched by canonical path key, so the raw path has to be converted first. An
    // empty result means the file is not in the library, and the cancel test relies on that.
    juce::String assetIdOf (const juce::File& file) const
    {
        const auto* asset = main->mediaLibrary().findAssetBySourcePathKey (canonicalisePathKey (file.getFullPathName()));
        return asset != nullptr ? asset->id : juce::String();
    }

    static CustomConfirmDialog* modalDialog() { return test::modalConfirmDialog(); }

    static void press (const juce::String& text) { EXPECT_TRUE (test::pressConfirmDialogButton (text)) << text; }

    // Looks through JUCE's list of top-level windows by title. A hidden window counts as closed
    // even if it has not been deleted yet, so tests can wait for nullptr after a close button is
    // pressed.
    static juce::DocumentWindow* reviewWindow()
    {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* window = dynamic_cast<juce::DocumentWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                if (window->getName() == "Media that couldn't be imported" && window->isVisible())
                    return window;
        return nullptr;
    }

    static void closeReviewWindows()
    {
        // The loop ends only because closing hides or removes the window before
        // userTriedToCloseWindow() returns. If closing were merely posted as a message, the same
        // window would be found forever, since messages run only after the loop.
        while (auto* window = reviewWindow())
            window->userTriedToCloseWindow();
        test::runPendingMessages();
    }

    static void snapshot (const juce::String& name, juce::Component& component) { test::snapshotToScreens (name, &component); }

    // Declared first, so it is set up before SetUp() creates MainComponent and is destroyed after
    // the other members, which go in reverse order. Moving it below main would take the data
    // folder away too early if main were still alive at that point.
    test::ScopedAppDataFolder appData;
    test::TempFolder sources;
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<test::LogCapture> logs;
};

TEST_F (LibraryFoldersAppTest, FolderDroppedTwiceMakesTwoLibraryFolders)
{
    ASSERT_TRUE (test::ffmpegAvailable());
    const auto jingles = sources.file ("Jingles");
    // The folder holds three files: this WAV, an MP3 and a text file. That gives the scan two
    // candidates and one unsupported file.
    wav (jingles.getChildFile ("a.wav"));
    ASSERT_TRUE (test::runFfmpeg ({ "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100", "-c:a", "libmp3lame",
                                    "-b:a", "128k", jingles.getChildFile ("b.mp3").getFullPathName() }));
    ASSERT_TRUE (jingles.getChildFile ("notes.txt").replaceWithText ("notes"));

    main->handleLibraryDrop ({ jingles.getFullPathName() }, {}, {});
    // Checked without running the message loop, so the badge must already be set when
    // handleLibraryDrop() returns.
    EXPECT_EQ (main->importBadge().detail, "Scanning...");
    ASSERT_TRUE (waitForStatusPrefix ("Library drop:")) << main->statusMessage();
    // The status line leaves out counts of zero, while the log line below prints every category,
    // including the zeros.
    EXPECT_EQ (main->statusMessage(), "Library drop: 2 imported, 1 unsupported");
    EXPECT_EQ (lastLine ("[library.scan] drop(groups)"),
               "[library.scan] drop(groups) folder=\"" + jingles.getFullPathName()
                   + "\" dirs=1 filesSeen=3 candidates=2 skippedLinks=0");
    EXPECT_EQ (lastLine ("[library.import] Library drop async(groups)"),
               "[library.import] Library drop async(groups) imported=2 duplicate=0 unsupported=1 inaccessible=0 failed=0");
    EXPECT_FALSE (lastLine ("[import.perf] flow=library-import-groups event=summary").isEmpty());
    ASSERT_TRUE (waitUntilIdle());

    // The second run ends with the same prefix, so the first run's result must be cleared or the
    // wait would return immediately.
    clearStatus();
    main->handleLibraryDrop ({ jingles.getFullPathName() }, {}, {});
    ASSERT_TRUE (waitForStatusPrefix ("Library drop:")) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Library drop: 2 duplicate, 1 unsupported");
    ASSERT_TRUE (waitUntilIdle());

    // Duplicates add no assets, yet the second drop still makes its own library folder, with "
    // (1)" added to the name. Both folders refer to the same two files, so there are four
    // memberships over two rows in media_assets.
    EXPECT_EQ (sqliteText ("SELECT f.folder_name || ':' || COUNT(m.media_asset_id) FROM library_folders f "
                           "JOIN library_folder_members m ON m.library_folder_id = f.id GROUP BY f.id ORDER BY f.folder_name;"),
               "Jingles:2\nJingles (1):2");
    EXPECT_EQ (sqliteCount ("SELECT COUNT(*) FROM media_assets;"), 2);
    const auto* asset = main->mediaLibrary().findAssetBySourcePathKey (canonicalisePathKey (jingles.getChildFile ("a.wav").getFullPathName()));
    ASSERT_NE (asset, nullptr);
    EXPECT_EQ (asset->parent_folder_path, jingles.getFullPathName());
}

TEST_F (LibraryFoldersAppTest, FolderWithLooseFilesAndLinkedSubfolder)
{
    const auto beds = sources.file ("Beds");
    wav (beds.getChildFile ("x.wav"), 1);
    wav (sources.file ("outside/y.wav"), 2);
    // The link leads to a folder with a valid WAV outside the dropped tree. If the scan followed
    // it, y.wav would be a second candidate and the import count would be 3 instead of 2.
    ASSERT_EQ (symlink (sources.file ("outside").getFullPathName().toRawUTF8(), beds.getChildFile ("linked").getFullPathName().toRawUTF8()), 0);
    const auto loose = wav (sources.file ("loose.wav"), 3);
    const auto text = sources.file ("loose.txt");
    ASSERT_TRUE (text.replaceWithText ("x"));

    // Mixes a folder, a loose audio file and a loose text file in one drop. The second argument is
    // the folder value that the loose file is expected to carry afterwards.
    main->handleLibraryDrop ({ beds.getFullPathName(), loose.getFullPathName(), text.getFullPathName() }, "/widget/value", "ignored");
    ASSERT_TRUE (waitForStatusPrefix ("Library drop:")) << main->statusMessage();
    // The two imports are x.wav and loose.wav, and the unsupported one is loose.txt. The scan line
    // below reports a single candidate because it covers only the folder.
    EXPECT_EQ (main->statusMessage(), "Library drop: 2 imported, 1 unsupported");
    EXPECT_TRUE (lastLine ("[library.scan] drop(groups)").endsWith (" candidates=1 skippedLinks=1")) << lastLine ("[library.scan]");
    ASSERT_TRUE (waitUntilIdle());
    // Only the folder's audio goes into its library folder; the loose file
    // keeps the widget's folder value.
    EXPECT_EQ (sqliteText ("SELECT f.folder_name || ':' || COUNT(*) FROM library_folders f JOIN library_folder_members m "
                           "ON m.library_folder_id = f.id GROUP BY f.id;"),
               "Beds:1");
    EXPECT_EQ (main->mediaLibrary().findAssetBySourcePathKey (canonicalisePathKey (loose.getFullPathName()))->parent_folder_path,
               "/widget/value");
}

TEST_F (LibraryFoldersAppTest, AddFolderBeyondTheFileLimitReportsIt)
{
    const auto big = sources.file ("Big");
    ASSERT_TRUE (big.createDirectory());
    // The bound is inclusive, so this makes 50001 files, one more than the scan accepts. The files
    // are empty and none has an audio extension, so hitting the limit costs no import time.
    for (int i = 0; i <= 50000; ++i)
    {
        const auto path = big.getFullPathName() + "/n" + juce::String (i) + ".txt";
        const int fd = ::open (path.toRawUTF8(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE (fd, 0);
        ::close (fd);
    }
    // Supplies the folder in place of a file chooser. The title is checked, so a chooser opened
    // for another purpose gets an empty File and the test fails instead of passing by accident.
    main->fileChooserAnswer = [big] (const juce::String& title) {
        return title == "Add folder to the Media Library" ? big : juce::File();
    };
    main->addFolderToMediaLibrary();
    ASSERT_TRUE (waitForStatusPrefix ("add-folder:")) << main->statusMessage();
    // The 50001st file is not in the count, because scanning stops at 50000.
    EXPECT_EQ (main->statusMessage(), "add-folder: 50000 unsupported - scan limit reached");
    EXPECT_TRUE (lastLine ("[library.scan] drop(groups)").endsWith (" filesSeen=50000 candidates=0 skippedLinks=0 limitReached=1"));
    EXPECT_TRUE (lastLine ("[library.import] add-folder async(groups)").endsWith (" limitReached=1"));
    // A folder without a single importable file must not leave an empty library folder behind.
    EXPECT_EQ (sqliteCount ("SELECT COUNT(*) FROM library_folders;"), 0);
}

// A file whose name is not UTF-8 cannot be imported; Add Folder's result
// counts and names it (escaped), so the operator knows why it is missing.
TEST_F (LibraryFoldersAppTest, AddFolderNamesTheFilesItSkipsForANameThatIsNotUtf8)
{
    const auto folder = sources.file ("Mixed");
    wav (folder.getChildFile ("good.wav"));
    // The byte 0xE9 followed by a full stop is not a valid UTF-8 sequence. The name is built as a
    // std::string and passed to open() as raw bytes, because juce::String holds Unicode text and
    // could not carry it unchanged. The hex escape ends at the full stop, which is not a hex
    // digit.
    const auto bad = folder.getFullPathName().toStdString() + "/lat\xe9.wav";
    const int fd = ::open (bad.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE (fd, 0);
    ::close (fd);

    main->fileChooserAnswer = [folder] (const juce::String& title) {
        return title == "Add folder to the Media Library" ? folder : juce::File();
    };
    main->addFolderToMediaLibrary();
    ASSERT_TRUE (waitForStatusPrefix ("add-folder:")) << main->statusMessage();
    // The status shows only the file name, with the bad byte written as the four characters \xE9,
    // while the log line below gives the full path.
    EXPECT_EQ (main->statusMessage(), "add-folder: 1 imported, 1 skipped, name not UTF-8 (lat\\xE9.wav)");
    EXPECT_EQ (lastLine ("[library.import] add-folder skipped"),
               "[library.import] add-folder skipped 1 not UTF-8: " + folder.getFullPathName() + "/lat\\xE9.wav");
}

TEST_F (LibraryFoldersAppTest, CancelDuringTheScanStopsTheRun)
{
    // A deep tree, cancelled right after the start: the scan stops where it
    // is (or never begins) and the next group is not scanned.
    const auto deep = sources.file ("Deep");
    // Four thousand directories give the scan enough work that a cancel sent straight after the
    // start can land before it ends.
    for (int i = 0; i < 4000; ++i)
        ASSERT_TRUE (deep.getChildFile ("d" + juce::String (i)).createDirectory());
    const auto other = sources.file ("Other");
    const auto otherFile = wav (other.getChildFile ("o.wav"));
    main->handleLibraryDrop ({ deep.getFullPathName(), other.getFullPathName() }, {}, {});
    ASSERT_TRUE (main->importBadge().onCancel != nullptr);
    // Calls the badge's cancel handler directly, before the message loop has run again.
    main->importBadge().onCancel();
    ASSERT_TRUE (waitForStatusPrefix ("Library drop:")) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Library drop: nothing imported - canceled");
    const auto scans = logs->linesStartingWith ("[library.scan] drop(groups)");
    // Both outcomes are valid, depending on timing: no scan line if the cancel came before the
    // scan began, or one line for the first folder marked as cancelled. A second line would mean
    // that the next folder was scanned after the cancel.
    ASSERT_LE (scans.size(), 1) << scans.joinIntoString ("\n");
    if (scans.size() == 1)
    {
        EXPECT_TRUE (scans[0].contains ("folder=\"" + deep.getFullPathName() + "\"")) << scans[0];
        EXPECT_TRUE (scans[0].endsWith (" cancelled=1")) << scans[0];
    }
    EXPECT_TRUE (lastLine ("[library.import] Library drop async(groups)").endsWith (" canceled=1"));
    EXPECT_EQ (assetIdOf (otherFile), "");
    EXPECT_EQ (sqliteCount ("SELECT COUNT(*) FROM library_folders;"), 0);
}

TEST_F (LibraryFoldersAppTest, DeckDropLoadsTheFirstFileAndQueuesTheRest)
{
    const auto folder = sources.file ("Five");
    juce::Array<juce::File> files;
    for (int i = 0; i < 5; ++i)
        files.add (wav (folder.getChildFile ("t" + juce::String (i) + ".wav"), i));

    // Calls the panel's drop handler directly, so no real desktop drag is needed.
    main->rightSidebar().deckPanel().onFilesDroppedOnDeck ({ folder.getFullPathName() });
    EXPECT_EQ (main->importBadge().title, "Importing to DJ Deck");
    ASSERT_TRUE (waitForStatusPrefix ("Deck drop:")) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Deck drop: 5 imported");
    EXPECT_EQ (lastLine ("[deck.drop] Deck drop async"),
               "[deck.drop] Deck drop async imported=5 duplicate=0 unsupported=0 inaccessible=0 failed=0 not_reached=0");
    EXPECT_EQ (main->rightSidebar().deckPanel().loadedAssetId(), assetIdOf (files[0]));
    EXPECT_TRUE (main->rightSidebar().deckPanel().loadedFile().existsAsFile());
    // The first file goes onto the deck and is therefore left out. Only t1 to t4 are expected in
    // the queue, in that order.
    juce::StringArray expected;
    for (int i = 1; i < 5; ++i)
        expected.add (assetIdOf (files[i]));
    // The inner query sorts by position before the ids are joined, so the comparison covers the
    // order of the queue as well as its contents.
    EXPECT_EQ (sqliteText ("SELECT group_concat(media_asset_id, ',') FROM (SELECT media_asset_id FROM deck_queue ORDER BY position);"),
               expected.joinIntoString (","));
    ASSERT_TRUE (waitUntilIdle());

    // One file twice on the playlist: staged once, handed over twice.
    const auto twice = wav (sources.file ("twice.wav"), 9);
    clearStatus();
    // Queue entries are not unique by asset: the same path twice gives one staging call, one asset
    // and two rows in deck_queue.
    main->rightSidebar().deckPanel().onFilesDroppedOnPlaylist ({ twice.getFullPathName(), twice.getFullPathName() });
    EXPECT_EQ (main->importBadge().title, "Importing to Deck Playlist");
    ASSERT_TRUE (waitForStatusPrefix ("Deck playlist drop:")) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Deck playlist drop: 1 imported, 1 duplicate");
    EXPECT_TRUE (lastLine ("[import.perf] flow=deck-playlist-drop event=summary").contains (" stageCalls=1 "))
        << lastLine ("[import.perf] flow=deck-playlist-drop");
    EXPECT_EQ (sqliteCount ("SELECT COUNT(*) FROM deck_queue WHERE media_asset_id = '" + assetIdOf (twice) + "';"), 2);
    ASSERT_TRUE (waitUntilIdle());

    // A file already in the library loads without staging.
    clearStatus();
    main->runDeckOsDropImport ({ files[3].getFullPathName() }, false);
    ASSERT_TRUE (waitForStatusPrefix ("Deck drop:")) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Deck drop: 1 duplicate");
    EXPECT_EQ (main->rightSidebar().deckPanel().loadedAssetId(), assetIdOf (files[3]));
    // Four rows from the folder drop plus two from the playlist drop make 6. The last drop held a
    // single file, which was loaded onto the deck and added nothing to the queue.
    EXPECT_EQ (sqliteCount ("SELECT COUNT(*) FROM deck_queue;"), 6);
}

TEST_F (LibraryFoldersAppTest, DeckDropOfTextFilesAndARefusingStore)
{
    const auto a = sources.file ("a.txt"), b = sources.file ("b.txt");
    ASSERT_TRUE (a.replaceWithText ("a") && b.replaceWithText ("b"));
    main->runDeckOsDropImport ({ a.getFullPathName(), b.getFullPathName() }, false);
    ASSERT_TRUE (waitForStatusPrefix ("Deck drop:")) << main->statusMessage();
    // With nothing to import, the message has a form of its own instead of the usual list of
    // counts.
    EXPECT_EQ (main->statusMessage(), "Deck drop: no supported audio files (2 unsupported).");
    ASSERT_TRUE (waitUntilIdle());

    RefusingQueueStore refusing (main->mediaLibrary());
    // The program now holds a pointer to a local of this test, so it has to be cleared before the
    // test body ends.
    main->setDeckDropQueueStore (&refusing);
    const auto folder = sources.file ("Refused");
    for (int i = 0; i < 5; ++i)
        wav (folder.getChildFile ("r" + juce::String (i) + ".wav"), i);
    clearStatus();
    main->runDeckOsDropImport ({ folder.getFullPathName() }, false);
    ASSERT_TRUE (waitForStatusPrefix ("Couldn't add")) << main->statusMessage();
    // Five files are dropped and the first is meant for the deck, so four are left for the queue,
    // and the store refuses them.
    EXPECT_EQ (main->statusMessage(), "Couldn't add 4 tracks to the Deck Playlist - please try again.");
    // The four ids must arrive as one batch and must not be tried again after the refusal.
    EXPECT_EQ (refusing.addManyCalls, 1);
    ASSERT_TRUE (waitUntilIdle());
    // Drops the pointer before the local store is destroyed. The next call therefore runs without
    // the refusing store, and it fails because of an id the library does not know.
    main->setDeckDropQueueStore (nullptr);
    main->deliverAssetsToDeck ({ "media_x" }, true);
    // A single track uses the singular wording, unlike the message for four above.
    EXPECT_EQ (main->statusMessage(), "Couldn't add 1 track to the Deck Playlist - please try again.");
}

TEST_F (LibraryFoldersAppTest, SetSwitchMidDropLeavesTheDeckUntouched)
{
    const auto folder = sources.file ("Long");
    for (int i = 0; i < 8; ++i)
        wav (folder.getChildFile ("l" + juce::String (i) + ".wav"), i);
    // The drop stages its first two files, then waits until the switch is done.
    test::ImportStagingGate staging (*main, 2);
    main->runDeckOsDropImport ({ folder.getFullPathName() }, false);
    // Waits until the two permitted files are in the library, so the switch really happens in the
    // middle of the import.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->mediaLibrary().getAssets().size() >= 2; }));
    // Must be read before newSet(), because the switch is recognised by this number changing.
    const auto generation = main->importGeneration();
    main->newSet();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->importGeneration() != generation; }));
    // Opened only after the generation has changed. Opening it earlier could let the drop finish
    // under the old Set and reach the deck.
    staging.open();
    ASSERT_TRUE (waitForStatusPrefix ("Deck drop: import canceled", 30000)) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Deck drop: import canceled - library/Set changed.");
    ASSERT_TRUE (waitUntilIdle());
    // Some files had already been imported, but none of them may be loaded or queued once the Set
    // has changed.
    EXPECT_EQ (main->rightSidebar().deckPanel().loadedAssetId(), "");
    EXPECT_EQ (sqliteCount ("SELECT COUNT(*) FROM deck_queue;"), 0);
    EXPECT_TRUE (lastLine ("[deck.drop] Deck drop async").isEmpty());
}

TEST_F (LibraryFoldersAppTest, FolderRefreshImportsNewFilesAndOffersToCleanUpMissingOnes)
{
    const auto drums = sources.file ("Drums");
    wav (drums.getChildFile ("kick.wav"));
    // This refresh finishes within the call, so its status can be compared at once without
    // waiting. The folder was not in the library before, and refreshing it brings its files in.
    main->refreshFolderInMediaLibrary (drums.getFullPathName());
    EXPECT_EQ (main->statusMessage(), "Refreshed Drums: 1 new file (duplicates skipped, none missing)");
    main->refreshFolderInMediaLibrary (sources.file ("nowhere").getFullPathName());
    EXPECT_EQ (main->statusMessage(), "Folder no longer exists: " + sources.file ("nowhere").getFullPathName());

    const auto gone = sources.file ("Gone");
    for (int i = 0; i < 10; ++i)
        wav (gone.getChildFile ("g" + juce::String (i) + ".wav"), i, 12000);
    main->refreshFolderInMediaLibrary (gone.getFullPathName());
    EXPECT_EQ (main->statusMessage(), "Refreshed Gone: 10 new files (duplicates skipped, none missing)");
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE (gone.getChildFile ("g" + juce::String (i) + ".wav").deleteFile());

    // The source files are gone but their assets remain. The refresh reports the count first and
    // then asks in a dialog what to do, removing nothing by itself.
    main->refreshFolderInMediaLibrary (gone.getFullPathName());
    EXPECT_EQ (main->statusMessage(), "Refreshed Gone: 0 new files, 10 missing on disk");
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return modalDialog() != nullptr; }));
    EXPECT_EQ (modalDialog()->getTitle(), "Missing files detected");
    const auto message = modalDialog()->getMessage();
    EXPECT_TRUE (message.startsWith ("10 missing source files:\n\n  - g")) << message;
    EXPECT_EQ (juce::StringArray::fromLines (message).indexOf ("  ... and 2 more"), 10) << message;
    press ("Cancel");
    // Cancel removes nothing: ten assets from Gone plus kick.wav make 11. The next refresh finds
    // the same files missing and asks again.
    EXPECT_EQ (sqliteCount ("SELECT COUNT(*) FROM media_assets;"), 11);

    main->refreshFolderInMediaLibrary (gone.getFullPathName());
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return modalDialog() != nullptr; }));
    press ("Remove (keep copies)");
    EXPECT_EQ (main->statusMessage(), "Cleaned up 10 missing-source assets (copies kept on disk)");
    // Only kick.wav is left, so the clean-up stayed within the refreshed folder.
    EXPECT_EQ (sqliteCount ("SELECT COUNT(*) FROM media_assets;"), 1);
}

TEST_F (LibraryFoldersAppTest, RemovingAFolderKeepsTheAnswerOfTheQuestion)
{
    const auto loose = wav (sources.file ("solo.wav"));
    const auto id = main->mediaLibrary().importFile (loose, {});
    ASSERT_TRUE (id.isNotEmpty());
    // Looked up before the removal, because afterwards the id no longer leads to a path.
    const auto assetFolder = juce::File (main->mediaLibrary().getPlayableFilePath (id)).getParentDirectory();
    ASSERT_TRUE (assetFolder.isDirectory());

    // A folder with no assets is reported straight away, without a question.
    main->removeFolderFromMediaLibrary ("/not/a/library/folder");
    EXPECT_EQ (main->statusMessage(), "Folder is already empty: /not/a/library/folder");

    main->setMediaDeleteOnRemove (true);
    // An empty path stands for the group of assets imported without a folder, which the dialog
    // calls "Standalone".
    main->removeFolderFromMediaLibrary ({});
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return modalDialog() != nullptr; }));
    EXPECT_EQ (modalDialog()->getTitle(), "Remove folder from library?");
    EXPECT_TRUE (modalDialog()->getMessage().startsWith ("Remove the \"Standalone\" folder (1 file) from the Media Library?"));
    EXPECT_TRUE (modalDialog()->getMessage().contains ("will also be deleted"));
    main->setMediaDeleteOnRemove (false); // changed while the question is open
    press ("Remove");
    // The deletion follows the setting in force when the question was asked, because that is what
    // the dialog told the user. Switching it off meanwhile changes neither the message nor the
    // result.
    EXPECT_EQ (main->statusMessage(), "Removed 1 asset from \"Standalone\" (copies deleted)");
    EXPECT_FALSE (assetFolder.exists());
}

TEST_F (LibraryFoldersAppTest, WatchedFoldersAddOnceAndRefreshThroughTheGroupImport)
{
    const auto watched = sources.file ("Watched");
    wav (watched.getChildFile ("w.wav"));
    main->fileChooserAnswer = [watched] (const juce::String& title) {
        return title == "Add folder to library" ? watched : juce::File();
    };
    // Counts are compared with this starting value, so entries already in the history do not
    // matter.
    const auto historyBefore = main->setHistory().getEntries().size();
    main->chooseLibraryFolder();
    ASSERT_TRUE (waitForStatusPrefix ("Added ")) << main->statusMessage();
    // Adding a watched folder does not import its contents here: the refresh further down still
    // reports w.wav as newly imported.
    EXPECT_EQ (main->statusMessage(), "Added Watched to library");
    ASSERT_EQ (main->setHistory().getEntries().size(), historyBefore + 1);
    const auto& entry = main->setHistory().getEntries().back();
    EXPECT_EQ (entry.eventType, "watched_folder.added");
    EXPECT_EQ (entry.eventMessage, "Watched");
    const auto details = juce::JSON::parse (entry.detailsJson);
    EXPECT_EQ (details["folder_path"].toString(), watched.getFullPathName());
    EXPECT_EQ (details["setting_scope"].toString(), "set");

    clearStatus();
    main->chooseLibraryFolder(); // already watched: nothing
    ASSERT_TRUE (test::runPendingMessages());
    // A second choice of the same folder must leave both the status and the history unchanged, so
    // the cleared status line stays empty.
    EXPECT_EQ (main->statusMessage(), "");
    EXPECT_EQ (main->setHistory().getEntries().size(), historyBefore + 1);

    main->refreshWatchedFolder ("/nowhere");
    EXPECT_EQ (main->statusMessage(), "Unknown watched folder: /nowhere");
    clearStatus();
    main->refreshWatchedFolder (watched.getFullPathName());
    ASSERT_TRUE (waitForStatusPrefix ("watched-refresh:")) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "watched-refresh: 1 imported");
    EXPECT_EQ (main->mediaLibrary().findAssetBySourcePathKey (canonicalisePathKey (watched.getChildFile ("w.wav").getFullPathName()))
                   ->parent_folder_path,
               watched.getFullPathName());
    ASSERT_TRUE (waitUntilIdle());

    // Busy: the refresh is denied with its own source.
    const auto busy = sources.file ("Busy");
    // Thirty files of 96000 frames, two seconds each, keep the worker occupied long enough for the
    // denied refresh below.
    for (int i = 0; i < 30; ++i)
        wav (busy.getChildFile ("b" + juce::String (i) + ".wav"), i, 96000);
    main->importFolderAsGroup (busy, true, "add-folder");
    ASSERT_TRUE (main->isImportBusy());
    main->refreshWatchedFolder (watched.getFullPathName());
    // The log must name the refresh that was denied, not the import that is holding the worker.
    EXPECT_EQ (logs->count ("[import.busy] source=watched-refresh reason=worker-busy action=denied count=1"), 1);
    // The denial is also shown in a dialog, which has to be dismissed before the test goes on.
    press ("OK");
    ASSERT_TRUE (waitUntilIdle());

    // The folder goes away: its entry is still refreshed.
    ASSERT_TRUE (watched.deleteRecursively());
    main->refreshWatchedFolder (watched.getFullPathName());
    EXPECT_EQ (main->statusMessage(), "Watched folder unavailable: " + watched.getFullPathName());
}

TEST_F (LibraryFoldersAppTest, TheSidebarsFolderActionsRefreshAndRemoveTheSourceFolder)
{
    const auto drums = sources.file ("Drums");
    wav (drums.getChildFile ("kick.wav"));
    main->refreshFolderInMediaLibrary (drums.getFullPathName());
    wav (drums.getChildFile ("snare.wav"), 1);
    auto& files = main->sidebar().libraryWidget().getFileList();
    // The file list catches up through the message loop, so the row has to be awaited before a
    // menu is built for it.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return files.getRows().size() == 1; }));

    // The file list's menu names the folder the asset came from.
    const auto menu = files.buildContextMenu (0);
    juce::StringArray texts;
    // Item ids are looked up by their visible text, so the test does not depend on the numbers
    // behind them. The iterator walks only the top level of the menu.
    std::map<juce::String, int> idOf;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        texts.add (it.getItem().text);
        idOf[it.getItem().text] = it.getItem().itemID;
    }
    EXPECT_TRUE (texts.contains ("Source folder: Drums")) << texts.joinIntoString (" | ");
    // Checked first because operator[] on a map adds a missing key with the value 0, which would
    // hide a missing menu item.
    ASSERT_TRUE (idOf.count ("Refresh source folder") && idOf.count ("Remove source folder from library..."));

    files.performContextMenuItem (0, idOf["Refresh source folder"]);
    EXPECT_EQ (main->statusMessage(), "Refreshed Drums: 1 new file (duplicates skipped, none missing)");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return files.getRows().size() == 2; }));

    // Row 0 may now be either of the two files. Both come from Drums, so the folder affected is
    // the same.
    files.performContextMenuItem (0, idOf["Remove source folder from library..."]);
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return modalDialog() != nullptr; }));
    EXPECT_TRUE (modalDialog()->getMessage().startsWith ("Remove the \"Drums\" folder (2 files) from the Media Library?"));
    press ("Remove");
    EXPECT_EQ (main->statusMessage(), "Removed 2 assets from \"Drums\" (copies kept)");
    EXPECT_EQ (sqliteCount ("SELECT COUNT(*) FROM media_assets;"), 0);
}

TEST_F (LibraryFoldersAppTest, TheSettingsPageAddsAndRefreshesWatchedFoldersThroughTheProgram)
{
    const auto watched = sources.file ("Jingles");
    wav (watched.getChildFile ("j.wav"));
    main->fileChooserAnswer = [watched] (const juce::String& title) {
        return title == "Add folder to library" ? watched : juce::File();
    };
    main->showSettingsMenu();
    auto* page = test::showSettingsPage<LibraryOptimisationView> ("Library");
    ASSERT_NE (page, nullptr);
    // Kept so that the settings dialog can leave its modal state at the end of the test.
    auto* window = page->findParentComponentOfClass<juce::DialogWindow>();
    auto* view = page->findParentComponentOfClass<SettingsView>();
    page->selectTab (0);

    const auto historyBefore = main->setHistory().getEntries().size();
    page->addWatchedFolderButton().triggerClick();
    ASSERT_TRUE (waitForStatusPrefix ("Added ", 10000)) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Added Jingles to library");
    ASSERT_EQ (main->setHistory().getEntries().size(), historyBefore + 1);
    EXPECT_EQ (main->setHistory().getEntries().back().eventType, "watched_folder.added");
    // The point lies 12 pixels right of and 8 below the list's top-left corner, where the first
    // row is expected. The lookup gives row 0 once the new folder is listed and -1 while nothing
    // is there.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return page->watchedFolderRowAt (page->watchedFolderList().reduced (12, 8).getTopLeft()) == 0; }));
    snapshot ("library-page-watched-folders", *view);

    clearStatus();
    page->performWatchedFolderItem (0, 1); // Refresh folder
    ASSERT_TRUE (waitForStatusPrefix ("watched-refresh:")) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "watched-refresh: 1 imported");
    ASSERT_TRUE (waitUntilIdle());
    page->performWatchedFolderItem (0, 2); // Stop watching folder
    // Stopping takes effect within the call, so the same point no longer hits a row.
    EXPECT_EQ (page->watchedFolderRowAt (page->watchedFolderList().reduced (12, 8).getTopLeft()), -1);
    window->exitModalState (0);
}

TEST_F (LibraryFoldersAppTest, DeveloperImportOnItsShortcut)
{
    const auto file = wav (sources.file ("dev.wav"));
    main->fileChooserAnswer = [file] (const juce::String& title) {
        return title == "Import into Media Library (Phase 1 dev)" ? file : juce::File();
    };
    // The key press is passed to the component directly, so the test needs no keyboard focus. A
    // result of true means that the shortcut was handled.
    EXPECT_TRUE (main->keyPressed (juce::KeyPress ('i', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier
                                                            | juce::ModifierKeys::shiftModifier, 0)));
    ASSERT_TRUE (waitForStatusPrefix ("MediaLibrary imported ")) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "MediaLibrary imported " + assetIdOf (file) + " (dev.wav)");
}

TEST_F (LibraryFoldersAppTest, RejectedMediaReviewWindow)
{
    // An empty list of paths opens no window.
    main->showRejectedMediaReview ({});
    EXPECT_EQ (reviewWindow(), nullptr);

    // Both files are called take.wav but lie in different folders, so only the full path tells the
    // two entries apart.
    const auto first = wav (sources.file ("one/take.wav"), 1);
    const auto second = wav (sources.file ("two/take.wav"), 2);
    main->showRejectedMediaReview ({ first.getFullPathName(), second.getFullPathName() });
    auto* window = reviewWindow();
    ASSERT_NE (window, nullptr);
    // The review must not block the main window.
    EXPECT_FALSE (window->isCurrentlyModal());
    auto* view = dynamic_cast<RejectedMediaReviewComponent*> (window->getContentComponent());
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (view->titleText(), "2 files couldn't be imported");
    ASSERT_EQ (view->getEntries().size(), 2u);
    EXPECT_EQ (view->getEntries()[0].fileName, "take.wav");
    EXPECT_EQ (view->getEntries()[1].fullPath, second.getFullPathName());
    // The condition never becomes true, so this simply runs the message loop for 300 ms and lets
    // the window paint before the snapshot. The result is ignored on purpose.
    test::runMessageLoopUntil ([] { return false; }, 300);
    snapshot ("rejected-media-review", *window);

    // Open Folder: today's folder is missing, so the bad-media folder opens.
    juce::Array<juce::File> opened;
    // Records the folder instead of starting a file manager. The handler refers to a local array,
    // so it must not be called once the test body has ended.
    main->openFolderInFileManager = [&opened] (const juce::File& folder) {
        opened.add (folder);
        return true;
    };
    view->openFolderButton().triggerClick();
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_TRUE (opened.isEmpty()); // neither folder exists yet
    const auto badMedia = main->mediaLibrary().getMediaRoot().getChildFile ("bad media");
    ASSERT_TRUE (badMedia.createDirectory());
    view->openFolderButton().triggerClick();
    test::runMessageLoopUntil ([&] { return ! opened.isEmpty(); });
    ASSERT_EQ (opened.size(), 1);
    EXPECT_EQ (opened[0], badMedia);

    // Re-import with nothing selected starts nothing and the window stays.
    EXPECT_TRUE (view->reimportButton().isEnabled());
    const auto statusBefore = main->statusMessage();
    view->reimportSelected();
    ASSERT_TRUE (test::runPendingMessages());
    // Compares the window pointer itself, so closing the window and opening a new one would not
    // pass.
    EXPECT_EQ (reviewWindow(), window);
    EXPECT_EQ (main->statusMessage(), statusBefore);

    // Select All re-imports both and closes the window.
    view->selectAllButton().triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return view->list().getNumSelectedRows() == 2; }));
    // The paths go through the same import as a library drop, which is why the status below has
    // that prefix.
    view->reimportButton().triggerClick();
    ASSERT_TRUE (waitForStatusPrefix ("Library drop:")) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Library drop: 2 imported");
    EXPECT_TRUE (test::runMessageLoopUntil ([] { return reviewWindow() == nullptr; }));

    // Close closes a new review.
    main->showRejectedMediaReview ({ first.getFullPathName() });
    ASSERT_NE (reviewWindow(), nullptr);
    auto* single = dynamic_cast<RejectedMediaReviewComponent*> (reviewWindow()->getContentComponent());
    ASSERT_NE (single, nullptr);
    EXPECT_EQ (single->titleText(), "1 file couldn't be imported");
    single->closeButton().triggerClick();
    EXPECT_TRUE (test::runMessageLoopUntil ([] { return reviewWindow() == nullptr; }));
}

TEST_F (LibraryFoldersAppTest, PlaylistDropOfAFolderAndLooseFilesQueuesInDropOrder)
{
    const auto folder = sources.file ("Mixed");
    const auto f1 = wav (folder.getChildFile ("m1.wav"), 1), f2 = wav (folder.getChildFile ("m2.wav"), 2);
    ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("text"));
    // The names sort in the opposite order to the drop, so a queue sorted by name would put
    // a-loose.wav before z-loose.wav and fail the comparison.
    const auto loose1 = wav (sources.file ("z-loose.wav"), 3), loose2 = wav (sources.file ("a-loose.wav"), 4);

    main->rightSidebar().deckPanel().onFilesDroppedOnPlaylist (
        { folder.getFullPathName(), loose1.getFullPathName(), loose2.getFullPathName() });
    ASSERT_TRUE (waitForStatusPrefix ("Deck playlist drop:")) << main->statusMessage();
    const juce::StringArray expected { assetIdOf (f1), assetIdOf (f2), assetIdOf (loose1), assetIdOf (loose2) };
    EXPECT_EQ (sqliteText ("SELECT group_concat(media_asset_id, ',') FROM (SELECT media_asset_id FROM deck_queue ORDER BY position);"),
               expected.joinIntoString (","));
    // Unlike a drop on the deck itself, a playlist drop queues the first file too. That gives two
    // files from the folder and two loose ones, while notes.txt adds no row.
    EXPECT_EQ (main->rightSidebar().deckPanel().rows().size(), 4u);
    ASSERT_TRUE (waitUntilIdle());
}
} // namespace
} // namespace plinova
