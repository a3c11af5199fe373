#pragma once

// The real program in child processes with a profile of their own: a fresh
// HOME in the test's temporary folder and a runtime folder of the session's
// own. Its logs are read through the waiting helper while it runs, and once
// when it has ended.

#include "app/ChildProcessSupport.h"
#include "common/LogWait.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace plinova::test
{
class ProgramProcessFixture : public ::testing::Test
{
protected:
    // `homePath` is the home folder's path in the test's temporary folder.
    explicit ProgramProcessFixture (const juce::String& homePath = "home")
        : home (makeFolder (root.path().getChildFile (homePath))), runtime (makeRuntimeFolder (root.path()))
    {
    }

    juce::File appData() const { return home.getChildFile (".config/Plinova"); }
    juce::File logs() const { return appData().getChildFile ("logs"); }

    // The debug log of the process `pid`, written by its logger thread.
    WrittenLog debugLogOf (pid_t pid) const
    {
        return logFile (logs().getChildFile ("plinova-debug-" + juce::String ((int) pid) + ".log"), processWaitMs);
    }
    // Read once: only for a process that has ended, or for a failure's message.
    juce::String debugLog (pid_t pid) const { return debugLogOf (pid).text(); }

    // Every instance's diagnostics log (each writes one of its own, by a
    // thread apart from its debug log's); the checks look for their
    // process's pid.
    WrittenLog mtLogs() const { return logFiles (logs(), "mt-diagnostics-*.log", processWaitMs); }
    juce::String mtLog() const { return mtLogs().text(); }

    // The program with these arguments, in this profile.
    std::unique_ptr<SpawnedProcess> launch (const juce::StringArray& extra = {}) const
    {
        std::vector<std::string> argv { PLINOVA_APP_BINARY };
        for (const auto& argument : extra)
            argv.push_back (argument.toStdString());
        return std::make_unique<SpawnedProcess> (
            argv, SpawnedProcess::Options { home.getFullPathName().toStdString(), {}, {}, runtime.getFullPathName().toStdString() });
    }

    // A start with arguments of any bytes, in a working folder of any bytes
    // (empty: this one's), its standard error kept in `errors`.
    std::unique_ptr<SpawnedProcess> launchWithBytes (const std::vector<std::string>& extra, const std::string& workingFolder = {},
                                                     const juce::File& errors = {}) const
    {
        std::vector<std::string> argv { PLINOVA_APP_BINARY };
        argv.insert (argv.end(), extra.begin(), extra.end());
        return std::make_unique<SpawnedProcess> (argv, SpawnedProcess::Options { home.getFullPathName().toStdString(), workingFolder,
                                                                                 errors.getFullPathName().toStdString(),
                                                                                 runtime.getFullPathName().toStdString() });
    }

    // The diagnostics logs `text` say that the start of the process `pid`
    // has completed.
    static bool startupCompletedIn (const juce::String& text, pid_t pid)
    {
        const auto own = " pid=" + juce::String ((int) pid) + " ";
        for (const auto& line : juce::StringArray::fromLines (text))
            if (line.contains ("[app.startup_complete]") && (line + " ").contains (own))
                return true;
        return false;
    }
    bool startupCompletedBy (pid_t pid) const { return startupCompletedIn (mtLog(), pid); }
    ::testing::AssertionResult startupCompletesBy (pid_t pid) const
    {
        return logSays (mtLogs(), [pid] (const juce::String& text) { return startupCompletedIn (text, pid); },
                        "that the start of pid " + juce::String ((int) pid) + " completed");
    }

    // SIGTERM, then the process must end on its own with status 0, saying it
    // quits in order. `log` is its debug log then, whole: read once.
    void endOnSigterm (SpawnedProcess& process, juce::String& log) const
    {
        process.signal (SIGTERM);
        ASSERT_TRUE (process.waitForExit()) << "still running " << processWaitMs / 1000 << " s after SIGTERM";
        EXPECT_TRUE (process.exitedNormallyWithZero()) << process.exitStatus();
        log = debugLog (process.pid());
        EXPECT_TRUE (log.contains ("[app] signal 15 received: quitting in order")) << log;
    }

    TempFolder root;
    const juce::File home;
    const juce::File runtime;

private:
    static juce::File makeFolder (const juce::File& folder)
    {
        folder.createDirectory();
        return folder;
    }

    // The session's runtime folder, as a desktop session has one: the user's own.
    static juce::File makeRuntimeFolder (const juce::File& root)
    {
        const auto folder = root.getChildFile ("run");
        folder.createDirectory();
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
        return folder;
    }
};
} // namespace plinova::test
