// The real program in a child process applying a staged backup restore at
// start-up, before its media library opens.

#include "app/ChildProcessSupport.h"
#include "backup/BackupTestSupport.h"
#include "backup/PendingRestoreJob.h"
#include "common/LogWait.h"
#include "common/TestSupport.h"
#include "model/SQLiteDatabase.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// Stages a restore under a temporary home, then starts the real binary on that home and checks
// what the start left on disk and in its logs. SetUp fills `plan`, whose staging folder and staged
// database the tests inspect or alter, and writes the marker that the start looks for. A test has
// to change the stage before it calls launch, and wait for startupCompletes before it looks at
// files, because the restore is applied during start-up. Each launched process is ended through
// stop.
class BackupRestoreProcess : public ::testing::Test
{
protected:
    test::TempFolder home;
    test::TempFolder work;
    BackupBundlePackage::ImportPlan plan;
    juce::String error;

    juce::File appData() const { return home.path().getChildFile (".config/Plinova"); }
    juce::File marker() const { return appData().getChildFile ("backup-restore-pending.json"); }
    // The debug log of `pid`, written by its logger thread, apart from the
    // diagnostics log the start-up is seen in.
    test::WrittenLog debugLogOf (pid_t pid) const
    {
        // The pid is part of the file name, so this log can only be named after the launch.
        return test::logFile (appData().getChildFile ("logs/plinova-debug-" + juce::String ((int) pid) + ".log"), test::processWaitMs);
    }
    ::testing::AssertionResult startupCompletes() const
    {
        // Matches the diagnostics log of any pid. That is enough while a test starts the program
        // once; after a second launch on the same home, the first one's line could satisfy it.
        return test::logSays (test::logFiles (appData().getChildFile ("logs"), "mt-diagnostics-*.log", test::processWaitMs),
                              "[app.startup_complete]");
    }
    juce::StringArray failedMarkers() const
    {
        juce::StringArray names;
        for (const auto& f : appData().findChildFiles (juce::File::findFiles, false, "backup-restore-pending.failed-*.json"))
            names.add (f.getFileName());
        return names;
    }

    // A staged restore of the fixture profile's Sets, media database and
    // settings, scheduled as the relaunch route leaves it.
    void SetUp() override
    {
        test::FixtureProfile profile (work.file ("profile"));
        const auto bundle = work.file ("Nightly.plinovapkg");
        ASSERT_TRUE (test::exportForTest (profile.inventory, bundle, error)) << error;
        ASSERT_TRUE (BackupBundlePackage::buildImportPlan (bundle, appData().getChildFile ("staging/backup-import"), plan,
                                                           error, nullptr, {}, {}))
            << error;
        // Kept outside the profile, because the stage is gone after a start that applies or
        // refuses the restore, and one test alters the staged file itself.
        ASSERT_TRUE (plan.stagedMediaDatabase.copyFileTo (work.file ("staged-media.db")));
        ASSERT_TRUE (BackupBundlePackage::writePendingRestoreJob (marker(), plan, error, { true, true, false, false, true }))
            << error;
    }

    std::unique_ptr<test::SpawnedProcess> launch (juce::StringArray extra = {})
    {
        juce::StringArray argv { PLINOVA_APP_BINARY };
        argv.addArray (extra);
        return std::make_unique<test::SpawnedProcess> (argv, home.path().getFullPathName());
    }

    void stop (test::SpawnedProcess& process)
    {
        // Only the end of the process is checked, not its exit status.
        process.signal (SIGTERM);
        EXPECT_TRUE (process.waitForExit());
    }
};

TEST_F (BackupRestoreProcess, AppliesBeforeTheLibraryOpensAndRegistersTheSets)
{
    auto process = launch();
    ASSERT_TRUE (process->started());
    ASSERT_TRUE (startupCompletes());

    EXPECT_FALSE (marker().exists());
    EXPECT_TRUE (failedMarkers().isEmpty());
    EXPECT_FALSE (plan.stagingFolder.exists());
    // The backup's database (its one asset row), not a fresh one the library made.
    {
        SQLiteDatabase media;
        ASSERT_TRUE (media.open (appData().getChildFile ("media.db")));
        auto rows = media.prepare ("SELECT id FROM media_assets;");
        ASSERT_TRUE (rows.step());
        EXPECT_EQ (rows.columnText (0), "a1");
    }
    EXPECT_TRUE (appData().getChildFile ("sets/Show.plinova").existsAsFile());
    EXPECT_TRUE (appData().getChildFile ("sets/Show (2).plinova").existsAsFile());
    EXPECT_TRUE (test::logSays (debugLogOf (process->pid()), "Backup pending restore applied: 2 sets, 0 media files, "));

    // The registry is read after the program has ended, so nothing it still had to write can be
    // missed.
    stop (*process);
    SQLiteDatabase registry;
    ASSERT_TRUE (registry.open (appData().getChildFile ("sets.db")));
    // Sorting makes the comparison independent of the order in which the Sets were registered.
    auto query = registry.prepare ("SELECT stable_set_id FROM sets WHERE source_kind = 'backup_restore' ORDER BY stable_set_id;");
    juce::StringArray ids;
    while (query.step())
        ids.add (query.columnText (0));
    EXPECT_EQ (ids, juce::StringArray ("set-a", "set-b"));
}

TEST_F (BackupRestoreProcess, WaitsWhileTheOldProcessStillRuns)
{
    // Still running however long the start-up takes; ended by the test.
    test::SpawnedProcess old ({ "/bin/sleep", "600" });
    ASSERT_TRUE (old.started());
    // Comparing the whole text catches a rewritten marker as well as a removed one.
    const auto markerText = marker().loadFileAsString();
    // With a limit of 1 ms the wait runs out at once, so start-up goes on while the old pid is
    // still alive.
    auto process = launch ({ "--plinova-wait-old-pid", juce::String ((int) old.pid()), "--plinova-wait-timeout-ms", "1" });
    ASSERT_TRUE (startupCompletes());

    EXPECT_EQ (marker().loadFileAsString(), markerText);
    EXPECT_TRUE (plan.stagingFolder.isDirectory());
    EXPECT_FALSE (appData().getChildFile ("sets/Show.plinova").exists());
    EXPECT_TRUE (test::logSays (debugLogOf (process->pid()), "Backup pending restore: waiting, another Plinova still runs (process "));
    stop (*process);
    old.signal (SIGTERM);
    // Also reaps the child, so no zombie is left behind.
    old.waitForExit();
}

TEST_F (BackupRestoreProcess, ATamperedStageIsRefusedAndSetAside)
{
    {
        juce::FileOutputStream out (plan.stagedMediaDatabase);
        // Writing from the end keeps the original bytes and adds 8, one for each letter of the
        // ASCII text. The block closes the stream, and so flushes it, before the program is
        // launched.
        out.setPosition (plan.stagedMediaDatabase.getSize());
        out.writeText ("tampered", false, false, nullptr);
    }
    auto process = launch();
    ASSERT_TRUE (startupCompletes());

    EXPECT_FALSE (marker().exists());
    EXPECT_EQ (failedMarkers().size(), 1);
    EXPECT_FALSE (plan.stagingFolder.exists());
    EXPECT_FALSE (appData().getChildFile ("sets/Show.plinova").exists());
    juce::MemoryBlock now, staged;
    appData().getChildFile ("media.db").loadFileAsData (now);
    work.file ("staged-media.db").loadFileAsData (staged);
    EXPECT_FALSE (now == staged);
    EXPECT_TRUE (test::logSays (debugLogOf (process->pid()), "Backup pending restore failed: "));
    stop (*process);
}
} // namespace
} // namespace plinova
