#include "residency/SampleCacheDiskWriter.h"

#include "platform/DriveSpace.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace plinova
{
struct SampleCache::DiskWriter::State
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<DiskWriteJob> queue;
    juce::File root;
    std::function<juce::int64 (const juce::File&)> freeBytesOf;
    std::atomic<int> outstanding { 0 };
    std::atomic<bool> exit { false };
    juce::WaitableEvent ended { true }; // stays signalled
    // The thread, told to exit with the rest (a wait of its that asks
    // juce::Thread::currentThreadShouldExit ends); null once it has let go.
    std::mutex threadMutex;
    juce::Thread* thread = nullptr;

    void askToExit()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            exit.store (true);
            wake.notify_all();
        }
        const std::lock_guard<std::mutex> lock (threadMutex);
        if (thread != nullptr)
            thread->signalThreadShouldExit();
    }

    // Whether the drive holding root has room for the entry with
    // kDriveKeepFreeBytes to spare (or its free space cannot be told).
    static bool driveHasRoomFor (const juce::File& root, const SampleBuffer& buffer,
                                 const std::function<juce::int64 (const juce::File&)>& freeBytesOf)
    {
        const auto freeBytes = freeBytesOf ? freeBytesOf (root) : freeBytesOnDrive (root);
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

    void run()
    {
        {
            const std::lock_guard<std::mutex> lock (threadMutex);
            thread = juce::Thread::getCurrentThread();
            if (exit.load() && thread != nullptr)
                thread->signalThreadShouldExit();
        }
        juce::Thread::setCurrentThreadName ("Plinova MediaCache writer");
        for (;;)
        {
            DiskWriteJob job;
            juce::File jobRoot;
            std::function<juce::int64 (const juce::File&)> jobFreeBytesOf;
            {
                std::unique_lock<std::mutex> lock (mutex);
                wake.wait (lock, [this] { return ! queue.empty() || exit.load(); });
                if (exit.load())
                {
                    outstanding -= (int) queue.size();
                    queue.clear(); // lets go of their buffers
                    break;
                }
                job = std::move (queue.front());
                queue.pop_front();
                jobRoot = root;
                jobFreeBytesOf = freeBytesOf;
            }

            if (const auto* buffer = job.buffer(); buffer != nullptr && jobRoot != juce::File() && buffer->cacheKey.isNotEmpty()
                                                   && driveHasRoomFor (jobRoot, *buffer, jobFreeBytesOf))
                writeMediaCacheEntry (jobRoot, *buffer, [this] { return exit.load(); });

            job.release();
            --outstanding;
        }
        {
            const std::lock_guard<std::mutex> lock (threadMutex);
            thread = nullptr;
        }
        ended.signal();
    }
};

SampleCache::DiskWriter::DiskWriter() : state_ (std::make_shared<State>())
{
    // A thread of its own, which ends by itself once asked: it holds only
    // the state, so one stuck in a write can be left running.
    if (! juce::Thread::launch ([state = state_] { state->run(); }))
        state_->ended.signal(); // no thread: jobs stay queued and are dropped with the writer
}

SampleCache::DiskWriter::~DiskWriter()
{
    if (! stopWithin (stopped_ ? 0 : kStopTimeoutMs))
        juce::Logger::writeToLog ("[cache] the disk cache's writer left running, stuck in a write");
}

void SampleCache::DiskWriter::enqueue (const juce::File& root, std::function<juce::int64 (const juce::File&)> freeBytesOf,
                                       DiskWriteJob job)
{
    std::lock_guard<std::mutex> lock (state_->mutex);
    state_->root = root;
    state_->freeBytesOf = std::move (freeBytesOf);
    state_->queue.push_back (std::move (job));
    ++state_->outstanding;
    state_->wake.notify_one();
}

int SampleCache::DiskWriter::pending() const noexcept
{
    return state_->outstanding.load();
}

bool SampleCache::DiskWriter::stopWithin (int timeoutMs)
{
    stopped_ = true;
    state_->askToExit();
    return state_->ended.wait (timeoutMs);
}
} // namespace plinova
