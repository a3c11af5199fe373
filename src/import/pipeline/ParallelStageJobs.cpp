/*
 * Runs numbered staging jobs on worker threads and hands their results to the caller's callbacks
 * in job order. In a parallel run the calling thread and the workers queue job numbers, a worker
 * puts each result in the slot of its number, and the calling thread empties the slots one by one.
 * One mutex and one condition variable serve both sides, and limits on queued, running and held
 * jobs keep workers from running far ahead of a slow emit. The compact fill repeats such runs in
 * passes until enough results are accepted.
 */
#include "import/pipeline/ParallelStageJobs.h"

#include "import/pipeline/StageWorkerThread.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace plinova
{
namespace
{
    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    // An exception becomes a default result, so the job still fills its slot; otherwise the slot
    // would never turn ready and a parallel caller would wait on it.
    MediaLibrary::StagedImport stageJobGuarded (const StageJobFunction& stage, int job)
    {
        try
        {
            return stage (job);
        }
        catch (...)
        {
            return {};
        }
    }

    void discardCounted (MediaLibrary::StagedImport& staged, ParallelStageStats& stats)
    {
        if (MediaLibrary::discardStagedImport (staged))
            ++stats.discarded;
    }

    ParallelStageStats runSerialStageJobs (int jobCount, const CancelToken& cancel, const StageJobFunction& stage,
                                           const EmitStagedFunction& emit, const std::function<void (int, int)>& progress)
    {
        ParallelStageStats stats;
        for (int i = 0; i < jobCount; ++i)
        {
            if (cancel.isCanceled())
            {
                stats.cancelled = true;
                break;
            }
            ++stats.stageCalls;
            stats.maxActive = std::max (stats.maxActive, 1);
            stats.maxOutstanding = std::max (stats.maxOutstanding, 1);
            auto result = stageJobGuarded (stage, i);
            if (cancel.isCanceled())
            {
                stats.cancelled = true;
                discardCounted (result, stats);
                break;
            }
            try
            {
                emit (i, std::move (result));
                ++stats.emitted;
                if (progress)
                    progress (stats.emitted, jobCount);
            }
            catch (...)
            {
                // emit receives a reference, so if it throws before taking the result, the copy is
                // still here to discard. The exception ends the run and shows only as
                // callbackFailed.
                stats.callbackFailed = true;
                discardCounted (result, stats);
                break;
            }
        }
        return stats;
    }

    // held marks a result that finished before its turn and still counts in the run's held total;
    // consumed marks one the calling thread has taken, which the final cleanup must skip.
    struct StageResultSlot
    {
        bool ready = false;
        bool consumed = false;
        bool held = false;
        double readyAtMs = 0.0;
        MediaLibrary::StagedImport staged;
    };

    // The shared state of one parallel run, all under one mutex.
    struct ParallelRun
    {
        ParallelRun (int jobs, const CancelToken& token, const StageJobFunction& stageFn)
            : jobCount (jobs), cancel (token), stage (stageFn), slots ((size_t) jobs)
        {
        }

        const int jobCount;
        const CancelToken& cancel;
        const StageJobFunction& stage;
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<StageResultSlot> slots;
        std::deque<int> fifo;
        int nextJob = 0, dispatched = 0, nextEmit = 0, active = 0, held = 0;
        int queueLimit = 1, inFlightLimit = 2, heldLimit = 1;
        bool stop = false;
        ParallelStageStats stats;

        // Under the lock.
        void dispatch()
        {
            // Tops up the queue in job order. With four workers, default limits and enough jobs,
            // the first call queues jobs 0 to 3, the queue limit; once workers have taken those,
            // four more fit before the in-flight limit of 8.
            while (! stop && ! cancel.isCanceled() && nextJob < jobCount && active + (int) fifo.size() < inFlightLimit
                   && held < heldLimit && (int) fifo.size() < queueLimit)
            {
                fifo.push_back (nextJob++);
                ++dispatched;
                stats.maxQueued = std::max (stats.maxQueued, (int32_t) fifo.size());
                stats.maxOutstanding = std::max (stats.maxOutstanding, (int32_t) (dispatched - nextEmit));
            }
            // Workers and the calling thread wait on the same variable, so waking just one could
            // reach the wrong side.
            cv.notify_all();
        }

        void workerLoop()
        {
            for (;;)
            {
                std::unique_lock<std::mutex> lock (mutex);
                // A full held count stops workers from starting more, except for the job the
                // caller needs next, which must run for the count to fall. The test comes before a
                // start, so jobs already running can still carry held past the limit.
                cv.wait (lock, [this] {
                    return stop || cancel.isCanceled()
                           || (! fifo.empty() && (fifo.front() == nextEmit || held < heldLimit));
                });
                if (stop || cancel.isCanceled())
                {
                    // Jobs cleared here never fill their slots, so the calling thread has to wake
                    // and see the cancel instead of waiting for them.
                    fifo.clear();
                    cv.notify_all();
                    return;
                }
                const int j = fifo.front();
                fifo.pop_front();
                ++active;
                ++stats.stageCalls;
                stats.maxActive = std::max (stats.maxActive, (int32_t) active);
                // The pop freed a queue place; a calling thread waiting for its slot wakes and
                // dispatches into it.
                cv.notify_all();
                lock.unlock();

                auto result = stageJobGuarded (stage, j);

                lock.lock();
                auto& slot = slots[(size_t) j];
                slot.staged = std::move (result);
                slot.ready = true;
                slot.readyAtMs = nowMs();
                // The job the caller needs next is not held: with nextEmit 2, job 4 counts when it
                // finishes, job 2 does not.
                if (j > nextEmit)
                {
                    ++stats.orderedHeld;
                    ++held;
                    slot.held = true;
                    stats.maxCompletedHeld = std::max (stats.maxCompletedHeld, (int32_t) held);
                }
                --active;
                dispatch();
            }
        }
    };
} // namespace

int physicalCoreCount()
{
    return std::max (1, juce::SystemStats::getNumPhysicalCpus());
}

int resolveStageWorkerCount (int jobCount, const ParallelStageOptions& options)
{
    if (options.serial || jobCount <= 0)
        return 0;
    // Eight cores give 7, clamped to 4 workers; two cores give 1, which sends the run down the
    // serial path. An explicit workerCount is capped only by the number of jobs.
    int w = options.workerCount > 0 ? options.workerCount : std::clamp (physicalCoreCount() - 1, 1, 4);
    w = std::max (1, w);
    return std::min (jobCount, w);
}

ParallelStageStats runParallelStageJobs (int jobCount, const CancelToken& cancel, const ParallelStageOptions& options,
                                         const StageJobFunction& stage, const EmitStagedFunction& emit,
                                         const std::function<void (int, int)>& progress)
{
    if (jobCount <= 0 || ! stage || ! emit)
        return {};
    const int n = resolveStageWorkerCount (jobCount, options);
    if (n < 2)
        return runSerialStageJobs (jobCount, cancel, stage, emit, progress);

    ParallelRun run (jobCount, cancel, stage);
    std::vector<std::unique_ptr<StageWorkerThread>> threads;

    // The negative timeout waits without limit: workers use run, and through it the caller's token
    // and stage function, by reference, so none may outlive this call. After the join the slots
    // can be read without the lock.
    const auto stopAndJoin = [&] {
        {
            std::lock_guard<std::mutex> lock (run.mutex);
            run.stop = true;
            run.fifo.clear();
            run.cv.notify_all();
        }
        for (auto& thread : threads)
            thread->stopThread (-1);
    };

    for (int i = 0; i < n; ++i)
    {
        auto thread = std::make_unique<StageWorkerThread> (i + 1, [&run] { run.workerLoop(); });
        if (thread->startThread (juce::Thread::Priority::low))
            threads.push_back (std::move (thread));
    }
    const int started = (int) threads.size();
    // Nothing has been queued yet, so the serial run can start from job 0 without staging a file
    // twice.
    if (started < 2)
    {
        stopAndJoin();
        threads.clear();
        return runSerialStageJobs (jobCount, cancel, stage, emit, progress);
    }

    const int q = options.queuedJobLimit;
    // Set without the lock, because workers look at the limits only after the first dispatch
    // below. Four workers and a queuedJobLimit of 2 give a queue of 2 and 6 jobs in flight; a
    // heldResultLimit of 1 is raised to 3, since three workers can finish while the fourth still
    // runs the awaited job.
    run.queueLimit = q > 0 ? q : started;
    run.inFlightLimit = q > 0 ? started + q : 2 * started;
    run.heldLimit = std::max (std::max (started - 1, 1), options.heldResultLimit > 0 ? options.heldResultLimit : 2 * started);

    try
    {
        {
            std::lock_guard<std::mutex> lock (run.mutex);
            run.dispatch();
        }
        for (int j = 0; j < jobCount; ++j)
        {
            MediaLibrary::StagedImport staged;
            {
                std::unique_lock<std::mutex> lock (run.mutex);
                auto& slot = run.slots[(size_t) j];
                while (! slot.ready)
                {
                    if (cancel.isCanceled())
                        break;
                    if (! run.stop)
                        run.dispatch();
                    run.cv.notify_all();
                    run.cv.wait (lock);
                }
                if (cancel.isCanceled() && ! slot.ready)
                {
                    run.stats.cancelled = true;
                    break;
                }
                staged = std::move (slot.staged);
                if (slot.readyAtMs > 0.0)
                    run.stats.maxOrderedHoldMs = std::max (run.stats.maxOrderedHoldMs, nowMs() - slot.readyAtMs);
                if (slot.held && run.held > 0)
                {
                    --run.held;
                    slot.held = false;
                }
                slot.consumed = true;
                // nextEmit moves on and new jobs are dispatched before emit runs, so workers stay
                // busy during a slow callback.
                ++run.nextEmit;
                run.dispatch();
            }
            // This result has already left its slot and is marked consumed, so the cleanup after
            // the loop skips it and it must be discarded here.
            if (cancel.isCanceled())
            {
                run.stats.cancelled = true;
                discardCounted (staged, run.stats);
                break;
            }
            try
            {
                emit (j, std::move (staged));
                ++run.stats.emitted;
                if (progress)
                    progress (run.stats.emitted, jobCount);
            }
            catch (...)
            {
                run.stats.callbackFailed = true;
                discardCounted (staged, run.stats);
                break;
            }
        }
    }
    catch (...)
    {
        // The join comes first because a running worker may still fill a slot. The rethrow loses
        // the stats, so these discards go uncounted.
        stopAndJoin();
        for (auto& slot : run.slots)
            if (slot.ready && ! slot.consumed)
                MediaLibrary::discardStagedImport (slot.staged);
        throw;
    }

    stopAndJoin();
    for (auto& slot : run.slots)
        if (slot.ready && ! slot.consumed)
            discardCounted (slot.staged, run.stats);
    if (cancel.isCanceled())
        run.stats.cancelled = true;
    threads.clear();
    return run.stats;
}

ParallelCompactFillStats runParallelCompactFillStageJobs (
    int jobCount, int target, const CancelToken& cancel, const ParallelStageOptions& options,
    const StageJobFunction& stage, const std::function<bool (int, const MediaLibrary::StagedImport&)>& accept,
    const EmitStagedFunction& emit, const std::function<void (int, int, int)>& progress)
{
    ParallelCompactFillStats stats;
    if (jobCount <= 0)
        return stats;
    if (target <= 0)
    {
        stats.remaining = jobCount;
        return stats;
    }
    if (! stage || ! accept || ! emit)
        return stats;

    int base = 0;
    int lastReported = -1;
    while (stats.accepted < target && ! cancel.isCanceled())
    {
        // A pass stages no more jobs than accepted results are missing, so the target cannot be
        // exceeded. With 10 jobs and a target of 4, jobs 0 to 3 run first; if two are rejected,
        // jobs 4 and 5 follow.
        const int batch = std::min (jobCount - base, target - stats.accepted);
        const int passBase = base;
        int32_t rejectedDiscards = 0;
        const StageJobFunction passStage = [&stage, passBase] (int i) { return stage (passBase + i); };
        const EmitStagedFunction passEmit = [&] (int i, MediaLibrary::StagedImport&& staged) {
            const int k = passBase + i;
            ++stats.attempted;
            if (accept (k, staged))
            {
                ++stats.accepted;
                emit (k, std::move (staged));
            }
            else
            {
                ++stats.rejected;
                if (MediaLibrary::discardStagedImport (staged))
                    ++rejectedDiscards;
            }
            // lastReported starts at -1, so the first result is reported even when rejected. Later
            // rejections stay silent until the accepted count moves or every job has been
            // attempted.
            if (progress && (stats.accepted != lastReported || stats.attempted == jobCount))
            {
                progress (stats.accepted, stats.attempted, jobCount);
                lastReported = stats.accepted;
            }
        };
        const auto pass = runParallelStageJobs (batch, cancel, options, passStage, passEmit, {});

        stats.maxActive = std::max (stats.maxActive, pass.maxActive);
        stats.maxQueued = std::max (stats.maxQueued, pass.maxQueued);
        stats.maxOutstanding = std::max (stats.maxOutstanding, pass.maxOutstanding);
        stats.maxCompletedHeld = std::max (stats.maxCompletedHeld, pass.maxCompletedHeld);
        stats.maxOrderedHoldMs = std::max (stats.maxOrderedHoldMs, pass.maxOrderedHoldMs);
        stats.stageCalls += pass.stageCalls;
        stats.emitted += pass.emitted;
        stats.orderedHeld += pass.orderedHeld;
        stats.discarded += pass.discarded + rejectedDiscards;
        stats.cancelled = stats.cancelled || pass.cancelled;
        stats.callbackFailed = stats.callbackFailed || pass.callbackFailed;

        // Rejected results count as emitted too, since passEmit returned normally, so base moves
        // past them and they are not staged again.
        base += pass.emitted;
        if (pass.cancelled || pass.callbackFailed || pass.emitted < batch || base >= jobCount)
            break;
    }
    if (stats.cancelled || cancel.isCanceled())
    {
        stats.cancelled = true;
        return stats;
    }
    if (stats.accepted < target)
        return stats;
    // Jobs from base on were never staged: 4 of the 10 in the example above, if jobs 4 and 5 are
    // accepted.
    stats.remaining = std::max (0, jobCount - base);
    return stats;
}
} // namespace plinova
