/*
 * Checks that a worker thread can lower itself to nice 10, and ask again, without changing the
 * nice value of the thread that runs the test.
 */
#include "platform/BackgroundThreadPriority.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace plinova
{
namespace
{
int niceOfThread (long tid)
{
    // Linux keeps a nice value per thread, so PRIO_PROCESS accepts a thread id here.
    return getpriority (PRIO_PROCESS, (id_t) tid);
}
} // namespace

TEST (BackgroundThreadPriority, LowersOnlyTheCallingThread)
{
    const auto mainTid = syscall (SYS_gettid);
    const int mainNiceBefore = niceOfThread (mainTid);
    // Starting at 10 or above, the worker's value could not show a drop.
    if (mainNiceBefore >= 10)
        GTEST_SKIP() << "the test runs niced already";

    bool lowered = false, again = false;
    int workerNice = 0;
    std::thread worker ([&] {
        lowered = lowerCurrentThreadToBackgroundPriority();
        again = lowerCurrentThreadToBackgroundPriority();
        workerNice = niceOfThread (syscall (SYS_gettid));
    });
    worker.join();

    EXPECT_TRUE (lowered);
    EXPECT_TRUE (again);
    EXPECT_EQ (workerNice, 10);
    EXPECT_EQ (niceOfThread (mainTid), mainNiceBefore) << "the rest of the process keeps its priority";
}
} // namespace plinova
