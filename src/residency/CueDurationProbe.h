#pragma once

#include "platform/JoiningThreadPool.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <deque>
#include <functional>

namespace plinova
{
// Measures the decoded length of cue files in the background (one thread,
// jobs in queue order) so pads can show cue times before their audio is
// decoded. Answers come back on the message thread through onResult, in the
// order the jobs finished. Nothing is logged here.
class CueDurationProbe : private juce::AsyncUpdater
{
public:
    struct Result
    {
        int32_t cartId = 0;
        juce::String filePath;  // the file's full path
        double seconds = -1.0;  // -1 when the measurement failed
        int64_t requestToken = 0;
    };

    class Job;


    CueDurationProbe();
    ~CueDurationProbe() override;

    CueDurationProbe (const CueDurationProbe&) = delete;
    CueDurationProbe& operator= (const CueDurationProbe&) = delete;

    // Message thread. Queues a measurement; the token comes back unchanged.
    void enqueue (int32_t cartId, const juce::File& file, int64_t token);

    // Message thread. Drops every queued job; a running job is asked to stop
    // (its walk of a long file ends) and still delivers, with no length.
    void cancelAll();
    // Message thread, at the program's end: drops every queued job, asks the
    // running one to stop and waits for it at most `timeoutMs`. False when it
    // still runs then (stuck in the read of a file on a share that no longer
    // answers): the destructor would wait for it for ever.
    bool stopJobsWithin (int timeoutMs);

    // Jobs queued or running.
    int pendingJobs() const;
    // No job queued or running and no result waiting for the message thread.
    bool isIdle() const;

    // Called on the message thread once per finished job. Results finished
    // while it is empty are dropped.
    std::function<void (Result&&)> onResult;

    // Seconds of the whole file (exact frame count / rate), or -1 when the file
    // is missing, unreadable or has no length; then *failureReason (when
    // given) says why, where the reader said. A FLAC file is walked (one walk
    // of it at a time: one under way is waited for); where the walk ran out
    // of its work before the frames ended, the length is the header's total,
    // or for a header that gives none the frames the walk counted (there are
    // at least so many; the cue plays on to where they end). Any thread, with
    // the caller's format manager.
    static double probeNow (juce::AudioFormatManager& formats, const juce::File& file, juce::String* failureReason = nullptr);

private:
    void post (Result&& result);
    void handleAsyncUpdate() override;

    JoiningThreadPool pool_ { 1 };
    juce::AudioFormatManager formats_; // the pool's thread only
    juce::CriticalSection resultsLock_;
    std::deque<Result> results_;
};

// Whether a measured duration is long enough for a cue pad (at least 0.25 s).
bool isUsableCueDuration (double seconds) noexcept;
} // namespace plinova
