#pragma once

#include "library/MediaLibrary.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace plinova
{
// Re-decodes and re-analyses library assets on a pool of decode threads
// ("plinova-reanalyze-N") while the message thread, in time-boxed pump()
// turns, hands out jobs and applies finished results. What to list, resolve,
// decode and apply comes in as callables. Each start() advances the
// generation; results of an earlier run are dropped.
class MediaReanalysisCoordinator
{
public:
    struct Callbacks
    {
        std::function<std::vector<juce::String>()> listAssets;
        std::function<juce::File (const juce::String& assetId)> resolveFile;
        std::function<MediaLibrary::ReanalysisDecode (const juce::File& file)> decode;           // on a worker
        std::function<bool (const juce::String& assetId, const MediaLibrary::RecomputedAnalysis&)> apply;
        std::function<void (const juce::String& assetId)> onApplied;
    };

    struct Budgets
    {
        int64_t pumpBudgetMicros = 20000;
        int64_t doneBacklogBudgetBytes = 64 * 1024 * 1024;
    };

    struct Counters
    {
        int32_t total = 0, analyzed = 0, skippedMissing = 0, deferred = 0, failed = 0;
        bool cancelled = false;
        bool finished = false;
    };

    struct Stats
    {
        int32_t pumps = 0, feeds = 0, drains = 0, peakDoneBacklog = 0, peakInFlight = 0, droppedOnCancel = 0,
                staleDropped = 0, workers = 0;
        int32_t drainBudgetHits = 0, feedBudgetHits = 0, byteBudgetHits = 0;
        int64_t peakDoneBytes = 0;
        int32_t resolveCount = 0, applyCount = 0, onAppliedCount = 0;
        int64_t resolveMicros = 0, applyMicros = 0, onAppliedMicros = 0, enumerateMicros = 0, runMicros = 0;
        MediaLibrary::PhaseTimings phases;
        std::vector<int64_t> perFileMicros;
        int32_t decodes = 0;
        int64_t decodeMicros = 0, workerIdleMicros = 0;
    };

    struct Job
    {
        juce::String assetId;
        juce::File file;
        uint32_t generation = 0;
    };

    // workers < 1: defaultWorkerCount(); maxInFlight < 1: 2 x workers. Throws
    // std::runtime_error when no worker thread starts.
    MediaReanalysisCoordinator (Callbacks callbacks, int maxInFlight = 0, int workers = 0);
    MediaReanalysisCoordinator (Callbacks callbacks, int maxInFlight, int workers, Budgets budgets);
    ~MediaReanalysisCoordinator();

    // clamp(CPUs - 2, 1, 8).
    static int defaultWorkerCount();

    // False while a run is active.
    bool start (std::shared_ptr<std::atomic<bool>> cancelFlag);
    void pump();

    bool isRunning() const noexcept;
    Counters counters() const { return counters_; }
    double progress() const;
    Stats stats() const;
    int workerCount() const noexcept { return workerCount_; }
    int maxInFlight() const noexcept { return maxInFlight_; }
    uint32_t generation() const noexcept;

    // Blocks until a finished result waits or the timeout passes.
    bool waitForResults (int timeoutMs);
    void enqueueJob (Job job);

    // The program's end: the workers take no further job and each ends
    // after its decode, waited for within `timeoutMs`; false when one still
    // decodes then (stuck in the read of a file on a share that no longer
    // answers): it is left running, holding nothing of the coordinator, and
    // its result goes nowhere. Safe to call more than once.
    bool stopWithin (int timeoutMs);
    static constexpr int stopTimeoutMs = 4000;

private:
    struct Result
    {
        juce::String assetId;
        MediaLibrary::ReanalysisDecode decode;
        uint32_t generation = 0;
    };

    struct Shared;
    static void workerLoop (Shared& shared);
    void finishRun (bool cancelled);
    bool cancelRequested() const { return cancelFlag_ != nullptr && cancelFlag_->load(); }

    Callbacks callbacks_;
    Budgets budgets_;
    int maxInFlight_ = 1;
    Counters counters_;
    Stats stats_;
    // What one apply and one resolve usually take (message thread,
    // microseconds): a turn starts no step it has no room left for, and the
    // drain leaves room for the feed's first resolve.
    double applyEstimateMicros_ = 0.0;
    double resolveEstimateMicros_ = 0.0;
    std::deque<juce::String> pending_;
    int inFlight_ = 0;
    int64_t startTicks_ = 0;
    std::shared_ptr<std::atomic<bool>> cancelFlag_;

    // The queues, the counts and the decode the workers share with the
    // coordinator: a worker holds only these.
    std::shared_ptr<Shared> shared_;
    int workerCount_ = 0;
    bool stopped_ = false;
};
} // namespace plinova
