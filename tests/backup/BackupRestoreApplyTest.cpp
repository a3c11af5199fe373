/*
 * Exercises restoring a backup bundle into a profile, both directly from a staged plan and later
 * from a marker file that schedules the work. The RestoreApply fixture fills a fake profile with
 * old content and hand-builds a plan of new content; its tests then run applyImportPlan and
 * compare directory snapshots taken before and after, so a failed or canceled run shows up as a
 * difference. The PendingMarker fixture instead stages a real exported bundle, writes the marker,
 * reads it back as a job and applies that job. Between the two sits a table test for how restored
 * Set files are named.
 */
#include "backup/BackupRestoreApply.h"
#include "backup/BackupTestSupport.h"
#include "backup/PendingRestoreJob.h"
#include "packages/RelaunchWait.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
// Every file and folder below `root` with its bytes ("<dir>" for folders).
std::map<juce::String, juce::String> treeOf (const juce::File& root)
{
    // A map sorts by relative path, so two snapshots compare with == whatever order the iterator
    // yields entries in. Folders get an entry of their own, which means an empty folder left
    // behind by an undone restore also counts as a difference. Timestamps are not recorded, so a
    // file moved aside and put back still matches.
    std::map<juce::String, juce::String> tree;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto f = entry.getFile();
        tree[f.getRelativePathFrom (root)] = f.isDirectory() ? juce::String ("<dir>") : f.loadFileAsString();
    }
    return tree;
}

// Rollback files are the old files a restore moves aside while it works, recognised here by the
// ".rollback-" in their name. Paths come back relative to root, so a caller can pass one to
// root.getChildFile to reach the file.
juce::StringArray rollbackFilesBelow (const juce::File& root)
{
    juce::StringArray found;
    for (const auto& name : filesBelow (root))
        if (name.contains (".rollback-"))
            found.add (name);
    return found;
}

// A restore target profile with something already in each place, and a
// hand-staged plan whose every part replaces one of those files.
class RestoreApply : public ::testing::Test
{
public:
    // temp has to stay declared ahead of profile and staging: members are initialised in
    // declaration order and both of those call temp.file in their initialisers.
    TempFolder temp;
    juce::File profile = temp.file ("profile");
    juce::File staging = temp.file ("staging/backup-import-1");
    BackupBundlePackage::ImportPlan plan;
    BackupBundlePackage::RestoreTargets targets;
    BackupBundlePackage::ImportResult result;
    juce::StringPairArray writtenSettings;
    juce::String error;

    void SetUp() override
    {
        targets.setsFolder = profile.getChildFile ("sets");
        targets.mediaDatabase = profile.getChildFile ("media.db");
        targets.mediaUploadsFolder = profile.getChildFile ("uploads/media");
        targets.optimisationCacheFolder = profile.getChildFile ("cache");
        // Stands in for the application's settings store: it keeps what the restore hands over so
        // a test can inspect it, and returning true reports success. Tests replace it with a
        // writer that returns false, or with nullptr, to reach the failure paths.
        targets.applySettings = [this] (const juce::StringPairArray& pairs) {
            writtenSettings = pairs;
            return true;
        };

        // What the profile holds now.
        makeSetDatabase (targets.setsFolder.getChildFile ("Show.plinova"), 1, 0);
        writeText (targets.setsFolder.getChildFile ("Show.plinova-wal"), "old set log");
        makeMediaDatabase (targets.mediaDatabase);
        writeText (profile.getChildFile ("media.db-wal"), "old wal");
        writeText (profile.getChildFile ("media.db-shm"), "old shm");
        writeText (targets.mediaUploadsFolder.getChildFile ("one.wav"), "old one");
        writeText (targets.optimisationCacheFolder.getChildFile ("a.opt"), "old cache");

        // What the backup brings.
        plan.verified = true;
        plan.stagingFolder = staging;
        // One source path is Unix style and the other Windows style, because the restored file
        // takes its name from the last part of this path and both separators must work on whatever
        // platform runs the test. The first name matches the Set already in the profile, the
        // second is new there.
        addSet ("sets/001-show.plinova", "/home/op/Shows/Show.plinova", "set-1");
        addSet ("sets/002-gig.plinova", "C:\\Shows\\Gig.plinova", "set-2");
        plan.stagedMediaDatabase = staging.getChildFile ("library/media.db");
        makeMediaDatabase (plan.stagedMediaDatabase);
        plan.mediaDatabaseStaged = true;
        addRow (plan.mediaFiles, "library/uploads/media/one.wav", "new one");
        // Unlike one.wav, this file has no older copy in the profile and needs a new folder "sub".
        // Undoing a restore therefore has to delete the file and the folder as well as put old
        // files back.
        addRow (plan.mediaFiles, "library/uploads/media/sub/two.wav", "new two");
        addRow (plan.optimisationCacheFiles, "cache/optimisation/a.opt", "new cache");
        plan.settings.set ("hotkey.mode", "custom");
        // A folder from the machine that made the backup. The restore is expected to swap it for
        // the real target Sets folder instead of passing it on.
        plan.settings.set ("sets.defaultFolder", "D:\\Elsewhere\\Sets");
    }

    // Appends a Set row and creates a database at the matching place in staging, so the plan and
    // the files on disk agree. Rows accumulate: a test that wants other Sets must clear plan.sets
    // first.
    void addSet (const juce::String& archivePath, const juce::String& sourcePath, const juce::String& id)
    {
        BackupBundlePackage::FileRow row;
        row.archivePath = archivePath;
        row.stagedFile = staging.getChildFile (archivePath);
        row.sourcePath = sourcePath;
        row.stableSetId = id;
        row.displayName = "name " + id;
        makeSetDatabase (row.stagedFile, 2, 0);
        plan.sets.push_back (row);
    }

    void addRow (std::vector<BackupBundlePackage::FileRow>& rows, const juce::String& archivePath,
                 const juce::String& text)
    {
        BackupBundlePackage::FileRow row;
        row.archivePath = archivePath;
        row.stagedFile = staging.getChildFile (archivePath);
        writeText (row.stagedFile, text);
        rows.push_back (row);
    }

    // Runs the restore with the fixture's plan and targets. Outcome and message land in the shared
    // members result and error, which keep their values until the next call, so check them before
    // applying again.
    bool apply (const CancelToken& cancel = {}, BackupBundlePackage::ApplyOptions options = {})
    {
        return BackupBundlePackage::applyImportPlan (plan, targets, result, error, cancel, options);
    }
};
} // namespace

// The log check looks at content, not at absence: a missing file loads as an empty string and
// passes, and so does a log that SQLite creates afresh beside the new database. What fails is old
// text still in place.
TEST_F (RestoreApply, InstallsEveryPartAndLeavesNoRollbackFiles)
{
    ASSERT_TRUE (apply()) << error;
    EXPECT_EQ (result.setsRestored, 2);
    EXPECT_EQ (result.mediaFilesRestored, 2);
    EXPECT_EQ (result.optimisationCacheFilesRestored, 1);
    // Both keys count, including the folder setting whose value is replaced on the way.
    EXPECT_EQ (result.settingsKeysRestored, 2u);
    EXPECT_TRUE (result.mediaDatabaseRestored);
    ASSERT_EQ (result.restoredSets.size(), 2u);
    // An existing Show.plinova that this restore did not write is replaced under its own name; it
    // does not push the restored Set to "Show (2).plinova".
    EXPECT_EQ (result.restoredSets[0].file, targets.setsFolder.getChildFile ("Show.plinova"));
    EXPECT_EQ (result.restoredSets[1].file, targets.setsFolder.getChildFile ("Gig.plinova"));
    EXPECT_EQ (result.restoredSets[1].stableSetId, "set-2");

    // Old logs beside replaced databases would be replayed into them.
    for (const auto* gone : { "media.db-wal", "media.db-shm", "sets/Show.plinova-wal" })
        EXPECT_NE (profile.getChildFile (gone).loadFileAsString().substring (0, 3), "old") << gone;
    EXPECT_EQ (targets.mediaUploadsFolder.getChildFile ("one.wav").loadFileAsString(), "new one");
    EXPECT_EQ (targets.mediaUploadsFolder.getChildFile ("sub/two.wav").loadFileAsString(), "new two");
    EXPECT_EQ (targets.optimisationCacheFolder.getChildFile ("a.opt").loadFileAsString(), "new cache");
    EXPECT_EQ (writtenSettings["sets.defaultFolder"], targets.setsFolder.getFullPathName());
    EXPECT_EQ (writtenSettings["hotkey.mode"], "custom");
    EXPECT_TRUE (rollbackFilesBelow (profile).isEmpty());
}

TEST_F (RestoreApply, AFailureAtAnyStepLeavesTheProfileAsItWas)
{
    // One way to make the restore fail. inject breaks a freshly built plan, target or profile, and
    // errorStart is compared as a prefix because several messages go on with a path or a reason.
    struct Case
    {
        const char* name;
        std::function<void (RestoreApply&)> inject;
        juce::String errorStart;
        bool canceled = false;
    };
    // The cases fail at different depths. In "copy", a folder stands where two.wav must go, so the
    // file cannot be written. The settings writer runs once files are installed, so its refusal
    // forces a full undo. In "unsafe media path" the staged file itself stays valid and just the
    // archive path is changed, so the ".." is what gets refused.
    const std::vector<Case> cases = {
        { "copy", [] (RestoreApply& t) { writeText (t.targets.mediaUploadsFolder.getChildFile ("sub/two.wav/x"), "x"); },
          "Could not restore backup file: " },
        { "staged database check",
          [] (RestoreApply& t) {
              t.plan.stagedMediaDatabase.deleteFile();
              makeMediaDatabase (t.plan.stagedMediaDatabase, false);
          },
          "Backup media database is invalid: " },
        { "no database target", [] (RestoreApply& t) { t.targets.mediaDatabase = juce::File(); },
          "Backup restore target media database is not configured." },
        { "settings writer", [] (RestoreApply& t) { t.targets.applySettings = [] (const auto&) { return false; }; },
          "Backup settings could not be applied." },
        { "no settings writer", [] (RestoreApply& t) { t.targets.applySettings = nullptr; },
          "Backup settings restore target is not configured." },
        { "unsafe media path", [] (RestoreApply& t) { t.plan.mediaFiles[1].archivePath = "library/uploads/media/../x"; },
          "Unsafe restored media path: " },
        { "no media folder", [] (RestoreApply& t) { t.targets.mediaUploadsFolder = juce::File(); },
          "Backup restore target folder is not configured." },
        { "staged file gone", [] (RestoreApply& t) { t.plan.optimisationCacheFiles[0].stagedFile.deleteFile(); },
          "Backup staged file is missing: " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The fixture is rebuilt by hand for every case because one test body covers them all. The
        // folder is emptied first, and the plan is reset because addSet and addRow append: without
        // that, the second case would carry four Sets instead of two.
        TearDown();
        temp.file ({}).deleteRecursively();
        temp.file ({}).createDirectory();
        plan = {};
        SetUp();
        c.inject (*this);
        // Taken after inject, since some cases alter the profile themselves, such as the blocking
        // folder in "copy". Taken earlier, the comparison would blame the restore for that change.
        const auto before = treeOf (profile);
        EXPECT_FALSE (apply());
        EXPECT_TRUE (error.startsWith (c.errorStart)) << error;
        EXPECT_EQ (treeOf (profile), before);
        EXPECT_TRUE (rollbackFilesBelow (profile).isEmpty());
    }
}

TEST_F (RestoreApply, CancelAtEachCheckUndoesEverything)
{
    // The token is read before each Set, after the database, and before each
    // media and cache file: seven reads in all, the first at entry.
    for (int trip = 1; trip <= 7; ++trip)
    {
        SCOPED_TRACE (trip);
        const auto before = treeOf (profile);
        int reads = 0;
        // Counts how often the token is polled and reports cancel from read number trip onwards.
        // Using >= keeps it canceled on later reads, as a real cancel would be.
        const CancelToken cancel (std::function<bool()> ([&reads, trip] { return ++reads >= trip; }));
        EXPECT_FALSE (apply (cancel));
        EXPECT_TRUE (result.canceled);
        EXPECT_EQ (error, "Backup import canceled");
        EXPECT_EQ (treeOf (profile), before);
        EXPECT_TRUE (rollbackFilesBelow (profile).isEmpty());
    }
}

TEST_F (RestoreApply, AFileThatCannotBePutBackIsKeptAndNamed)
{
    const auto show = targets.setsFolder.getChildFile ("Show.plinova");
    // By the time settings are written the restored Set is installed and the old one sits in a
    // rollback file. Putting a folder with a file in it at that path blocks the move back, and
    // returning false starts the undo that runs into it.
    targets.applySettings = [show] (const auto&) {
        // Something takes the restored Set's place so the old one cannot return.
        show.deleteFile();
        writeText (show.getChildFile ("inside"), "blocker");
        return false;
    };
    EXPECT_FALSE (apply());
    // The original failure comes first and the undo problem is appended after "; ", so the user
    // sees both why the restore stopped and where the old file was kept.
    EXPECT_TRUE (error.startsWith ("Backup settings could not be applied.; 1 file(s) could not be put back (kept as "))
        << error;
    // Exactly one rollback file may remain. An undo that gave up at the first obstacle would leave
    // more, and the old log and old media file checked below would not be back.
    const auto kept = rollbackFilesBelow (profile);
    ASSERT_EQ (kept.size(), 1);
    EXPECT_TRUE (error.contains (profile.getChildFile (kept[0]).getFullPathName()));
    EXPECT_TRUE (kept[0].startsWith ("sets/Show.plinova.rollback-"));
    // Everything else is back.
    EXPECT_EQ (profile.getChildFile ("media.db-wal").loadFileAsString(), "old wal");
    EXPECT_EQ (targets.mediaUploadsFolder.getChildFile ("one.wav").loadFileAsString(), "old one");
}

TEST_F (RestoreApply, OptionsLimitWhatIsWritten)
{
    const auto setsBefore = treeOf (targets.setsFolder);
    const auto dbBefore = targets.mediaDatabase.loadFileAsString();
    // The flags run in the order Sets, media database, media files, optimisation cache, settings,
    // so this call writes just the media and cache files.
    ASSERT_TRUE (apply ({}, { false, false, true, true, false })) << error;
    EXPECT_EQ (treeOf (targets.setsFolder), setsBefore);
    EXPECT_EQ (targets.mediaDatabase.loadFileAsString(), dbBefore);
    EXPECT_TRUE (writtenSettings.size() == 0);
    EXPECT_EQ (result.mediaFilesRestored, 2);

    // An empty settings payload needs no writer.
    plan.settings.clear();
    targets.applySettings = nullptr;
    // The second run reuses the same staged files with default options, which take in the Sets and
    // the database again. A restore must therefore leave its staged files in place after success.
    // With two settings keys in the plan, the missing writer would be an error instead.
    ASSERT_TRUE (apply()) << error;
    EXPECT_EQ (result.settingsKeysRestored, 0u);
}

// The media folder on a drive of its own that lacks room: the restore names
// that drive by the folder and touches nothing, wherever the other parts go.
TEST_F (RestoreApply, AFullDriveIsNamedBeforeAnythingIsWritten)
{
    const auto before = treeOf (profile);
    const auto mediaDrive = targets.mediaUploadsFolder;
    // The media drive offers 1010 - 1000 = 10 usable bytes. The restore needs three blocks of
    // 4096, which is 12288 bytes or the 12.0 KB in the message. The file that replaces one.wav
    // counts in full, since the old copy is kept until the restore has succeeded.
    targets.limits.keepFreeBytes = 1000;
    // Drives are faked through these callbacks: the media folder and what lies below it report
    // drive 2, other folders drive 1 with 1 TiB free. Space has to be added up per drive, as a
    // single total would hide the shortage or blame the wrong folder.
    targets.limits.driveOf = [mediaDrive] (const juce::File& folder)
    { return folder == mediaDrive || folder.isAChildOf (mediaDrive) ? std::uint64_t (2) : std::uint64_t (1); };
    targets.limits.freeBytesOf = [mediaDrive] (const juce::File& folder)
    { return folder == mediaDrive || folder.isAChildOf (mediaDrive) ? juce::int64 (1010) : juce::int64 (1) << 40; };
    targets.limits.blockBytesOf = [] (const juce::File&) { return juce::int64 (4096); };

    // Two files of 7 bytes and the folder "sub" they make: a 4 KiB block each.
    EXPECT_FALSE (apply());
    EXPECT_EQ (error, "Not enough free space to restore this backup: it needs 12.0 KB (and 1000 bytes kept free) on "
                      "the drive holding " + mediaDrive.getFullPathName() + ", which has 1010 bytes free.");
    EXPECT_EQ (treeOf (profile), before);

    // Without the media files, what is left fits.
    BackupBundlePackage::ApplyOptions noMedia;
    noMedia.restoreMediaFiles = false;
    EXPECT_TRUE (apply ({}, noMedia)) << error;
}

// Everything else in the plan is complete here, so the verified flag alone decides the refusal.
TEST_F (RestoreApply, RefusesAPlanThatIsNotStaged)
{
    plan.verified = false;
    EXPECT_FALSE (apply());
    EXPECT_EQ (error, "Backup import was not verified and staged.");
}

// The name is tried in order: the file name from the source path, then the one from the archive
// path, then "restored.plinova". A candidate needs the .plinova extension, in either case, and
// something before it once leading dots are stripped. So "/shows/..plinova" has nothing left and
// falls back to "001-show.plinova", while "..hidden.plinova" becomes "hidden.plinova".
TEST (RestoredSetNames, FollowTheSourceNameAndAvoidClashes)
{
    TempFolder temp;
    const auto folder = temp.file ("sets");
    struct Case
    {
        const char* archive;
        const char* source;
        juce::StringArray used;
        const char* expected;
    };
    // Paths this restore has already handed out. A name gets a number when it is both in this list
    // and on disk; the table runs with an empty folder, so being listed is not enough there.
    const auto usedShow = juce::StringArray (folder.getChildFile ("Show.plinova").getFullPathName());
    const std::vector<Case> cases = {
        { "sets/001-show.plinova", "/home/op/Show.plinova", {}, "Show.plinova" },
        { "sets/001-show.plinova", "C:\\Shows\\Gig.PLINOVA", {}, "Gig.PLINOVA" },
        { "sets/001-show.plinova", "/home/op/notes.txt", {}, "001-show.plinova" },
        { "sets/001-show.plinova", "", {}, "001-show.plinova" },
        { "sets/readme.txt", "", {}, "restored.plinova" },
        { "sets/001-show.plinova", "/x/Show.plinova", usedShow, "Show.plinova" }, // nothing on disk yet
        // Never a hidden file; a leading "~" is kept as part of the name.
        { "sets/001-show.plinova", "/shows/.plinova", {}, "001-show.plinova" },
        { "sets/001-show.plinova", "/shows/.Show.plinova", {}, "Show.plinova" },
        { "sets/001-show.plinova", "/shows/..plinova", {}, "001-show.plinova" },
        { "sets/.plinova", "/shows/.plinova", {}, "restored.plinova" },
        { "sets/..hidden.plinova", "", {}, "hidden.plinova" },
        { "sets/001-show.plinova", "/shows/~.plinova", {}, "~.plinova" },
        { "sets/~root.plinova", "C:\\~root.plinova", {}, "~root.plinova" },
    };
    for (const auto& c : cases)
    {
        BackupBundlePackage::FileRow row;
        row.archivePath = c.archive;
        row.sourcePath = c.source;
        const auto file = restoredSetFileFor (folder, row, c.used);
        EXPECT_EQ (file.getFileName(), juce::String (c.expected)) << c.archive << " " << c.source;
        EXPECT_EQ (file.getParentDirectory(), folder) << c.archive << " " << c.source;
    }

    // These files are created after the table has run because its cases rely on an empty folder.
    // Now "Show.plinova" is used and present and "Show (2).plinova" is present too, so the first
    // free number is 3.
    touch (folder.getChildFile ("Show.plinova"));
    touch (folder.getChildFile ("Show (2).plinova"));
    BackupBundlePackage::FileRow row;
    row.archivePath = "sets/001-show.plinova";
    row.sourcePath = "/x/Show.plinova";
    EXPECT_EQ (restoredSetFileFor (folder, row, usedShow).getFileName(), "Show (3).plinova");
    EXPECT_EQ (uniqueRestoredSetFile (folder, "Fresh.plinova").getFileName(), "Fresh.plinova");
}

TEST_F (RestoreApply, SetsWithTheSameNameGetNumbers)
{
    plan.sets.clear();
    for (const auto* archive : { "sets/001-a.plinova", "sets/002-b.plinova", "sets/003-c.plinova" })
        addSet (archive, "/shows/Show.plinova", archive);
    // Computed before anything is installed, when the folder holds just the old Show.plinova. The
    // forecast must still equal what apply produces, so a caller can rely on these paths ahead of
    // the restore. The old file is replaced by the first Set, and the other two get numbers.
    const auto planned = plannedRestoredSetFiles (plan, targets.setsFolder);
    ASSERT_TRUE (apply()) << error;
    ASSERT_EQ (result.restoredSets.size(), 3u);
    juce::StringArray names;
    for (size_t i = 0; i < 3; ++i)
    {
        names.add (result.restoredSets[i].file.getFileName());
        EXPECT_EQ (planned[i], result.restoredSets[i].file);
    }
    EXPECT_EQ (names, juce::StringArray ("Show.plinova", "Show (2).plinova", "Show (3).plinova"));
}

// The marker -----------------------------------------------------------------

class PendingMarker : public ExportedProfileTest
{
protected:
    // Filled in SetUp by staging the exported bundle, so its staging folder really exists on disk.
    // Tests that consume that folder have to build the plan again before writing another marker.
    BackupBundlePackage::ImportPlan plan;
    juce::File marker = temp.file ("Plinova/backup-restore-pending.json");

    void SetUp() override
    {
        // The base fixture goes first, because buildImportPlan reads the bundle it provides.
        ExportedProfileTest::SetUp();
        ASSERT_TRUE (BackupBundlePackage::buildImportPlan (bundle, stagingRoot, plan, error, nullptr, {}, {})) << error;
    }
    void TearDown() override { plan.discardStaging(); }

    // Puts raw JSON in the marker's place, bypassing the real writer, so the reader can be given
    // input the writer would not produce. The parent folder is created first because nothing else
    // has made it at that point.
    void writeMarker (const juce::String& json)
    {
        marker.getParentDirectory().createDirectory();
        marker.replaceWithText (json);
    }
};

TEST_F (PendingMarker, WritesOneLineInKeyOrderAndReadsBack)
{
    ASSERT_TRUE (BackupBundlePackage::writePendingRestoreJob (marker, plan, error, { true, true, false, false, true }))
        << error;
    // The second write covers the case where a marker already exists: it has to be replaced, and
    // the temporary file used for writing must be gone afterwards, as the ".tmp-" check below
    // confirms.
    ASSERT_TRUE (BackupBundlePackage::writePendingRestoreJob (marker, plan, error, { true, true, false, false, true }))
        << error;
    const auto text = marker.loadFileAsString();
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // Starting at -1 makes a missing key fail as well: indexOf then returns -1, which is not
    // greater than last. Otherwise each key must start further along than the one before it.
    int last = -1;
    for (const auto* key : { "kind", "format_version", "package_path", "staging_dir", "package_id", "scheduled_at",
                             "restore_sets", "restore_media_database", "restore_media_files",
                             "restore_optimisation_cache", "restore_app_settings", "stage_manifest" })
    {
        const int at = text.indexOf ("\"" + juce::String (key) + "\"");
        EXPECT_GT (at, last) << key;
        last = at;
    }
    EXPECT_TRUE (isPendingRestoreMarkerValid (marker, stagingRoot.getParentDirectory()));
    for (const auto& name : filesBelow (marker.getParentDirectory()))
        EXPECT_FALSE (name.contains (".tmp-")) << name;

    PendingRestoreJob job;
    ASSERT_TRUE (BackupBundlePackage::readPendingRestoreJob (marker, job, error)) << error;
    EXPECT_EQ (job.packageFile, bundle);
    EXPECT_EQ (job.stagingFolder, plan.stagingFolder);
    EXPECT_EQ (job.packageId, plan.summary.packageId);
    EXPECT_FALSE (job.restoreMediaFiles || job.restoreOptimisationCache);
    EXPECT_TRUE (job.restoreSets && job.restoreMediaDatabase && job.restoreAppSettings);
    juce::StringArray paths;
    for (const auto& entry : job.stageManifest)
        paths.add (entry.path);
    // The manifest follows the chosen options: with media files and cache switched off, no path
    // from either is listed. The bundle's own backup.json comes first.
    EXPECT_EQ (paths, juce::StringArray ({ "backup/backup.json", "sets/001-show.plinova", "sets/002-show.plinova",
                                           "library/media.db", "settings/app-settings.json" }));

    // A manifest built beforehand (on the worker) gives the same marker body.
    std::vector<BackupBundlePackage::StageManifestEntry> built;
    ASSERT_TRUE (plan.buildStageManifest ({ true, true, false, false, true }, built, error)) << error;
    ASSERT_TRUE (BackupBundlePackage::writePendingRestoreJobWithManifest (marker, plan, built, error,
                                                                          { true, true, false, false, true }));
    // Cuts the text from "scheduled_at" up to "restore_sets", because the time differs between two
    // writes. This works because those keys are neighbours in the order checked above; a key added
    // between them would drop out of the comparison unnoticed.
    const auto withoutTime = [] (const juce::String& t) {
        return t.upToFirstOccurrenceOf ("\"scheduled_at\"", false, false)
               + t.fromFirstOccurrenceOf ("\"restore_sets\"", false, false);
    };
    EXPECT_EQ (withoutTime (marker.loadFileAsString()), withoutTime (text));
}

TEST_F (PendingMarker, ReaderRules)
{
    // A well-formed manifest entry: a SHA-256 in hex has 64 digits. Its size and hash match no
    // real file and the marker still reads, so reading checks the form alone; comparing with the
    // staged files is left to applying.
    const juce::String entry = R"({"path": "backup/backup.json", "size_bytes": 5, "sha256": ")"
                               + juce::String::repeatedString ("a", 64) + "\"}";
    // Left without its closing brace so that cases can add further keys; each one closes the
    // object itself. The staging folder named here exists, which is why a missing package file
    // does not matter in the cases built on it.
    const juce::String head = R"({"kind": "plinova.backup.pending_restore", "format_version": 1, "staging_dir": ")"
                              + plan.stagingFolder.getFullPathName() + "\"";
    struct Case
    {
        juce::String json;
        juce::String error; // empty: reads
    };
    // Kind and version are judged before the rest, so a marker with version 2 and no paths is "not
    // supported" rather than damaged. The kind is compared with case. Keep the bare head + "}"
    // case last: the check after the loop reads the marker it leaves behind.
    const std::vector<Case> cases = {
        { "[1]", "Pending backup restore job is damaged." },
        { "not json", "Pending backup restore job is damaged." },
        { R"({"kind": "plinova.backup.pending_restore", "format_version": 2})", "Pending backup restore job is not supported." },
        { R"({"kind": "Plinova.Backup.Pending_Restore", "format_version": 1})", "Pending backup restore job is not supported." },
        { head + R"(, "stage_manifest": [{"path": "a", "size_bytes": 1, "sha256": ")" + juce::String::repeatedString ("a", 63) + "\"}]}",
          "Pending backup restore staging manifest is damaged." },
        { head + R"(, "stage_manifest": [{"path": "../a", "size_bytes": 1, "sha256": ")" + juce::String::repeatedString ("a", 64) + "\"}]}",
          "Pending backup restore staging manifest is damaged." },
        { head + R"(, "stage_manifest": [{"path": "a", "size_bytes": -1, "sha256": ")" + juce::String::repeatedString ("a", 64) + "\"}]}",
          "Pending backup restore staging manifest is damaged." },
        { head + ", \"package_path\": \"/gone/x.plinovapkg\", \"stage_manifest\": [" + entry + "]}", {} },
        { R"({"kind": "plinova.backup.pending_restore", "format_version": 1, "package_path": "/gone/x.plinovapkg"})",
          "Pending backup package file is missing: /gone/x.plinovapkg" },
        { head + "}", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        writeMarker (c.json);
        PendingRestoreJob job;
        EXPECT_EQ (BackupBundlePackage::readPendingRestoreJob (marker, job, error), c.error.isEmpty());
        // Also checked on success: error is shared between rounds, so a good read has to clear the
        // message left by the failed one before it.
        EXPECT_EQ (error, c.error);
        if (c.error.isEmpty())
        {
            // The JSON in these cases has no restore flags, so a missing flag must count as true.
            EXPECT_TRUE (job.restoreSets && job.restoreMediaDatabase && job.restoreMediaFiles
                         && job.restoreOptimisationCache && job.restoreAppSettings);
        }
    }
    // Without a stage manifest the marker reads but does not pass the start-up test.
    EXPECT_FALSE (isPendingRestoreMarkerValid (marker, stagingRoot.getParentDirectory()));
}

TEST_F (PendingMarker, AppliesAtStartOrRefusesATamperedStage)
{
    TempFolder target;
    BackupBundlePackage::RestoreTargets targets;
    targets.setsFolder = target.file ("sets");
    targets.mediaDatabase = target.file ("media.db");
    targets.mediaUploadsFolder = target.file ("uploads/media");
    targets.optimisationCacheFolder = target.file ("cache");
    juce::StringPairArray settings;
    targets.applySettings = [&settings] (const juce::StringPairArray& pairs) {
        settings = pairs;
        return true;
    };
    // An existing database at the target gives the refused restore something it could have
    // damaged; it is compared again after the refusal.
    makeMediaDatabase (targets.mediaDatabase);
    const auto databaseBefore = targets.mediaDatabase.loadFileAsString();
    ASSERT_TRUE (BackupBundlePackage::writePendingRestoreJob (marker, plan, error, { true, true, false, false, true }));

    // A changed staged database refuses the whole restore and drops the staging.
    PendingRestoreJob job;
    ASSERT_TRUE (BackupBundlePackage::readPendingRestoreJob (marker, job, error)) << error;
    const auto stagedDb = plan.stagedFileFor ("library/media.db");
    {
        // The inner scope closes the stream, so the added bytes are on disk before the restore
        // checks the file. Appending changes both the size and the hash that the manifest
        // recorded.
        juce::FileOutputStream out (stagedDb);
        out.setPosition (stagedDb.getSize());
        out.writeText ("tampered", false, false, nullptr);
    }
    BackupBundlePackage::ImportResult result;
    EXPECT_FALSE (BackupBundlePackage::applyPendingRestoreJob (job, stagingRoot, targets, result, error, {}, nullptr, {}));
    EXPECT_TRUE (error.startsWith ("Pending backup restore staging manifest changed before restore")) << error;
    EXPECT_FALSE (job.stagingFolder.exists());
    EXPECT_FALSE (stagingRoot.exists()) << "no empty staging root stays";
    EXPECT_EQ (targets.mediaDatabase.loadFileAsString(), databaseBefore);

    // A fresh stage applies, and the staging folder goes.
    ASSERT_TRUE (BackupBundlePackage::buildImportPlan (bundle, stagingRoot, plan, error, nullptr, {}, {})) << error;
    // The marker has to be rewritten and read again, since the old job points to the staging
    // folder that was just deleted.
    ASSERT_TRUE (BackupBundlePackage::writePendingRestoreJob (marker, plan, error, { true, true, false, false, true }));
    ASSERT_TRUE (BackupBundlePackage::readPendingRestoreJob (marker, job, error)) << error;
    juce::StringArray stages;
    ASSERT_TRUE (BackupBundlePackage::applyPendingRestoreJob (job, stagingRoot, targets, result, error, {}, nullptr,
                                                              [&stages] (const juce::String& s) { stages.add (s); }))
        << error;
    EXPECT_EQ (result.setsRestored, 2);
    EXPECT_TRUE (result.mediaDatabaseRestored);
    EXPECT_EQ (result.mediaFilesRestored, 0);
    EXPECT_GT (settings.size(), 0);
    // A single stage is reported because the contents were staged beforehand and need no unpacking
    // now.
    EXPECT_EQ (stages, juce::StringArray ("Restoring backup contents..."));
    EXPECT_FALSE (job.stagingFolder.exists());
    EXPECT_FALSE (stagingRoot.exists()) << "no empty staging root stays";

    // Without a staging folder the bundle is staged again; another package id refuses.
    job.stagingFolder = juce::File();
    // The job still names the real bundle, so staging it again works and the mismatch in package
    // id is what stops the restore. The files staged for that attempt must be cleaned up too.
    job.packageId = "other-id";
    EXPECT_FALSE (BackupBundlePackage::applyPendingRestoreJob (job, stagingRoot, targets, result, error, {}, nullptr, {}));
    EXPECT_EQ (error, "Pending backup package changed before restore.");
    EXPECT_TRUE (filesBelow (stagingRoot).isEmpty());
}
} // namespace plinova::test
