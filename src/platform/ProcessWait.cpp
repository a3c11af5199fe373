/*
 * Opens a descriptor for the process and polls it until it turns readable, which marks the end of
 * the process, or until the time is up.
 */
#include "platform/ProcessWait.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plinova
{
namespace
{
int openPidFd (int pid)
{
#ifdef SYS_pidfd_open
    return (int) ::syscall (SYS_pidfd_open, (pid_t) pid, 0);
#else
    errno = ENOSYS;
    return -1;
#endif
}
} // namespace

ProcessWaitOutcome waitForProcessExit (int pid, int timeoutMs)
{
    if (pid <= 0)
        return ProcessWaitOutcome::notRunning;

    const int fd = openPidFd (pid);
    if (fd < 0)
        return ProcessWaitOutcome::notRunning;

    // A fixed end time keeps interrupting signals from stretching the wait: a signal 300 ms into
    // 1000 leaves about 700 for the next poll. A negative timeout counts as 0.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs);
    auto outcome = ProcessWaitOutcome::timedOut;

    for (;;)
    {
        const auto left = (int) juce::jmax (0.0, deadline - juce::Time::getMillisecondCounterHiRes());
        pollfd entry { fd, POLLIN, 0 };
        const int ready = ::poll (&entry, 1, left);

        if (ready > 0)
        {
            outcome = ProcessWaitOutcome::exited;
            break;
        }
        if (ready == 0)
            break;
        if (errno != EINTR)
            break;
    }

    ::close (fd);
    return outcome;
}
} // namespace plinova
