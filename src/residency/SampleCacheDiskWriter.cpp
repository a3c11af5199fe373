#include "residency/SampleCacheDiskWriter.h"

#include "platform/DriveSpace.h"
#include "platform/ThreadStopping.h"

namespace plinova
{
SampleCache::DiskWriter::DiskWriter (std::function<juce::int64 (const juce::File&)> freeBytesOf)
    : juce::Thread ("Plinova MediaCache writer"), freeBytesOf_ (std::move (freeBytesOf))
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

bool SampleCache::DiskWriter::driveHasRoomFor (const juce::File& root, const SampleBuffer& buffer) const
{
    const auto freeBytes = freeBytesOf_ ? freeBytesOf_ (root) : freeBytesOnDrive (root);
    if (freeBytes < 0)
        return true;
    const auto needed = mediaCacheEntryBytes (buffer, blockBytesOnDrive (root));
    if (needed <= freeBytes - kDriveKeepFreeBytes)
        return true;
    juce::Logger::writeToLog ("[cache] disk write skipped: " + buffer.sourceFile.getFullPathName() + " needs "
                              + juce::File::descriptionOfSizeInBytes (needed) + ", the drive holding "
                              + root.getFullPathName() + " has " + juce::File::descriptionOfSizeInBytes (freeBytes)
                              + " free and keeps " + juce::File::descriptionOfSizeInBytes (kDriveKeepFreeBytes) + " free");
    return false;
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
                queue_.clear(); // lets go of their buffers
                return;
            }
            job = std::move (queue_.front());
            queue_.pop_front();
            root = root_;
        }

        if (const auto* buffer = job.buffer();
            buffer != nullptr && root != juce::File() && buffer->cacheKey.isNotEmpty() && driveHasRoomFor (root, *buffer))
            writeMediaCacheEntry (root, *buffer, [this] { return threadShouldExit(); });

        job.release();
        --outstanding_;
    }
}
} // namespace plinova
