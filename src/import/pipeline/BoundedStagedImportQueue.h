#pragma once

#include "library/MediaLibrary.h"
#include "platform/CancelToken.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace plinova
{
// The bounded, blocking hand-off of staged files from an import's staging
// side to the message thread. While an item is queued the queue owns its
// staged copy; it leaves by popBatch (the consumer then owns it) or by
// cancelAndDrain (discarded). The destructor frees records only: an import
// drains or cancels its queue before dropping it.
class BoundedStagedImportQueue
{
public:
    struct Item
    {
        int32_t index = -1;
        MediaLibrary::StagedImport staged;
    };

    explicit BoundedStagedImportQueue (int capacity);

    // Blocks while full, re-checking every 10 ms. True when queued; false when
    // refused (queue cancelled or token cancelled), and staged is then discarded.
    // close() does not refuse pushes.
    bool push (int index, MediaLibrary::StagedImport&& staged, const CancelToken& cancel);
    // Up to maxItems items from the front, in order; never blocks.
    std::vector<Item> popBatch (int maxItems);
    void close();
    bool isClosed() const;
    bool isEmpty() const;
    int peakDepth() const;
    int capacity() const noexcept { return capacity_; }
    // Marks the queue cancelled, empties it and discards every removed copy
    // outside the lock; answers how many discards deleted something.
    int cancelAndDrain();

private:
    const int capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Item>> items_;
    bool closed_ = false;
    bool cancelled_ = false;
    int peak_ = 0;
};
} // namespace plinova
