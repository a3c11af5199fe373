#include "residency/SampleCacheDiskWriter.h"
#include "platform/ThreadStopping.h"

namespace plinova
{
SampleCache::DiskWriter::DiskWriter()
    : juce::Thread ("Plinova MediaCache writer")
{
    startThread();
}

SampleCache::DiskWriter::~DiskWriter()
{
    signalThreadShouldExit();
    {
        std::lock_guard<std::mutex> lock (mutex_);
        wake_.notify_all();
    }
    stopThreadWithoutKilling (*this, kStopTimeoutMs);
}

void SampleCache::DiskWriter::enqueue (const juce::File& root, DiskWriteJob job)
{
    std::lock_guard<std::mutex> lock (mutex_);
    root_ = root;
    queue_.push_back (std::move (job));
    ++outstanding_;
    wake_.notify_one();
}

void SampleCache::DiskWriter::run()
{
    for (;;)
    {
        DiskWriteJob job;
        juce::File root;
        {
            std::unique_lock<std::mutex> lock (mutex_);
            wake_.wait (lock, [this] { return ! queue_.empty() || threadShouldExit(); });
            if (threadShouldExit())
            {
                outstanding_ -= (int) queue_.size();
                queue_.clear();
                return;
            }
            job = std::move (queue_.front());
            queue_.pop_front();
            root = root_;
        }

        if (root != juce::File() && job.cacheKey.isNotEmpty())
            writeMediaCacheEntry (root, job);

        --outstanding_;
    }
}
} // namespace plinova
