#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace plinova
{
// One background thread running back-fill jobs in request order. An asset
// that is queued or running is not queued again.
class WaveformBackfillWorker
{
public:
    using Job = std::function<void (const juce::String& assetId)>;

    explicit WaveformBackfillWorker (Job job);
    ~WaveformBackfillWorker();

    void enqueue (const juce::String& assetId);
    // True once the queue is empty and no job runs; false when timeoutMs
    // passes first (at once for a timeout below 1, without sleeping).
    bool waitUntilIdle (int timeoutMs);
    // Lets a running job finish, drops the queue and joins the thread.
    void stop();
    // The program's end: drops the queue and lets a running job finish
    // within `timeoutMs`, then joins the thread. False when the job still
    // runs then (stuck in the read of a file on a share that no longer
    // answers): the thread is left to the end of the process, and stop()
    // or the destructor would wait for it for ever.
    bool stopWithin (int timeoutMs);

    int64_t completedJobs() const noexcept { return completed_.load(); }

private:
    void run();

    Job job_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<juce::String> queue_;
    std::set<juce::String> queuedOrRunning_;
    std::atomic<bool> stop_ { false };
    std::atomic<int64_t> completed_ { 0 };
    std::atomic<bool> busy_ { false };
    std::thread thread_;
};
} // namespace plinova
