/*
 * Runs a job for one asset at a time on a thread that starts with the object. enqueue adds ids
 * under the mutex and wakes the thread, which takes them from the front and calls the job with the
 * mutex released, so a job may itself enqueue. Once stop_ is set, new ids are ignored and waiting
 * ones are not started.
 */
#include "analysis/WaveformBackfillWorker.h"

namespace plinova
{
WaveformBackfillWorker::WaveformBackfillWorker (Job job) : job_ (std::move (job))
{
    thread_ = std::thread ([this] { run(); });
}

WaveformBackfillWorker::~WaveformBackfillWorker()
{
    stop();
}

void WaveformBackfillWorker::enqueue (const juce::String& assetId)
{
    {
        std::lock_guard<std::mutex> lock (mutex_);
        if (stop_.load() || assetId.isEmpty() || queuedOrRunning_.count (assetId) > 0)
            return;
        queuedOrRunning_.insert (assetId);
        queue_.push_back (assetId);
    }
    wake_.notify_one();
}

bool WaveformBackfillWorker::waitUntilIdle (int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock (mutex_);
            if (queue_.empty() && ! busy_.load())
                return true;
        }
        // The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFFF0
        // to 0x10 is 32 ms.
        if (juce::Time::getMillisecondCounter() - start >= (juce::uint32) std::max (timeoutMs, 0))
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

void WaveformBackfillWorker::stop()
{
    {
        std::lock_guard<std::mutex> lock (mutex_);
        // Set under the mutex so that the change cannot slip between the thread's test of the
        // condition and its sleep, which would lose the wake-up.
        stop_.store (true);
    }
    wake_.notify_all();
    // A thread cannot join itself, so a call from inside a job only sets the flag.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

bool WaveformBackfillWorker::stopWithin (int timeoutMs)
{
    {
        std::lock_guard<std::mutex> lock (mutex_);
        stop_.store (true);
        // The thread takes no more ids after stop_, so any left here would keep waitUntilIdle from
        // seeing an empty queue.
        queue_.clear();
    }
    wake_.notify_all();
    if (! waitUntilIdle (timeoutMs))
        return false;
    stop();
    return true;
}

void WaveformBackfillWorker::run()
{
    for (;;)
    {
        juce::String assetId;
        {
            std::unique_lock<std::mutex> lock (mutex_);
            wake_.wait (lock, [this] { return stop_.load() || ! queue_.empty(); });
            if (stop_.load())
                return;
            assetId = queue_.front();
            queue_.pop_front();
            // Set under the same lock as the removal, or waitUntilIdle could find the queue empty
            // while this job is about to start.
            busy_.store (true);
        }
        if (job_)
            job_ (assetId);
        {
            std::lock_guard<std::mutex> lock (mutex_);
            // The id stays in the set while its job runs, so a request made meanwhile is dropped;
            // from here on it is accepted again.
            queuedOrRunning_.erase (assetId);
            busy_.store (false);
            completed_.fetch_add (1);
        }
    }
}
} // namespace plinova
