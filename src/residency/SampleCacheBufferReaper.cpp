/*
 * Retired buffers are queued in pending_ by hand(), and run() swaps the whole queue out under
 * mutex_, destroys it unlocked and adds its size to freed_.
 */
#include "residency/SampleCacheBufferReaper.h"
#include "platform/ThreadStopping.h"

namespace plinova
{
SampleCache::BufferReaper::BufferReaper()
    : juce::Thread ("Plinova buffer reaper")
{
    startThread();
}

SampleCache::BufferReaper::~BufferReaper()
{
    signalThreadShouldExit();
    {
        // The exit flag is set outside mutex_, so notifying under it keeps the wake from falling
        // between the loop's check and its sleep, where it would be lost.
        std::lock_guard<std::mutex> lock (mutex_);
        wake_.notify_all();
    }
    stopThreadWithoutKilling (*this, kStopTimeoutMs);

    std::lock_guard<std::mutex> lock (mutex_);
    freed_ += pending_.size();
    pending_.clear();
}

void SampleCache::BufferReaper::hand (std::vector<std::unique_ptr<SampleBuffer>>&& buffers)
{
    std::lock_guard<std::mutex> lock (mutex_);
    for (auto& buffer : buffers)
        pending_.push_back (std::move (buffer));
    buffers.clear();
    wake_.notify_one();
}

void SampleCache::BufferReaper::run()
{
    std::vector<std::unique_ptr<SampleBuffer>> batch;
    std::unique_lock<std::mutex> lock (mutex_);
    for (;;)
    {
        wake_.wait (lock, [this] { return ! pending_.empty() || threadShouldExit(); });
        // An exit request does not end the loop while buffers are still pending.
        if (pending_.empty())
            return;

        batch.swap (pending_);
        lock.unlock();
        const auto count = batch.size();
        batch.clear();
        freed_ += count;
        lock.lock();
    }
}
} // namespace plinova
