#pragma once

#include "residency/MediaCache.h"
#include "residency/SampleCache.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace plinova
{
// The disk cache's writer thread ("Plinova MediaCache writer"): takes queued
// installed full buffers, first in first out, and writes their three cache
// files from the buffers themselves. Each queued job holds its buffer until it
// is written or dropped. A write that would leave the drive less than
// kDriveKeepFreeBytes free is skipped with a log line. Jobs still queued when
// the thread is stopped are dropped, and a write in progress is abandoned
// between slices. The thread holds only the writer's shared state and its
// job: one stuck in a write (the cache on a share that no longer answers) is
// left running at the stop, and its job's buffer stays held (the cache never
// frees a held buffer).
class SampleCache::DiskWriter
{
public:
    static constexpr int kStopTimeoutMs = 5000;

    DiskWriter();
    // Stops the thread within kStopTimeoutMs unless a stop came before.
    ~DiskWriter();

    DiskWriter (const DiskWriter&) = delete;
    DiskWriter& operator= (const DiskWriter&) = delete;

    // Refreshes the writer's root and its source of the drive's free bytes
    // (asked on the writer's thread before each write; negative: unknown;
    // empty: freeBytesOnDrive), and appends the job (any thread).
    void enqueue (const juce::File& root, std::function<juce::int64 (const juce::File&)> freeBytesOf, DiskWriteJob job);

    // Jobs queued or being written.
    int pending() const noexcept;

    // Drops the queued jobs and waits for a write in progress within
    // `timeoutMs`; false when it still runs then (left running).
    bool stopWithin (int timeoutMs);

private:
    struct State;

    std::shared_ptr<State> state_;
    bool stopped_ = false;
};
} // namespace plinova
