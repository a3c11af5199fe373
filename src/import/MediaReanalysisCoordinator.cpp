/*
 * Runs a batch of decodes through two queues behind one mutex: jobs go out to the worker threads,
 * results come back. start() lists the assets and makes the first pump() turn itself; after that
 * the run moves on only while the caller keeps calling pump(), which drains results, then feeds
 * new jobs, then checks for the end. What the workers need sits in a shared block they co-own,
 * while the counters, the pending list and the in-flight count belong to the pumping thread and
 * have no lock. A run ends when nothing is pending, or a cancel was asked for, and nothing is in
 * flight.
 */
#include "import/MediaReanalysisCoordinator.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace plinova
{
namespace
{
    // Steady clock, so a change of the system time cannot disturb budgets or statistics; only
    // differences of two readings mean something.
    int64_t nowMicros()
    {
        return std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // Counts the three payload blocks alone, as they are what the backlog budget limits. The
    // worker adds this sum and the drain subtracts it, so both must measure the same unchanged
    // decode.
    int64_t payloadBytes (const MediaLibrary::ReanalysisDecode& d)
    {
        return (int64_t) (d.overviewPayload.getSize() + d.seekerPayload.getSize() + d.detailPayload.getSize());
    }

    // Builds what the apply callback receives from a decode that ended with status 0.
    MediaLibrary::RecomputedAnalysis recomputedFrom (const MediaLibrary::ReanalysisDecode& d)
    {
        MediaLibrary::RecomputedAnalysis a;
        a.sampleRate = d.sampleRate;
        a.channels = d.channels;
        a.durationMs = d.durationMs;
        a.frames = d.frames;
        a.loudnessMeasured = d.loudnessMeasured;
        a.lufs = d.lufs;
        a.truePeak = d.truePeak;
        // A decode can succeed without a loudness measurement; the analysis then still counts as
        // incomplete.
        a.analysisComplete = d.status == 0 && d.loudnessMeasured;
        // Without a finished auto-trim the decode's own trim values are ignored: start 0 and end
        // -1 stand for no trim.
        a.autoTrimStartMs = d.autoTrimDone ? d.autoTrimStartMs : 0;
        a.autoTrimEndMs = d.autoTrimDone ? d.autoTrimEndMs : -1;
        a.fingerprint = d.fingerprint;
        // Copy-constructed, then moved: JUCE's copy assignment of an empty
        // block passes a null pointer to memcpy.
        a.overviewPayload = juce::MemoryBlock (d.overviewPayload);
        a.seekerPayload = juce::MemoryBlock (d.seekerPayload);
        a.detailPayload = juce::MemoryBlock (d.detailPayload);
        return a;
    }

    void addPhases (MediaLibrary::PhaseTimings& sum, const MediaLibrary::PhaseTimings& t)
    {
        sum.preflight += t.preflight;
        sum.readerOpen += t.readerOpen;
        sum.metadata += t.metadata;
        sum.mpegScan += t.mpegScan;
        sum.wavLength += t.wavLength;
        sum.decodePass += t.decodePass;
        sum.fingerprint += t.fingerprint;
        sum.pack += t.pack;
        sum.readerOpens += t.readerOpens;
        sum.fullFileReads += t.fullFileReads;
    }
} // namespace

// Co-owned by the coordinator and each worker, so a worker stuck in a read can outlive the
// coordinator. The mutex guards both queues, stop and exitedWorkers; the atomics may be read
// without it.
struct MediaReanalysisCoordinator::Shared
{
    // A copy of the callback, set before the first thread launches and not changed afterwards, so
    // workers call it without a lock.
    std::function<MediaLibrary::ReanalysisDecode (const juce::File& file)> decode;
    // Payload bytes of results that were decoded but not yet drained.
    std::atomic<int64_t> doneBacklogBytes { 0 };
    std::atomic<uint32_t> generation { 0 };
    std::atomic<bool> running { false };
    std::atomic<int32_t> decodes { 0 };
    std::atomic<int64_t> decodeMicros { 0 };
    std::atomic<int64_t> idleMicros { 0 };

    std::mutex mutex;
    std::condition_variable jobCondition, resultCondition;
    std::deque<Job> jobs;
    std::deque<Result> results;
    bool stop = false;
    size_t exitedWorkers = 0;
    std::condition_variable exitCondition;
};

MediaReanalysisCoordinator::MediaReanalysisCoordinator (Callbacks callbacks, int maxInFlight, int workers)
    : MediaReanalysisCoordinator (std::move (callbacks), maxInFlight, workers, Budgets {})
{
}

MediaReanalysisCoordinator::MediaReanalysisCoordinator (Callbacks callbacks, int maxInFlight, int workers, Budgets budgets)
    : callbacks_ (std::move (callbacks)), budgets_ (budgets), shared_ (std::make_shared<Shared>())
{
    if (workers < 1)
        workers = defaultWorkerCount();
    workers = std::max (workers, 1);
    // Twice the workers by default, so 4 workers give 8: one job being decoded and one waiting for
    // each, which keeps them busy between two pump() turns.
    maxInFlight_ = std::max (maxInFlight < 1 ? 2 * workers : maxInFlight, 1);
    shared_->decode = callbacks_.decode;

    // Each worker holds only the shared state: its thread is its own (it
    // ends by itself once told to stop) and never needs the coordinator.
    for (int i = 0; i < workers; ++i)
    {
        // A failed launch ends the loop, and the coordinator works with the threads it already
        // has. The in-flight limit keeps the value worked out from the requested number.
        if (! juce::Thread::launch (juce::Thread::Priority::low, [shared = shared_, i] {
                juce::Thread::setCurrentThreadName ("plinova-reanalyze-" + juce::String (i));
                workerLoop (*shared);
            }))
            break;
        ++workerCount_;
    }
    // With no worker at all, jobs would stay queued and a run could not finish.
    if (workerCount_ == 0)
        throw std::runtime_error ("MediaReanalysisCoordinator: no decode worker could be started");
}

MediaReanalysisCoordinator::~MediaReanalysisCoordinator()
{
    // After an earlier stopWithin() the timeout is 0, so the destructor only looks at whether the
    // workers have ended and does not wait a second time.
    if (! stopWithin (stopped_ ? 0 : stopTimeoutMs))
        juce::Logger::writeToLog ("[reanalyze] a decode worker left running, stuck in a read");
}

bool MediaReanalysisCoordinator::isRunning() const noexcept
{
    return shared_->running.load();
}

uint32_t MediaReanalysisCoordinator::generation() const noexcept
{
    return shared_->generation.load();
}

int MediaReanalysisCoordinator::defaultWorkerCount()
{
    return std::clamp (juce::SystemStats::getNumCpus() - 2, 1, 8);
}

bool MediaReanalysisCoordinator::start (std::shared_ptr<std::atomic<bool>> cancelFlag)
{
    bool expected = false;
    // The exchange claims the run in one step; a second start() during a run returns here before
    // it touches any state.
    if (! shared_->running.compare_exchange_strong (expected, true))
        return false;

    cancelFlag_ = std::move (cancelFlag);
    counters_ = {};
    stats_ = {};
    shared_->decodes = 0;
    shared_->decodeMicros = 0;
    shared_->idleMicros = 0;
    inFlight_ = 0;
    pending_.clear();
    startTicks_ = nowMicros();
    stats_.workers = (int32_t) workerCount_;
    {
        // Both queues are emptied and the generation advanced under one lock, so no worker can
        // take an old job in between.
        std::lock_guard<std::mutex> lock (shared_->mutex);
        shared_->jobs.clear();
        shared_->results.clear();
        shared_->doneBacklogBytes = 0;
        shared_->generation.fetch_add (1);
    }

    const auto enumerateStart = nowMicros();
    try
    {
        if (callbacks_.listAssets)
            for (const auto& id : callbacks_.listAssets())
                if (id.isNotEmpty())
                    pending_.push_back (id);
    }
    catch (...)
    {
        // A listing that throws ends the run at once with total 0. start() still returns true,
        // because the run did begin and is now finished.
        stats_.enumerateMicros = nowMicros() - enumerateStart;
        finishRun (false);
        return true;
    }
    stats_.enumerateMicros = nowMicros() - enumerateStart;
    counters_.total = (int32_t) pending_.size();

    // The first jobs go out before start() returns. If each listed file is missing, this one turn
    // can already finish the run.
    if (! pending_.empty())
        pump();
    else
        finishRun (cancelRequested());
    return true;
}

// One time-boxed turn on the message thread: drain, then feed or cancel, then the end check. Does
// nothing when no run is active.
void MediaReanalysisCoordinator::pump()
{
    if (! shared_->running.load())
        return;
    ++stats_.pumps;
    const auto turnStart = nowMicros();
    // Asks whether the next step would reach the budget, judged by its usual length, rather than
    // whether the budget is already spent.
    const auto overBudget = [&] (double nextStepMicros)
    { return (double) (nowMicros() - turnStart) + nextStepMicros >= (double) budgets_.pumpBudgetMicros; };
    // An average that follows the recent steps and forgets an odd slow one.
    const auto follow = [] (double& estimate, int64_t tookMicros)
    { estimate = estimate == 0.0 ? (double) tookMicros : 0.8 * estimate + 0.2 * (double) tookMicros; };
    {
        std::lock_guard<std::mutex> lock (shared_->mutex);
        stats_.peakDoneBacklog = std::max (stats_.peakDoneBacklog, (int32_t) shared_->results.size());
    }
    stats_.peakDoneBytes = std::max (stats_.peakDoneBytes, shared_->doneBacklogBytes.load());

    // Drain.
    for (bool first = true;; first = false)
    {
        Result result;
        {
            std::lock_guard<std::mutex> lock (shared_->mutex);
            if (shared_->results.empty())
                break;
            // The first result is exempt, so each turn makes progress even when one apply takes
            // longer than the budget. With a budget of 20000 and estimates of 6000 and 1000, no
            // further result is taken once 13000 microseconds have passed.
            if (! first && overBudget (applyEstimateMicros_ + resolveEstimateMicros_))
            {
                ++stats_.drainBudgetHits;
                break;
            }
            result = std::move (shared_->results.front());
            shared_->results.pop_front();
        }
        // Given back before the generation check, so the bytes of a dropped result leave the
        // backlog too.
        shared_->doneBacklogBytes -= payloadBytes (result.decode);

        if (result.generation != shared_->generation.load())
        {
            ++stats_.staleDropped;
            continue;
        }
        // Only results of the current run lower the count; stale ones were not counted in this
        // run.
        --inFlight_;
        ++stats_.drains;
        const auto& t = result.decode.phaseTimings;
        addPhases (stats_.phases, t);
        // Sums the eight durations; readerOpens and fullFileReads are counts and stay out.
        stats_.perFileMicros.push_back (t.preflight + t.readerOpen + t.metadata + t.mpegScan + t.wavLength + t.decodePass
                                        + t.fingerprint + t.pack);

        // Status 0 is applied, 1 counts as deferred, and other values count as failed.
        if (result.decode.status == 0)
        {
            bool applied = false;
            const auto applyStart = nowMicros();
            try
            {
                // A missing callback, a false return and an exception all end the same way: the
                // asset counts as failed and onApplied is not called.
                applied = callbacks_.apply && callbacks_.apply (result.assetId, recomputedFrom (result.decode));
            }
            catch (...)
            {
                applied = false;
            }
            ++stats_.applyCount;
            stats_.applyMicros += nowMicros() - applyStart;
            follow (applyEstimateMicros_, nowMicros() - applyStart);
            if (! applied)
            {
                ++counters_.failed;
                continue;
            }
            if (callbacks_.onApplied)
            {
                const auto appliedStart = nowMicros();
                try
                {
                    // The result is already applied here, so an exception from this callback is
                    // swallowed and the asset still counts as analyzed.
                    callbacks_.onApplied (result.assetId);
                }
                catch (...)
                {
                }
                ++stats_.onAppliedCount;
                stats_.onAppliedMicros += nowMicros() - appliedStart;
            }
            ++counters_.analyzed;
        }
        else if (result.decode.status == 1)
        {
            ++counters_.deferred;
        }
        else
        {
            ++counters_.failed;
        }
    }

    // Runs after the drain, so results that were already finished are still applied in a cancelled
    // run.
    if (cancelRequested())
    {
        int dropped = 0;
        {
            std::lock_guard<std::mutex> lock (shared_->mutex);
            dropped = (int) shared_->jobs.size();
            shared_->jobs.clear();
        }
        // Only queued jobs are taken off. Jobs being decoded stay counted, and later turns drain
        // them before the run can finish.
        inFlight_ -= dropped;
        stats_.droppedOnCancel += dropped;
    }
    else
    {
        // Feed.
        if (! pending_.empty() && shared_->doneBacklogBytes.load() > budgets_.doneBacklogBudgetBytes)
            ++stats_.byteBudgetHits;
        // The first resolve is exempt from the time budget, so a drain that used up the turn does
        // not starve the workers.
        for (bool first = true; ! pending_.empty() && inFlight_ < maxInFlight_; first = false)
        {
            // Read anew for each job, since workers add finished payloads while this loop resolves
            // files.
            if (shared_->doneBacklogBytes.load() > budgets_.doneBacklogBudgetBytes)
                break;
            if (! first && overBudget (resolveEstimateMicros_))
            {
                ++stats_.feedBudgetHits;
                break;
            }
            const auto id = pending_.front();
            // Taken off the list before the resolve, so an id whose resolve throws is counted as
            // missing and not tried again.
            pending_.pop_front();
            juce::File file;
            const auto resolveStart = nowMicros();
            try
            {
                if (callbacks_.resolveFile)
                    file = callbacks_.resolveFile (id);
            }
            catch (...)
            {
                file = juce::File();
            }
            ++stats_.resolveCount;
            stats_.resolveMicros += nowMicros() - resolveStart;
            follow (resolveEstimateMicros_, nowMicros() - resolveStart);
            if (file == juce::File() || ! file.existsAsFile())
            {
                ++counters_.skippedMissing;
                continue;
            }
            // The generation travels with the job into its result, which is how the drain tells
            // runs apart.
            enqueueJob ({ id, file, shared_->generation.load() });
            ++inFlight_;
            ++stats_.feeds;
            stats_.peakInFlight = std::max (stats_.peakInFlight, (int32_t) inFlight_);
        }
        // Files are still waiting for a later turn, even if nothing is in flight right now.
        if (! pending_.empty())
            return;
    }
    // The in-flight count covers queued jobs, running decodes and results not yet drained, so zero
    // means that no work is left.
    if (inFlight_ > 0)
        return;
    finishRun (cancelRequested());
}

void MediaReanalysisCoordinator::finishRun (bool cancelled)
{
    stats_.runMicros = nowMicros() - startTicks_;
    counters_.cancelled = cancelled;
    counters_.finished = true;
    // Cleared last: whoever sees the run as over finds its counters and run time already complete.
    shared_->running = false;
}

double MediaReanalysisCoordinator::progress() const
{
    // A finished run reports 1.0 even when cancelled halfway, as does a coordinator with nothing
    // to do. Otherwise, 3 analyzed and 1 missing of 8 give 0.5.
    if (counters_.finished || counters_.total <= 0)
        return 1.0;
    const double done = counters_.analyzed + counters_.skippedMissing + counters_.deferred + counters_.failed;
    return std::clamp (done / counters_.total, 0.0, 1.0);
}

MediaReanalysisCoordinator::Stats MediaReanalysisCoordinator::stats() const
{
    // The three worker-side figures live in the shared atomics and are merged into the copy here.
    auto s = stats_;
    s.decodes = shared_->decodes.load();
    s.decodeMicros = shared_->decodeMicros.load();
    s.workerIdleMicros = shared_->idleMicros.load();
    return s;
}

bool MediaReanalysisCoordinator::waitForResults (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (shared_->mutex);
    // A timeout of 0 or less only looks at the queue without waiting.
    if (timeoutMs > 0)
        shared_->resultCondition.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return ! shared_->results.empty(); });
    return ! shared_->results.empty();
}

void MediaReanalysisCoordinator::enqueueJob (Job job)
{
    {
        std::lock_guard<std::mutex> lock (shared_->mutex);
        shared_->jobs.push_back (std::move (job));
    }
    shared_->jobCondition.notify_one();
}

// Takes one job at a time and pushes exactly one result for it, whatever the decode does, because
// the in-flight count relies on that.
void MediaReanalysisCoordinator::workerLoop (Shared& shared)
{
    for (;;)
    {
        Job job;
        {
            std::unique_lock<std::mutex> lock (shared.mutex);
            const bool idle = shared.running.load() && shared.jobs.empty();
            const auto generationBefore = shared.generation.load();
            const auto waitStart = nowMicros();
            shared.jobCondition.wait (lock, [&shared] { return shared.stop || ! shared.jobs.empty(); });
            // Counts the wait only if a run was active when it began and no new run started
            // meanwhile, so pauses between runs are not charged to the next one.
            if (idle && shared.generation.load() == generationBefore)
                shared.idleMicros += nowMicros() - waitStart;
            // Checked before the queue, so a stop wins over jobs that still wait.
            if (shared.stop)
            {
                // Under the mutex: the last this thread does with the
                // shared state before it lets go of it.
                ++shared.exitedWorkers;
                shared.exitCondition.notify_all();
                return;
            }
            job = std::move (shared.jobs.front());
            shared.jobs.pop_front();
        }

        Result result;
        result.assetId = job.assetId;
        result.generation = job.generation;
        // Preset as a failure: if the decode throws or there is none, this result is what the
        // drain receives.
        result.decode.status = 2;
        result.decode.lufs = -200.0f;
        result.decode.autoTrimEndMs = -1;
        const auto decodeStart = nowMicros();
        if (shared.decode)
        {
            try
            {
                result.decode = shared.decode (job.file);
            }
            catch (...)
            {
            }
        }
        // A decode that outlasts its run must not add to the figures of the next one.
        if (shared.generation.load() == job.generation)
        {
            shared.decodeMicros += nowMicros() - decodeStart;
            ++shared.decodes;
        }

        {
            std::lock_guard<std::mutex> lock (shared.mutex);
            // Added under the lock before the result becomes visible, so the drain cannot subtract
            // these bytes first.
            shared.doneBacklogBytes += payloadBytes (result.decode);
            shared.results.push_back (std::move (result));
        }
        shared.resultCondition.notify_all();
    }
}

bool MediaReanalysisCoordinator::stopWithin (int timeoutMs)
{
    stopped_ = true;
    {
        std::lock_guard<std::mutex> lock (shared_->mutex);
        // Set under the mutex, so a worker about to wait cannot miss it.
        shared_->stop = true;
        shared_->jobs.clear();
    }
    shared_->jobCondition.notify_all();
    std::unique_lock<std::mutex> lock (shared_->mutex);
    // The wait releases the mutex, which the workers need in order to report their exit.
    return shared_->exitCondition.wait_for (lock, std::chrono::milliseconds (std::max (timeoutMs, 0)),
                                            [this] { return shared_->exitedWorkers >= (size_t) workerCount_; });
}
} // namespace plinova
