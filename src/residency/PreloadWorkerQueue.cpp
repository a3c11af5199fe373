/*
 * Forwards each queue call to the one worker with its arguments unchanged, so any queueing,
 * decoding or cancelling is up to the worker, and this class adds no state or locking of its own.
 */
#include "residency/PreloadWorkerQueue.h"

#include "residency/PreloadWorker.h"

namespace plinova
{
void PreloadWorkerQueue::enqueueFull (int cartId, const juce::File& file) { worker_.enqueueFull (cartId, file); }
void PreloadWorkerQueue::enqueueUrgentFull (int cartId, const juce::File& file) { worker_.enqueueUrgentFull (cartId, file); }

void PreloadWorkerQueue::enqueueHead (int cartId, const juce::File& file, int maxHeadFrames, double thresholdSeconds,
                                      int trimStartMs, int trimEndMs)
{
    worker_.enqueueHead (cartId, file, maxHeadFrames, thresholdSeconds, trimStartMs, trimEndMs);
}

void PreloadWorkerQueue::enqueueCarriedFull (int jobId, const juce::File& file) { worker_.enqueueCarriedFull (jobId, file); }
void PreloadWorkerQueue::cancelAll() { worker_.cancelAll(); }
void PreloadWorkerQueue::cancelAllButCarried() { worker_.cancelAllButCarried(); }
// Asks the worker on each call; nothing is cached here that could go stale.
int64_t PreloadWorkerQueue::generation() const { return worker_.generation(); }
void PreloadWorkerQueue::setSampleRate (double rate) { worker_.setSampleRate (rate); }
} // namespace plinova
