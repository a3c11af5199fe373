#pragma once

#include "residency/MediaCache.h"
#include "residency/SampleCache.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace plinova
{
// The disk cache's writer thread ("Plinova MediaCache writer"): takes queued
// installed full buffers, first in first out, and writes their three cache
// files from the buffers themselves. Each queued job holds its buffer until it
// is written or dropped. A write that would leave the drive less than
// kDriveKeepFreeBytes free is skipped with a log line. Jobs still queued when
// the thread is stopped are dropped, and a write in progress is abandoned
// between slices.
class SampleCache::DiskWriter : private juce::Thread
{
public:
    static constexpr int kStopTimeoutMs = 5000;

    // `freeBytesOf` answers the free bytes of the drive holding a folder
    // (negative when unknown), asked on the writer's thread before each write.
    explicit DiskWriter (std::function<juce::int64 (const juce::File&)> freeBytesOf);
    ~DiskWriter() override;

    // Refreshes the writer's root and appends the job (any thread).
    void enqueue (const juce::File& root, DiskWriteJob job);

    // Jobs queued or being written.
    int pending() const noexcept { return outstanding_.load(); }

private:
    void run() override;
    // Whether the drive holding root has room for the entry with
    // kDriveKeepFreeBytes to spare (or its free space cannot be told).
    bool driveHasRoomFor (const juce::File& root, const SampleBuffer& buffer) const;

    std::function<juce::int64 (const juce::File&)> freeBytesOf_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<DiskWriteJob> queue_;
    juce::File root_;
    std::atomic<int> outstanding_ { 0 };
};
} // namespace plinova
