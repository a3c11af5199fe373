#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace plinova
{
// The ring through which the engine's audio thread hands one bus to an
// auxiliary output device. The engine writes it; the auxiliary host reads it.
// Sized by the host on the message thread before it is published to the
// engine; never resized while published.
struct AuxRing
{
    juce::AbstractFifo fifo { 1 };
    std::vector<float> left;
    std::vector<float> right;
    int32_t capacity = 0;
    std::atomic<int64_t> overflowFrames { 0 };
    std::atomic<int64_t> underflowFrames { 0 };

    // Message thread, while the ring is not published: room for `frames`.
    void setCapacity (int32_t frames)
    {
        capacity = std::max (0, frames);
        fifo.setTotalSize (capacity + 1);
        left.assign ((size_t) capacity + 1, 0.0f);
        right.assign ((size_t) capacity + 1, 0.0f);
    }
};
} // namespace plinova
