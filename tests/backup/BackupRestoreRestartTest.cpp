#include "backup/BackupRestoreRestart.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plinova::test
{
namespace
{
// An executable that writes its arguments, one a line, beside itself:
// written beside their file and renamed into place, so the file is there only
// whole.
juce::File makeRecordingStub (const juce::File& folder, const juce::String& name)
{
    folder.createDirectory();
    const auto stub = folder.getChildFile (name);
    stub.replaceWithText ("#!/bin/sh\nargs=\"$(dirname \"$0\")/args.txt\"\n"
                          "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$args.part\"\n"
                          "mv \"$args.part\" \"$args\"\n",
                          false, false, "\n");
    stub.setExecutePermission (true);
    return stub;
}

// The scripts in the restart folder that were not there before. Other test
// programs may launch scripts there at the same time; each removes itself.
juce::StringArray scriptsSince (const juce::StringArray& before)
{
    juce::StringArray added;
    for (const auto& script : backupRestoreRestart::restartScriptFolder().findChildFiles (juce::File::findFiles, false))
        if (! before.contains (script.getFileName()))
            added.add (script.getFileName());
    return added;
}

juce::StringArray scriptNames()
{
    return scriptsSince ({});
}
} // namespace

TEST (RestartScript, TextForEachForm)
{
    using backupRestoreRestart::buildRestartScript;
    const juce::File exe ("/opt/My Plinova/it's/Plinova");
    EXPECT_EQ (buildRestartScript (exe, 4242, 1200, 20, 79000),
               "#!/bin/sh\nPLINOVA_WAIT_TIMEOUT_MS=20000\nn=0\n"
               "while [ \"$n\" -lt 395 ] && [ -e /proc/4242 ] && ! grep -q '^State:[[:space:]]*Z' /proc/4242/status 2>/dev/null; "
               "do sleep 0.2; n=$((n + 1)); done\n"
               "'/opt/My Plinova/it'\\''s/Plinova' --plinova-wait-old-pid 4242 "
               "--plinova-wait-timeout-ms \"$PLINOVA_WAIT_TIMEOUT_MS\" </dev/null >/dev/null 2>&1 &\nrm -f -- \"$0\"\n");
    EXPECT_TRUE (buildRestartScript (exe, 1, 1200, 0, 79000).contains ("PLINOVA_WAIT_TIMEOUT_MS=1000\n"));
    EXPECT_TRUE (buildRestartScript (exe, 1, 1200, 20, 0).contains ("-lt 1 ]"));
    EXPECT_EQ (buildRestartScript (exe, 0, 1200, 20, 79000),
               "#!/bin/sh\nsleep 2\n'/opt/My Plinova/it'\\''s/Plinova' </dev/null >/dev/null 2>&1 &\nrm -f -- \"$0\"\n");
}

TEST (RestartScript, RelaunchesWithExactlyTheTwoSwitchesAndRemovesItself)
{
    TempFolder temp;
    const auto stub = makeRecordingStub (temp.file ("with blank's dir"), "Plinova stub");
    const auto before = scriptNames();
    juce::int64 seenPid = 0;
    int seenDelay = 0;
    bool quit = false;
    const backupRestoreRestart::Launcher launcher = [&] (const juce::File& exe, juce::int64 pid, int delayMs) {
        seenPid = pid;
        seenDelay = delayMs;
        // No process 31337 to wait for: the script watches for 0.2 s at most.
        return backupRestoreRestart::launchRestartScript (exe, pid, delayMs, 200);
    };
    ASSERT_TRUE (backupRestoreRestart::requestRestart (stub, 31337, launcher, [&quit] { quit = true; }));
    EXPECT_TRUE (quit);
    EXPECT_EQ (seenPid, 31337);
    EXPECT_EQ (seenDelay, 1200);

    const auto args = stub.getSiblingFile ("args.txt");
    ASSERT_TRUE (pollUntil ([&args] { return args.existsAsFile(); })) << "the script did not start the program";
    EXPECT_EQ (juce::StringArray::fromLines (args.loadFileAsString().trimEnd()),
               juce::StringArray ({ "--plinova-wait-old-pid", "31337", "--plinova-wait-timeout-ms", "20000" }));
    // The script removes itself once it has started the program.
    EXPECT_TRUE (pollUntil ([&before] { return scriptsSince (before).isEmpty(); }))
        << "left: " << scriptsSince (before).joinIntoString (", ");

    const auto folder = backupRestoreRestart::restartScriptFolder();
    struct stat info {};
    ASSERT_EQ (stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

// The old process's end takes longer than the new copy's own wait (a busy
// machine): the script starts the new copy only once the old process has
// gone, here as a zombie its parent has not reaped yet.
TEST (RestartScript, StartsTheNewCopyOnlyOnceTheOldProcessHasGone)
{
    TempFolder temp;
    const pid_t old = ::fork();
    ASSERT_GE (old, 0);
    if (old == 0)
    {
        ::execlp ("sleep", "sleep", "infinity", static_cast<char*> (nullptr));
        ::_exit (127);
    }
    // The old process ends with the test on every path, and is reaped.
    const std::unique_ptr<void, std::function<void (void*)>> reaper (&temp, [old] (void*) {
        ::kill (old, SIGKILL);
        int status = 0;
        ::waitpid (old, &status, 0);
    });
    const juce::String oldPid ((int) old);
    // The stand-in notes whether the old process still ran when it started.
    const auto stub = temp.file ("bin/stub");
    stub.getParentDirectory().createDirectory();
    stub.replaceWithText ("#!/bin/sh\nif grep -q '^State:[[:space:]]*[A-Y]' /proc/" + oldPid
                              + "/status 2>/dev/null; then s=running; else s=gone; fi\n"
                                "printf '%s\\n' \"$s\" > \"$0.part\"\nmv \"$0.part\" \"$0.seen\"\n",
                          false, false, "\n");
    stub.setExecutePermission (true);

    const auto before = scriptNames();
    ASSERT_TRUE (backupRestoreRestart::launchRestartScript (stub, old, 1200, 600000));
    // The script runs (and would have started the stand-in at once without its watch).
    // Other test programs may start scripts meanwhile: this one names the stand-in.
    juce::String script;
    for (const auto& name : scriptsSince (before))
        if (backupRestoreRestart::restartScriptFolder().getChildFile (name).loadFileAsString().contains (stub.getFullPathName()))
            script = name;
    ASSERT_TRUE (script.isNotEmpty());
    const auto scriptRuns = [&script] {
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            // The arguments, each ended by a zero byte.
            std::ifstream in (entry.getFile().getChildFile ("cmdline").getFullPathName().toStdString(), std::ios::binary);
            const std::string arguments ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
            if (arguments.find (script.toStdString()) != std::string::npos)
                return true;
        }
        return false;
    };
    ASSERT_TRUE (pollUntil (scriptRuns));
    ::kill (old, SIGKILL);

    const auto seen = stub.getSiblingFile ("stub.seen");
    ASSERT_TRUE (pollUntil ([&seen] { return seen.existsAsFile(); })) << "the script did not start the program";
    EXPECT_EQ (seen.loadFileAsString().trim(), "gone");
}

TEST (RestartScript, RefusalsQuitNothing)
{
    TempFolder temp;
    const auto stub = makeRecordingStub (temp.file ("bin"), "stub");
    bool quit = false;
    const auto onQuit = [&quit] { quit = true; };
    const backupRestoreRestart::Launcher refuses = [] (const juce::File&, juce::int64, int) { return false; };
    const backupRestoreRestart::Launcher accepts = [] (const juce::File&, juce::int64, int) { return true; };

    EXPECT_FALSE (backupRestoreRestart::requestRestart (temp.file ("bin/gone"), 1, accepts, onQuit));
    EXPECT_FALSE (backupRestoreRestart::requestRestart (stub, 1, refuses, onQuit));
    EXPECT_FALSE (backupRestoreRestart::requestRestart (stub, 1, {}, onQuit));
    EXPECT_FALSE (backupRestoreRestart::requestRestart (stub, 1, accepts, {}));
    EXPECT_FALSE (quit);

    const auto before = scriptNames();
    EXPECT_FALSE (backupRestoreRestart::launchRestartScript (temp.file ("bin/gone"), 1, 1200, 200));
    EXPECT_FALSE (backupRestoreRestart::startHiddenScript (temp.file ("missing.sh")));
    // Nothing left (a script another test's launch made meanwhile goes by itself).
    EXPECT_TRUE (pollUntil ([&before] { return scriptsSince (before).isEmpty(); }))
        << "left: " << scriptsSince (before).joinIntoString (", ");
}
} // namespace plinova::test
