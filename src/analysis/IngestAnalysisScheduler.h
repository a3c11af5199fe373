#pragma once

#include "analysis/IngestAnalysisTypes.h"

#include <juce_core/juce_core.h>

#include <deque>

namespace plinova
{
class IngestAnalysisRegistry;
class IngestAnalysisLibrary;

// One analysed job waiting for publication.
struct IngestAnalysisResult
{
    juce::String mediaAssetId;
    juce::String mediaPath;
    IngestAnalysisDescriptor descriptor; // as the producer declared it when the job ran
    IngestAnalysisOutput output;
    int64_t generation = 0;
    int64_t inputBytes = -1;
    int64_t inputModifiedMs = 0;
};

// Runs ingest analysis jobs one at a time on its own low-priority thread and
// publishes their outputs later on the owner's (message) thread. A job whose
// media file changed after queueing, or whose scheduler was stopped since,
// never publishes a READY row.
class IngestAnalysisScheduler : public juce::Thread
{
public:
    explicit IngestAnalysisScheduler (IngestAnalysisRegistry& registry);
    // Stops as stop (3000) does, then waits on for a job still running;
    // results never published are dropped.
    ~IngestAnalysisScheduler() override;

    // False for an empty asset or producer id or a producer id without a
    // producer. Starts the thread when it is not running.
    bool enqueue (const juce::String& mediaAssetId, const juce::String& mediaPath, const juce::String& producerId);
    // Publishes every completed result, oldest first; answers how many READY
    // rows were written. Message thread.
    int publishCompleted (IngestAnalysisLibrary& library);
    // Ends the thread; every job queued before is invalidated. Waits for a
    // running job at most `timeoutMs`: false when it still runs then (stuck
    // in a read), and the thread goes on until it returns.
    bool stop (int timeoutMs);
    bool isIdle() const;

    bool tryPopPending (IngestAnalysisJob& job);
    void pushCompleted (IngestAnalysisResult result);

private:
    void run() override;
    void setBusy (bool busy);

    IngestAnalysisRegistry& registry_;
    juce::CriticalSection lock_;
    juce::WaitableEvent wakeEvent_;
    std::deque<IngestAnalysisJob> pending_;
    std::deque<IngestAnalysisResult> completed_;
    bool busy_ = false;
    int64_t generation_ = 0;
};
} // namespace plinova
