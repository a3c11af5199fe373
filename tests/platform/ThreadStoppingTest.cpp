// Threads and pool threads that take longer to end than they were given are
// waited for: a killed thread would end the whole test program.

#include "common/LogCapture.h"
#include "common/LogWait.h"
#include "common/TestSupport.h"
#include "platform/JoiningThreadPool.h"
#include "platform/ThreadStopping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace plinova
{
namespace
{
// Ignores the request to exit until released, as a thread held up on a busy
// machine would.
class HeldThread final : public juce::Thread
{
public:
    HeldThread() : juce::Thread ("Held for the test") {}
    ~HeldThread() override { stopThread (-1); }

    void run() override
    {
        while (! released)
            juce::Thread::sleep (1);
        ranToItsEnd = true;
    }

    std::atomic<bool> released { false }, ranToItsEnd { false };
};
} // namespace

TEST (ThreadStopping, AThreadStillRunningWhenItsTimeIsUpIsWaitedFor)
{
    test::LogCapture logs;
    HeldThread thread;
    ASSERT_TRUE (thread.startThread());
    // Released only once the stop has found it still running.
    std::thread releaser ([&] {
        EXPECT_TRUE (test::logSays (test::logOf (logs), "[thread] Held for the test still running"));
        thread.released = true;
    });
    EXPECT_FALSE (stopThreadWithoutKilling (thread, 0));
    releaser.join();
    EXPECT_TRUE (thread.ranToItsEnd);
    EXPECT_FALSE (thread.isThreadRunning());
    EXPECT_EQ (logs.linesStartingWith ("[thread] Held for the test still running 0 ms after it was asked to exit; waiting for it").size(), 1);

    // A thread that ends in time is answered so.
    HeldThread quick;
    quick.released = true;
    ASSERT_TRUE (quick.startThread());
    EXPECT_TRUE (stopThreadWithoutKilling (quick, test::stateWaitMs));
    EXPECT_TRUE (quick.ranToItsEnd);
}

// The framework's pool waits five seconds for a running job and half a second
// for its threads, then kills them. This pool's job runs on a while past both.
TEST (JoiningThreadPool, AJobRunningPastTheFrameworksWaitsEndsAndTheThreadsAreJoined)
{
    std::atomic<bool> askedToStop { false }, released { false }, ranToItsEnd { false }, laterJobRan { false };
    std::thread releaser;
    {
        JoiningThreadPool pool (2);
        std::atomic<bool> started { false };
        pool.addJob ([&] {
            started = true;
            while (! released)
            {
                if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob(); job != nullptr && job->shouldExit())
                    askedToStop = true;
                juce::Thread::sleep (1);
            }
            ranToItsEnd = true;
        });
        ASSERT_TRUE (test::pollUntil ([&] { return started.load(); }));
        releaser = std::thread ([&] {
            test::pollUntil ([&] { return askedToStop.load(); });
            juce::Thread::sleep (6000);
            released = true;
        });
        pool.stopAndJoin();
        EXPECT_TRUE (ranToItsEnd);
        // Stopped: a job added now never runs, and the pool still goes quietly.
        pool.addJob ([&] { laterJobRan = true; });
    }
    releaser.join();
    EXPECT_TRUE (askedToStop);
    EXPECT_FALSE (laterJobRan);
}
} // namespace plinova
