/*
 * Lets callers that know only IPreloadQueue reach a PreloadWorker, by way of a stored reference
 * and one override per call.
 */
#pragma once

#include "residency/IPreloadQueue.h"

namespace plinova
{
class PreloadWorker;

// The preload worker behind IPreloadQueue.
class PreloadWorkerQueue final : public IPreloadQueue
{
public:
    explicit PreloadWorkerQueue (PreloadWorker& worker) : worker_ (worker) {}

    void enqueueFull (int cartId, const juce::File& file) override;
    void enqueueUrgentFull (int cartId, const juce::File& file) override;
    void enqueueHead (int cartId, const juce::File& file, int maxHeadFrames, double thresholdSeconds,
                      int trimStartMs, int trimEndMs) override;
    void enqueueCarriedFull (int jobId, const juce::File& file) override;
    void cancelAll() override;
    void cancelAllButCarried() override;
    int64_t generation() const override;
    void setSampleRate (double rate) override;

private:
    // Not owned: the worker must outlive this object, since its calls go through this reference.
    PreloadWorker& worker_;
};
} // namespace plinova
