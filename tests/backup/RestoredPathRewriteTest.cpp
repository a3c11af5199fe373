// A backup restored into another profile (or onto another machine): the
// paths its Sets and media database recorded where it was made must name the
// restored copies here.

#include "backup/RestoredPathRewrite.h"
#include "backup/BackupTestSupport.h"
#include "library/MediaLibrary.h"
#include "model/SQLiteDatabase.h"
#include "platform/PathLength.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
// Both paths are relative to a media folder and use forward slashes. The tests append them to old
// and new roots alike, so the shared tail is what ties a recorded path to its restored copy. Asset
// folder and extension differ between the two, so a mix-up shows.
const juce::String copyOne = "2024/06/media_aaaaaaaaaaaa/original.wav";
const juce::String copyTwo = "2024/07/media_bbbbbbbbbbbb/original.flac";

TEST (RestoredPathMap, MatchesARecordedPathByItsPlaceBelowTheMediaFolder)
{
    // Nothing under /here is created: the lookups in this test are compared as text. Media files
    // are registered by their tail, a Set by the full path it was recorded under.
    RestoredPathMap map;
    map.addMediaFile (copyOne, juce::File ("/here/uploads/media/" + copyOne));
    map.addMediaFile (copyTwo, juce::File ("/here/uploads/media/" + copyTwo));
    map.addSetFile ("C:\\Shows\\Show.plinova", juce::File ("/here/sets/Show.plinova"));

    struct Case
    {
        // An empty expected string means that lookup finds nothing. Each case runs through all
        // three lookups, so a file path must not pass for a folder or a Set either.
        const char* recorded;
        juce::String file, folder, set;
    };
    // The second case finds copyTwo although its separators are backslashes, and the third has no
    // uploads folder at all: the tail alone decides. A path that stops at media_aaaaaaaaaaaa names
    // no file but does give the folder. Sets compare the whole path with either separator, so
    // C:/Shows/Show.plinova finds the one added with backslashes.
    const std::vector<Case> cases = {
        { "/home/alice/.config/Plinova/uploads/media/2024/06/media_aaaaaaaaaaaa/original.wav",
          "/here/uploads/media/" + copyOne, {}, {} },
        { "C:\\Users\\bob\\AppData\\Roaming\\Plinova\\uploads\\media\\2024\\07\\media_bbbbbbbbbbbb\\original.flac",
          "/here/uploads/media/" + copyTwo, {}, {} },
        { "/mnt/show-media/2024/06/media_aaaaaaaaaaaa/original.wav", "/here/uploads/media/" + copyOne, {}, {} },
        // Only whole path elements match.
        { "/x/2024/06/xmedia_aaaaaaaaaaaa/original.wav", {}, {}, {} },
        { "/home/alice/Music/original.wav", {}, {}, {} },
        { "/home/alice/.config/Plinova/uploads/media/2024/06/media_aaaaaaaaaaaa", {},
          "/here/uploads/media/2024/06/media_aaaaaaaaaaaa", {} },
        { "C:/Shows/Show.plinova", {}, {}, "/here/sets/Show.plinova" },
        { "C:\\Shows\\Other.plinova", {}, {}, {} },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (map.mediaFileFor (c.recorded), c.file) << c.recorded;
        EXPECT_EQ (map.mediaFolderFor (c.recorded), c.folder) << c.recorded;
        EXPECT_EQ (map.setFileFor (c.recorded), c.set) << c.recorded;
    }
}

// A profile made on another machine: its Set and media database name the
// library copies under that machine's profile, one file outside every
// profile that this machine has too, and one file that is nowhere.
class RestoredPaths : public ::testing::Test
{
public:
    // Declared before staging and outside, whose initialisers call it; members are initialised in
    // the order of their declaration.
    TempFolder temp;
    juce::File staging = temp.file ("staging/backup-import-1");
    juce::File outside = temp.file ("music/kept.wav");
    // Never written to disk and below no media folder, so the tests expect it to keep its text and
    // be reported as missing.
    const juce::String lost = "/home/alice/Music/lost.wav";
    const juce::String aliceMedia = "/home/alice/.config/Plinova/uploads/media/";
    const juce::String bobMedia = "C:\\Users\\bob\\AppData\\Roaming\\Plinova\\uploads\\media\\";
    BackupBundlePackage::ImportPlan plan;
    BackupBundlePackage::RestoreTargets targets;
    BackupBundlePackage::ImportResult result;
    juce::String error;

    // The order matters. Rows are inserted in this order and read back by id, and the first test
    // replaces entries 0 and 1 with the restored copies while 2 and 3 stay as they are.
    juce::StringArray recorded() const
    {
        return { aliceMedia + copyOne, bobMedia + copyTwo.replace ("/", "\\"), outside.getFullPathName(), lost };
    }

    // Builds a staged import by hand, without reading an archive. It appends to the plan and
    // creates tables in the staging folder, so a test that calls it again must first reset the
    // plan and delete the temp folder; otherwise the old carts table makes CREATE TABLE fail.
    void SetUp() override
    {
        // This file must exist: its path is expected to stay unchanged and not to be reported as
        // missing.
        writeText (outside, "outside");
        targets.setsFolder = temp.file ("profile/sets");
        targets.mediaDatabase = temp.file ("profile/media.db");
        targets.mediaUploadsFolder = temp.file ("profile/uploads/media");
        targets.optimisationCacheFolder = temp.file ("profile/cache");

        plan.verified = true;
        plan.stagingFolder = staging;

        BackupBundlePackage::FileRow set;
        set.archivePath = "sets/001-show.plinova";
        set.stagedFile = staging.getChildFile (set.archivePath);
        // The same path goes into set_media_usage below, and that row is expected to name the
        // restored Set afterwards.
        set.sourcePath = "/home/alice/Shows/Show.plinova";
        set.stableSetId = "set-1";
        {
            SQLiteDatabase db;
            // SQLite creates a missing database file but not the folders above it.
            set.stagedFile.getParentDirectory().createDirectory();
            ASSERT_TRUE (db.open (set.stagedFile));
            // SQLite numbers the rows itself, 1 to 4 in this empty table, so ORDER BY id returns
            // the paths in the order of recorded().
            ASSERT_TRUE (db.exec ("CREATE TABLE carts (id INTEGER PRIMARY KEY, file_path TEXT NOT NULL DEFAULT '');"));
            for (const auto& path : recorded())
            {
                auto insert = db.prepare ("INSERT INTO carts (file_path) VALUES (?1);");
                insert.bindText (1, path);
                insert.step();
            }
        }
        plan.sets.push_back (set);

        // The library's own schema, as the program writes it.
        const auto library = staging.getChildFile ("library");
        {
            // Opened just to create the tables; the block ends it before a plain connection fills
            // in the rows.
            MediaLibrary media;
            ASSERT_TRUE (media.openAt (library)) << media.lastError();
        }
        plan.stagedMediaDatabase = library.getChildFile ("media.db");
        plan.mediaDatabaseStaged = true;
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (plan.stagedMediaDatabase));
        int n = 0;
        for (const auto& path : recorded())
        {
            // The asset goes in before the variant that refers to it. Here n + 1 and below ++n
            // give the same id, so the first path gets v1 in both tables. The ids are text: v1 to
            // v4 sort in insertion order, but v10 would sort before v2.
            auto asset = db.prepare ("INSERT INTO media_assets (id, title, source_path_key) VALUES (?1, ?1, ?1);");
            asset.bindText (1, "v" + juce::String (n + 1));
            asset.step();
            auto insert = db.prepare ("INSERT INTO media_variants (id, media_asset_id, variant_type, file_path) "
                                      "VALUES (?1, ?1, 'original_copy', ?2);");
            insert.bindText (1, "v" + juce::String (++n));
            insert.bindText (2, path);
            insert.step();
        }
        // These two rows cover the other kinds of recorded path: asset_dir names a folder rather
        // than a file, and set_path names a Set.
        ASSERT_TRUE (db.exec ("INSERT INTO removed_media_assets (media_asset_id, asset_dir) VALUES ('gone', '"
                              + aliceMedia + "2024/06/media_aaaaaaaaaaaa');"
                              "INSERT INTO set_media_usage (media_asset_id, stable_set_id, set_path) VALUES "
                              "('v1', 'set-1', '/home/alice/Shows/Show.plinova');"));
        // If the database uses a write-ahead log, closing its last connection moves the log into
        // the file, so the staged file holds the rows by itself when the plan is applied.
        ASSERT_TRUE (db.close());

        for (const auto& relative : { copyOne, copyTwo })
        {
            BackupBundlePackage::FileRow row;
            row.archivePath = juce::String (BackupBundlePackage::mediaFilesPrefix) + relative;
            row.stagedFile = staging.getChildFile (row.archivePath);
            // The content names its own path, so a test can tell which copy ended up where.
            writeText (row.stagedFile, "audio " + relative);
            plan.mediaFiles.push_back (row);
            // This list stays filled in the cases that clear plan.mediaFiles.
            plan.carriedMediaPaths.add (row.archivePath);
        }
    }

    // Returns the first column of the rows, joined by newlines. A database that can't be opened
    // gives the same empty string as a query without rows, so compare it with text that isn't
    // empty. It is static so that the tests without the fixture can call it too.
    static juce::String column (const juce::File& database, const char* sql)
    {
        SQLiteDatabase db;
        juce::StringArray values;
        if (db.openReadOnly (database))
        {
            auto rows = db.prepare (sql);
            while (rows.step())
                values.add (rows.columnText (0));
        }
        return values.joinIntoString ("\n");
    }
};

TEST_F (RestoredPaths, NameTheRestoredCopiesWhereverTheyWereMade)
{
    struct Case
    {
        const char* name;
        // Runs after SetUp() and before the plan is applied, so it can change the finished plan.
        std::function<void (RestoredPaths&)> setUp;
        bool copiesHere; // the recorded copies end up naming this profile's files
    };
    const std::vector<Case> cases = {
        { "media restored by this apply", [] (RestoredPaths&) {}, true },
        { "media placed before the relaunch",
          [] (RestoredPaths& t) {
              for (const auto& row : t.plan.mediaFiles)
              {
                  // Drops everything up to and including the prefix, which leaves copyOne or
                  // copyTwo, the place below the uploads folder.
                  const auto placed = t.targets.mediaUploadsFolder.getChildFile (
                      row.archivePath.fromFirstOccurrenceOf (BackupBundlePackage::mediaFilesPrefix, false, false));
                  placed.getParentDirectory().createDirectory();
                  ASSERT_TRUE (row.stagedFile.copyFileTo (placed));
              }
              // With the list empty this apply has no media to restore, so the rewrite has to find
              // the copies already in the profile.
              t.plan.mediaFiles.clear();
          },
          true },
        { "no copy in this profile", [] (RestoredPaths& t) { t.plan.mediaFiles.clear(); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The framework has already called SetUp() once, and each case calls it again, so folder
        // and plan start empty.
        temp.file ({}).deleteRecursively();
        plan = {};
        SetUp();
        c.setUp (*this);
        ASSERT_TRUE (BackupBundlePackage::applyImportPlan (plan, targets, result, error, {}, {})) << error;

        const auto setFile = targets.setsFolder.getChildFile ("Show.plinova");
        // Starts from the old paths: whatever is not replaced below is expected to keep its
        // recorded text.
        auto expected = recorded();
        juce::StringArray missing { lost };
        if (c.copiesHere)
        {
            expected.set (0, targets.mediaUploadsFolder.getChildFile (copyOne).getFullPathName());
            expected.set (1, targets.mediaUploadsFolder.getChildFile (copyTwo).getFullPathName());
            // Shows that the new path leads to the right file, not just that its text looks right.
            EXPECT_EQ (juce::File (expected[0]).loadFileAsString(), "audio " + copyOne);
        }
        else
            missing = { recorded()[0], recorded()[1], lost };
        EXPECT_EQ (column (setFile, "SELECT file_path FROM carts ORDER BY id;"), expected.joinIntoString ("\n"));
        EXPECT_EQ (column (targets.mediaDatabase, "SELECT file_path FROM media_variants ORDER BY id;"),
                   expected.joinIntoString ("\n"));
        // The same in all cases: the Set itself is restored even where its media is not.
        EXPECT_EQ (column (targets.mediaDatabase, "SELECT set_path FROM set_media_usage;"), setFile.getFullPathName());
        // The folder follows its copies. Without them it keeps the old path, yet it is not among
        // the missing paths expected below.
        EXPECT_EQ (column (targets.mediaDatabase, "SELECT asset_dir FROM removed_media_assets;"),
                   c.copiesHere ? targets.mediaUploadsFolder.getChildFile ("2024/06/media_aaaaaaaaaaaa").getFullPathName()
                                : aliceMedia + "2024/06/media_aaaaaaaaaaaa");
        // Sorted as a copy because the order of the report is not part of the test. The Set and
        // the database both record each path, but it must be reported once.
        auto reported = result.missingMediaPaths;
        reported.sort (false);
        missing.sort (false);
        EXPECT_EQ (reported.joinIntoString ("\n"), missing.joinIntoString ("\n"));
        // The restored files are closed cleanly: nothing of SQLite's is left beside them.
        for (const auto& database : { setFile, targets.mediaDatabase })
            for (const auto& sidecar : sqliteSidecarFiles (database))
                EXPECT_FALSE (sidecar.exists()) << sidecar.getFullPathName();
    }
}

// A recorded path longer than any path here is refused with its length: the
// restore is undone. One just under the bound is still rewritten.
TEST_F (RestoredPaths, APathLongerThanTheSystemAllowsIsRefused)
{
    // The repeated part takes at most maxPathBytes - 200 bytes, the leading slash 1 and copyOne
    // 39, so the path ends about 160 below the bound. With a bound of 4096 that is 3896 + 40 =
    // 3936 bytes.
    const auto nearLimit = "/" + juce::String::repeatedString ("x/", (maxPathBytes - 200) / 2) + copyOne;
    // Over a million slashes in front of a path whose tail would otherwise match, so length is the
    // reason for the refusal.
    const auto tooLong = juce::String::repeatedString ("/", 1 << 20) + aliceMedia + copyOne;
    ASSERT_LE ((int) nearLimit.getNumBytesAsUTF8(), maxPathBytes);
    // Adds a fifth row to the staged Set, so it must run after SetUp() and before the apply.
    // Having the highest id, the row is the one that ORDER BY id DESC LIMIT 1 returns.
    const auto addCart = [this] (const juce::String& path)
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (plan.sets.front().stagedFile));
        auto insert = db.prepare ("INSERT INTO carts (file_path) VALUES (?1);");
        insert.bindText (1, path);
        insert.step();
        ASSERT_FALSE (insert.failed());
    };
    addCart (nearLimit);
    ASSERT_TRUE (BackupBundlePackage::applyImportPlan (plan, targets, result, error, {}, {})) << error;
    const auto setFile = targets.setsFolder.getChildFile ("Show.plinova");
    EXPECT_TRUE (column (setFile, "SELECT file_path FROM carts ORDER BY id DESC LIMIT 1;")
                     == targets.mediaUploadsFolder.getChildFile (copyOne).getFullPathName());

    // The first apply left a Set and a database in the profile, which would spoil the checks below
    // that nothing remains.
    temp.file ({}).deleteRecursively();
    plan = {};
    SetUp();
    addCart (tooLong);
    EXPECT_FALSE (BackupBundlePackage::applyImportPlan (plan, targets, result, error, {}, {}));
    EXPECT_EQ (error, "Could not update the file paths of Show.plinova: a recorded path of "
                          + juce::String ((int) tooLong.getNumBytesAsUTF8()) + " bytes is longer than the "
                          + juce::String (maxPathBytes) + " bytes a path may have on this system.");
    // The recorded path that fails is in the Set, yet the media database must be gone as well: the
    // restore is undone as a whole.
    EXPECT_EQ (filesBelow (targets.setsFolder), juce::StringArray());
    EXPECT_FALSE (targets.mediaDatabase.exists());
}

// A conflict clause can drop or skip a row while its UPDATE reports no
// error: a recorded path rewritten to one another row already holds. Such a
// file is refused before a row is touched, even where the schema given calls
// the clause its own (behind that, the rewrite counts what it changed and
// what every table still holds), and it stays as it was.
TEST (RestoredPathRewrite, ARewriteThatCouldLoseOrSkipARowFailsAndChangesNothing)
{
    TempFolder temp;
    RestoredPathMap map;
    map.addMediaFile (copyOne, juce::File ("/here/uploads/media/" + copyOne));
    // The second row already names the copy, so the first one's rewrite collides with it.
    const juce::StringArray paths { "/home/alice/uploads/media/" + copyOne, "/here/uploads/media/" + copyOne };
    // Were the first row rewritten, REPLACE would delete the second row and leave one of two,
    // while IGNORE would skip the update and leave the old path in place, both without an error.
    const struct
    {
        const char* clause;
        juce::String reason;
    } cases[] = {
        { "REPLACE", "it holds an ON CONFLICT REPLACE clause on table \"carts\", which Plinova never creates." },
        { "IGNORE", "it holds an ON CONFLICT IGNORE clause on table \"carts\", which Plinova never creates." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.clause);
        const auto file = temp.file (juce::String ("show-") + c.clause + ".plinova");
        // The same text as the table created below, so the refusal can't come from a difference
        // between the file and the schema given.
        const OwnSchema own (juce::String ("CREATE TABLE carts (id INTEGER PRIMARY KEY, file_path TEXT NOT NULL "
                                           "UNIQUE ON CONFLICT ")
                             + c.clause + ");");
        {
            SQLiteDatabase db;
            ASSERT_TRUE (db.open (file));
            ASSERT_TRUE (db.exec (juce::String ("CREATE TABLE carts (id INTEGER PRIMARY KEY, file_path TEXT NOT NULL "
                                                "UNIQUE ON CONFLICT ")
                                  + c.clause + ");"));
            for (const auto& path : paths)
            {
                auto insert = db.prepare ("INSERT INTO carts (file_path) VALUES (?1);");
                insert.bindText (1, path);
                insert.step();
            }
        }
        int rewritten = 0;
        juce::StringArray missing;
        juce::String error;
        EXPECT_FALSE (rewriteRestoredPaths (file, own, map, rewritten, missing, error));
        EXPECT_EQ (error, "Could not update the file paths of " + file.getFileName() + ": " + c.reason);
        EXPECT_EQ (rewritten, 0);
        // Both rows must still be there, in order and with their old text.
        EXPECT_EQ (RestoredPaths::column (file, "SELECT file_path FROM carts ORDER BY id;"), paths.joinIntoString ("\n"));
    }
}

// Another connection may read a restored file while its paths are rewritten
// (the Sets list reads every Set file in its folder in the background). The
// rewrite then cannot leave the log mode at once; what it wrote is in the
// file all the same once the reader has gone, and it never removes SQLite's
// own files beside it.
TEST (RestoredPathRewrite, AReaderOpenMeanwhileLosesNothingTheRewriteWrote)
{
    TempFolder temp;
    RestoredPathMap map;
    map.addMediaFile (copyOne, juce::File ("/here/uploads/media/" + copyOne));
    const auto file = temp.file ("Show.plinova");
    const char* schema = "CREATE TABLE carts (id INTEGER PRIMARY KEY, file_path TEXT NOT NULL DEFAULT '');";
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (file));
        ASSERT_TRUE (db.exec (schema));
        ASSERT_TRUE (db.exec ("INSERT INTO carts (file_path) VALUES ('/home/alice/uploads/media/" + copyOne + "');"));
        ASSERT_TRUE (db.close());
    }
    const OwnSchema own (schema);
    // Stays open across the rewrite until the explicit close near the end, so the rewrite's
    // connection is not the last one on the file.
    SQLiteDatabase reader;
    ASSERT_TRUE (reader.openReadOnly (file));
    {
        // SQLite puts off reading the file until a statement runs, so the step makes the reader
        // really use it. The statement ends with the block, while the connection stays open.
        auto read = reader.prepare ("SELECT count(*) FROM carts;");
        ASSERT_TRUE (read.step());
    }

    int rewritten = 0;
    juce::StringArray missing;
    juce::String error;
    ASSERT_TRUE (rewriteRestoredPaths (file, own, map, rewritten, missing, error)) << error;
    EXPECT_EQ (rewritten, 1);
    const auto expected = "/here/uploads/media/" + copyOne;
    // Read through a new connection while the reader is still open, then once more after it has
    // closed: the new path must be there both times.
    EXPECT_EQ (RestoredPaths::column (file, "SELECT file_path FROM carts;"), expected);
    ASSERT_TRUE (reader.close());
    EXPECT_EQ (RestoredPaths::column (file, "SELECT file_path FROM carts;"), expected);
}
} // namespace
} // namespace plinova::test
