// A restore stopped at any point by a crash: the next start leaves the
// profile wholly as it was or wholly restored, with nothing moved aside left
// behind. A crash is simulated by stopping the restore at its n-th step (an
// exception out of the step hook: nothing of the restore runs after it).

#include "backup/BackupRestoreApply.h"
#include "backup/BackupTestSupport.h"
#include "backup/PendingRestoreJob.h"
#include "common/FolderSwap.h"
#include "common/JsonTestTexts.h"
#include "common/LogCapture.h"
#include "platform/ProcessLiveness.h"

#include <gtest/gtest.h>

#include <filesystem>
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

    // Added to the name of every folder a restore writes to.
    juce::String accent;

    void makeProfile()
    {
        targets.setsFolder = root.getChildFile ("sets" + accent);
        targets.mediaDatabase = root.getChildFile ("media" + accent + ".db");
        targets.mediaUploadsFolder = root.getChildFile ("uploads" + accent + "/media");
        targets.optimisationCacheFolder = root.getChildFile ("cache" + accent);
        targets.applyJournal = journal;
        targets.settingsFile = root.getChildFile ("Plinova" + accent + ".settings");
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
    journal.replaceWithText (header + entry, false, false, "\n");
    const auto recovery = RestoreApplyJournal::recover (journal, marker);
    EXPECT_EQ (recovery.outcome, RestoreApplyJournal::Recovery::Outcome::rollBackIncomplete);
    EXPECT_EQ (recovery.keptRollbackFiles, juce::StringArray (aside.getFullPathName()));
    EXPECT_EQ (stateOf (outside), withLink);

    journal.replaceWithText (header + entry + "{\"committed\": true}\n", false, false, "\n");
    EXPECT_TRUE (RestoreApplyJournal::complete (journal, {}, stagingRoot));
    journal.replaceWithText (header + entry, false, false, "\n");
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
                             + juce::JSON::toString (aside.getFullPathName()) + ", \"had_original\": true}\n",
                             false, false, "\n");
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
    journal.replaceWithText (headerFor (0, 0) + entry, false, false, "\n");
    EXPECT_EQ (RestoreApplyJournal::recover (journal, marker).outcome, RestoreApplyJournal::Recovery::Outcome::rolledBack);
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_FALSE (journal.exists());

    // Another process, still running, writes this journal.
    const int other = (int) getppid();
    journal.replaceWithText (headerFor (other, processStartTime (other)) + entry + "\n", false, false, "\n");
    EXPECT_EQ (RestoreApplyJournal::recover (journal, marker).outcome,
               RestoreApplyJournal::Recovery::Outcome::heldByLiveProcess);
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_TRUE (journal.existsAsFile());

    // A new restore waits for it to be settled.
    RestoreApplyJournal next;
    EXPECT_FALSE (next.begin (journal, {}, error));
    EXPECT_TRUE (error.startsWith ("An earlier backup restore has not been finished")) << error;
}

// The restore's paths hold characters of two, three and four bytes. A crash
// while the journal's last record was being written leaves any part of it:
// cut at every byte of it (inside a character or not), the journal's whole
// records are undone and the profile is as it was, with nothing left aside.
class TornJournal : public RestoreCrash
{
protected:
    void SetUp() override
    {
        accent = juce::String::fromUTF8 (" \xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5"); // é € 🎵
        makeProfile();
    }
};

// Every file below `root` by its bytes (every folder as one), staging left
// out: files put back are the very files that were moved aside.
std::map<juce::String, std::string> bytesOf (const juce::File& root)
{
    std::map<juce::String, std::string> state;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto name = entry.getFile().getRelativePathFrom (root);
        if (name.startsWith ("staging"))
            continue;
        juce::MemoryBlock bytes;
        if (! entry.isDirectory())
            entry.getFile().loadFileAsData (bytes);
        state[name] = entry.isDirectory() ? std::string ("<dir>")
                                          : std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }
    return state;
}

// `to` made again as `from` is, each file a second name of the same file,
// touching only what differs: a start puts files back by moving them and
// removes the restored ones, and writes into none, so `from` stays as it is.
void linkTree (const juce::File& from, const juce::File& to)
{
    namespace fs = std::filesystem;
    const fs::path source (from.getFullPathName().toStdString()), target (to.getFullPathName().toStdString());
    fs::create_directories (target);
    std::vector<fs::path> held;
    for (const auto& entry : fs::recursive_directory_iterator (target))
        held.push_back (entry.path());
    for (const auto& path : held)
    {
        const auto original = source / fs::relative (path, target);
        std::error_code ec;
        if (! fs::exists (path, ec))
            continue;
        if (! fs::exists (original, ec) || fs::is_directory (path) != fs::is_directory (original)
            || (! fs::is_directory (path) && ! fs::equivalent (path, original)))
            fs::remove_all (path);
    }
    for (const auto& entry : fs::recursive_directory_iterator (source))
    {
        const auto copy = target / fs::relative (entry.path(), source);
        if (fs::exists (copy))
            continue;
        if (entry.is_directory())
            fs::create_directory (copy);
        else
            fs::create_hard_link (entry.path(), copy);
    }
}

// The width of the UTF-8 character that the byte at `at` lies inside (past
// its first byte), or 0.
int widthOfCharacterCut (const juce::MemoryBlock& bytes, size_t at)
{
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    if (at >= bytes.getSize() || (data[at] & 0xc0) != 0x80)
        return 0;
    auto lead = at;
    while (lead > 0 && (data[lead] & 0xc0) == 0x80)
        --lead;
    return data[lead] >= 0xf0 ? 4 : data[lead] >= 0xe0 ? 3 : data[lead] >= 0xc0 ? 2 : 0;
}

TEST_F (TornJournal, ALastRecordCutAtAnyByteIsUndone)
{
    // The profile as a crash leaves it right after each record was written
    // whole (the steps at which the journal grew): the header, every file's
    // record, the commit.
    reset();
    const auto before = bytesOf (root);
    std::vector<juce::File> crashes;
    juce::int64 written = 0;
    setRestoreStepHookForTesting ([&] {
        const auto size = journal.existsAsFile() ? journal.getSize() : 0;
        if (size > written)
        {
            crashes.push_back (temp.file ("crash-" + juce::String ((int) crashes.size() + 1)));
            ASSERT_TRUE (root.copyDirectoryTo (crashes.back()));
        }
        written = size;
    });
    restoreInPlace();
    setRestoreStepHookForTesting ({});
    ASSERT_GT (crashes.size(), 5u);

    // The header, the first file's record and the commit, each the last
    // record, cut at every byte of it.
    std::set<int> widthsCut;
    int cuts = 0;
    for (const auto index : { (size_t) 0, (size_t) 1, crashes.size() - 1 })
    {
        SCOPED_TRACE ("the journal's record " + juce::String ((int) index + 1) + " of " + juce::String ((int) crashes.size()));
        const auto crashed = crashes[index];
        juce::MemoryBlock whole;
        ASSERT_TRUE (crashed.getChildFile (journal.getFileName()).loadFileAsData (whole));
        const auto* data = static_cast<const char*> (whole.getData());
        ASSERT_EQ (data[whole.getSize() - 1], '\n');
        auto lastStart = whole.getSize() - 1;
        while (lastStart > 0 && data[lastStart - 1] != '\n')
            --lastStart;
        for (auto cut = lastStart; cut < whole.getSize(); ++cut)
        {
            SCOPED_TRACE ("cut after " + juce::String ((juce::int64) cut) + " of its " + juce::String ((juce::int64) whole.getSize())
                          + " bytes");
            linkTree (crashed, root);
            journal.deleteFile(); // a file of its own, not the saved one
            ASSERT_TRUE (journal.replaceWithData (data, cut));
            widthsCut.insert (widthOfCharacterCut (whole, cut));
            ++cuts;

            const auto recovery = RestoreApplyJournal::recover (journal, marker);
            EXPECT_EQ (recovery.outcome, index == 0 ? RestoreApplyJournal::Recovery::Outcome::none
                                                    : RestoreApplyJournal::Recovery::Outcome::rolledBack)
                << recovery.problem;
            EXPECT_TRUE (bytesOf (root) == before);
            EXPECT_FALSE (journal.exists());
            if (HasFailure())
                return;
        }
    }
    RecordProperty ("cuts", cuts);
    EXPECT_EQ (widthsCut, (std::set<int> { 0, 2, 3, 4 })) << "cut inside characters of each width, and between them";
}

// A journal whose line ends were changed on the way (made CR LF by an editor
// or a copy between machines), or whose records have white space around
// them, is read as the journal it is: the start undoes its restore.
TEST_F (RestoreCrash, AJournalWithOtherLineEndsIsUndone)
{
    const auto target = root.getChildFile ("sets/Show.plinova");
    const auto aside = root.getChildFile ("sets/Show.plinova.rollback-1");
    const std::string header = "{\"kind\": \"plinova.backup.restore_apply\", \"format_version\": 1, \"step\": \"apply\", \"pid\": 0}";
    const std::string entry = ("{\"target\": " + juce::JSON::toString (target.getFullPathName()) + ", \"rollback\": "
                               + juce::JSON::toString (aside.getFullPathName()) + ", \"had_original\": true}")
                                  .toStdString();
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        { "line feeds, as the journal writes them", header + "\n" + entry + "\n" },
        { "CR LF", header + "\r\n" + entry + "\r\n" },
        { "CR LF on the last record only", header + "\n" + entry + "\r\n" },
        { "two CRs before a line feed", header + "\r\r\n" + entry + "\r\r\n" },
        { "spaces and tabs around each record", " \t" + header + " \n\t" + entry + "\t \r\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeText (target, "the restored Set");
        writeText (aside, "the old Set");
        ASSERT_TRUE (journal.replaceWithData (c.bytes.data(), c.bytes.size()));

        const auto recovery = RestoreApplyJournal::recover (journal, marker);
        EXPECT_EQ (recovery.outcome, RestoreApplyJournal::Recovery::Outcome::rolledBack) << recovery.problem;
        EXPECT_EQ (target.loadFileAsString(), "the old Set");
        EXPECT_FALSE (aside.exists());
        EXPECT_FALSE (journal.exists());
        EXPECT_TRUE (root.findChildFiles (juce::File::findFiles, false, "*.unreadable-*").isEmpty());
    }
}

// A whole record the program did not write as it stands (bytes that are not
// UTF-8 text, more than any record holds, not a record, an empty line, a
// header of another kind), or more bytes after the last one than a kill can
// have cut short, is no journal a start can act on: nothing it names is
// touched, it is set aside with its reason, and a new restore can begin.
TEST_F (RestoreCrash, AJournalWithARecordTheProgramDidNotWriteIsSetAsideWithItsReason)
{
    const auto target = root.getChildFile ("sets/Show.plinova");
    const auto aside = root.getChildFile ("sets/Show.plinova.rollback-1");
    writeText (aside, "the old Set");
    const std::string header = "{\"kind\": \"plinova.backup.restore_apply\", \"format_version\": 1, \"step\": \"apply\", \"pid\": 0}\n";
    const std::string entry = ("{\"target\": " + juce::JSON::toString (target.getFullPathName()) + ", \"rollback\": "
                               + juce::JSON::toString (aside.getFullPathName()) + ", \"had_original\": true}\n")
                                  .toStdString();
    const auto entryText = entry.substr (0, entry.size() - 1);
    struct Case
    {
        const char* what;
        std::string bytes;
        juce::String problem;
    };
    const Case cases[] = {
        { "a path byte that is not UTF-8", header + entry + "{\"target\": \"/tmp/caf\xe9\", \"rollback\": \"\", \"had_original\": false}\n",
          "record 3 is not UTF-8 text" },
        { "a record longer than any", header + std::string (16 * 1024 * 1024 + 1, ' ') + "\n" + entry,
          "record 2 holds more than 16777216 bytes, more than any record of a journal" },
        { "more bytes after the last record than any record holds", header + entry + std::string (17 << 20, 'x'),
          "its last 17825792 bytes hold no line feed, more than any record of a journal" },
        { "nothing but such bytes", std::string (17 << 20, 'x'),
          "its last 17825792 bytes hold no line feed, more than any record of a journal" },
        { "line feeds", header + entry + std::string (1 << 20, '\n'), "record 3 is not a journal record" },
        // What the journal writes is the record's JSON and its line feed, no
        // other byte.
        { "a NUL after a record's JSON", header + entryText + std::string ("\0\n", 2),
          "record 2 is not a journal record (JSON text holds a NUL character)" },
        { "a NUL and more after it", header + entryText + std::string ("\0{\"target\": \"/\"}\n", 17) + entry,
          "record 2 is not a journal record (JSON text holds a NUL character)" },
        { "text after a record's JSON", header + entryText + " {}\n", "record 2 is not a journal record (malformed JSON: "
                                                                        "text after the end of the document" },
        { "a record of 300,000 members", header + jsonObjectOfMembers (300000) + "\n" + entry,
          "record 2 is not a journal record (JSON object holds more than 1024 members)" },
        { "a header of 300,000 members", jsonObjectOfMembers (300000) + "\n" + entry,
          "record 1 is not a journal record (JSON object holds more than 1024 members)" },
        { "not a record", header + "not json\n" + entry, "record 2 is not a journal record" },
        { "another kind", "{\"kind\": \"something.else\", \"format_version\": 1}\n" + entry,
          "it is not a backup restore journal of this version of Plinova" },
        { "a newer version", "{\"kind\": \"plinova.backup.restore_apply\", \"format_version\": 2}\n" + entry,
          "it is not a backup restore journal of this version of Plinova" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (const auto& left : root.findChildFiles (juce::File::findFiles, false, "*.unreadable-*"))
            left.deleteFile();
        ASSERT_TRUE (journal.replaceWithData (c.bytes.data(), c.bytes.size()));
        const auto profile = stateOf (root.getChildFile ("sets"));

        const auto recovery = RestoreApplyJournal::recover (journal, marker);
        EXPECT_EQ (recovery.outcome, RestoreApplyJournal::Recovery::Outcome::unreadable);
        EXPECT_TRUE (recovery.problem.startsWith (c.problem)) << recovery.problem;
        EXPECT_EQ (stateOf (root.getChildFile ("sets")), profile);
        EXPECT_FALSE (journal.exists());
        ASSERT_TRUE (recovery.setAsideAs.existsAsFile());
        EXPECT_EQ (recovery.setAsideAs.getParentDirectory(), root);
        EXPECT_TRUE (recovery.setAsideAs.getFileName().startsWith (juce::String (RestoreApplyJournal::fileName) + ".unreadable-"))
            << recovery.setAsideAs.getFullPathName();
        EXPECT_EQ ((size_t) recovery.setAsideAs.getSize(), c.bytes.size());

        // Set aside, it is read no more, and no later restore waits for it.
        EXPECT_EQ (RestoreApplyJournal::recover (journal, marker).outcome, RestoreApplyJournal::Recovery::Outcome::none);
        RestoreApplyJournal next;
        EXPECT_TRUE (next.begin (journal, {}, error)) << error;
        next.discard();
    }
    // Two set aside within one second keep both.
    EXPECT_EQ (root.findChildFiles (juce::File::findFiles, false, "*.unreadable-*").size(), 1);
    ASSERT_TRUE (journal.replaceWithData ("x\n", 2));
    const auto first = RestoreApplyJournal::recover (journal, marker).setAsideAs;
    ASSERT_TRUE (journal.replaceWithData ("y\n", 2));
    const auto second = RestoreApplyJournal::recover (journal, marker).setAsideAs;
    EXPECT_NE (first, second);
    EXPECT_EQ (first.loadFileAsString(), "x\n");
    EXPECT_EQ (second.loadFileAsString(), "y\n");
}

// A journal of many records (a restore of many files) is undone whole, and a
// start that is ending stops reading it or putting its files back: the rest
// waits for the next start, which finishes it.
TEST_F (RestoreCrash, AJournalOfManyRecordsIsUndoneAndAnEndingStartLeavesTheRestForTheNext)
{
    constexpr int files = 3000;
    const auto folder = root.getChildFile ("uploads/media/many");
    const auto writeRestore = [&] {
        folder.deleteRecursively();
        RestoreApplyJournal writing;
        ASSERT_TRUE (writing.begin (journal, {}, error)) << error;
        for (int i = 0; i < files; ++i)
        {
            const auto target = folder.getChildFile ("cue " + juce::String (i) + ".wav");
            const auto aside = folder.getChildFile ("cue " + juce::String (i) + ".wav.rollback-" + juce::String (i));
            const bool hadOriginal = i % 3 != 0;
            ASSERT_TRUE (writing.record ({ target, hadOriginal ? aside : juce::File(), hadOriginal }));
            if (hadOriginal)
                writeText (aside, "old " + juce::String (i));
            writeText (target, "new " + juce::String (i));
        }
        // Dropped unclosed, as a crash leaves it.
    };
    const auto expectOld = [&] {
        int old = 0, left = 0;
        for (int i = 0; i < files; ++i)
        {
            const auto target = folder.getChildFile ("cue " + juce::String (i) + ".wav");
            old += i % 3 != 0 ? target.loadFileAsString() == "old " + juce::String (i) : ! target.exists();
        }
        left = leftAside (root).size();
        EXPECT_EQ (old, files);
        EXPECT_EQ (left, 0);
    };

    writeRestore();
    auto recovery = RestoreApplyJournal::recover (journal, marker);
    EXPECT_EQ (recovery.outcome, RestoreApplyJournal::Recovery::Outcome::rolledBack);
    expectOld();
    EXPECT_FALSE (journal.exists());

    // Ending at once, then part of the way through putting the files back
    // (the read forwards asks before each block and at the end).
    for (const bool whileUndoing : { false, true })
    {
        SCOPED_TRACE (whileUndoing ? "while undoing" : "at once");
        writeRestore();
        const auto size = journal.getSize();
        const auto blocks = (int) ((size + 65535) / 65536);
        const int asked = whileUndoing ? blocks + 1 + 2 : 1;
        int asks = 0;
        const CancelToken ending (std::function<bool()> ([&] { return ++asks >= asked; }));
        EXPECT_EQ (RestoreApplyJournal::recover (journal, marker, ending).outcome,
                   RestoreApplyJournal::Recovery::Outcome::stopped);
        EXPECT_EQ (journal.getSize(), size);
        int putBack = 0;
        for (int i = 0; i < files; i += 3)
            putBack += ! folder.getChildFile ("cue " + juce::String (i) + ".wav").exists();
        if (whileUndoing)
        {
            EXPECT_GT (putBack, 0);
            EXPECT_LT (putBack, files / 3);
        }
        else
        {
            EXPECT_EQ (putBack, 0);
        }
        recovery = RestoreApplyJournal::recover (journal, marker);
        EXPECT_EQ (recovery.outcome, RestoreApplyJournal::Recovery::Outcome::rolledBack);
        expectOld();
    }
}

// An ending start is asked to stop inside a record's parse too: a record of
// many values (the largest a journal holds) does not hold the end back. The
// journal stays as it was for the next start, which undoes it.
TEST_F (RestoreCrash, AnEndingStartStopsInsideARecord)
{
    const auto restored = root.getChildFile ("uploads/media/new cue.wav");
    writeText (restored, "restored");
    std::string bytes = "{\"kind\": \"plinova.backup.restore_apply\", \"format_version\": 1, \"step\": \"apply\", \"pid\": 0}\n"
                        "{\"target\": " + juce::JSON::toString (restored.getFullPathName()).toStdString()
                        + ", \"rollback\": \"\", \"had_original\": false, \"values\": [0";
    while (bytes.size() < 12 * 1024 * 1024)
        bytes += ", 0";
    bytes += "]}\n";
    ASSERT_TRUE (journal.replaceWithData (bytes.data(), bytes.size()));

    // The reader asks once for each block it reads and once at the end; every
    // ask past those comes from the parse of the long record.
    const int blocks = (int) ((bytes.size() + 65535) / 65536);
    int asks = 0;
    const CancelToken ending (std::function<bool()> ([&asks, blocks] { return ++asks >= blocks + 10; }));
    EXPECT_EQ (RestoreApplyJournal::recover (journal, marker, ending).outcome, RestoreApplyJournal::Recovery::Outcome::stopped);
    EXPECT_GE (asks, blocks + 10);
    EXPECT_EQ ((size_t) journal.getSize(), bytes.size());
    EXPECT_TRUE (restored.existsAsFile());

    EXPECT_EQ (RestoreApplyJournal::recover (journal, marker).outcome, RestoreApplyJournal::Recovery::Outcome::rolledBack);
    EXPECT_FALSE (restored.exists());
    EXPECT_FALSE (journal.exists());
}

// What the journal writes, a start reads back: the commit of a restore of
// many Sets lists them all.
TEST_F (RestoreCrash, TheCommitOfARestoreOfManySetsReadsBack)
{
    RestoreApplyJournal writing;
    ASSERT_TRUE (writing.begin (journal, {}, error)) << error;
    BackupBundlePackage::ImportResult many;
    for (int i = 0; i < 5000; ++i)
        many.restoredSets.push_back ({ root.getChildFile ("sets/Show " + juce::String (i) + ".plinova"), "set-" + juce::String (i),
                                       "Show " + juce::String (i), juce::String::repeatedString ("ab", 32),
                                       "/home/alice/Shows/Show " + juce::String (i) + ".plinova" });
    many.setsRestored = 5000;
    ASSERT_TRUE (writing.commit (many)) << writing.writeProblem();

    const auto recovery = RestoreApplyJournal::recover (journal, marker);
    ASSERT_EQ (recovery.outcome, RestoreApplyJournal::Recovery::Outcome::committed) << recovery.problem;
    EXPECT_EQ (recovery.result.setsRestored, 5000);
    ASSERT_EQ (recovery.result.restoredSets.size(), 5000u);
    EXPECT_EQ (recovery.result.restoredSets.back().displayName, "Show 4999");
    EXPECT_EQ (recovery.result.restoredSets.back().sourcePath, "/home/alice/Shows/Show 4999.plinova");
}

// A record longer than a start reads is not written: the restore fails with
// the reason and is undone.
TEST_F (RestoreCrash, ARecordLongerThanAStartReadsIsNeverWritten)
{
    RestoreApplyJournal writing;
    ASSERT_TRUE (writing.begin (journal, {}, error)) << error;
    const auto size = journal.getSize();
    BackupBundlePackage::ImportResult huge;
    huge.restoredSets.push_back ({ root.getChildFile ("sets/Show.plinova"), "id",
                                   juce::String::repeatedString ("n", 16 * 1024 * 1024), "fp", "" });
    EXPECT_FALSE (writing.commit (huge));
    EXPECT_TRUE (writing.writeProblem().contains ("more than the 16777216 a start reads")) << writing.writeProblem();
    EXPECT_EQ (journal.getSize(), size);
}
} // namespace
} // namespace plinova::test
