// A restore stopped at any point by a crash: the next start leaves the
// profile wholly as it was or wholly restored, with nothing moved aside left
// behind. A crash is simulated by stopping the restore at its n-th step (an
// exception out of the step hook: nothing of the restore runs after it).

#include "backup/BackupRestoreApply.h"
#include "backup/BackupTestSupport.h"
#include "backup/PendingRestoreJob.h"
#include "common/FolderSwap.h"
#include "common/LogCapture.h"
#include "platform/ProcessLiveness.h"

#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

namespace plinova::test
{
namespace
{
struct SimulatedCrash
{
};

// Arms the step hook for one scope: the `stop`-th step throws.
class CrashAtStep
{
public:
    explicit CrashAtStep (int stop)
    {
        setRestoreStepHookForTesting ([this, stop] {
            if (++steps_ == stop)
                throw SimulatedCrash();
        });
    }
    ~CrashAtStep() { setRestoreStepHookForTesting ({}); }
    int steps() const noexcept { return steps_; }

private:
    int steps_ = 0;
};

// Every file and folder below `root`, staging left out.
std::map<juce::String, juce::String> stateOf (const juce::File& root)
{
    return profileState (root, [] (const juce::String& name) { return ! name.startsWith ("staging"); });
}

juce::StringArray leftAside (const juce::File& root)
{
    juce::StringArray found;
    for (const auto& name : filesBelow (root))
        if (name.contains (".rollback-") || name.endsWith (".part"))
            found.add (name);
    return found;
}

void writeCartsSet (const juce::File& file, const juce::StringArray& paths)
{
    file.getParentDirectory().createDirectory();
    SQLiteDatabase db;
    ASSERT_TRUE (db.open (file));
    ASSERT_TRUE (db.exec ("CREATE TABLE banks (id INTEGER PRIMARY KEY);"
                          "CREATE TABLE carts (id INTEGER PRIMARY KEY, file_path TEXT NOT NULL DEFAULT '');"));
    for (const auto& path : paths)
    {
        auto insert = db.prepare ("INSERT INTO carts (file_path) VALUES (?1);");
        insert.bindText (1, path);
        insert.step();
    }
    ASSERT_TRUE (db.close());
}

// A profile with something in every place a restore writes, and a staged
// backup (made on another machine) that replaces or adds to each.
class RestoreCrash : public ::testing::Test
{
protected:
    TempFolder temp;
    juce::File root = temp.file ("Plinova");
    juce::File stagingRoot = root.getChildFile ("staging/backup-import");
    juce::File journal = root.getChildFile (RestoreApplyJournal::fileName);
    juce::File marker = root.getChildFile ("backup-restore-pending.json");
    BackupBundlePackage::ImportPlan plan;
    BackupBundlePackage::RestoreTargets targets;
    BackupBundlePackage::ImportResult result;
    juce::String error;

    void SetUp() override { makeProfile(); }

    void makeProfile()
    {
        targets.setsFolder = root.getChildFile ("sets");
        targets.mediaDatabase = root.getChildFile ("media.db");
        targets.mediaUploadsFolder = root.getChildFile ("uploads/media");
        targets.optimisationCacheFolder = root.getChildFile ("cache");
        targets.applyJournal = journal;
        targets.settingsFile = root.getChildFile ("Plinova.settings");
        targets.applySettings = [file = targets.settingsFile] (const juce::StringPairArray& pairs) {
            return file.replaceWithText (pairs.getDescription());
        };

        writeCartsSet (targets.setsFolder.getChildFile ("Show.plinova"), { "/old/one.wav" });
        makeMediaDatabase (targets.mediaDatabase);
        writeText (targets.mediaUploadsFolder.getChildFile ("2024/06/media_a/original.wav"), "old one");
        writeText (targets.optimisationCacheFolder.getChildFile ("a.opt"), "old cache");
        writeText (targets.settingsFile, "old settings");
    }

    void stagePlan()
    {
        const auto staging = stagingRoot.getChildFile ("backup-import-1");
        plan = {};
        plan.verified = true;
        plan.stagingFolder = staging;
        plan.summary.packageId = "package-1";
        const juce::String alice = "/home/alice/.config/Plinova/uploads/media/";
        for (const auto* name : { "Show", "Gig" })
        {
            BackupBundlePackage::FileRow row;
            row.archivePath = "sets/" + juce::String (name).toLowerCase() + ".plinova";
            row.stagedFile = staging.getChildFile (row.archivePath);
            row.sourcePath = "/home/alice/Shows/" + juce::String (name) + ".plinova";
            row.stableSetId = name;
            writeCartsSet (row.stagedFile,
                           { alice + "2024/06/media_a/original.wav", alice + "2024/07/media_b/original.wav" });
            plan.sets.push_back (row);
        }
        plan.stagedMediaDatabase = staging.getChildFile ("library/media.db");
        plan.stagedMediaDatabase.getParentDirectory().createDirectory();
        {
            SQLiteDatabase db;
            ASSERT_TRUE (db.open (plan.stagedMediaDatabase));
            ASSERT_TRUE (db.exec ("CREATE TABLE media_assets (id TEXT PRIMARY KEY);"
                                  "CREATE TABLE media_variants (id TEXT PRIMARY KEY, file_path TEXT NOT NULL);"
                                  "INSERT INTO media_assets VALUES ('b1');"
                                  "INSERT INTO media_variants VALUES ('v1', '" + alice + "2024/07/media_b/original.wav');"));
            ASSERT_TRUE (db.close());
        }
        plan.mediaDatabaseStaged = true;
        for (const auto* relative : { "2024/06/media_a/original.wav", "2024/07/media_b/original.wav" })
        {
            BackupBundlePackage::FileRow row;
            row.archivePath = juce::String (BackupBundlePackage::mediaFilesPrefix) + relative;
            row.stagedFile = staging.getChildFile (row.archivePath);
            writeText (row.stagedFile, juce::String ("new ") + relative);
            plan.mediaFiles.push_back (row);
        }
        BackupBundlePackage::FileRow cache;
        cache.archivePath = "cache/optimisation/a.opt";
        cache.stagedFile = staging.getChildFile (cache.archivePath);
        writeText (cache.stagedFile, "new cache");
        plan.optimisationCacheFiles.push_back (cache);
        plan.settings.set ("hotkey.mode", "custom");
    }

    void reset()
    {
        root.deleteRecursively();
        makeProfile();
        stagePlan();
    }

    // The in-place restore, to its end.
    void restoreInPlace()
    {
        ASSERT_TRUE (BackupBundlePackage::applyImportPlan (plan, targets, result, error, {}, {})) << error;
        plan.discardStaging();
        ASSERT_TRUE (RestoreApplyJournal::complete (journal, {}, stagingRoot));
    }

    // What a start does with a journal left behind.
    RestoreApplyJournal::Recovery startAgain()
    {
        const auto recovery = RestoreApplyJournal::recover (journal, marker);
        if (recovery.outcome == RestoreApplyJournal::Recovery::Outcome::committed)
        {
            EXPECT_TRUE (RestoreApplyJournal::complete (journal, marker, stagingRoot));
        }
        return recovery;
    }
};

TEST_F (RestoreCrash, AnInPlaceRestoreCutAtAnyStepEndsWhollyOldOrWhollyNew)
{
    reset();
    restoreInPlace();
    const auto restored = stateOf (root);
    ASSERT_NE (restored.find ("sets/Gig.plinova"), restored.end());

    int endedOld = 0, endedNew = 0, stop = 1;
    for (;; ++stop)
    {
        SCOPED_TRACE ("crash at step " + juce::String (stop));
        reset();
        const auto before = stateOf (root);
        bool crashed = false;
        {
            CrashAtStep crash (stop);
            try
            {
                restoreInPlace();
            }
            catch (const SimulatedCrash&)
            {
                crashed = true;
            }
        }
        if (! crashed)
        {
            EXPECT_EQ (stateOf (root), restored);
            break;
        }

        const auto recovery = startAgain();
        const auto after = stateOf (root);
        EXPECT_TRUE (after == before || after == restored) << describeDifference (after, before, restored);
        endedOld += after == before;
        endedNew += after == restored;
        if (recovery.outcome == RestoreApplyJournal::Recovery::Outcome::committed)
        {
            EXPECT_EQ (recovery.result.setsRestored, 2);
            EXPECT_EQ (recovery.result.restoredSets.size(), 2u);
        }
        EXPECT_EQ (leftAside (root), juce::StringArray());
        EXPECT_FALSE (journal.exists());
    }
    RecordProperty ("crash_points", stop - 1);
    EXPECT_GT (endedOld, 0);
    EXPECT_GT (endedNew, 0);
}

// The relaunch route: the running program places the media and cache, writes
// the marker and quits; the next start restores the rest. A crash anywhere,
// in either program, and one more start.
class ScheduledRestoreCrash : public RestoreCrash
{
protected:
    juce::File bundle = temp.file ("out/Nightly.plinovapkg");
    juce::File preparation = root.getChildFile (RestoreApplyJournal::preparationFileName);

    void SetUp() override
    {
        makeProfile();
        FixtureProfile profile (temp.file ("other-machine"));
        ASSERT_TRUE (exportForTest (profile.inventory, bundle, error)) << error;
    }

    void resetScheduled()
    {
        root.deleteRecursively();
        makeProfile();
    }

    void prepareAndQuit()
    {
        ASSERT_TRUE (BackupBundlePackage::buildImportPlan (bundle, stagingRoot, plan, error, nullptr, {}, {})) << error;
        BackupBundlePackage::ApplyOptions mediaAndCache { false, false, true, true, false };
        mediaAndCache.preparesScheduledRestore = true;
        auto preparing = targets;
        preparing.applyJournal = preparation;
        ASSERT_TRUE (BackupBundlePackage::applyImportPlan (plan, preparing, result, error, {}, mediaAndCache)) << error;
        BackupBundlePackage::PendingRestoreWriteOptions atRestart { true, true, false, false, true };
        atRestart.mediaFilesPrepared = result.mediaFilesRestored;
        std::vector<BackupBundlePackage::StageManifestEntry> manifest;
        ASSERT_TRUE (plan.buildStageManifest (atRestart, manifest, error)) << error;
        ASSERT_TRUE (BackupBundlePackage::writePendingRestoreJobWithManifest (marker, plan, manifest, error, atRestart))
            << error;
        // The preparation's journal stays with the marker.
    }

    // The start: a journal left behind first, then the preparation's, then the marker.
    void start()
    {
        using Outcome = RestoreApplyJournal::Recovery::Outcome;
        if (RestoreApplyJournal::recover (journal, marker).outcome == Outcome::committed)
        {
            finish();
            return;
        }
        RestoreApplyJournal::recover (preparation, marker);
        if (! marker.existsAsFile())
            return;
        PendingRestoreJob job;
        ASSERT_TRUE (BackupBundlePackage::readPendingRestoreJob (marker, job, error)) << error;
        ASSERT_TRUE (
            BackupBundlePackage::applyPendingRestoreJob (job, stagingRoot, targets, result, error, {}, nullptr, {}))
            << error;
        EXPECT_EQ (result.mediaFilesRestored, 3) << "the whole restore's count";
        finish();
    }

    void finish()
    {
        RestoreApplyJournal::release (preparation);
        ASSERT_TRUE (RestoreApplyJournal::complete (journal, marker, stagingRoot));
    }
};

TEST_F (ScheduledRestoreCrash, ARestoreScheduledForTheNextStartEndsWhollyOldOrWhollyNew)
{
    resetScheduled();
    const auto before = stateOf (root);
    prepareAndQuit();
    start();
    const auto restored = stateOf (root);
    ASSERT_NE (restored, before);
    EXPECT_FALSE (marker.exists());
    EXPECT_TRUE (filesBelow (stagingRoot).isEmpty());

    int endedOld = 0, endedNew = 0, stop = 1;
    for (;; ++stop)
    {
        SCOPED_TRACE ("crash at step " + juce::String (stop));
        resetScheduled();
        bool crashed = false;
        {
            CrashAtStep crash (stop);
            try
            {
                prepareAndQuit();
                start();
            }
            catch (const SimulatedCrash&)
            {
                crashed = true;
            }
        }
        if (! crashed)
            break;

        start();
        const auto after = stateOf (root);
        EXPECT_TRUE (after == before || after == restored) << describeDifference (after, before, restored);
        endedOld += after == before;
        endedNew += after == restored;
        EXPECT_EQ (leftAside (root), juce::StringArray());
        EXPECT_FALSE (journal.exists());
        EXPECT_FALSE (preparation.exists());
        if (after == restored)
        {
            EXPECT_TRUE (filesBelow (stagingRoot).isEmpty());
        }
        EXPECT_TRUE (root.findChildFiles (juce::File::findFiles, false, "backup-restore-pending.failed-*").isEmpty());
    }
    RecordProperty ("crash_points", stop - 1);
    EXPECT_GT (endedOld, 0);
    EXPECT_GT (endedNew, 0);
}

// Until the start that applies the rest has committed it, the media and cache
// placed before the relaunch keep the files they replaced: a restore given up
// then puts every one back and removes what it placed and staged.
TEST_F (ScheduledRestoreCrash, APreparationKeepsTheOldFilesUntilItsRestoreIsGivenUp)
{
    resetScheduled();
    const auto before = stateOf (root);
    prepareAndQuit();
    ASSERT_NE (stateOf (root), before);
    EXPECT_EQ (RestoreApplyJournal::recover (preparation, marker).outcome,
               RestoreApplyJournal::Recovery::Outcome::preparationKept);
    EXPECT_FALSE (leftAside (root).isEmpty());

    EXPECT_EQ (RestoreApplyJournal::undo (preparation, stagingRoot), juce::StringArray());
    marker.deleteFile();
    EXPECT_EQ (stateOf (root), before) << describeDifference (stateOf (root), before, before);
    EXPECT_EQ (leftAside (root), juce::StringArray());
    EXPECT_FALSE (preparation.exists());
    EXPECT_TRUE (filesBelow (stagingRoot).isEmpty());
}

// A restore scheduled for the next start, whose staging folder is by then a
// link to another place (staged there, it moved with its folder): whether
// its staged files pass their check at the start or changed since, the
// start removes nothing of the staging there.
TEST_F (ScheduledRestoreCrash, AStartRemovesNoStagingReachedThroughALink)
{
    for (const bool changed : { false, true })
    {
        SCOPED_TRACE (changed ? "a staged file changed" : "applied");
        root.deleteRecursively();
        const auto outside = temp.file ("elsewhere-staging");
        outside.deleteRecursively();
        ASSERT_TRUE (root.createDirectory().wasOk());
        makeProfile();
        prepareAndQuit();
        ASSERT_TRUE (root.getChildFile ("staging").moveFileTo (outside));
        ASSERT_TRUE (outside.createSymbolicLink (root.getChildFile ("staging"), true));
        if (changed)
            ASSERT_TRUE (plan.stagedFileFor (BackupBundlePackage::descriptorPath).appendText (" "));
        const auto staged = filesBelow (outside);
        ASSERT_FALSE (staged.isEmpty());

        PendingRestoreJob job;
        ASSERT_TRUE (BackupBundlePackage::readPendingRestoreJob (marker, job, error)) << error;
        EXPECT_EQ (BackupBundlePackage::applyPendingRestoreJob (job, stagingRoot, targets, result, error, {}, nullptr, {}),
                   ! changed)
            << error;
        if (! changed)
            finish();
        EXPECT_EQ (filesBelow (outside), staged);
    }
}

// The profile's staging folder may be a symbolic link to another place:
// finishing or undoing a restore then removes nothing through it, and logs
// why. Only a staging folder inside the real profile goes.
TEST_F (RestoreCrash, StagingReachedThroughALinkIsLeftAsItIs)
{
    for (const bool finish : { true, false })
    {
        SCOPED_TRACE (finish ? "finished" : "undone");
        root.deleteRecursively();
        const auto outside = temp.file ("elsewhere");
        outside.deleteRecursively();
        ASSERT_TRUE (outside.createDirectory().wasOk());
        ASSERT_TRUE (root.createDirectory().wasOk());
        ASSERT_TRUE (outside.createSymbolicLink (root.getChildFile ("staging"), true));
        makeProfile();
        stagePlan();
        const auto kept = outside.getChildFile ("backup-import/backup-import-1/kept.txt");
        writeText (kept, "not the program's to remove");

        test::LogCapture log;
        ASSERT_TRUE (BackupBundlePackage::applyImportPlan (plan, targets, result, error, {}, {})) << error;
        if (finish)
            EXPECT_TRUE (RestoreApplyJournal::complete (journal, {}, stagingRoot));
        else
            RestoreApplyJournal::undo (journal, stagingRoot);
        EXPECT_TRUE (kept.existsAsFile());
        EXPECT_EQ (log.linesStartingWith ("Backup restore: staging folder left as it is: "
                                          + root.getChildFile ("staging").getFullPathName() + " is a symbolic link")
                       .size(),
                   1u)
            << log.lines().joinIntoString ("\n");
    }
}

// A restore writes into no folder of the profile reached through a link
// (the Sets folder here): it touches nothing and says why. And a start that
// finds a journal naming files in a linked folder (a crash before the link
// was made, or a journal of another profile) neither puts them back nor
// deletes them: the moved-aside copies stay, named.
TEST_F (RestoreCrash, NothingIsReplacedOrRemovedThroughALinkInTheProfile)
{
    root.deleteRecursively();
    const auto outside = temp.file ("elsewhere-sets");
    outside.deleteRecursively();
    ASSERT_TRUE (outside.createDirectory().wasOk() && root.createDirectory().wasOk());
    ASSERT_TRUE (outside.createSymbolicLink (root.getChildFile ("sets"), true));
    makeProfile();
    stagePlan();
    const auto before = stateOf (outside);
    {
        test::LogCapture log;
        EXPECT_FALSE (BackupBundlePackage::applyImportPlan (plan, targets, result, error, {}, {}));
        EXPECT_TRUE (error.contains ("reached through a symbolic link")) << error;
        EXPECT_EQ (log.linesStartingWith ("Backup restore: the target folder left as it is: "
                                          + root.getChildFile ("sets").getFullPathName() + " is a symbolic link")
                       .size(),
                   1u)
            << log.lines().joinIntoString ("\n");
    }
    EXPECT_EQ (stateOf (outside), before);
    EXPECT_FALSE (journal.exists());

    // A journal left by a crash, naming a Set in the linked folder and its
    // moved-aside copy: undone, finished or released, neither is touched.
    const auto target = root.getChildFile ("sets/Show.plinova");
    const auto aside = root.getChildFile ("sets/Show.plinova.rollback-1");
    writeText (aside, "the old Set");
    const auto header = juce::String ("{\"kind\": \"plinova.backup.restore_apply\", \"format_version\": 1, \"step\": \"apply\", \"pid\": 0}\n");
    const auto entry = "{\"target\": " + juce::JSON::toString (target.getFullPathName()) + ", \"rollback\": "
                       + juce::JSON::toString (aside.getFullPathName()) + ", \"had_original\": true}\n";
    const auto withLink = stateOf (outside);
    journal.replaceWithText (header + entry);
    const auto recovery = RestoreApplyJournal::recover (journal, marker);
    EXPECT_EQ (recovery.outcome, RestoreApplyJournal::Recovery::Outcome::rollBackIncomplete);
    EXPECT_EQ (recovery.keptRollbackFiles, juce::StringArray (aside.getFullPathName()));
    EXPECT_EQ (stateOf (outside), withLink);

    journal.replaceWithText (header + entry + "{\"committed\": true}\n");
    EXPECT_TRUE (RestoreApplyJournal::complete (journal, {}, stagingRoot));
    journal.replaceWithText (header + entry);
    RestoreApplyJournal::release (journal);
    EXPECT_EQ (stateOf (outside), withLink);
}

// A folder of the profile swapped for a link to another place once a start
// has checked it, before it puts a file back there or removes a staging
// folder: the work goes on in the folder that was checked, and the other
// place keeps every file.
TEST_F (RestoreCrash, AStartWorksOnlyInTheFoldersItChecked)
{
    const auto outside = temp.file ("elsewhere");
    const auto plantTheirs = [&] (const juce::StringArray& names)
    {
        outside.deleteRecursively();
        for (const auto& name : names)
            writeText (outside.getChildFile (name), "theirs");
        return stateOf (outside);
    };

    // Putting a moved-aside Set back.
    const auto target = root.getChildFile ("sets/Show.plinova");
    const auto aside = root.getChildFile ("sets/Show.plinova.rollback-1");
    writeText (aside, "the old Set");
    auto theirs = plantTheirs ({ "Show.plinova", "Show.plinova.rollback-1" });
    journal.replaceWithText ("{\"kind\": \"plinova.backup.restore_apply\", \"format_version\": 1, \"step\": \"apply\", \"pid\": 0}\n"
                             "{\"target\": " + juce::JSON::toString (target.getFullPathName()) + ", \"rollback\": "
                             + juce::JSON::toString (aside.getFullPathName()) + ", \"had_original\": true}\n");
    {
        SwapFolderOnceOpened swap (root.getChildFile ("sets"), outside);
        EXPECT_EQ (RestoreApplyJournal::recover (journal, marker).outcome, RestoreApplyJournal::Recovery::Outcome::rolledBack);
        ASSERT_NE (swap.moved(), juce::File());
        EXPECT_EQ (swap.moved().getChildFile ("Show.plinova").loadFileAsString(), "the old Set");
        EXPECT_FALSE (swap.moved().getChildFile ("Show.plinova.rollback-1").exists());
    }
    EXPECT_EQ (stateOf (outside), theirs);

    // Removing a staging folder: the staging root swapped once it is opened.
    stagePlan();
    theirs = plantTheirs ({ "backup-import-1/sets/show.plinova", "backup-import-1/kept.txt" });
    {
        SwapFolderOnceOpened swap (stagingRoot, outside);
        plan.discardStaging();
        ASSERT_NE (swap.moved(), juce::File());
        EXPECT_FALSE (swap.moved().getChildFile ("backup-import-1").exists());
    }
    EXPECT_EQ (stateOf (outside), theirs);
}

TEST_F (RestoreCrash, OnlyWholeLinesOfAJournalCountAndARunningRestoreIsLeftAlone)
{
    const auto kept = root.getChildFile ("sets/Kept.plinova");
    writeText (kept, "the operator's");
    const auto headerFor = [] (int pid, juce::int64 started) {
        return "{\"kind\": \"plinova.backup.restore_apply\", \"format_version\": 1, \"step\": \"apply\", \"pid\": "
               + juce::String (pid) + ", \"process_start\": " + juce::String (started) + "}\n";
    };
    const auto entry = "{\"target\": \"" + kept.getFullPathName() + "\", \"rollback\": \"\", \"had_original\": false}";

    // The entry line was cut by the crash: its copy never began.
    journal.replaceWithText (headerFor (0, 0) + entry);
    EXPECT_EQ (RestoreApplyJournal::recover (journal, marker).outcome, RestoreApplyJournal::Recovery::Outcome::rolledBack);
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_FALSE (journal.exists());

    // Another process, still running, writes this journal.
    const int other = (int) getppid();
    journal.replaceWithText (headerFor (other, processStartTime (other)) + entry + "\n");
    EXPECT_EQ (RestoreApplyJournal::recover (journal, marker).outcome,
               RestoreApplyJournal::Recovery::Outcome::heldByLiveProcess);
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_TRUE (journal.existsAsFile());

    // A new restore waits for it to be settled.
    RestoreApplyJournal next;
    EXPECT_FALSE (next.begin (journal, {}, error));
    EXPECT_TRUE (error.startsWith ("An earlier backup restore has not been finished")) << error;
}
} // namespace
} // namespace plinova::test
