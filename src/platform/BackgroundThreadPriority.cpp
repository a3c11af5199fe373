#include "platform/BackgroundThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plinova
{
namespace
{
constexpr int backgroundNice = 10;
}

bool lowerCurrentThreadToBackgroundPriority()
{
    thread_local bool lowered = false;
    if (lowered)
        return true;
    // On Linux the nice value belongs to the thread (its kernel task id).
    const auto tid = (id_t) syscall (SYS_gettid);
    if (setpriority (PRIO_PROCESS, tid, backgroundNice) != 0)
        return false;
    lowered = true;
    return true;
}
} // namespace plinova
