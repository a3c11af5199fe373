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

void onSignal (int signalNumber)
{
    const int savedErrno = errno;
    if (pipeFds[1] >= 0)
    {
        const auto byte = (unsigned char) signalNumber;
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

    if (pipeFds[0] < 0)
    {
        if (::pipe2 (pipeFds, O_NONBLOCK | O_CLOEXEC) != 0)
        {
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
} // namespace plinova
