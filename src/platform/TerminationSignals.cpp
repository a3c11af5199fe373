/*
 * Turns SIGTERM and SIGHUP into a flag that can be polled and a callback run from the event loop.
 * onSignal sets the flag and writes the signal number to a pipe; drainPipe reads it back and
 * passes it to the stored handler. Installing opens the pipe before it sets the signal actions,
 * and uninstalling restores the default actions before it closes the pipe.
 */
#include "platform/TerminationSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace plinova
{
namespace
{
int pipeFds[2] = { -1, -1 };
std::function<void (int)> handler;
std::atomic<bool> requested { false };
static_assert (std::atomic<bool>::is_always_lock_free, "set in a signal handler");

void onSignal (int signalNumber)
{
    // The interrupted code may be about to read errno, which write can change.
    const int savedErrno = errno;
    requested.store (true, std::memory_order_relaxed);
    if (pipeFds[1] >= 0)
    {
        const auto byte = (unsigned char) signalNumber;
        // The pipe never blocks: when it is full the byte is lost, but the flag is already set.
        [[maybe_unused]] const auto written = ::write (pipeFds[1], &byte, 1);
    }
    errno = savedErrno;
}

void drainPipe (int fd)
{
    unsigned char buffer[16];
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            if (handler)
                handler ((int) buffer[i]);
    }
}
} // namespace

void installTerminationSignalHandler (std::function<void (int)> onMessageThread)
{
    handler = std::move (onMessageThread);
    requested.store (false, std::memory_order_relaxed);

    // A second install keeps the open pipe and its callback.
    if (pipeFds[0] < 0)
    {
        if (::pipe2 (pipeFds, O_NONBLOCK | O_CLOEXEC) != 0)
        {
            // Without a pipe the signal actions stay as they were.
            pipeFds[0] = pipeFds[1] = -1;
            return;
        }
        juce::LinuxEventLoop::registerFdCallback (pipeFds[0], [] (int fd) { drainPipe (fd); });
    }

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGHUP, &action, nullptr);
}

void uninstallTerminationSignalHandler()
{
    ::signal (SIGTERM, SIG_DFL);
    ::signal (SIGHUP, SIG_DFL);

    if (pipeFds[0] >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback (pipeFds[0]);
        ::close (pipeFds[0]);
        ::close (pipeFds[1]);
        pipeFds[0] = pipeFds[1] = -1;
    }
    handler = nullptr;
}

bool terminationRequested() noexcept
{
    return requested.load (std::memory_order_relaxed);
}

CancelToken terminationRequestedToken()
{
    return CancelToken (std::function<bool()> ([] { return terminationRequested(); }));
}
} // namespace plinova
