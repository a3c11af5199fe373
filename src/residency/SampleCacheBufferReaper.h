#pragma once

#include "residency/SampleCache.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace plinova
{
// The thread ("Plinova buffer reaper") that frees retired buffers, in batches
// and outside its lock, so that neither the message thread nor the audio
// thread frees large allocations. It is only ever handed buffers no voice uses.
class SampleCache::BufferReaper : private juce::Thread
{
public:
    static constexpr int kStopTimeoutMs = 5000;

    BufferReaper();
    ~BufferReaper() override;

    // Appends buffers for freeing (message thread) and wakes the thread once.
    void hand (std::vector<std::unique_ptr<SampleBuffer>>&& buffers);

    uint64_t freedCount() const noexcept { return freed_.load(); }

private:
    void run() override;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::unique_ptr<SampleBuffer>> pending_;
    std::atomic<uint64_t> freed_ { 0 };
};
} // namespace plinova
