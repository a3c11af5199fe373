#include "import/MediaReanalysisCoordinator.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace plinova
{
namespace
{
    int64_t nowMicros()
    {
        return std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    int64_t payloadBytes (const MediaLibrary::ReanalysisDecode& d)
    {
        return (int64_t) (d.overviewPayload.getSize() + d.seekerPayload.getSize() + d.detailPayload.getSize());
    }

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
        a.analysisComplete = d.status == 0 && d.loudnessMeasured;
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

class MediaReanalysisCoordinator::Worker : public juce::Thread
{
public:
    Worker (MediaReanalysisCoordinator& owner, int index)
        : juce::Thread ("plinova-reanalyze-" + juce::String (index)), owner_ (owner)
    {
    }

    void run() override { owner_.workerLoop(); }

private:
    MediaReanalysisCoordinator& owner_;
};

MediaReanalysisCoordinator::MediaReanalysisCoordinator (Callbacks callbacks, int maxInFlight, int workers)
    : MediaReanalysisCoordinator (std::move (callbacks), maxInFlight, workers, Budgets {})
{
}

MediaReanalysisCoordinator::MediaReanalysisCoordinator (Callbacks callbacks, int maxInFlight, int workers, Budgets budgets)
    : callbacks_ (std::move (callbacks)), budgets_ (budgets)
{
    if (workers < 1)
        workers = defaultWorkerCount();
    workers = std::max (workers, 1);
    maxInFlight_ = std::max (maxInFlight < 1 ? 2 * workers : maxInFlight, 1);

    for (int i = 0; i < workers; ++i)
    {
        auto worker = std::make_unique<Worker> (*this, i);
        if (! worker->startThread (juce::Thread::Priority::low))
            break;
        workers_.push_back (std::move (worker));
    }
    if (workers_.empty())
        throw std::runtime_error ("MediaReanalysisCoordinator: no decode worker could be started");
}

MediaReanalysisCoordinator::~MediaReanalysisCoordinator()
{
    stopWorkers();
}

int MediaReanalysisCoordinator::defaultWorkerCount()
{
    return std::clamp (juce::SystemStats::getNumCpus() - 2, 1, 8);
}

bool MediaReanalysisCoordinator::start (std::shared_ptr<std::atomic<bool>> cancelFlag)
{
    bool expected = false;
    if (! running_.compare_exchange_strong (expected, true))
        return false;

    cancelFlag_ = std::move (cancelFlag);
    counters_ = {};
    stats_ = {};
    decodes_ = 0;
    decodeMicros_ = 0;
    idleMicros_ = 0;
    inFlight_ = 0;
    pending_.clear();
    startTicks_ = nowMicros();
    stats_.workers = (int32_t) workers_.size();
    {
        std::lock_guard<std::mutex> lock (mutex_);
        jobs_.clear();
        results_.clear();
        doneBacklogBytes_ = 0;
        generation_.fetch_add (1);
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
        stats_.enumerateMicros = nowMicros() - enumerateStart;
        finishRun (false);
        return true;
    }
    stats_.enumerateMicros = nowMicros() - enumerateStart;
    counters_.total = (int32_t) pending_.size();

    if (! pending_.empty())
        pump();
    else
        finishRun (cancelRequested());
    return true;
}

void MediaReanalysisCoordinator::pump()
{
    if (! running_.load())
        return;
    ++stats_.pumps;
    const auto turnStart = nowMicros();
    const auto overBudget = [&] (double nextStepMicros)
    { return (double) (nowMicros() - turnStart) + nextStepMicros >= (double) budgets_.pumpBudgetMicros; };
    // An average that follows the recent steps and forgets an odd slow one.
    const auto follow = [] (double& estimate, int64_t tookMicros)
    { estimate = estimate == 0.0 ? (double) tookMicros : 0.8 * estimate + 0.2 * (double) tookMicros; };
    {
        std::lock_guard<std::mutex> lock (mutex_);
        stats_.peakDoneBacklog = std::max (stats_.peakDoneBacklog, (int32_t) results_.size());
    }
    stats_.peakDoneBytes = std::max (stats_.peakDoneBytes, doneBacklogBytes_.load());

    // Drain.
    for (bool first = true;; first = false)
    {
        Result result;
        {
            std::lock_guard<std::mutex> lock (mutex_);
            if (results_.empty())
                break;
            if (! first && overBudget (applyEstimateMicros_ + resolveEstimateMicros_))
            {
                ++stats_.drainBudgetHits;
                break;
            }
            result = std::move (results_.front());
            results_.pop_front();
        }
        doneBacklogBytes_ -= payloadBytes (result.decode);

        if (result.generation != generation_.load())
        {
            ++stats_.staleDropped;
            continue;
        }
        --inFlight_;
        ++stats_.drains;
        const auto& t = result.decode.phaseTimings;
        addPhases (stats_.phases, t);
        stats_.perFileMicros.push_back (t.preflight + t.readerOpen + t.metadata + t.mpegScan + t.wavLength + t.decodePass
                                        + t.fingerprint + t.pack);

        if (result.decode.status == 0)
        {
            bool applied = false;
            const auto applyStart = nowMicros();
            try
            {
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

    if (cancelRequested())
    {
        int dropped = 0;
        {
            std::lock_guard<std::mutex> lock (mutex_);
            dropped = (int) jobs_.size();
            jobs_.clear();
        }
        inFlight_ -= dropped;
        stats_.droppedOnCancel += dropped;
    }
    else
    {
        // Feed.
        if (! pending_.empty() && doneBacklogBytes_.load() > budgets_.doneBacklogBudgetBytes)
            ++stats_.byteBudgetHits;
        for (bool first = true; ! pending_.empty() && inFlight_ < maxInFlight_; first = false)
        {
            if (doneBacklogBytes_.load() > budgets_.doneBacklogBudgetBytes)
                break;
            if (! first && overBudget (resolveEstimateMicros_))
            {
                ++stats_.feedBudgetHits;
                break;
            }
            const auto id = pending_.front();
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
            enqueueJob ({ id, file, generation_.load() });
            ++inFlight_;
            ++stats_.feeds;
            stats_.peakInFlight = std::max (stats_.peakInFlight, (int32_t) inFlight_);
        }
        if (! pending_.empty())
            return;
    }
    if (inFlight_ > 0)
        return;
    finishRun (cancelRequested());
}

void MediaReanalysisCoordinator::finishRun (bool cancelled)
{
    stats_.runMicros = nowMicros() - startTicks_;
    counters_.cancelled = cancelled;
    counters_.finished = true;
    running_ = false;
}

double MediaReanalysisCoordinator::progress() const
{
    if (counters_.finished || counters_.total <= 0)
        return 1.0;
    const double done = counters_.analyzed + counters_.skippedMissing + counters_.deferred + counters_.failed;
    return std::clamp (done / counters_.total, 0.0, 1.0);
}

MediaReanalysisCoordinator::Stats MediaReanalysisCoordinator::stats() const
{
    auto s = stats_;
    s.decodes = decodes_.load();
    s.decodeMicros = decodeMicros_.load();
    s.workerIdleMicros = idleMicros_.load();
    return s;
}

bool MediaReanalysisCoordinator::waitForResults (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex_);
    if (timeoutMs > 0)
        resultCondition_.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return ! results_.empty(); });
    return ! results_.empty();
}

void MediaReanalysisCoordinator::enqueueJob (Job job)
{
    {
        std::lock_guard<std::mutex> lock (mutex_);
        jobs_.push_back (std::move (job));
    }
    jobCondition_.notify_one();
}

void MediaReanalysisCoordinator::workerLoop()
{
    for (;;)
    {
        Job job;
        {
            std::unique_lock<std::mutex> lock (mutex_);
            const bool idle = running_.load() && jobs_.empty();
            const auto generationBefore = generation_.load();
            const auto waitStart = nowMicros();
            jobCondition_.wait (lock, [this] { return stop_ || ! jobs_.empty(); });
            if (idle && generation_.load() == generationBefore)
                idleMicros_ += nowMicros() - waitStart;
            if (stop_)
            {
                // Under the mutex, so stopWorkers sees every access of this
                // thread before it frees anything.
                ++exitedWorkers_;
                exitCondition_.notify_all();
                return;
            }
            job = std::move (jobs_.front());
            jobs_.pop_front();
        }

        Result result;
        result.assetId = job.assetId;
        result.generation = job.generation;
        result.decode.status = 2;
        result.decode.lufs = -200.0f;
        result.decode.autoTrimEndMs = -1;
        const auto decodeStart = nowMicros();
        if (callbacks_.decode)
        {
            try
            {
                result.decode = callbacks_.decode (job.file);
            }
            catch (...)
            {
            }
        }
        if (generation_.load() == job.generation)
        {
            decodeMicros_ += nowMicros() - decodeStart;
            ++decodes_;
        }

        {
            std::lock_guard<std::mutex> lock (mutex_);
            doneBacklogBytes_ += payloadBytes (result.decode);
            results_.push_back (std::move (result));
        }
        resultCondition_.notify_all();
    }
}

void MediaReanalysisCoordinator::stopWorkers()
{
    {
        std::lock_guard<std::mutex> lock (mutex_);
        stop_ = true;
    }
    jobCondition_.notify_all();
    {
        std::unique_lock<std::mutex> lock (mutex_);
        exitCondition_.wait (lock, [this] { return exitedWorkers_ >= workers_.size(); });
    }
    for (auto& w : workers_)
        w->waitForThreadToExit (-1);
    workers_.clear();
}
} // namespace plinova
