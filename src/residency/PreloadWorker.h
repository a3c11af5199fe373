#pragma once

#include "engine/SampleBuffer.h"
#include "platform/JoiningThreadPool.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace plinova
{
class SampleCache;

enum PreloadJobKind : int32_t
{
    preloadJobFull = 0,
    preloadJobHead = 1
};

// Decodes cart audio off the message thread for the sample cache: full
// buffers (through the disk cache) and hot-start heads. Results come back to
// the message thread, in the order the jobs finished, through the two result
// callbacks; the worker never installs anything itself.
//
// Every call but the jobs' own work comes from the message thread. cancelAll
// starts a new generation: jobs already running are asked to stop (a walk or
// a decode under one ends at its next look) and still post their results,
// stamped with the old generation, and the receiver drops them (isCurrent).
class PreloadWorker : private juce::AsyncUpdater
{
public:
    struct Result
    {
        int32_t cartId = 0;
        juce::File file;
        std::unique_ptr<SampleBuffer> buffer; // null when the decode failed or was skipped
        int64_t generation = 0;
        int32_t kind = preloadJobFull;
        int32_t trimStartMs = 0;
        int32_t trimEndMs = -1;
        bool skippedBelowThreshold = false;   // heads: a cue shorter than the threshold, not a failure
        bool carried = false;                 // of enqueueCarriedFull: kept by cancelAllButCarried
        // Fulls: refused for its length or the memory whole decodes hold now
        // (tooLongNow), not a failure; reason says why.
        bool tooLongToHold = false;
        bool tooLongNow = false;
        juce::String reason;
        // Fulls: not decoded, because a full decode of the same job id and
        // file of this generation was running when this one started (a
        // preload and a press's urgent decode of one cue). That decode's
        // result serves both; this one only completes its job.
        bool duplicate = false;
    };

    using ResultCallback = std::function<void (Result&&)>;

    class Job;

    static constexpr int kMaxDecodeThreads = 12;

    // decodeThreads <= 0: decodeThreadCountFor (the machine's processor count).
    explicit PreloadWorker (SampleCache* cache, int decodeThreads = 0);
    ~PreloadWorker() override;

    PreloadWorker (const PreloadWorker&) = delete;
    PreloadWorker& operator= (const PreloadWorker&) = delete;

    void setFullCallback (ResultCallback callback) { fullCallback_ = std::move (callback); }
    void setHeadCallback (ResultCallback callback) { headCallback_ = std::move (callback); }

    // Rate for jobs queued from now on (ignored when <= 0).
    void setSampleRate (double rate);
    double getSampleRate() const noexcept { return sampleRate_; }

    void enqueueFull (int cartId, const juce::File& file);

    // A full decode on the urgent pool's own thread, beside the preload backlog.
    void enqueueUrgentFull (int cartId, const juce::File& file);

    // A head job (ignored when maxHeadFrames <= 0); trimEndMs -1 = no trim end.
    void enqueueHead (int cartId,
                      const juce::File& file,
                      int maxHeadFrames,
                      double thresholdSeconds,
                      int trimStartMs,
                      int trimEndMs);

    // A full decode on the urgent pool that a Set switch leaves alone: a voice
    // of the Set being left waits for its buffer (see cancelAllButCarried).
    void enqueueCarriedFull (int jobId, const juce::File& file);
    // Drops every queued job of both pools (running ones are asked to stop,
    // and post), starts a new generation and empties the results waiting for
    // delivery. Does not wait.
    void cancelAll();
    // As cancelAll, but carried decodes stay queued (or running) and their
    // results waiting for delivery are kept; they come back whatever the
    // generation.
    void cancelAllButCarried();
    // The program's end: as cancelAll, and every running job of both pools
    // is asked to stop and waited for, at most `timeoutMs` in all. False
    // when one still runs then (a decode stuck in the read of a file on a
    // share that no longer answers): the destructor would wait for it for
    // ever, so the caller ends without it.
    bool stopJobsWithin (int timeoutMs);

    // Tests: each full decode waits, before it starts, while the gate
    // answers false (a machine too busy to decode in time).
    void setFullDecodeGate (std::function<bool()> gate);

    int64_t generation() const noexcept { return generation_.load(); }
    bool isCurrent (const Result& result) const noexcept { return result.generation == generation(); }

    // Jobs queued or running in both pools.
    int pendingJobs() const;
    // No job queued or running and no result waiting for the message thread.
    bool isIdle() const;

    // Threads of the decode pool for a machine with this many processors:
    // processors - 1, limited to 1..12.
    static int decodeThreadCountFor (int processors) noexcept;
    int decodeThreadCount() const noexcept { return decodeThreads_; }

private:
    void addJob (juce::ThreadPool& pool, int cartId, const juce::File& file, int32_t kind,
                 int maxHeadFrames, double thresholdSeconds, int trimStartMs, int trimEndMs, bool carried = false);
    void cancel (bool keepCarried);
    void post (Result&& result);
    void handleAsyncUpdate() override;
    // False when the job was asked to stop while it waited.
    bool waitAtFullDecodeGate (juce::ThreadPoolJob& job);
    // A full decode about to start claims its cue (generation, job id,
    // file); false when another holds the claim: a long cue decoded twice at
    // once would hold its memory twice. The claim goes with release.
    bool claimFullDecode (int64_t generation, int32_t jobId, const juce::File& file);
    void releaseFullDecode (int64_t generation, int32_t jobId, const juce::File& file);

    SampleCache* cache_ = nullptr;
    int decodeThreads_ = 1;
    JoiningThreadPool decodePool_;
    JoiningThreadPool urgentPool_;
    ResultCallback fullCallback_;
    ResultCallback headCallback_;
    juce::CriticalSection resultsLock_;
    std::deque<Result> results_;
    double sampleRate_ = 48000.0;
    std::atomic<int64_t> generation_ { 0 };
    juce::CriticalSection gateLock_;
    std::function<bool()> fullDecodeGate_;

    struct RunningFull
    {
        int64_t generation = 0;
        int32_t jobId = 0;
        juce::File file;
    };
    juce::CriticalSection runningLock_;
    std::vector<RunningFull> runningFulls_;
};
} // namespace plinova
