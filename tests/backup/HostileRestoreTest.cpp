// Backup bundles built to reach outside the profile or to run SQL of their
// own: nothing is written outside the profile by either restore route, and a
// database whose schema holds anything the program does not make (a trigger,
// a view, a CHECK, a generated column, a DEFAULT expression, an index) is
// refused before anything changes.

#include "backup/BackupRestoreApply.h"
#include "backup/BackupTestSupport.h"
#include "backup/PendingRestoreJob.h"
#include "backup/RestoredPathRewrite.h"
#include "common/HostileSchemas.h"
#include "common/ScopedHome.h"
#include "library/MediaLibraryOwnSchema.h"
#include "model/SetFileSchema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace plinova::test
{
namespace
{
// A home folder of the test's own: JUCE reads a leading "~" as $HOME.
class ScopedHomeFolder
{
public:
    // The body runs after both members are built. The known text lets a test tell whether a
    // restore replaced the file.
    ScopedHomeFolder() { folder_.path().getChildFile (".profile").replaceWithText ("the user's own profile script"); }
    const juce::File& path() const { return folder_.path(); }

private:
    // Must stay above home_, which takes its path: members are built in this order and destroyed
    // in reverse, so home_ is gone before the folder is.
    TempFolder folder_;
    ScopedHome home_ { folder_.path() };
};

// Every file below `root` with its bytes.
std::map<juce::String, juce::String> filesWithTextBelow (const juce::File& root)
{
    // Keyed by relative path, so two snapshots compare with a plain ==. Folders get an entry of
    // their own, which makes a new empty folder count as a change, and hidden files such as
    // .profile are included because the search flags do not leave them out.
    std::map<juce::String, juce::String> tree;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
        tree[entry.getFile().getRelativePathFrom (root)] =
            entry.getFile().isDirectory() ? juce::String ("<dir>") : entry.getFile().loadFileAsString();
    return tree;
}

juce::var rowFor (const juce::String& path, int size)
{
    // The var returned below takes shared ownership of this object, so it needs no delete.
    auto* row = new juce::DynamicObject();
    row->setProperty ("path", path);
    row->setProperty ("size_bytes", size);
    return juce::var (row);
}

// Restores crafted copies of the exported bundle into a second profile that already has content. A
// test makes its bundle with withRows or by swapping a database entry, runs it through the plan,
// the apply or the pending job, and then compares the error text and the files on disk.
class HostileBundle : public ExportedProfileTest
{
protected:
    ScopedHomeFolder home;
    juce::File profile = temp.file ("restored-profile");
    BackupBundlePackage::RestoreTargets targets;
    BackupBundlePackage::ImportResult result;

    void SetUp() override
    {
        ExportedProfileTest::SetUp();
        targets.setsFolder = profile.getChildFile ("sets");
        targets.mediaDatabase = profile.getChildFile ("media.db");
        targets.mediaUploadsFolder = profile.getChildFile ("uploads/media");
        targets.optimisationCacheFolder = profile.getChildFile ("cache");
        // Reports success without touching anything, so the settings step cannot be the cause of a
        // refused restore.
        targets.applySettings = [] (const juce::StringPairArray&) { return true; };
        makeMediaDatabase (targets.mediaDatabase);
        // With this file and the media database in place, a restore that overwrote or removed
        // existing content would show up in the snapshots, not just one that added files.
        writeText (targets.mediaUploadsFolder.getChildFile ("kept.wav"), "kept");
    }

    // The exported bundle with extra media and cache rows (and their entries).
    juce::File withRows (const juce::StringArray& mediaPaths, const juce::StringArray& cachePaths)
    {
        auto crafted = unpackBundle (bundle);
        // Parsed into a tree that is edited in place and written back over the descriptor entry
        // once all the rows are added.
        auto descriptor = juce::JSON::parse (crafted.find (BackupBundlePackage::descriptorPath)->toString());
        for (const auto& [key, paths] : { std::pair { "media_files", mediaPaths }, std::pair { "optimisation_cache_files", cachePaths } })
        {
            // Points into the descriptor's own array, so adding a row here changes the descriptor
            // itself.
            auto* rows = descriptor[key].getArray();
            for (const auto& path : paths)
            {
                crafted.add (path, "written by a hostile bundle");
                // 27 is the byte length of the text added above. The row therefore agrees with its
                // entry, and a size mismatch cannot be what gets the bundle refused.
                rows->add (rowFor (path, 27));
            }
        }
        *crafted.find (BackupBundlePackage::descriptorPath) = bytesOf (juce::JSON::toString (descriptor, true));
        const auto file = temp.file ("out/Hostile.plinovapkg");
        crafted.writeTo (file);
        return file;
    }
};

TEST_F (HostileBundle, NothingIsWrittenOutsideTheProfileByEitherRoute)
{
    struct Case
    {
        const char* name;
        juce::StringArray media, cache;
        juce::String error;
    };
    // Once the folder prefix is taken off, "~/.profile" is left. On POSIX systems JUCE treats a
    // path that starts with "~" as absolute, so joining it to the uploads folder would lead
    // straight into the home folder, and "~root" into that user's home. The error has to name the
    // whole path as the bundle spells it.
    const std::vector<Case> cases {
        { "media row into the home folder", { "library/uploads/media/~/.profile" }, {},
          "Unsafe restored media path: library/uploads/media/~/.profile" },
        { "media row into another user's home", { "library/uploads/media/~root/.profile" }, {},
          "Unsafe restored media path: library/uploads/media/~root/.profile" },
        { "cache row into the home folder", {}, { "cache/optimisation/~/.bashrc" },
          "Unsafe restored cache path: cache/optimisation/~/.bashrc" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto hostile = withRows (c.media, c.cache);
        // Both snapshots are taken before the plan is built, and all three attempts below are held
        // against them.
        const auto homeBefore = filesWithTextBelow (home.path());
        const auto profileBefore = filesWithTextBelow (profile);

        // In place (and the media and cache a relaunch prepares, the same apply).
        BackupBundlePackage::ImportPlan plan;
        // Building the plan is expected to succeed with these rows; it is the apply that refuses
        // them.
        ASSERT_TRUE (BackupBundlePackage::buildImportPlan (hostile, stagingRoot, plan, error, nullptr, {}, {})) << error;
        EXPECT_FALSE (BackupBundlePackage::applyImportPlan (plan, targets, result, error, {}, {}));
        EXPECT_EQ (error, c.error);
        // Filled by position, so a change in the order of the ApplyOptions fields would silently
        // turn this into another case.
        BackupBundlePackage::ApplyOptions mediaAndCache { false, false, true, true, false };
        mediaAndCache.preparesScheduledRestore = true;
        // Uses the same plan again, so a refused apply must leave the plan fit for another attempt
        // and must give the same reason.
        EXPECT_FALSE (BackupBundlePackage::applyImportPlan (plan, targets, result, error, {}, mediaAndCache));
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (filesWithTextBelow (home.path()), homeBefore);
        EXPECT_EQ (filesWithTextBelow (profile), profileBefore);

        // At the next start, from a marker that names those rows.
        const auto marker = temp.file ("Plinova/backup-restore-pending.json");
        // The plan goes through the marker file and back, so the job below carries the rows as
        // they were read from disk and not the ones in memory.
        ASSERT_TRUE (BackupBundlePackage::writePendingRestoreJob (marker, plan, error, {})) << error;
        PendingRestoreJob job;
        ASSERT_TRUE (BackupBundlePackage::readPendingRestoreJob (marker, job, error)) << error;
        double progress = 0;
        EXPECT_FALSE (BackupBundlePackage::applyPendingRestoreJob (job, stagingRoot, targets, result, error, {},
                                                                   &progress, {}));
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (filesWithTextBelow (home.path()), homeBefore);
        EXPECT_EQ (filesWithTextBelow (profile), profileBefore);
        // Done by hand at the end of each pass, after the last use of the plan. An ASSERT that
        // fails earlier returns from the test and skips it.
        plan.discardStaging();
    }
}

TEST_F (HostileBundle, ACarriedPathIntoTheHomeFolderNeverBecomesACartsFile)
{
    // The bundle names "~/.profile" below the media folder and a cart that
    // plays ".../uploads/media/~/.profile": the restored Set must not point
    // at the user's own file.
    BackupBundlePackage::ImportPlan plan;
    ASSERT_TRUE (BackupBundlePackage::buildImportPlan (withRows ({ "library/uploads/media/~/.profile" }, {}), stagingRoot,
                                                       plan, error, nullptr, {}, {}))
        << error;
    {
        // The block ends the connection before the apply reads the staged file.
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (plan.sets[0].stagedFile));
        // There is no WHERE, so each cart gets the path. What follows "uploads/media/" in it is
        // "~/.profile", the same name as the row added to the bundle, which is the match that
        // could lead the rewrite into the home folder.
        ASSERT_TRUE (db.exec ("UPDATE carts SET file_path = '/home/alice/.config/Plinova/uploads/media/~/.profile';"));
        ASSERT_TRUE (db.close());
    }
    // With the row left in, the apply would refuse the whole plan, as the test above shows, and no
    // cart path would be rewritten at all.
    plan.mediaFiles.clear(); // only the Sets: the rows the bundle carries still count for the paths
    ASSERT_TRUE (BackupBundlePackage::applyImportPlan (plan, targets, result, error, {}, {})) << error;
    SQLiteDatabase restored;
    ASSERT_TRUE (restored.openReadOnly (result.restoredSets[0].file));
    // DISTINCT keeps this to one check per path, as the UPDATE above gave all the carts the same
    // one.
    auto paths = restored.prepare ("SELECT DISTINCT file_path FROM carts;");
    while (paths.step())
        EXPECT_FALSE (paths.columnText (0).startsWith (home.path().getFullPathName())) << paths.columnText (0);
    EXPECT_EQ (home.path().getChildFile (".profile").loadFileAsString(), "the user's own profile script");
    plan.discardStaging();
}

// SQL a restored file brings ------------------------------------------------------

// Runs for ever when it fires.
constexpr const char* spinningTrigger =
    "CREATE TRIGGER spin AFTER UPDATE ON carts BEGIN "
    "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c); END;";
// Writes 10 GB when it fires.
constexpr const char* fillingTrigger =
    "CREATE TABLE junk (b BLOB);"
    "CREATE TRIGGER fill AFTER UPDATE ON media_variants BEGIN "
    "INSERT INTO junk SELECT zeroblob(100000000) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
    "LIMIT 100) SELECT x FROM c); END;";

// Returns void because the ASSERT macros need it. A failed ASSERT ends just this helper: the
// failure is recorded and the calling test runs on. The close is checked as well, since callers
// read the file's bytes or open it again straight afterwards.
void runSql (const juce::File& database, const juce::String& sql)
{
    SQLiteDatabase db;
    ASSERT_TRUE (db.open (database));
    ASSERT_TRUE (db.exec (sql)) << db.lastErrorMessage();
    ASSERT_TRUE (db.close());
}

TEST_F (HostileBundle, ADatabaseWithTriggersOrViewsIsRefusedBeforeAnythingIsWritten)
{
    struct Case
    {
        const char* name;
        juce::String entry, sql, error;
    };
    // Creating a trigger stores it without running it, so crafting these files is quick; the loop
    // or the 100 blobs of 100,000,000 bytes would start with the first UPDATE of the table. The
    // library case creates media_variants first because the trigger needs a table to hang on. A
    // Set's error ends with its entry name, as a bundle can hold several Sets, while the library's
    // does not.
    const std::vector<Case> cases {
        { "a Set whose trigger never ends", "sets/001-show.plinova", spinningTrigger,
          "Backup Set database is invalid: Set database holds a trigger \"spin\", which Plinova never creates; it is "
          "not restored. (sets/001-show.plinova)" },
        { "a library whose trigger fills the disk", BackupBundlePackage::mediaDatabasePath,
          "CREATE TABLE media_variants (id TEXT, file_path TEXT);" + juce::String (fillingTrigger),
          "Backup media database is invalid: media.db holds a trigger \"fill\", which Plinova never creates; it is not "
          "restored." },
        { "a Set with a view", "sets/002-show.plinova", "CREATE VIEW everything AS SELECT * FROM carts;",
          "Backup Set database is invalid: Set database holds a view \"everything\", which Plinova never creates; it "
          "is not restored. (sets/002-show.plinova)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto crafted = unpackBundle (bundle);
        const auto database = temp.file ("crafted.db");
        // The cases share this file name, so the database of the previous case is removed first.
        database.deleteFile();
        // SQLite opens a database by its path, so the entry's bytes have to become a real file
        // before the SQL can run on them.
        ASSERT_TRUE (database.replaceWithData (crafted.find (c.entry)->getData(), crafted.find (c.entry)->getSize()));
        runSql (database, c.sql);
        // loadFileAsData appends to the block it is given. Without the reset the entry would hold
        // the old database followed by the new one.
        crafted.find (c.entry)->reset();
        ASSERT_TRUE (database.loadFileAsData (*crafted.find (c.entry)));
        const auto hostile = temp.file ("out/Sql.plinovapkg");
        crafted.writeTo (hostile);

        BackupBundlePackage::ImportPlan plan;
        EXPECT_FALSE (BackupBundlePackage::buildImportPlan (hostile, stagingRoot, plan, error, nullptr, {}, {}));
        EXPECT_EQ (error, c.error);
        // A refused plan must leave nothing behind in the staging folder, as no usable plan exists
        // to discard it with.
        EXPECT_TRUE (filesBelow (stagingRoot).isEmpty());
    }
}

// Each expression a schema can hold, in a restored Set or media library: the
// plan refuses it, naming it, before anything is staged; so does the start-up
// of a scheduled restore that builds its plan from the bundle; the profile
// stays as it was.
TEST_F (HostileBundle, SchemaExpressionsOfARestoredDatabaseAreRefusedNamingThem)
{
    // Taken once for all the shapes: each attempt must leave the profile untouched, so the same
    // snapshot holds to the end.
    const auto profileBefore = filesWithTextBelow (profile);
    for (const auto& shape : hostile::shapes())
    {
        SCOPED_TRACE (shape.name);
        // Each shape is tried in both kinds of database, since each is checked against a schema of
        // its own.
        for (const bool library : { false, true })
        {
            SCOPED_TRACE (library ? "media.db" : "Set");
            const juce::String entry = library ? BackupBundlePackage::mediaDatabasePath : "sets/001-show.plinova";
            const auto database = temp.file ("crafted.db");
            ASSERT_TRUE (library ? hostile::writeMediaDatabase (database, shape, error)
                                 : hostile::writeSetFile (database, shape, error))
                << error;
            auto crafted = unpackBundle (bundle);
            ASSERT_NE (crafted.find (entry), nullptr);
            // Emptied first, because the load below appends to what the block holds.
            crafted.find (entry)->reset();
            ASSERT_TRUE (database.loadFileAsData (*crafted.find (entry)));
            const auto hostileBundle = temp.file ("out/Expressions.plinovapkg");
            crafted.writeTo (hostileBundle);
            // foundIn is given the table that carries the shape, media_variants in a library and
            // carts in a Set, so the message has to name the right place as well as the right kind
            // of expression.
            const auto expected =
                library ? "Backup media database is invalid: media.db holds " + hostile::foundIn (shape, "media_variants")
                              + ", which Plinova never creates; it is not restored."
                        : "Backup Set database is invalid: Set database holds " + hostile::foundIn (shape, "carts")
                              + ", which Plinova never creates; it is not restored. (sets/001-show.plinova)";

            BackupBundlePackage::ImportPlan plan;
            EXPECT_FALSE (BackupBundlePackage::buildImportPlan (hostileBundle, stagingRoot, plan, error, nullptr, {}, {}));
            EXPECT_EQ (error, expected);
            EXPECT_TRUE (filesBelow (stagingRoot).isEmpty());

            PendingRestoreJob job;
            // Just the bundle is set, with no staged files or rows, so the job has to go through
            // the plan's own check again.
            job.packageFile = hostileBundle;
            double progress = 0;
            EXPECT_FALSE (BackupBundlePackage::applyPendingRestoreJob (job, stagingRoot, targets, result, error, {},
                                                                       &progress, {}));
            // Both routes must give the user the same text, although one fails while the plan is
            // made and the other at start-up.
            EXPECT_EQ (error, expected);
            EXPECT_TRUE (filesBelow (stagingRoot).isEmpty());
            EXPECT_EQ (filesWithTextBelow (profile), profileBefore);
        }
    }
}

TEST_F (HostileBundle, ThePathRewriteHoldsTheFileAgainstTheSchemaItself)
{
    // Past the plan's check (a file changed after it), the rewrite itself
    // refuses a file that would run SQL of its own inside its UPDATE: it ends,
    // names what it found and writes nothing.
    const auto setFile = temp.file ("set.plinova");
    makeSetDatabase (setFile, 4, 4);
    // Added after the valid Set is written, so the trigger is the one thing in the file that does
    // not belong there.
    runSql (setFile, spinningTrigger);
    const auto library = temp.file ("media.db");
    runSql (library, "CREATE TABLE media_variants (id TEXT, file_path TEXT);"
                     "INSERT INTO media_variants VALUES ('v1', '/home/alice/uploads/media/one.wav');"
                     + juce::String (fillingTrigger));
    const auto restoredCopy = temp.file ("profile/uploads/media/one.wav");
    writeText (restoredCopy, "audio");
    RestoredPathMap map;
    // Gives the library's row, whose path ends in "one.wav", an entry in the map with an existing
    // file behind it. The UPDATE would thus have something to change, and the refusal cannot be
    // put down to an empty map.
    map.addMediaFile ("one.wav", restoredCopy);
    map.addMediaFile ("1.wav", restoredCopy);

    // Passed to all three calls and read once at the end, where it must still be 0.
    int rewritten = 0;
    juce::StringArray missing;
    // The caller says which schema the file is held against: a Set's here, the media library's in
    // the calls below.
    EXPECT_FALSE (rewriteRestoredPaths (setFile, SetFileSchema::own(), map, rewritten, missing, error));
    EXPECT_EQ (error, "Could not update the file paths of set.plinova: it holds a trigger \"spin\", which Plinova never "
                      "creates.");
    EXPECT_FALSE (rewriteRestoredPaths (library, mediaLibrarySchema::own(), map, rewritten, missing, error));
    EXPECT_EQ (error, "Could not update the file paths of media.db: it holds a trigger \"fill\", which Plinova never "
                      "creates.");

    // The probe's column that grew an 8 KB library to 2.56 GB in one UPDATE.
    const auto shapes = hostile::shapes();
    // Found by its SQL text, so a change to that text in the shapes has to be made here too. The
    // iterator points into the local copy, which must outlive it. The column stores 2,000,000 zero
    // bytes for each character of the path: a path of 40 characters takes 80,000,000 bytes once
    // the row is written.
    const auto stored = std::find_if (shapes.begin(), shapes.end(), [] (const auto& shape) {
        return shape.extra.contains ("GENERATED ALWAYS AS (zeroblob(length(file_path) * 2000000)) STORED");
    });
    // Stops the test before the end iterator could be dereferenced.
    ASSERT_NE (stored, shapes.end());
    // Takes the place of the library with the trigger: the error below has to name the generated
    // column, not "fill".
    ASSERT_TRUE (hostile::writeMediaDatabase (library, *stored, error)) << error;
    // Measured after the file is written and before the rewrite, so any growth comes from the
    // rewrite alone.
    const auto size = library.getSize();
    EXPECT_FALSE (rewriteRestoredPaths (library, mediaLibrarySchema::own(), map, rewritten, missing, error));
    EXPECT_EQ (error, "Could not update the file paths of media.db: it holds a generated column \"g\" of table "
                      "\"media_variants\", which Plinova never creates.");
    EXPECT_EQ (rewritten, 0);
    EXPECT_EQ (library.getSize(), size);
}
} // namespace
} // namespace plinova::test
