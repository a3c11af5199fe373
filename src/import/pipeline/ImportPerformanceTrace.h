#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

namespace plinova
{
// "-1.000" for a negative value, else the value with exactly three decimals.
juce::String formatTraceMs (double value);

// Where one asynchronous import's time goes: scan, duplicate check, staging,
// pads filled, message-thread commit turns and the staging pool. Shared by the
// import's worker and its message-thread continuations; every field below the
// mutex is read and written under it. Lines go to the log under "[import.perf]".
class ImportPerformanceTrace
{
public:
    // A negative start means now.
    ImportPerformanceTrace (juce::String flowName, int total, double startMs = -1.0);

    static double now() { return juce::Time::getMillisecondCounterHiRes(); }

    void setCapacity (int value);
    void setTotal (int value);
    void markScanStarted (double nowMs);
    void markScanFinished (double nowMs, int candidates);
    void markDedupSnapshot (double nowMs, int snapshotItems);
    void markDedupStarted (double nowMs);
    void markDedupFinished (double nowMs, int stageItems);
    void markStageReady (int jobIndex);
    void markPadAssigned (int assignedCount, int slot);
    void recordStageStats (int stageCalls, int maxActive, int maxQueued, int maxCompletedHeld, int emitted,
                           int orderedHeld, double maxOrderedHoldMs);
    void recordQueueDepth (int depth);
    void countTrimPersisted();
    void countTrimDecoded();
    void countTrimPrecomputed();
    void countTrimDisabled();
    // One turn of a commit loop took elapsedMs (see DrainTurnTimer).
    void recordDrainTurn (double elapsedMs);

    // The event line; the caller writes it to the log.
    juce::String logEvent (const juce::String& event, double nowMs, const juce::String& detail) const;
    // The summary line, a consistent snapshot.
    juce::String logSummary (double nowMs) const;

    const juce::String& flow() const noexcept { return flow_; }
    int queueMaxDepth() const;
    double maxDrainTurnMs() const;
    int mtTurnOver50() const;

private:
    struct Moment
    {
        double ms = 0.0;
        bool set = false;
        void mark (double value) { ms = value; set = true; }
    };

    const juce::String flow_;
    const double startMs_;
    mutable std::mutex mutex_;
    int total_ = 0;
    int capacity_ = -1;
    Moment scanStarted_, scanFinished_, dedupSnapshot_, dedupStarted_, dedupFinished_, firstStageReady_,
        lastStageReady_, firstPadAssigned_, lastPadAssigned_;
    int scanCandidates_ = -1, dedupSnapshotItems_ = -1, dedupStageItems_ = -1, firstStageReadyIndex_ = -1,
        lastStageReadyIndex_ = -1, firstPadAssignedCount_ = -1, lastPadAssignedCount_ = -1;
    int drainTurns_ = 0;
    double maxDrainTurnMs_ = 0.0;
    int mtTurnOver50_ = 0;
    int trimPersisted_ = 0, trimDecoded_ = 0, trimPrecomputed_ = 0, trimDisabled_ = 0;
    int stageCalls_ = 0, maxActiveStageJobs_ = 0, maxQueuedStageJobs_ = 0, maxCompletedHeldStageJobs_ = 0,
        emittedStageJobs_ = 0, orderedHoldJobs_ = 0;
    double maxOrderedHoldMs_ = 0.0;
    int queueMaxDepth_ = 0;
};

// Writes an event line with the current moment when a trace exists.
void logImportTraceEvent (const std::shared_ptr<ImportPerformanceTrace>& trace, const juce::String& event,
                          const juce::String& detail = {});
} // namespace plinova
