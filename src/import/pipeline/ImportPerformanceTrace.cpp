/*
 * Gathers timings and counters of one import from its threads and turns them into log lines of
 * key=value pairs. The mark, record and count methods update the fields under one mutex during the
 * import; logSummary reads them together at the end. Times are milliseconds on the clock of now(),
 * given in the log relative to startMs_ or as the span between two marks. A time that was not
 * measured is written as -1.000.
 */
#include "import/pipeline/ImportPerformanceTrace.h"

namespace plinova
{
juce::String formatTraceMs (double value)
{
    // Any negative value gives the same text, so a missing time and a span that came out negative
    // look alike in the log.
    if (value < 0.0)
        return "-1.000";
    return juce::String (value, 3);
}

// A negative startMs means that the trace starts now; a caller that began earlier can pass its own
// start time.
ImportPerformanceTrace::ImportPerformanceTrace (juce::String flowName, int total, double startMs)
    : flow_ (std::move (flowName)), startMs_ (startMs < 0.0 ? now() : startMs), total_ (total)
{
}

void ImportPerformanceTrace::setCapacity (int value)
{
    std::lock_guard<std::mutex> lock (mutex_);
    capacity_ = value;
}

void ImportPerformanceTrace::setTotal (int value)
{
    std::lock_guard<std::mutex> lock (mutex_);
    total_ = value;
}

void ImportPerformanceTrace::markScanStarted (double nowMs)
{
    std::lock_guard<std::mutex> lock (mutex_);
    // The first start is kept while markScanFinished overwrites its mark, so with several scans
    // scanMs runs from the first start to the last finish.
    if (! scanStarted_.set)
        scanStarted_.mark (nowMs);
}

void ImportPerformanceTrace::markScanFinished (double nowMs, int candidates)
{
    std::lock_guard<std::mutex> lock (mutex_);
    scanFinished_.mark (nowMs);
    // A negative count leaves the earlier one in place, so the time can be marked without knowing
    // a number.
    if (candidates >= 0)
        scanCandidates_ = candidates;
}

void ImportPerformanceTrace::markDedupSnapshot (double nowMs, int snapshotItems)
{
    std::lock_guard<std::mutex> lock (mutex_);
    // The time of the first snapshot is kept, but a later call may still update the item count.
    if (! dedupSnapshot_.set)
        dedupSnapshot_.mark (nowMs);
    if (snapshotItems >= 0)
        dedupSnapshotItems_ = snapshotItems;
}

void ImportPerformanceTrace::markDedupStarted (double nowMs)
{
    std::lock_guard<std::mutex> lock (mutex_);
    // Unlike the snapshot, the latest start replaces an earlier one.
    dedupStarted_.mark (nowMs);
}

void ImportPerformanceTrace::markDedupFinished (double nowMs, int stageItems)
{
    std::lock_guard<std::mutex> lock (mutex_);
    dedupFinished_.mark (nowMs);
    if (stageItems >= 0)
        dedupStageItems_ = stageItems;
}

void ImportPerformanceTrace::markStageReady (int jobIndex)
{
    // Read before the lock, so waiting for the mutex does not add to the measured time.
    const auto t = now();
    bool first = false;
    {
        std::lock_guard<std::mutex> lock (mutex_);
        if (! firstStageReady_.set)
        {
            firstStageReady_.mark (t);
            firstStageReadyIndex_ = jobIndex;
            first = true;
        }
        lastStageReady_.mark (t);
        lastStageReadyIndex_ = jobIndex;
    }
    // Logged after the mutex is released, so other threads do not wait for the log to be written.
    // Only the first job gets a line of its own; the last shows up in the summary.
    if (first)
        juce::Logger::writeToLog (logEvent ("first_stage_ready", t, "index=" + juce::String (jobIndex)));
}

void ImportPerformanceTrace::markPadAssigned (int assignedCount, int slot)
{
    const auto t = now();
    bool first = false;
    {
        std::lock_guard<std::mutex> lock (mutex_);
        if (! firstPadAssigned_.set)
        {
            firstPadAssigned_.mark (t);
            firstPadAssignedCount_ = assignedCount;
            first = true;
        }
        // Overwritten by each assignment, so after the import it holds the last one.
        lastPadAssigned_.mark (t);
        lastPadAssignedCount_ = assignedCount;
    }
    if (first)
        juce::Logger::writeToLog (logEvent ("first_pad_assigned", t,
                                            "assigned=" + juce::String (assignedCount) + " slot=" + juce::String (slot)));
}

void ImportPerformanceTrace::recordStageStats (int stageCalls, int maxActive, int maxQueued, int maxCompletedHeld,
                                               int emitted, int orderedHeld, double maxOrderedHoldMs)
{
    std::lock_guard<std::mutex> lock (mutex_);
    // Totals are added up and peaks are kept as maxima, so several stage runs can report into one
    // trace: runs of 5 and 3 calls with peaks of 2 and 4 active jobs give stageCalls 8 and
    // maxActiveStageJobs 4.
    stageCalls_ += stageCalls;
    emittedStageJobs_ += emitted;
    orderedHoldJobs_ += orderedHeld;
    maxActiveStageJobs_ = std::max (maxActiveStageJobs_, maxActive);
    maxQueuedStageJobs_ = std::max (maxQueuedStageJobs_, maxQueued);
    maxCompletedHeldStageJobs_ = std::max (maxCompletedHeldStageJobs_, maxCompletedHeld);
    maxOrderedHoldMs_ = std::max (maxOrderedHoldMs_, maxOrderedHoldMs);
}

void ImportPerformanceTrace::recordQueueDepth (int depth)
{
    std::lock_guard<std::mutex> lock (mutex_);
    queueMaxDepth_ = std::max (queueMaxDepth_, depth);
}

void ImportPerformanceTrace::countTrimPersisted() { std::lock_guard<std::mutex> lock (mutex_); ++trimPersisted_; }
void ImportPerformanceTrace::countTrimDecoded() { std::lock_guard<std::mutex> lock (mutex_); ++trimDecoded_; }
void ImportPerformanceTrace::countTrimPrecomputed() { std::lock_guard<std::mutex> lock (mutex_); ++trimPrecomputed_; }
void ImportPerformanceTrace::countTrimDisabled() { std::lock_guard<std::mutex> lock (mutex_); ++trimDisabled_; }

void ImportPerformanceTrace::recordDrainTurn (double elapsedMs)
{
    std::lock_guard<std::mutex> lock (mutex_);
    ++drainTurns_;
    maxDrainTurnMs_ = std::max (maxDrainTurnMs_, elapsedMs);
    // A turn of exactly 50 ms counts as over; one of 49.9 ms does not.
    if (elapsedMs >= 50.0)
        ++mtTurnOver50_;
}

int ImportPerformanceTrace::queueMaxDepth() const
{
    std::lock_guard<std::mutex> lock (mutex_);
    return queueMaxDepth_;
}

double ImportPerformanceTrace::maxDrainTurnMs() const
{
    std::lock_guard<std::mutex> lock (mutex_);
    return maxDrainTurnMs_;
}

int ImportPerformanceTrace::mtTurnOver50() const
{
    std::lock_guard<std::mutex> lock (mutex_);
    return mtTurnOver50_;
}

// Takes no lock: it reads only flow_ and startMs_, which the methods here leave unchanged after
// construction. That lets it be called from any thread.
juce::String ImportPerformanceTrace::logEvent (const juce::String& event, double nowMs, const juce::String& detail) const
{
    auto line = "[import.perf] flow=" + flow_ + " event=" + event + " elapsedMs=" + formatTraceMs (nowMs - startMs_);
    if (detail.isNotEmpty())
        line << " " << detail;
    return line;
}

juce::String ImportPerformanceTrace::logSummary (double nowMs) const
{
    // Held for the whole line, so the figures belong to one moment. The mutex is not recursive, so
    // calling a locking getter such as queueMaxDepth from here would deadlock.
    std::lock_guard<std::mutex> lock (mutex_);
    juce::String line = "[import.perf] flow=" + flow_ + " event=summary";
    const auto addInt = [&line] (const char* key, int value) { line << " " << key << "=" << juce::String (value); };
    const auto addMs = [&line] (const char* key, double value) { line << " " << key << "=" << formatTraceMs (value); };
    // With a start of 1000, a mark at 1500 gives 500; a mark that was not set gives -1.
    const auto sinceStart = [this] (const Moment& m) { return m.set ? m.ms - startMs_ : -1.0; };

    double dedupMs = -1.0;
    // Deduplication is timed from its own start if that was marked, otherwise from the snapshot.
    // With a snapshot at 100, a start at 130 and a finish at 180 the result is 50; without the
    // start it is 80.
    const Moment* begin = dedupStarted_.set ? &dedupStarted_ : (dedupSnapshot_.set ? &dedupSnapshot_ : nullptr);
    if (begin != nullptr && begin->ms >= 0.0 && dedupFinished_.set)
        dedupMs = dedupFinished_.ms - begin->ms;

    addInt ("total", total_);
    addInt ("capacity", capacity_);
    addMs ("totalWallMs", nowMs - startMs_);
    // Filled only for imports of 20 files or more, and then equal to totalWallMs, so 19 files give
    // -1.000 and 25 files the time for all 25.
    addMs ("twentyFileWallMs", total_ >= 20 ? nowMs - startMs_ : -1.0);
    addMs ("scanMs", scanStarted_.set && scanFinished_.set ? scanFinished_.ms - scanStarted_.ms : -1.0);
    addInt ("scanCandidates", scanCandidates_);
    addMs ("dedupMs", dedupMs);
    addInt ("dedupSnapshotItems", dedupSnapshotItems_);
    addInt ("dedupStageItems", dedupStageItems_);
    addMs ("firstStageReadyMs", sinceStart (firstStageReady_));
    addMs ("lastStageReadyMs", sinceStart (lastStageReady_));
    addInt ("firstStageReadyIndex", firstStageReadyIndex_);
    addInt ("lastStageReadyIndex", lastStageReadyIndex_);
    addMs ("firstPadAssignedMs", sinceStart (firstPadAssigned_));
    addMs ("lastPadAssignedMs", sinceStart (lastPadAssigned_));
    addInt ("firstPadAssignedCount", firstPadAssignedCount_);
    addInt ("lastPadAssignedCount", lastPadAssignedCount_);
    addInt ("drainTurns", drainTurns_);
    addMs ("maxDrainTurnMs", maxDrainTurnMs_);
    addInt ("mtTurnOver50", mtTurnOver50_);
    // 1 when no turn reached 50 ms, which includes an import without any recorded turns.
    addInt ("mtUnder50", mtTurnOver50_ == 0 ? 1 : 0);
    addInt ("trimPersisted", trimPersisted_);
    addInt ("trimDecoded", trimDecoded_);
    addInt ("trimPrecomputed", trimPrecomputed_);
    addInt ("trimDisabled", trimDisabled_);
    addInt ("stageCalls", stageCalls_);
    addInt ("maxActiveStageJobs", maxActiveStageJobs_);
    addInt ("maxQueuedStageJobs", maxQueuedStageJobs_);
    addInt ("maxCompletedHeldStageJobs", maxCompletedHeldStageJobs_);
    addInt ("emittedStageJobs", emittedStageJobs_);
    addInt ("orderedHoldJobs", orderedHoldJobs_);
    addMs ("maxOrderedHoldMs", maxOrderedHoldMs_);
    addInt ("queueMaxDepth", queueMaxDepth_);
    return line;
}

void logImportTraceEvent (const std::shared_ptr<ImportPerformanceTrace>& trace, const juce::String& event,
                          const juce::String& detail)
{
    // A null trace is allowed and logs nothing, so callers need no check of their own.
    if (trace != nullptr)
        juce::Logger::writeToLog (trace->logEvent (event, ImportPerformanceTrace::now(), detail));
}
} // namespace plinova
