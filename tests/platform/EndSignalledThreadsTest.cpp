// Threads joined once they have signalled their end: one stuck in a call is
// waited for no longer than the bound given and is left running when its
// owner goes, touching nothing freed once its call returns.

#include "common/StuckReads.h"
#include "common/TestSupport.h"
#include "platform/EndSignalledThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace plinova
{
namespace
{
// What a thread works on: a call that may hold it (until released), then a
// write to the worker itself.
struct HeldWorker
{
    explicit HeldWorker (std::function<void()> callIn) : call (std::move (callIn)) {}

    void run()
    {
        if (call)
            call();
        returned = true;
    }

    const std::function<void()> call;
    std::atomic<bool> returned { false };
};
} // namespace

TEST (EndSignalledThreads, AThreadStuckInACallIsWaitedForOnlyItsBoundAndJoinedOnceItEnds)
{
    test::StuckReads stuck;
    EndSignalledThreads<HeldWorker> threads;
    EXPECT_TRUE (threads.joinEnded (0));
    const auto held = std::make_shared<HeldWorker> (stuck.holdEvery());
    const auto quick = std::make_shared<HeldWorker> (nullptr);
    EXPECT_EQ (&threads.start (held, &HeldWorker::run), held.get());
    EXPECT_EQ (&threads.start (quick, [] (HeldWorker& w) { w.run(); }), quick.get());
    EXPECT_EQ (&threads.latest().worker(), quick.get());
    ASSERT_TRUE (test::pollUntil ([&] { return stuck.entered() == 1 && threads.running() == 1; }));

    // The quick one is joined; the stuck one holds the wait only its bound.
    const auto before = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (threads.joinEnded (50));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - before, 49.0);
    ASSERT_FALSE (threads.empty());
    EXPECT_EQ (&threads.latest().worker(), held.get());
    EXPECT_TRUE (quick->returned);
    EXPECT_FALSE (threads.latest().hasEnded());
    EXPECT_EQ (threads.running(), 1);
    EXPECT_EQ (std::distance (threads.begin(), threads.end()), 1);

    // Another list takes it over; released, it ends and is joined.
    EndSignalledThreads<HeldWorker> taken (std::move (threads));
    EXPECT_TRUE (threads.empty());
    EXPECT_EQ (taken.running(), 1);
    stuck.release();
    EXPECT_TRUE (taken.joinEnded (test::stateWaitMs));
    EXPECT_TRUE (taken.empty());
    EXPECT_EQ (taken.running(), 0);
    EXPECT_TRUE (held->returned);
}

// The list goes while a thread is stuck: the thread is left running, holding
// its worker and its end signal, and once released it writes to its worker
// and signals its end, none of it freed (AddressSanitizer watches).
TEST (EndSignalledThreads, AThreadStillStuckWhenItsListGoesIsLeftRunningAndTouchesNothingFreed)
{
    test::StuckReads stuck;
    std::weak_ptr<HeldWorker> worker;
    {
        EndSignalledThreads<HeldWorker> threads;
        auto shared = std::make_shared<HeldWorker> (stuck.holdEvery());
        worker = shared;
        threads.start (std::move (shared), &HeldWorker::run);
        threads.start (std::make_shared<HeldWorker> (nullptr), &HeldWorker::run);
        ASSERT_TRUE (test::pollUntil ([&] { return stuck.entered() == 1 && threads.running() == 1; }));
        threads.leaveRunning();
        EXPECT_TRUE (threads.empty());
        threads.start (std::make_shared<HeldWorker> (stuck.holdEvery()), &HeldWorker::run);
        ASSERT_TRUE (test::pollUntil ([&] { return stuck.entered() == 2; }));
    }
    EXPECT_FALSE (worker.expired());
    stuck.release();
    EXPECT_TRUE (test::pollUntil ([&] { return worker.expired() && stuck.othersHolding() == 0; }));
}
} // namespace plinova
