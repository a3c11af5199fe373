/*
 * Passes staged files from a producer that may have to wait to a consumer that never does, with
 * one mutex guarding the items and both flags. One condition variable wakes waiting producers when
 * room appears or the queue is cancelled. Whichever way a push fails, the staged copy is discarded
 * here, so the caller has nothing left to clean up.
 */
#include "import/pipeline/BoundedStagedImportQueue.h"

#include <chrono>

namespace plinova
{
// With a capacity of 0 a push would find even an empty queue full and wait until cancelled.
BoundedStagedImportQueue::BoundedStagedImportQueue (int capacity) : capacity_ (capacity < 1 ? 1 : capacity) {}

bool BoundedStagedImportQueue::push (int index, MediaLibrary::StagedImport&& staged, const CancelToken& cancel)
{
    {
        std::unique_lock<std::mutex> lock (mutex_);
        if (! cancelled_)
        {
            // A cancelled token does not signal the queue: look again every 10 ms.
            while (! cancel.isCanceled() && (int) items_.size() >= capacity_)
            {
                changed_.wait_until (lock, std::chrono::steady_clock::now() + std::chrono::milliseconds (10));
                if (cancelled_)
                    break;
            }
            // The wait ends for room, a cancelled queue or a cancelled token, so both
            // cancellations are tested again before queuing.
            if (! cancelled_ && ! cancel.isCanceled())
            {
                std::unique_ptr<Item> item;
                try
                {
                    item = std::make_unique<Item>();
                    item->index = index;
                    item->staged = std::move (staged);
                    items_.push_back (std::move (item));
                    peak_ = std::max (peak_, (int) items_.size());
                    return true;
                }
                catch (const std::bad_alloc&)
                {
                    // The copy is still in staged if allocating the item failed, and in item if
                    // growing the deque failed, so both are discarded, with the lock released
                    // first.
                    lock.unlock();
                    if (item != nullptr)
                        MediaLibrary::discardStagedImport (item->staged);
                    MediaLibrary::discardStagedImport (staged);
                    return false;
                }
            }
        }
    }
    MediaLibrary::discardStagedImport (staged);
    return false;
}

std::vector<BoundedStagedImportQueue::Item> BoundedStagedImportQueue::popBatch (int maxItems)
{
    std::vector<Item> result;
    std::lock_guard<std::mutex> lock (mutex_);
    // A negative maxItems counts as 0. With five items queued and maxItems 2, two leave and three
    // stay.
    const auto n = std::min ((int) items_.size(), std::max (0, maxItems));
    if (n == 0)
        return result;
    try
    {
        result.reserve ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            result.push_back (std::move (*items_.front()));
            items_.pop_front();
        }
    }
    catch (...)
    {
        // Items already taken out belong to neither the queue nor the caller once this throws, so
        // their copies are discarded here.
        for (auto& item : result)
            MediaLibrary::discardStagedImport (item.staged);
        changed_.notify_all();
        throw;
    }
    changed_.notify_all();
    return result;
}

void BoundedStagedImportQueue::close()
{
    std::lock_guard<std::mutex> lock (mutex_);
    // Only isClosed reads this flag; items still queued can be popped as before.
    closed_ = true;
    changed_.notify_all();
}

bool BoundedStagedImportQueue::isClosed() const
{
    std::lock_guard<std::mutex> lock (mutex_);
    return closed_;
}

bool BoundedStagedImportQueue::isEmpty() const
{
    std::lock_guard<std::mutex> lock (mutex_);
    return items_.empty();
}

int BoundedStagedImportQueue::peakDepth() const
{
    std::lock_guard<std::mutex> lock (mutex_);
    return peak_;
}

int BoundedStagedImportQueue::cancelAndDrain()
{
    std::deque<std::unique_ptr<Item>> removed;
    {
        std::lock_guard<std::mutex> lock (mutex_);
        if (cancelled_ && items_.empty())
            return 0;
        cancelled_ = true;
        // Swapping under the same lock that sets cancelled_ lets no push slip in between, and
        // keeps the slow discarding out of the lock.
        removed.swap (items_);
        changed_.notify_all();
    }
    int deleted = 0;
    for (auto& item : removed)
        if (MediaLibrary::discardStagedImport (item->staged))
            ++deleted;
    return deleted;
}
} // namespace plinova
