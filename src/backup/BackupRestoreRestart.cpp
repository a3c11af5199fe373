/*
 * Restarts the program through a short-lived shell script that outlives the current process. A
 * restart request checks the executable, has a launcher write the script into a private per-user
 * temp folder and start it detached, and only then calls the quit callback. The script waits for
 * the old process to end, or just sleeps when no process id is given, then starts the executable
 * in the background and deletes itself. A failure at any step before quitting returns false and
 * leaves the program running.
 */
#include "backup/BackupRestoreRestart.h"

#include "packages/RelaunchWait.h"
#include "platform/ChildFileWithin.h"
#include "platform/Utf8Text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plinova::backupRestoreRestart
{
// A single quote can't be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
juce::String shellSingleQuoted (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

juce::String buildRestartScript (const juce::File& executable, juce::int64 processId, int delayMs, int waitSeconds,
                                 int endBoundMs)
{
    const auto exe = shellSingleQuoted (executable.getFullPathName());
    juce::String script ("#!/bin/sh\n");
    if (processId > 0)
    {
        // Polled every 0.2 s, for at most the old process's end bound.
        const auto pid = juce::String (processId);
        // Rounds up so the wait is not cut short: 500 ms gives (500 + 199) / 200 = 3 polls. A zero
        // bound still gives one.
        const int polls = juce::jmax (1, (endBoundMs + 199) / 200);
        // A zombie keeps its /proc entry until its parent reaps it, so state Z counts as ended.
        // The new process also gets the old pid and a timeout in milliseconds, since the loop may
        // run out first.
        script << "PLINOVA_WAIT_TIMEOUT_MS=" << juce::jmax (1, waitSeconds) * 1000 << "\n"
               << "n=0\n"
               << "while [ \"$n\" -lt " << polls << " ] && [ -e /proc/" << pid << " ] && ! grep -q '^State:[[:space:]]*Z' /proc/"
               << pid << "/status 2>/dev/null; do sleep 0.2; n=$((n + 1)); done\n"
               << exe << " " << waitOldPidSwitch << " " << pid << " " << waitTimeoutSwitch
               << " \"$PLINOVA_WAIT_TIMEOUT_MS\" </dev/null >/dev/null 2>&1 &\n";
    }
    else
    {
        // Whole seconds, rounded up and at least 1: 1200 ms sleeps for 2.
        const int seconds = juce::jmax (1, (delayMs + 999) / 1000);
        script << "sleep " << seconds << "\n" << exe << " </dev/null >/dev/null 2>&1 &\n";
    }
    script << "rm -f -- \"$0\"\n";
    return script;
}

juce::File restartScriptFolder()
{
    const auto folder = childFileWithin (juce::File::getSpecialLocation (juce::File::tempDirectory),
                                         "plinova-restart-" + juce::String ((int) ::getuid()));
    const auto path = folder.getFullPathName().toStdString();
    // An existing folder is fine here; the checks below decide whether it can be used.
    if (::mkdir (path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Only a real folder of this user that nobody else can enter.
    struct stat info {};
    // lstat does not follow a symbolic link, so a link planted under this name fails the directory
    // test.
    if (::lstat (path.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::getuid())
        return {};
    if ((info.st_mode & 0777) != 0700 && ::chmod (path.c_str(), 0700) != 0)
        return {};
    return folder;
}

// True means /bin/sh was executed, not that the script finished or the program came up.
bool startHiddenScript (const juce::File& script)
{
    if (script == juce::File() || ! script.existsAsFile())
        return false;
    const auto path = script.getFullPathName().toStdString();
    // Prepared before the fork, so the children need no allocation, which could deadlock if
    // another thread held the heap lock.
    const char* const argv[] = { "/bin/sh", path.c_str(), nullptr };

    // Two forks, so the script is nobody's child here and leaves no zombie;
    // the middle process reports whether the exec worked through a pipe.
    int status[2];
    // Close-on-exec makes a successful exec close the write end, which the reader sees as end of
    // file; a failed exec sends one byte instead.
    if (::pipe2 (status, O_CLOEXEC) != 0)
        return false;
    const pid_t middle = ::fork();
    if (middle < 0)
    {
        ::close (status[0]);
        ::close (status[1]);
        return false;
    }
    if (middle == 0)
    {
        ::close (status[0]);
        ::setsid();
        const pid_t child = ::fork();
        if (child == 0)
        {
            const int devNull = ::open ("/dev/null", O_RDWR);
            if (devNull >= 0)
            {
                ::dup2 (devNull, 0);
                ::dup2 (devNull, 1);
                ::dup2 (devNull, 2);
            }
            ::execv ("/bin/sh", const_cast<char* const*> (argv));
            const char failed = 1;
            (void) ::write (status[1], &failed, 1);
            ::_exit (127);
        }
        ::_exit (child < 0 ? 1 : 0);
    }
    ::close (status[1]);
    int middleStatus = 0;
    while (::waitpid (middle, &middleStatus, 0) < 0 && errno == EINTR) {}
    char failed = 0;
    ssize_t got;
    // Our own write end must already be closed, or this read would never reach end of file.
    while ((got = ::read (status[0], &failed, 1)) < 0 && errno == EINTR) {}
    ::close (status[0]);
    return WIFEXITED (middleStatus) && WEXITSTATUS (middleStatus) == 0 && got == 0;
}

bool launchRestartScript (const juce::File& executable, juce::int64 processId, int delayMs, int endBoundMs)
{
    if (executable == juce::File() || ! executable.existsAsFile())
        return false;
    const auto folder = restartScriptFolder();
    if (folder == juce::File())
        return false;

    auto pattern = folder.getChildFile ("plinova-restart-XXXXXX").getFullPathName().toStdString();
    // mkstemp creates the file and replaces the X's in the buffer, so the script's path is read
    // from it afterwards.
    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return false;
    const juce::File script (textFromUtf8 (pattern.data(), pattern.size()).value_or (juce::String()));
    const auto text = buildRestartScript (executable, processId, delayMs, restartWaitSeconds, endBoundMs).toStdString();
    size_t written = 0;
    while (written < text.size())
    {
        const auto n = ::write (fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += (size_t) n;
    }
    // Closed before the shell opens it, and a short write or failed close means a truncated script
    // is never run.
    const bool ok = ::close (fd) == 0 && written == text.size();
    if (ok && startHiddenScript (script))
        return true;
    script.deleteFile();
    return false;
}

bool requestRestart (const juce::File& executable, juce::int64 processId, const Launcher& launcher,
                     std::function<void()> quit)
{
    if (executable == juce::File() || ! executable.existsAsFile())
        return false;
    if (! launcher || ! quit)
        return false;
    // Quitting comes last, so a failed launch never closes the program without a successor.
    if (! launcher (executable, processId, restartDelayMs))
        return false;
    quit();
    return true;
}

bool requestCurrentExecutableRestart (std::function<void()> quit, int endBoundMs)
{
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    // The launcher signature has no end bound, so the lambda carries it by value.
    const Launcher launcher = [endBoundMs] (const juce::File& exe, juce::int64 pid, int delayMs) {
        return launchRestartScript (exe, pid, delayMs, endBoundMs);
    };
    return requestRestart (executable, (juce::int64) ::getpid(), launcher, std::move (quit));
}
} // namespace plinova::backupRestoreRestart
