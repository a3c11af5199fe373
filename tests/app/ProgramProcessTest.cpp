// The real program in a child process with a fresh HOME: start-up, the
// relaunch wait and the orderly end on SIGTERM.

#include "app/ChildProcessSupport.h"
#include "common/TestSupport.h"
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
class ProgramProcess : public ::testing::Test
{
protected:
    juce::File appData() const { return home.path().getChildFile (".config/Plinova"); }
    juce::File logs() const { return appData().getChildFile ("logs"); }

    juce::String debugLog (pid_t pid) const
    {
        return logs().getChildFile ("plinova-debug-" + juce::String ((int) pid) + ".log").loadFileAsString();
    }

    // Every instance's diagnostics log (each writes one of its own); the
    // checks look for their process's pid.
    juce::String mtLog() const
    {
        juce::String all;
        for (const auto& log : logs().findChildFiles (juce::File::findFiles, false, "mt-diagnostics-*.log"))
            all << log.loadFileAsString();
        return all;
    }

    std::unique_ptr<test::SpawnedProcess> launch (juce::StringArray extra = {})
    {
        juce::StringArray argv { PLINOVA_APP_BINARY };
        argv.addArray (extra);
        return std::make_unique<test::SpawnedProcess> (argv, home.path().getFullPathName());
    }

    bool startupCompleted() const { return mtLog().contains ("[app.startup_complete]"); }

    // SIGTERM, then the process must end on its own with status 0 after its
    // destructor logged the shutdown.
    void terminateAndCheck (test::SpawnedProcess& process)
    {
        process.signal (SIGTERM);
        ASSERT_TRUE (process.waitForExit()) << "still running " << test::processWaitMs / 1000 << " s after SIGTERM";
        EXPECT_TRUE (process.exitedNormallyWithZero()) << process.exitStatus();

        const auto mt = mtLog();
        EXPECT_TRUE (mt.contains (" pid=" + juce::String ((int) process.pid()) + " phase=begin"));
        EXPECT_TRUE (mt.contains (" pid=" + juce::String ((int) process.pid()) + " phase=end"));

        const auto log = debugLog (process.pid());
        EXPECT_TRUE (log.contains ("[app] signal 15 received: quitting in order"));
        const auto line = log.fromFirstOccurrenceOf ("threads left besides the message thread: ", false, false).upToFirstOccurrenceOf ("\n", false, false);
        juce::StringArray left;
        left.addTokens (line.trim(), ",", {});
        left.removeEmptyStrings();
        for (const auto& name : left)
            EXPECT_TRUE (name == "JUCE Timer" || name == "Plinova logger") << "thread still running: " << name;

        EXPECT_EQ (appData().getChildFile ("instances").findChildFiles (juce::File::findFiles, false, "*.session.json").size(), 0);
    }

    test::TempFolder home;
};

TEST_F (ProgramProcess, StartsWithSplashThenMainWindowAndQuitsOnSigterm)
{
    auto process = launch();
    ASSERT_TRUE (process->started());

    ASSERT_TRUE (test::waitUntil ([this] { return startupCompleted(); }));
    ASSERT_TRUE (test::waitUntil ([&] { return debugLog (process->pid()).contains (" phase=total ms="); }));

    const auto log = debugLog (process->pid());
    EXPECT_TRUE (log.contains ("[app] splash shown"));
    EXPECT_TRUE (log.contains ("[app] main window shown bounds="));
    EXPECT_TRUE (log.contains ("1280x800"));
    EXPECT_TRUE (log.contains ("[hostprofile] ramTotalMB="));
    EXPECT_LT (log.indexOf ("[app] splash shown"), log.indexOf ("[app] main window shown"));

    for (const auto* name : { "Plinova.settings", "sets.db", "sets" })
        EXPECT_TRUE (appData().getChildFile (name).exists()) << name;
    EXPECT_TRUE (mtLog().contains (" pid=" + juce::String ((int) process->pid()) + " version=1.2.9 build=18"));

    terminateAndCheck (*process);
}

TEST_F (ProgramProcess, ASecondCopyEndsUnlessMultipleInstancesAreAllowed)
{
    auto first = launch();
    ASSERT_TRUE (test::waitUntil ([this] { return startupCompleted(); }));

    auto second = launch();
    ASSERT_TRUE (second->waitForExit());
    EXPECT_TRUE (second->exitedNormallyWithZero());
    EXPECT_FALSE (logs().getChildFile ("plinova-debug-" + juce::String ((int) second->pid()) + ".log").exists());

    // With the setting on, a second copy starts (its debug log is written).
    const auto settingsFile = appData().getChildFile ("Plinova.settings");
    auto xml = juce::parseXML (settingsFile);
    ASSERT_NE (xml, nullptr);
    auto* value = xml->createNewChildElement ("VALUE");
    value->setAttribute ("name", "allowMultipleInstances");
    value->setAttribute ("val", "1");
    ASSERT_TRUE (xml->writeTo (settingsFile));

    auto third = launch();
    const auto thirdLog = logs().getChildFile ("plinova-debug-" + juce::String ((int) third->pid()) + ".log");
    EXPECT_TRUE (test::waitUntil ([&] { return thirdLog.loadFileAsString().contains ("[app] splash shown"); }));
    EXPECT_FALSE (third->waitForExit (200));

    third->signal (SIGTERM);
    EXPECT_TRUE (third->waitForExit());
    terminateAndCheck (*first);
}

TEST_F (ProgramProcess, ASecondStartHandsItsSetFileToTheRunningCopy)
{
    auto first = launch();
    ASSERT_TRUE (test::waitUntil ([this] { return startupCompleted(); }));
    ASSERT_TRUE (test::waitUntil ([&] { return debugLog (first->pid()).contains (" phase=total ms="); }));

    // A Set file of its own, passed with a space in its path and a switch before it.
    const auto showFolder = home.path().getChildFile ("My Shows");
    ASSERT_TRUE (showFolder.createDirectory());
    const auto show = showFolder.getChildFile ("Evening Show.plinova");
    {
        SQLiteSetStore store;
        SetModel model;
        model.setDisplayName ("Evening Show");
        model.reset();
        model.setDisplayName ("Evening Show");
        ASSERT_TRUE (store.open (show, SQLiteSetStore::ReadWrite) && store.save (model)) << store.lastErrorMessage;
    }

    auto second = launch ({ "--some-switch", show.getFullPathName() });
    ASSERT_TRUE (second->waitForExit());
    EXPECT_TRUE (second->exitedNormallyWithZero());

    EXPECT_TRUE (test::waitUntil ([&] {
        return debugLog (first->pid()).contains (" phase=begin file=" + show.getFullPathName());
    })) << debugLog (first->pid());
    EXPECT_TRUE (debugLog (first->pid()).contains ("[app] another instance started launch_file=1"));

    // Only switches: nothing is handed over and nothing changes.
    auto third = launch ({ "--only-a-switch" });
    ASSERT_TRUE (third->waitForExit());
    terminateAndCheck (*first);
    EXPECT_FALSE (debugLog (first->pid()).contains ("launch_file=0"));
}

TEST_F (ProgramProcess, RestoreRelaunchWaitsForTheOldProcessAndSkipsTheSplash)
{
    const auto staging = appData().getChildFile ("staging/backup-import-1");
    ASSERT_TRUE (staging.createDirectory());
    appData().getChildFile ("backup-restore-pending.json")
        .replaceWithText ("{\"kind\":\"plinova.backup.pending_restore\",\"format_version\":1,\"staging_dir\":"
                          + juce::JSON::toString (staging.getFullPathName())
                          + ",\"stage_manifest\":[{\"path\":\"backup/backup.json\",\"size_bytes\":10,\"sha256\":\""
                          + juce::String::repeatedString ("0", 64) + "\"}]}");

    test::SpawnedProcess old ({ "/bin/sleep", "1.5" });
    ASSERT_TRUE (old.started());

    auto process = launch ({ "--plinova-wait-old-pid", juce::String ((int) old.pid()), "--plinova-wait-timeout-ms", "15000" });
    ASSERT_TRUE (test::waitUntil ([this] { return startupCompleted(); }));
    EXPECT_TRUE (old.waitForExit (0));

    const auto log = debugLog (process->pid());
    EXPECT_TRUE (log.contains ("[relaunch] waited for old process pid=" + juce::String ((int) old.pid())
                               + " timeoutMs=15000 outcome=exited"));
    EXPECT_TRUE (log.contains ("[app] restore pending: main window without splash"));
    EXPECT_FALSE (log.contains ("[app] splash shown"));

    terminateAndCheck (*process);
}
} // namespace
} // namespace plinova
