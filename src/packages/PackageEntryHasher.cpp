/*
 * Computes an entry's SHA-256, either directly through one buffer for small entries or with a
 * reader and a hashing thread sharing a ring of slots. hashStream fills a free slot outside the
 * lock and hands it over; the worker hashes slots in the same order and frees them by lowering
 * count. The lock guards head, count and the flags, while a slot's bytes belong to one side at a
 * time. The digest lives on hashStream's stack, so the ring must be drained before that call
 * returns.
 */
#include "packages/PackageEntryHasher.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace plinova::packageIntegrity
{
namespace
{
struct EntryHasherBlockFree
{
    // Memory from std::aligned_alloc has to go back through std::free, not delete.
    void operator() (char* p) const noexcept { std::free (p); }
};
} // namespace

struct PackageEntryHasher::Pipeline
{
    static constexpr int slotCount = 6;

    struct Slot
    {
        std::unique_ptr<char, EntryHasherBlockFree> data;
        int size = 0;
    };

    Pipeline()
    {
        // aligned_alloc wants a size that is a multiple of the alignment: 524288 / 64 = 8192. A
        // failed allocation leaves a null slot, which allocated() reports.
        for (auto& slot : slots)
            slot.data.reset (static_cast<char*> (std::aligned_alloc (64, (size_t) blockBytes)));
    }

    ~Pipeline()
    {
        if (worker.joinable())
        {
            {
                // Setting quit under the lock keeps the worker from missing it between testing its
                // condition and going to sleep.
                const std::lock_guard<std::mutex> hold (lock);
                quit = true;
            }
            filled.notify_one();
            worker.join();
        }
    }

    bool allocated() const noexcept
    {
        for (const auto& slot : slots)
            if (slot.data == nullptr)
                return false;
        return true;
    }

    void startWorker()
    {
        if (! worker.joinable())
            worker = std::thread ([this] { run(); });
    }

    // The hashing thread: takes filled slots in order, hashes them into the
    // current entry's digest and hands them back.
    void run()
    {
        std::unique_lock<std::mutex> held (lock);
        for (;;)
        {
            filled.wait (held, [this] { return quit || count > 0; });
            if (quit)
                return;
            auto& slot = slots[head];
            auto* hash = current;
            // After a failed update the remaining blocks are still taken and counted off, just not
            // hashed, so a caller waiting for a free slot or an empty ring always wakes.
            const bool skip = updateFailed;
            // Hashing runs unlocked so the caller can fill other slots meanwhile. This slot cannot
            // be reused yet, since count still includes it until the lock is held again.
            held.unlock();
            const bool ok = skip || hash->update (slot.data.get(), (size_t) slot.size);
            held.lock();
            if (! ok)
                updateFailed = true;
            head = (head + 1) % slotCount;
            --count;
            drained.notify_one();
        }
    }

    // Caller side: waits for a free slot, which it then owns until it is handed over.
    Slot& waitForFreeSlot()
    {
        std::unique_lock<std::mutex> held (lock);
        drained.wait (held, [this] { return count < slotCount; });
        // The first slot after the filled ones: head 4 and count 3 give slot 7 % 6 = 1. The worker
        // raises head and lowers count together, so this position stays the same after the lock is
        // released.
        return slots[(head + count) % slotCount];
    }

    void handOver (Slot& slot, int size)
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            slot.size = size;
            ++count;
        }
        filled.notify_one();
    }

    // Waits until every handed-over block is hashed; true when all updates succeeded.
    bool waitUntilDrained()
    {
        std::unique_lock<std::mutex> held (lock);
        drained.wait (held, [this] { return count == 0; });
        return ! updateFailed;
    }

    bool hashFailedSoFar()
    {
        const std::lock_guard<std::mutex> hold (lock);
        return updateFailed;
    }

    // Needs an empty ring, otherwise blocks of the previous entry would go into the new digest;
    // hashStream leaves it drained on each return after this call.
    void beginEntry (Sha256Accumulator& hash)
    {
        const std::lock_guard<std::mutex> hold (lock);
        current = &hash;
        updateFailed = false;
    }

    Slot slots[slotCount];
    std::mutex lock;
    std::condition_variable filled, drained;
    int head = 0;  // the next slot to hash
    int count = 0; // slots handed over and not yet hashed
    bool updateFailed = false;
    bool quit = false;
    Sha256Accumulator* current = nullptr;
    std::thread worker;
};

PackageEntryHasher::PackageEntryHasher() = default;
PackageEntryHasher::~PackageEntryHasher() = default;

CngHashResult PackageEntryHasher::hashStream (juce::InputStream& stream, juce::String& hexOut,
                                              const std::function<bool()>& shouldCancel)
{
    const auto total = stream.getTotalLength();
    // An entry of exactly one block still goes this way. A stream that does not know its length
    // reports a negative total and takes the pipeline.
    if (total >= 0 && total <= blockBytes)
    {
        if (smallEntryBuffer_ == nullptr)
            smallEntryBuffer_.malloc (blockBytes);
        return sha256HexWithCng (stream, hexOut, shouldCancel, smallEntryBuffer_.get(), blockBytes);
    }

    const auto cancelled = [&shouldCancel] { return shouldCancel && shouldCancel(); };
    if (cancelled())
        return CngHashResult::canceled;
    if (! CngSha256Provider::get().isAvailable())
        return CngHashResult::unavailable;

    Sha256Accumulator hash;
    if (! hash.isValid())
        return CngHashResult::unavailable;

    if (pipeline_ == nullptr)
        pipeline_ = std::make_unique<Pipeline>();
    if (! pipeline_->allocated())
        return CngHashResult::readFailed;
    auto& pipe = *pipeline_;
    pipe.startWorker();
    pipe.beginEntry (hash);

    // Every way out waits for the hashing thread to let go of this entry's digest.
    const auto finish = [&pipe] (CngHashResult result)
    {
        const bool hashed = pipe.waitUntilDrained();
        // A cancel stays a cancel even when an update failed as well; other results become
        // readFailed then.
        return hashed || result == CngHashResult::canceled ? result : CngHashResult::readFailed;
    };

    for (;;)
    {
        if (cancelled())
            return finish (CngHashResult::canceled);
        if (pipe.hashFailedSoFar())
            return finish (CngHashResult::readFailed);

        auto& slot = pipe.waitForFreeSlot();
        const int got = stream.read (slot.data.get(), blockBytes);
        if (got < 0)
            return finish (CngHashResult::readFailed);
        // The slot taken for this last read was never handed over, so count is unchanged and
        // nothing has to be given back.
        if (got == 0)
            break;
        pipe.handOver (slot, got);
    }

    // The worker may still be updating the digest, so it must be drained before finishHex.
    if (! pipe.waitUntilDrained())
        return CngHashResult::readFailed;
    if (cancelled())
        return CngHashResult::canceled;

    auto hex = hash.finishHex();
    // A SHA-256 digest is 32 bytes, so 64 hex digits; another length means the digest could not be
    // finished. On this path hexOut is written only on success.
    if (hex.length() != 64)
        return CngHashResult::readFailed;
    if (cancelled())
        return CngHashResult::canceled;

    hexOut = hex;
    return CngHashResult::ok;
}
} // namespace plinova::packageIntegrity
