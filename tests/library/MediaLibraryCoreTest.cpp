/*
 * Exercises an on-disk media library from outside: naming helpers, opening, cache order and
 * look-ups, storage totals, reset, orphan clean-up and letting go of media.db before a restore.
 * The fixture hands each test a temporary folder and a library that is still closed, so a test
 * sets its overrides first and then opens the root itself. Further connections to the same
 * database come from a registered fake client, from a connection the library knows nothing of, or
 * from a separate sqlite3 process. Results are checked against the files on disk and the rows in
 * the database as well as the library's own answers.
 */
#include <gtest/gtest.h>

#include "common/LogCapture.h"
#include "common/MediaLibraryTestSupport.h"
#include "common/TestSupport.h"
#include "library/MediaLibrary.h"
#include "platform/AppDataPaths.h"

namespace plinova
{
namespace
{
// The id doubles as the title. A default juce::Time is the 1970 epoch, so tests that pass {} give
// their assets one and the same import date.
MediaAsset assetNamed (const juce::String& id, juce::Time imported, const juce::String& source = {})
{
    MediaAsset asset;
    asset.id = id;
    asset.title = id;
    asset.date_imported = imported;
    asset.original_source_path = source;
    return asset;
}

// Another holder of a connection to media.db, as the planner's runtime is.
struct FakeDatabaseClient final : IMediaDatabaseClient
{
    // The count is kept apart from the state of the connection, so a test can tell how often the
    // library asked from whether the database is shut now.
    void closeMediaDatabase() override
    {
        ++closes;
        connection.close();
    }
    // Opens the file it is handed and keeps no path of its own, so the library must pass the right
    // one at a moment when it can be opened.
    void reopenMediaDatabase (const juce::File& file) override
    {
        ++reopens;
        reopenedFile = file;
        connection.open (file);
    }

    // A test opens this itself before it registers the client; the library reaches it only through
    // the two calls above.
    SQLiteDatabase connection;
    int closes = 0;
    int reopens = 0;
    juce::File reopenedFile;
};

// The library starts closed because some tests need an override in place first and others need an
// open that fails.
class MediaLibraryCoreTest : public ::testing::Test
{
protected:
    juce::File root() const { return temp.file ("root"); }

    // mediaRoot / 2025 / 01 / <name>, with one file of the given size inside.
    juce::File makeAssetFolder (const juce::File& mediaRoot, const juce::String& name, int bytes = 10)
    {
        auto folder = mediaRoot.getChildFile ("2025/01").getChildFile (name);
        folder.createDirectory();
        // The block is zero-filled: the file has the right size but is no playable WAVE, which is
        // enough for tests that count folders and bytes or resolve paths.
        juce::MemoryBlock data ((size_t) bytes, true);
        folder.getChildFile ("original.wav").replaceWithData (data.getData(), data.getSize());
        return folder;
    }

    // Declared before the library, so it is destroyed after it and the folder outlives the open
    // database.
    test::TempFolder temp;
    MediaLibrary library;
};
} // namespace

// Extensions come with their dot and in either case; .aif and .aiff share one name, and an empty
// extension gives an empty name.
TEST (MediaLibraryHelpers, CodecNames)
{
    const std::pair<const char*, const char*> cases[] = {
        { ".wav", "WAV" }, { ".Wav", "WAV" }, { ".mp3", "MP3" }, { ".FLAC", "FLAC" }, { ".aif", "AIFF" },
        { ".aiff", "AIFF" }, { ".ogg", "OGG" }, { ".m4a", "M4A" }, { ".aac", "AAC" }, { ".m4b", "M4B" },
        { ".opus", "OPUS" }, { "", "" },
    };
    for (const auto& [ext, codec] : cases)
        EXPECT_EQ (codecNameForExtension (ext), codec) << ext;
}

TEST (MediaLibraryHelpers, AssetTitles)
{
    struct Case
    {
        const char* local;
        const char* original;
        const char* preferred;
        const char* title;
    };
    // A local file called "original", in either case, is a managed copy, so the preferred title
    // replaces its name unless that is empty or, once trimmed, "original" too. Any other local
    // name wins over the preferred one: "Jingle 3" beats "Intro Bed". With no local path the title
    // comes from the source path, which may use backslashes: "C:\Shows\Sting.mp3" gives "Sting".
    const Case cases[] = {
        { "/m/2025/01/media_x/original.wav", "/src/Bed.wav", "Intro Bed", "Intro Bed" },
        { "/m/2025/01/media_x/original.wav", "/src/Bed.wav", "", "original" },
        { "/m/2025/01/media_x/ORIGINAL.wav", "/src/Bed.wav", " original ", "ORIGINAL" },
        { "/show/Jingle 3.mp3", "/src/Bed.wav", "Intro Bed", "Jingle 3" },
        { "", "/src/Bed One.wav", "", "Bed One" },
        { "", "C:\\Shows\\Sting.mp3", "original", "Sting" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (deriveAssetTitle (c.local, c.original, c.preferred), c.title) << c.local << "|" << c.preferred;
}

TEST (MediaLibraryHelpers, IdsAndAssetFolderNames)
{
    const auto a = newMediaAssetId();
    const auto b = newMediaAssetId();
    EXPECT_NE (a, b);
    EXPECT_TRUE (isAssetFolderName (a)) << a;
    EXPECT_TRUE (newMediaVariantId().matchesWildcard ("var_????????????", false));
    // The wildcard above fixes only the prefix and the length. Taking the hex digits out of what
    // follows the four characters of "var_" must leave nothing, which shows the rest is lower-case
    // hex.
    EXPECT_EQ (newMediaVariantId().substring (4).removeCharacters ("0123456789abcdef"), "");
    // Seventeen characters are the five of "libf_" and twelve more.
    EXPECT_EQ (newLibraryFolderId().length(), 17);
    EXPECT_TRUE (newLibraryFolderId().startsWith ("libf_"));

    // The names fail in turn for letters outside hex, upper-case hex, thirteen digits, eleven
    // digits, and a prefix that does not start the name. Reset and clean-up delete whole folders,
    // so a looser match would reach a user's own.
    for (const char* name : { "media_extras", "media_ABCDEF123456", "media_0123456789abc", "media_0123456789a", "xmedia_0123456789ab" })
        EXPECT_FALSE (isAssetFolderName (name)) << name;
    EXPECT_TRUE (isAssetFolderName ("media_0123456789ab"));
}

TEST_F (MediaLibraryCoreTest, MediaRootOverrideKeepsTheDatabaseInTheRootFolder)
{
    const auto custom = temp.file ("Show Media");
    library.setMediaRootOverride (custom);
    ASSERT_TRUE (library.openAt (root())) << library.lastError();
    EXPECT_EQ (library.getMediaRoot(), custom);
    EXPECT_TRUE (custom.isDirectory());
    EXPECT_FALSE (root().getChildFile ("uploads").exists());
    EXPECT_EQ (library.getDatabaseFile(), root().getChildFile ("media.db"));
    // juce::Time counts months from 0, so month 5 is June and the folder is 2026/06. The day and
    // the hour play no part in the path.
    EXPECT_EQ (library.assetFolderFor ("media_0123456789ab", juce::Time (2026, 5, 12, 10, 11)),
               custom.getChildFile ("2026/06/media_0123456789ab"));
}

TEST_F (MediaLibraryCoreTest, OpenUsesTheAppDataFolder)
{
    setAppDataFolderOverride (temp.file ("appdata"));
    const bool opened = library.open();
    // Cleared before the first assertion that can leave the test, since the override is not part
    // of the library and would stay set for later tests. The paths checked below must therefore
    // have been settled during the open.
    setAppDataFolderOverride ({});
    ASSERT_TRUE (opened) << library.lastError();
    EXPECT_EQ (library.getDatabaseFile(), temp.file ("appdata/media.db"));
    EXPECT_EQ (library.getMediaRoot(), temp.file ("appdata/uploads/media"));
}

TEST_F (MediaLibraryCoreTest, RootThatCannotBeCreatedLeavesTheLibraryClosed)
{
    // A plain file stands where a parent folder is needed, so the root cannot be created whatever
    // rights the test runs with.
    temp.file ("plain-file").replaceWithText ("x");
    const auto impossible = temp.file ("plain-file/root");
    test::LogCapture log;
    EXPECT_FALSE (library.openAt (impossible));
    EXPECT_EQ (library.lastError(), "Could not create " + impossible.getFullPathName());
    EXPECT_FALSE (library.isOpen());
    EXPECT_EQ (log.linesStartingWith ("[library] open failed").size(), 1);
    // A call on the closed library fails as well and puts its own reason in lastError, so the
    // reason for the failed open has to be read before it.
    EXPECT_FALSE (library.tombstoneAsset ("media_0123456789ab"));
    EXPECT_EQ (library.lastError(), "MediaLibrary not open");
}

TEST_F (MediaLibraryCoreTest, CacheOrderAndLookUps)
{
    ASSERT_TRUE (library.openAt (root()));
    const juce::Time early (2024, 0, 1, 0, 0), late (2025, 0, 1, 0, 0);
    ASSERT_TRUE (test::insertLibraryAsset (library, assetNamed ("media_00000000000c", late, "/src/C.wav"), {}));
    ASSERT_TRUE (test::insertLibraryAsset (library, assetNamed ("media_00000000000b", early, "/src/B.wav"), {}));
    ASSERT_TRUE (test::insertLibraryAsset (library, assetNamed ("media_00000000000a", late, "/src//A.wav"),
                                           { test::libraryVariant ("original_copy", "/copies/a.wav") }));

    juce::StringArray order;
    for (const auto& asset : library.getAssets())
        order.add (asset.id);
    // The import date decides first and the id breaks ties: b is from 2024, while a and c share
    // 2025. The assets went in as c, b, a, so insertion order alone would not give this result.
    EXPECT_EQ (order.joinIntoString (","), "media_00000000000b,media_00000000000a,media_00000000000c");

    ASSERT_NE (library.findAsset ("media_00000000000a"), nullptr);
    // The key has the doubled slash collapsed while the stored source path keeps it. Hence the
    // look-up by key finds "/src/A.wav" and the look-up by path finds only "/src//A.wav". Ids and
    // keys are compared with case.
    EXPECT_EQ (library.findAsset ("media_00000000000a")->source_path_key, "/src/A.wav");
    EXPECT_EQ (library.findAsset ("MEDIA_00000000000A"), nullptr);
    EXPECT_EQ (library.findAssetBySourcePathKey ("/src/A.wav")->id, "media_00000000000a");
    EXPECT_EQ (library.findAssetBySourcePathKey ("/src/a.wav"), nullptr);
    EXPECT_EQ (library.findAssetBySourcePath ("/src//A.wav")->id, "media_00000000000a");
    EXPECT_EQ (library.findAssetBySourcePath ("/src/A.wav"), nullptr);
    EXPECT_EQ (library.findAssetIdByVariantPath ("/copies/a.wav"), "media_00000000000a");
    EXPECT_EQ (library.findAssetIdByVariantPath ("/copies/b.wav"), "");

    ASSERT_TRUE (library.removeAsset ("media_00000000000b", false));
    EXPECT_EQ (library.findAsset ("media_00000000000b"), nullptr);
    // Removing the first asset moves the others up, so a look-up by key is tried once more for an
    // asset whose position changed.
    EXPECT_EQ (library.getAssets().front().id, "media_00000000000a");
    EXPECT_EQ (library.findAssetBySourcePathKey ("/src/C.wav")->id, "media_00000000000c");
}

TEST_F (MediaLibraryCoreTest, SnapshotAndStorageBytes)
{
    ASSERT_TRUE (library.openAt (root()));
    const auto copy = makeAssetFolder (library.getMediaRoot(), "media_0000000000a1", 100).getChildFile ("original.wav");
    ASSERT_TRUE (test::insertLibraryAsset (library, assetNamed ("media_0000000000a1", {}, "/src/one.wav"),
                                           { test::libraryVariant ("original_copy", copy.getFullPathName()) }));
    ASSERT_TRUE (test::insertLibraryAsset (library, assetNamed ("media_0000000000a2", {}, "/src/two.wav"),
                                           { test::libraryVariant ("original_copy", "/gone.wav") }));
    const auto snapshot = library.snapshotResolvedPaths();
    // The second asset's variant points at a missing file, so it gets no entry at all, not an
    // empty path.
    ASSERT_EQ (snapshot.pathsByKey.size(), 1u);
    EXPECT_EQ (snapshot.pathsByKey.at ("/src/one.wav"), copy.getFullPathName());
    EXPECT_EQ (library.mediaStorageBytes(), 100);
}

TEST_F (MediaLibraryCoreTest, ResetWithTheDefaultRootRemovesAllMediaAndReopensEmpty)
{
    ASSERT_TRUE (library.openAt (root()));
    FakeDatabaseClient planner;
    // Opened by the client itself, so the reset has to get a connection closed that the library
    // did not open.
    ASSERT_TRUE (planner.connection.open (library.getDatabaseFile()));
    library.addDatabaseClient (&planner);

    const auto mediaRoot = library.getMediaRoot();
    makeAssetFolder (mediaRoot, "media_0000000000a1");
    makeAssetFolder (mediaRoot, "media_0000000000a2");
    // create() also makes the missing parent folders. This file is in no asset folder: a reset
    // under the default root deletes it, but it does not add to the folder count.
    mediaRoot.getChildFile ("bad media/2025-01-02/broken.wav").create();
    ASSERT_TRUE (test::insertLibraryAsset (library, assetNamed ("media_0000000000a1", {}), {}));

    const auto result = library.resetLibrary();
    EXPECT_TRUE (result.ok) << result.error;
    EXPECT_TRUE (result.databaseDeleted);
    // Two folders are counted though only one has a row in the database, so the count comes from
    // the disk.
    EXPECT_EQ (result.assetFoldersRemoved, 2);
    EXPECT_TRUE (library.isOpen());
    EXPECT_TRUE (library.getAssets().empty());
    EXPECT_FALSE (mediaRoot.getChildFile ("2025").exists());
    EXPECT_FALSE (mediaRoot.getChildFile ("bad media").exists());
    // Read by the separate sqlite3 program, so no cached state of the library can stand in for the
    // file. The single row of meta holds the schema version, and no asset is left.
    EXPECT_EQ (test::sqlite3Output (library.getDatabaseFile(), "SELECT value FROM meta; SELECT count(*) FROM media_assets;").trim(),
               "12\n0");

    // The planner let go of the old file before it was deleted and now reads the new one.
    EXPECT_EQ (planner.closes, 1);
    EXPECT_EQ (planner.reopens, 1);
    EXPECT_EQ (planner.reopenedFile, library.getDatabaseFile());
    auto read = planner.connection.prepare ("SELECT value FROM meta WHERE key = 'schema_version'");
    // The fake client does not report a failed reopen, so getting a row over its connection is the
    // proof that the new file is open.
    ASSERT_TRUE (read.step());
    EXPECT_EQ (read.columnText (0), "12");
}

TEST_F (MediaLibraryCoreTest, ResetDeletesSideFilesEvenWithoutTheDatabase)
{
    ASSERT_TRUE (library.openAt (root()));
    ASSERT_TRUE (library.close());
    const auto db = root().getChildFile ("media.db");
    ASSERT_TRUE (db.deleteFile());
    // SQLite finds these files by the database's name, so leftovers of an old database would lie
    // beside the new one. Here they are all the reset has to delete, as media.db itself is gone.
    for (const char* suffix : { "-wal", "-shm", "-journal" })
        juce::File (db.getFullPathName() + suffix).replaceWithText ("stale");

    const auto result = library.resetLibrary();
    EXPECT_TRUE (result.ok) << result.error;
    EXPECT_TRUE (library.isOpen());
    // Only -journal is checked, because the reopened database may have made -wal and -shm files of
    // its own.
    EXPECT_FALSE (juce::File (db.getFullPathName() + "-journal").exists());
    EXPECT_EQ (test::sqlite3Output (db, "SELECT value FROM meta;").trim(), "12");
}

TEST_F (MediaLibraryCoreTest, ResetAndOrphanCleanUpInAUserMediaRootTouchOnlyAssetFolders)
{
    struct Run
    {
        const char* name;
        bool reset;
    };
    // Both ways of deleting face the same tree, each in its own folder with its own library, so
    // neither run sees what the other left.
    for (const auto& run : { Run { "reset", true }, Run { "orphan clean-up", false } })
    {
        test::TempFolder folder;
        const auto mediaRoot = folder.file ("My Music");
        MediaLibrary lib;
        lib.setMediaRootOverride (mediaRoot);
        ASSERT_TRUE (lib.openAt (folder.file ("root")));

        mediaRoot.getChildFile ("notes.txt").replaceWithText ("mine");
        const auto extras = mediaRoot.getChildFile ("Artist/Album/media_extras");
        extras.getChildFile ("cover.jpg").create();
        // It lies at year/month like a real asset folder and begins with "media_", so only the
        // rest of its name sets it apart.
        const auto userLookalike = mediaRoot.getChildFile ("2025/01/media_notes");
        userLookalike.getChildFile ("x.txt").create();
        const auto stray = makeAssetFolder (mediaRoot, "media_0123456789ab", 64);

        if (run.reset)
        {
            const auto result = lib.resetLibrary();
            EXPECT_TRUE (result.ok) << run.name;
            EXPECT_EQ (result.assetFoldersRemoved, 1) << run.name;
        }
        else
        {
            const auto result = lib.cleanupOrphanedAssetFolders();
            EXPECT_EQ (result.foldersRemoved, 1) << run.name;
            EXPECT_EQ (result.bytesReclaimed, 64) << run.name;
            // The 4 bytes are "mine" in notes.txt; the other two user files are empty.
            EXPECT_EQ (result.bytesRemaining, 4) << run.name;
        }
        EXPECT_FALSE (stray.exists()) << run.name;
        EXPECT_TRUE (mediaRoot.getChildFile ("notes.txt").existsAsFile()) << run.name;
        EXPECT_TRUE (extras.getChildFile ("cover.jpg").existsAsFile()) << run.name;
        EXPECT_TRUE (userLookalike.getChildFile ("x.txt").existsAsFile()) << run.name;
    }
}

TEST_F (MediaLibraryCoreTest, ReleaseForBackupRestoreClosesEveryConnectionOfThisProcess)
{
    MediaLibrary unconfigured;
    juce::String error;
    // The library was never opened, so there is no path to check, and the release must fail for
    // that reason.
    EXPECT_FALSE (unconfigured.releaseForBackupRestore (error, 0));
    EXPECT_EQ (error, "Media Library database path is not configured.");

    ASSERT_TRUE (library.openAt (root()));
    FakeDatabaseClient planner;
    ASSERT_TRUE (planner.connection.open (library.getDatabaseFile()));
    // SQLite puts off reading the file until the first statement, so without this query the
    // connection might hold nothing that needs releasing.
    ASSERT_TRUE (planner.connection.exec ("SELECT count(*) FROM cue_meta;"));
    library.addDatabaseClient (&planner);

    EXPECT_TRUE (library.releaseForBackupRestore (error, 0)) << error;
    EXPECT_TRUE (error.isEmpty());
    EXPECT_FALSE (library.isOpen());
    EXPECT_FALSE (planner.connection.isOpen());
    EXPECT_TRUE (library.getAssets().empty());
    // A release only closes: unlike a reset, it does not hand the file back to its clients.
    EXPECT_EQ (planner.reopens, 0);
}

TEST_F (MediaLibraryCoreTest, ReleaseForBackupRestoreSeesAConnectionLeftOpen)
{
    ASSERT_TRUE (library.openAt (root()));
    // Not registered as a client, so the library cannot close it and can only notice it by
    // checking the file.
    SQLiteDatabase forgotten;
    ASSERT_TRUE (forgotten.open (library.getDatabaseFile()));
    ASSERT_TRUE (forgotten.exec ("SELECT count(*) FROM meta;"));

    juce::String error;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (library.releaseForBackupRestore (error, 150));
    // The second argument is how many milliseconds to keep trying, so giving up must take at least
    // that long.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 150.0);
    EXPECT_TRUE (error.startsWith ("Could not release Media Library database for backup restore: Sharing check failed with code "))
        << error;
    EXPECT_TRUE (error.endsWith (library.getDatabaseFile().getFullPathName())) << error;
    EXPECT_EQ (library.lastError(), error);

    // The failed checks left the forgotten connection's locks alone.
    EXPECT_FALSE (checkDatabaseReleased (library.getDatabaseFile(), error));
    // On POSIX systems, closing any descriptor of a file drops the process's record locks on it. A
    // careless check could thus free this connection by accident; the check passes only once the
    // connection is really closed.
    forgotten.close();
    EXPECT_TRUE (checkDatabaseReleased (library.getDatabaseFile(), error)) << error;
}

TEST_F (MediaLibraryCoreTest, ReleaseForBackupRestoreWaitsForAnotherProcess)
{
    ASSERT_TRUE (library.openAt (root()));
    const auto db = library.getDatabaseFile();

    // Another process keeps the database open for a while (it waits for
    // locks rather than failing at once, like the program's own connections).
    ASSERT_TRUE (library.close());
    // The query makes the child touch the database, and the sleep then keeps its connection open
    // without further work.
    juce::ChildProcess other;
    ASSERT_TRUE (other.start (juce::StringArray { "sqlite3", db.getFullPathName(), ".timeout 5000", "SELECT count(*) FROM meta;", ".shell sleep 30" }));
    juce::String error;
    // The first failing check shows that the child has the file open; going on sooner would be a
    // race with its start.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! checkDatabaseReleased (db, error); }));
    ASSERT_TRUE (library.openAt (root())) << library.lastError();

    EXPECT_FALSE (library.releaseForBackupRestore (error, 0));
    EXPECT_TRUE (error.startsWith ("Could not release Media Library database for backup restore: Sharing check failed with code "))
        << error;

    other.kill();
    // The locks go when the system has ended the process, not when kill is called. Polling here
    // lets the release below do without any waiting time.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return checkDatabaseReleased (db, error); })) << error;
    EXPECT_TRUE (library.releaseForBackupRestore (error, 0)) << error;
}
} // namespace plinova
