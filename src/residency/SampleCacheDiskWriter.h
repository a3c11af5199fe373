#pragma once

#include "residency/MediaCache.h"
#include "residency/SampleCache.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace plinova
{
// The disk cache's writer thread ("Plinova MediaCache writer"): takes queued
// copies of installed full buffers, first in first out, and writes their three
// cache files. Jobs still queued when the thread is stopped are dropped.
class SampleCache::DiskWriter : private juce::Thread
{
public:
    static constexpr int kStopTimeoutMs = 5000;

    DiskWriter();
    ~DiskWriter() override;

    // Refreshes the writer's root and appends the job (any thread).
    void enqueue (const juce::File& root, DiskWriteJob job);

    // Jobs queued or being written.
    int pending() const noexcept { return outstanding_.load(); }

private:
    void run() override;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<DiskWriteJob> queue_;
    juce::File root_;
    std::atomic<int> outstanding_ { 0 };
};
} // namespace plinova
