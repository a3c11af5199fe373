#include "platform/ProcessLiveness.h"

#include <cerrno>
#include <signal.h>
#include <unistd.h>

namespace plinova
{
int currentProcessId()
{
    return (int) ::getpid();
}

bool isProcessAlive (int pid)
{
    if (pid <= 0)
        return false;

    if (::kill ((pid_t) pid, 0) == 0)
        return true;

    // EPERM: the process exists but belongs to someone else.
    return errno == EPERM;
}
} // namespace plinova
