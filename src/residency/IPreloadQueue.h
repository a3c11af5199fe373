#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// The decode jobs the older residency path hands to the preload worker.
class IPreloadQueue
{
public:
    virtual ~IPreloadQueue() = default;

    virtual void enqueueFull (int cartId, const juce::File& file) = 0;
    virtual void enqueueUrgentFull (int cartId, const juce::File& file) = 0;
    virtual void enqueueHead (int cartId, const juce::File& file, int maxHeadFrames, double thresholdSeconds,
                              int trimStartMs, int trimEndMs) = 0;
    // A full decode that outlives a Set switch: cancelAllButCarried leaves it
    // queued or running, and its result comes back marked `carried`.
    virtual void enqueueCarriedFull (int jobId, const juce::File& file) = 0;
    // Drops the queued jobs and starts a new generation.
    virtual void cancelAll() = 0;
    // As cancelAll, but the carried decodes run on and their results are kept.
    virtual void cancelAllButCarried() = 0;
    virtual int64_t generation() const = 0;
    virtual void setSampleRate (double rate) = 0;
};
} // namespace plinova
