/*
 * Checks that a job given to a PackageWorker ends in one outcome, completion or suppression,
 * whether it finishes, throws, is cancelled, cannot post its result or loses its worker. The
 * worker runs the job on its own thread and passes later stage texts and the completion to a
 * poster, which here fills a ManualQueue. Nothing posted runs until the test calls pump, so a test
 * can hold a job at "finished but not delivered" and look at it there. Outcome counts how jobs
 * ended, and pollUntil waits for what the worker thread does in its own time.
 */
#include "packages/PackageWorker.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

using namespace plinova;

namespace
{
// Stands in for the message queue: the test thread plays the message thread.
struct ManualQueue
{
    std::mutex mutex;
    std::deque<std::function<void()>> items;
    std::atomic<bool> accepting { true };

    // The returned function keeps a pointer to this queue and is called from the worker's thread,
    // so the queue must outlive every worker that holds it. A false result tells the worker that
    // the function was not taken and will never run.
    PackageWorker::Poster poster()
    {
        return [this] (std::function<void()> f)
        {
            if (! accepting.load())
                return false;
            std::lock_guard<std::mutex> lock (mutex);
            items.push_back (std::move (f));
            return true;
        };
    }

    int pump()
    {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> lock (mutex);
            // The swap empties the queue under the lock, and the functions then run without it. A
            // function that leads to another post therefore cannot deadlock, and what arrives
            // meanwhile waits for the next pump and is not in the returned count.
            now.swap (items);
        }
        for (auto& f : now)
            f();
        return (int) now.size();
    }

    size_t size()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return items.size();
    }
};

struct Outcome
{
    // Atomic because a suppression can arrive without the queue being pumped, while the test
    // thread is polling the count.
    std::atomic<int> completions { 0 };
    std::atomic<int> suppressions { 0 };
    int total() const { return completions.load() + suppressions.load(); }
};

} // namespace

TEST (PackageWorker, CompletesOnceAndRefusesWhileBusy)
{
    // Declared before the worker so that it is destroyed after it, as the worker's thread may post
    // until it ends.
    ManualQueue queue;
    PackageWorker worker (queue.poster());
    Outcome outcome;
    juce::StringArray stages;
    std::atomic<bool> release { false };

    ASSERT_TRUE (worker.start ("Starting", [&stages] (const juce::String& s) { stages.add (s); },
                               [&] { worker.setStage ("Working"); while (! release.load()) std::this_thread::yield(); },
                               [&] { ++outcome.completions; }, {}, [&] { ++outcome.suppressions; }));
    EXPECT_EQ (stages, juce::StringArray ({ "Starting" })) << "the first stage is shown before the thread starts";

    // Every callback of the refused job sets this flag, its suppression included: a refused start
    // must call nothing and report only by returning false.
    bool secondCalled = false;
    EXPECT_FALSE (worker.start ("Other", [&] (const juce::String&) { secondCalled = true; }, [&] { secondCalled = true; },
                                [&] { secondCalled = true; }, {}, [&] { secondCalled = true; }));
    release = true;
    // Two posts are due from the job: the stage text "Working" and then the completion. Both wait
    // here, as "Starting" was shown directly by start.
    ASSERT_TRUE (test::pollUntil ([&] { return queue.size() == 2; }));
    EXPECT_TRUE (worker.isBusy()) << "finished but not yet delivered";
    EXPECT_FALSE (worker.start ("Other", {}, {}, {}, {}, {}));

    queue.pump();
    EXPECT_EQ (stages, juce::StringArray ({ "Starting", "Working" }));
    EXPECT_EQ (outcome.completions.load(), 1);
    EXPECT_EQ (outcome.suppressions.load(), 0);
    EXPECT_FALSE (secondCalled);
    ASSERT_TRUE (test::pollUntil ([&] { return ! worker.isBusy(); }));

    // The worker takes the next job once idle.
    ASSERT_TRUE (worker.start ("Again", {}, [] {}, [&] { ++outcome.completions; }, {}, [&] { ++outcome.suppressions; }));
    // This job sets no stage, so its completion is the only post.
    ASSERT_TRUE (test::pollUntil ([&] { return queue.size() == 1; }));
    queue.pump();
    EXPECT_EQ (outcome.completions.load(), 2);
}

// Once a job's completion is being delivered, the next job starts, though the
// finished job's thread has not quite ended (here it is held inside its post):
// a dialog the completion showed and the operator answered at once, or a job
// started by the completion itself, is not refused as "already running".
TEST (PackageWorker, TheNextJobStartsFromItsCompletionWhileTheThreadStillEnds)
{
    ManualQueue queue;
    std::atomic<bool> posted { false }, letThreadEnd { false };
    auto poster = queue.poster();
    // Wraps the queue's poster to stop the worker's thread after the completion is queued but
    // before the post returns. Once letThreadEnd is set the loop falls through, so the second
    // job's post is not held up.
    PackageWorker worker ([&] (std::function<void()> f) {
        const bool ok = poster (std::move (f));
        posted = true;
        while (! letThreadEnd.load())
            std::this_thread::yield();
        return ok;
    });

    // Both start at the value that fails the checks below, so a completion that never ran cannot
    // pass the test.
    bool busyInCompletion = true, secondStarted = false;
    std::atomic<int> secondCompletions { 0 };
    ASSERT_TRUE (worker.start ("First", {}, [] {}, [&] {
        busyInCompletion = worker.isBusy();
        // Set before the second start, so that a start which waits for the old thread to end would
        // not hang here.
        letThreadEnd = true;
        secondStarted = worker.start ("Second", {}, [] {}, [&] { ++secondCompletions; }, {}, {});
    }, {}, {}));
    ASSERT_TRUE (test::pollUntil ([&] { return posted.load(); }));
    EXPECT_TRUE (worker.isBusy()) << "finished but not yet delivered";
    // Exactly 1 even if the second job has already posted, because pump counts only what it took
    // out before running the first completion.
    EXPECT_EQ (queue.pump(), 1);
    EXPECT_FALSE (busyInCompletion);
    EXPECT_TRUE (secondStarted);
    ASSERT_TRUE (test::pollUntil ([&] { return queue.size() == 1; }));
    queue.pump();
    EXPECT_EQ (secondCompletions.load(), 1);
    ASSERT_TRUE (test::pollUntil ([&] { return ! worker.isBusy(); }));
}

TEST (PackageWorker, EachEdgeCaseEndsInExactlyOneOutcome)
{
    struct Case
    {
        const char* name;
        // Drives one job to its end. The job spins until release is set, or until the cancel hook
        // has fired while cancelFlag is true.
        std::function<void (PackageWorker&, ManualQueue&, std::atomic<bool>& release, std::atomic<bool>& cancelFlag)> act;
        int completions;
        int suppressions;
    };

    // The two counts add up to 1 in each row. Where a row pumps after a cancel, a completion that
    // was already queued must turn out to do nothing.
    const Case cases[] = {
        { "cancel while the job runs",
          [] (PackageWorker& w, ManualQueue& q, std::atomic<bool>&, std::atomic<bool>&) { EXPECT_TRUE (w.cancelAndWait (5000)); q.pump(); },
          0, 1 },
        { "cancel while the completion is queued",
          [] (PackageWorker& w, ManualQueue& q, std::atomic<bool>& release, std::atomic<bool>&)
          {
              release = true;
              test::pollUntil ([&] { return q.size() >= 1; });
              w.cancelAndWait (5000);
              q.pump();
          },
          0, 1 },
        { "cancel that times out; the job returns later",
          [] (PackageWorker& w, ManualQueue& q, std::atomic<bool>& release, std::atomic<bool>& cancelFlag)
          {
              // Must be cleared before the cancel: the hook still fires, but the job keeps
              // spinning, so the 20 ms wait runs out and cancelAndWait returns false.
              cancelFlag = false; // the job ignores the cancel hook
              EXPECT_FALSE (w.cancelAndWait (20));
              release = true;
              test::pollUntil ([&] { return ! w.isThreadRunning(); });
              q.pump();
          },
          0, 1 },
        { "completion cannot be posted",
          [] (PackageWorker& w, ManualQueue& q, std::atomic<bool>& release, std::atomic<bool>&)
          {
              // Must come before release, or the job could post its completion while the queue
              // still accepts it.
              q.accepting = false;
              release = true;
              test::pollUntil ([&] { return ! w.isThreadRunning(); });
          },
          0, 1 },
        { "completion delivered",
          [] (PackageWorker& w, ManualQueue& q, std::atomic<bool>& release, std::atomic<bool>&)
          {
              release = true;
              test::pollUntil ([&] { return q.size() >= 1; });
              q.pump();
          },
          1, 0 },
    };

    for (const auto& c : cases)
    {
        ManualQueue queue;
        Outcome outcome;
        std::atomic<bool> release { false };
        std::atomic<bool> cancelFlag { true }; // the job honours the cancel hook
        std::atomic<bool> hookFired { false };
        {
            // The inner scope destroys the worker before the counts are read, while the queue, the
            // counters and the flags its callbacks use live on.
            PackageWorker worker (queue.poster());
            ASSERT_TRUE (worker.start ("s", {}, [&] { while (! release.load() && ! (hookFired.load() && cancelFlag.load())) std::this_thread::yield(); },
                                       [&] { ++outcome.completions; }, [&] { hookFired = true; },
                                       [&] { ++outcome.suppressions; }));
            c.act (worker, queue, release, cancelFlag);
            // Ends the job's loop whatever the case did, so that no job is still spinning when the
            // worker is destroyed.
            release = true;
        }
        // Runs anything still queued after the worker has gone, which must not add a second
        // outcome.
        queue.pump();
        EXPECT_EQ (outcome.completions.load(), c.completions) << c.name;
        EXPECT_EQ (outcome.suppressions.load(), c.suppressions) << c.name;
    }
}

TEST (PackageWorker, DestructionWithQueuedCompletionSuppressesOnce)
{
    ManualQueue queue;
    Outcome outcome;
    juce::StringArray stages;
    {
        PackageWorker worker (queue.poster());
        ASSERT_TRUE (worker.start ("s", [&] (const juce::String& s) { stages.add (s); },
                                   [&] { worker.setStage ("late"); }, [&] { ++outcome.completions; }, {},
                                   [&] { ++outcome.suppressions; }));
        // Waits for the stage text "late" and the completion, so the worker is destroyed with both
        // undelivered. The pump after the scope then runs them with no worker left.
        ASSERT_TRUE (test::pollUntil ([&] { return queue.size() == 2; }));
    }
    EXPECT_EQ (outcome.suppressions.load(), 1) << "during the destruction";
    queue.pump();
    EXPECT_EQ (outcome.completions.load(), 0);
    EXPECT_EQ (outcome.suppressions.load(), 1);
    EXPECT_EQ (stages, juce::StringArray ({ "s" })) << "stage texts of a dropped job are not shown";
}

TEST (PackageWorker, ThrowingJobIsSuppressedOnce)
{
    ManualQueue queue;
    Outcome outcome;
    PackageWorker worker (queue.poster());
    ASSERT_TRUE (worker.start ("s", {}, [] { throw std::runtime_error ("boom"); }, [&] { ++outcome.completions; }, {},
                               [&] { ++outcome.suppressions; }));
    // The queue has not been pumped yet, so the suppression of a throwing job must not depend on
    // the message thread. The worker must become idle without a pump as well.
    ASSERT_TRUE (test::pollUntil ([&] { return outcome.suppressions.load() == 1; }));
    ASSERT_TRUE (test::pollUntil ([&] { return ! worker.isBusy(); }));
    queue.pump();
    EXPECT_EQ (outcome.completions.load(), 0);
    EXPECT_EQ (outcome.suppressions.load(), 1);
}
