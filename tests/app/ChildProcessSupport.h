#pragma once

#include "common/TestSupport.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plinova::test
{
// How long a test waits for the real program in a child process to start or
// to end in order: a sanitized program on a busy machine is slow at both.
inline constexpr int processWaitMs = 2 * stateWaitMs;

// A child process started with posix_spawn, with an environment of its own.
// Killed and reaped by the destructor when still running.
class SpawnedProcess
{
public:
    // What a child starts with beyond its arguments.
    struct Options
    {
        // Bytes of the child's HOME (any bytes; XDG_CONFIG_HOME is removed
        // so the per-user folder follows HOME); empty keeps the environment.
        std::string home;
        // Bytes of the working folder's path (any bytes); empty keeps this one's.
        std::string workingFolder;
        // A file that takes the child's standard error; empty keeps this one's.
        std::string standardErrorFile;
        // Bytes of the child's XDG_RUNTIME_DIR; empty keeps the environment's.
        std::string runtimeFolder;
        // More variables, "NAME=value", after this process's own.
        std::vector<std::string> environment = {};
    };

    SpawnedProcess (const juce::StringArray& argv, const juce::String& home = {})
        : SpawnedProcess (bytesOf (argv), Options { home.toStdString(), {}, {}, {} })
    {
    }

    // Arguments as bytes: any bytes, UTF-8 text or not.
    SpawnedProcess (std::vector<std::string> args, const Options& options)
    {
        const auto& home = options.home;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string_view entry (*e);
            if (! home.empty() && (entry.starts_with ("HOME=") || entry.starts_with ("XDG_CONFIG_HOME=")))
                continue;
            if (! options.runtimeFolder.empty() && entry.starts_with ("XDG_RUNTIME_DIR="))
                continue;
            env.push_back (*e);
        }
        if (! home.empty())
            env.push_back ("HOME=" + home);
        if (! options.runtimeFolder.empty())
            env.push_back ("XDG_RUNTIME_DIR=" + options.runtimeFolder);
        env.insert (env.end(), options.environment.begin(), options.environment.end());

        std::vector<char*> argPtrs, envPtrs;
        for (auto& a : args)
            argPtrs.push_back (a.data());
        argPtrs.push_back (nullptr);
        for (auto& e : env)
            envPtrs.push_back (e.data());
        envPtrs.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init (&actions);
        if (! options.workingFolder.empty())
            ::posix_spawn_file_actions_addchdir_np (&actions, options.workingFolder.c_str());
        if (! options.standardErrorFile.empty())
            ::posix_spawn_file_actions_addopen (&actions, 2, options.standardErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::posix_spawn (&pid_, argPtrs[0], &actions, nullptr, argPtrs.data(), envPtrs.data()) != 0)
            pid_ = -1;
        ::posix_spawn_file_actions_destroy (&actions);
    }

    ~SpawnedProcess()
    {
        if (pid_ > 0 && ! exited_)
        {
            ::kill (pid_, SIGKILL);
            ::waitpid (pid_, nullptr, 0);
        }
    }

    pid_t pid() const noexcept { return pid_; }
    bool started() const noexcept { return pid_ > 0; }

    void signal (int signalNumber) const { ::kill (pid_, signalNumber); }

    // Reaps the child when it has ended within the time; true then, with
    // exitStatus() holding its status. 0 only looks.
    bool waitForExit (int timeoutMs = processWaitMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (! exited_)
        {
            int status = 0;
            const auto r = ::waitpid (pid_, &status, WNOHANG);
            if (r == pid_)
            {
                exited_ = true;
                status_ = status;
                break;
            }
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;
            juce::Thread::sleep (10);
        }
        return true;
    }

    bool exitedNormallyWithZero() const { return exitedNormallyWith (0); }
    bool exitedNormallyWith (int code) const { return exited_ && WIFEXITED (status_) && WEXITSTATUS (status_) == code; }
    int exitStatus() const noexcept { return status_; }

private:
    static std::vector<std::string> bytesOf (const juce::StringArray& argv)
    {
        std::vector<std::string> args;
        for (const auto& a : argv)
            args.push_back (a.toStdString());
        return args;
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// Waits until the predicate holds: a child process's files show a state.
inline bool waitUntil (const std::function<bool()>& done)
{
    return pollUntil (done, processWaitMs, 20);
}
} // namespace plinova::test
