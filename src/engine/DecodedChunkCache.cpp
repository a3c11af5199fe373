/*
 * Keeps decoded file frames in a fixed set of slots, so that one thread can store chunks while
 * another reads them without a lock. A slot goes from Free through Reserved to Ready, and store
 * publishes it with a fresh stamp. The reading side looks slots up by frame, copies, and then
 * checks state, stamp and start again to find out whether the copy can be used. pinWindow marks
 * the slots that store must leave alone. configure and release replace the slot array itself, so
 * neither may run while another thread uses the cache.
 */
#include "engine/DecodedChunkCache.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace plinova
{
namespace
{
    // [first, last) of a range clamped to [0, total]; the end saturates.
    void clampRange (int64_t start, int64_t length, int64_t total, int64_t& first, int64_t& last) noexcept
    {
        // Expects a length of 0 or more. The range is cut, not shifted: with a total of 1000,
        // start -50 and length 100 give [0, 50).
        const int64_t end = start > std::numeric_limits<int64_t>::max() - length ? std::numeric_limits<int64_t>::max()
                                                                                 : start + length;
        first = std::clamp<int64_t> (start, 0, total);
        last = std::clamp<int64_t> (end, 0, total);
    }

    // A slot's samples are read by the audio thread while the reader may be
    // rewriting them (the read then sees the slot change and discards what it
    // copied), so both sides move them as relaxed atomics: on this hardware
    // they are the same plain loads and stores, and the overlap is not a data
    // race.
    void storeSamples (float* destination, const float* source, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            std::atomic_ref<float> (destination[i]).store (source[i], std::memory_order_relaxed);
    }

    void loadSamples (float* destination, const float* source, int count) noexcept
    {
        // atomic_ref<float> needs a mutable reference, hence the cast; the source is only loaded
        // from.
        for (int i = 0; i < count; ++i)
            destination[i] = std::atomic_ref<float> (const_cast<float&> (source[i])).load (std::memory_order_relaxed);
    }
} // namespace

void DecodedChunkCache::configure (const LongAudioStreamInfo& info, int32_t chunkFrames, int32_t chunkCount)
{
    info_ = info;
    chunkFrames_ = std::max (0, chunkFrames);
    chunkCount_ = std::max (0, chunkCount);
    storeCounter_ = 0;
    slots_.reset();
    if (chunkCount_ > 0)
        slots_ = std::make_unique<Slot[]> ((size_t) chunkCount_);
    // All sample memory is allocated here, so store only copies into blocks that already have
    // their full size.
    if (info_.channels > 0 && chunkFrames_ > 0)
        for (int i = 0; i < chunkCount_; ++i)
        {
            slots_[(size_t) i].block.setSize (info_.channels, chunkFrames_);
            slots_[(size_t) i].block.clear();
        }
}

void DecodedChunkCache::release()
{
    configure (LongAudioStreamInfo {}, 0, 0);
}

// Claims a slot by a separate load and store, not an exchange, so only one thread at a time may
// store.
int DecodedChunkCache::takeFreeSlot() noexcept
{
    for (int i = 0; i < chunkCount_; ++i)
    {
        auto& s = slots_[(size_t) i];
        if (s.state.load (std::memory_order_relaxed) == Free)
        {
            s.state.store (Reserved, std::memory_order_relaxed);
            s.pinned.store (false, std::memory_order_relaxed);
            s.validFrames.store (0, std::memory_order_relaxed);
            // Orders the Reserved mark before the sample writes that follow. A reader that copied
            // any new sample then finds, after its own fence, that the slot has changed.
            std::atomic_thread_fence (std::memory_order_release);
            return i;
        }
    }
    return -1;
}

bool DecodedChunkCache::store (uint64_t token, int64_t startFrame, const juce::AudioBuffer<float>& block) noexcept
{
    const int frames = block.getNumSamples();
    // The token turns away blocks of another stream. A block shorter than a chunk is accepted, as
    // the last one of a file may be.
    if (token != info_.token || startFrame < 0 || chunkFrames_ <= 0 || chunkCount_ <= 0 || info_.channels <= 0
        || frames <= 0 || frames > chunkFrames_ || block.getNumChannels() != info_.channels)
        return false;

    int index = -1;
    for (int i = 0; i < chunkCount_ && index < 0; ++i)
    {
        auto& s = slots_[(size_t) i];
        // A chunk stored again replaces its unpinned copy in place. A pinned copy is left
        // untouched, because the render may be reading it, and the new data goes to another slot.
        if (s.state.load (std::memory_order_relaxed) != Free && s.startFrame.load (std::memory_order_relaxed) == startFrame
            && ! s.pinned.load (std::memory_order_relaxed))
        {
            s.state.store (Reserved, std::memory_order_relaxed);
            std::atomic_thread_fence (std::memory_order_release);
            index = i;
        }
    }
    if (index < 0)
        index = takeFreeSlot();
    if (index < 0)
    {
        int oldest = -1;
        for (int i = 0; i < chunkCount_; ++i)
        {
            const auto& s = slots_[(size_t) i];
            // The smallest stamp is the chunk stored longest ago, whether or not it was read
            // since. With stamps 7, 3 and 5, where 3 is pinned, the slot with 5 goes.
            if (s.state.load (std::memory_order_relaxed) == Ready && ! s.pinned.load (std::memory_order_relaxed)
                && (oldest < 0 || s.stamp.load (std::memory_order_relaxed) < slots_[(size_t) oldest].stamp.load (std::memory_order_relaxed)))
                oldest = i;
        }
        // Every slot is pinned or not Ready, so the block is refused and the cache stays as it
        // was.
        if (oldest < 0)
            return false;
        slots_[(size_t) oldest].validFrames.store (0, std::memory_order_relaxed);
        // No slot was free before, so takeFreeSlot now picks this one and marks it Reserved with
        // the fence.
        slots_[(size_t) oldest].state.store (Free, std::memory_order_relaxed);
        index = takeFreeSlot();
        if (index < 0)
            return false;
    }

    auto& s = slots_[(size_t) index];
    s.startFrame.store (startFrame, std::memory_order_relaxed);
    s.validFrames.store (0, std::memory_order_relaxed);
    for (int ch = 0; ch < info_.channels; ++ch)
        storeSamples (s.block.getWritePointer (ch), block.getReadPointer (ch), frames);
    s.validFrames.store (frames, std::memory_order_relaxed);
    s.stamp.store (++storeCounter_, std::memory_order_release);
    // Ready is stored last and with release order: a reader that sees it also sees the start,
    // length, stamp and samples written above.
    s.state.store (Ready, std::memory_order_release);
    return true;
}

// Sets the pin of each slot afresh, so slots outside the new ranges lose theirs and a count of 0
// unpins them all. Ranges are half-open: a slot holding [4096, 8192) is pinned by a range starting
// at 8000, but not by one starting at 8192. A range's start plus length must not overflow.
void DecodedChunkCache::pinWindow (const FrameRange* ranges, int count) noexcept
{
    for (int i = 0; i < chunkCount_; ++i)
    {
        auto& s = slots_[(size_t) i];
        bool pin = false;
        const int32_t valid = s.validFrames.load (std::memory_order_relaxed);
        if (s.state.load (std::memory_order_acquire) == Ready && valid > 0)
        {
            const int64_t start = s.startFrame.load (std::memory_order_relaxed);
            const int64_t end = start + valid;
            for (int r = 0; r < count && ! pin; ++r)
                pin = ranges[r].length > 0 && ranges[r].start < end && start < ranges[r].start + ranges[r].length;
        }
        s.pinned.store (pin, std::memory_order_relaxed);
    }
}

int DecodedChunkCache::findSlotContaining (int64_t frame) const noexcept
{
    int found = -1;
    for (int i = 0; i < chunkCount_; ++i)
    {
        const auto& s = slots_[(size_t) i];
        if (s.state.load (std::memory_order_acquire) != Ready)
            continue;
        const int64_t start = s.startFrame.load (std::memory_order_relaxed);
        if (frame < start || frame >= start + s.validFrames.load (std::memory_order_relaxed))
            continue;
        // A pinned slot wins over an unpinned one with the same frame, since store will not
        // rewrite it during the copy.
        if (s.pinned.load (std::memory_order_relaxed))
            return i;
        if (found < 0)
            found = i;
    }
    return found;
}

// Walks from slot to slot, jumping to the end of each one found: for [1000, 10000) in 4096-frame
// chunks it looks up 1000, 4096 and 8192. A range that is empty after clamping counts as held. The
// answer holds only for the moment, so read must still be checked.
bool DecodedChunkCache::holds (uint64_t token, int64_t startFrame, int64_t length) const noexcept
{
    if (token != info_.token)
        return false;
    int64_t first = 0, last = 0;
    clampRange (startFrame, std::max<int64_t> (length, 0), info_.totalFrames, first, last);
    for (int64_t g = first; g < last;)
    {
        const int i = findSlotContaining (g);
        if (i < 0)
            return false;
        const auto& s = slots_[(size_t) i];
        g = std::min (s.startFrame.load (std::memory_order_relaxed) + s.validFrames.load (std::memory_order_relaxed), last);
    }
    return true;
}

DecodedChunkCache::ReadResult DecodedChunkCache::read (uint64_t token, int64_t startFrame, int64_t length,
                                                       juce::AudioBuffer<float>& destination, int destinationOffset) const noexcept
{
    if (token != info_.token)
        return { false, 0, 0 };
    const int64_t total = info_.totalFrames;
    if (length <= 0 || total <= 0)
        return { true, 0, 0 };

    int64_t first = 0, last = 0;
    // A read across the file's end is complete with fewer frames than asked: with a total of
    // 10000, start 9000 and length 4096 deliver 1000, and the rest of the destination is left as
    // it was.
    clampRange (startFrame, length, total, first, last);
    if (first >= last)
        return { true, 0, first };
    const int channels = info_.channels;
    if (destinationOffset < 0 || destinationOffset >= destination.getNumSamples() || destination.getNumChannels() < channels)
        return { false, 0, first };
    const int64_t n = last - first;
    const int64_t room = destination.getNumSamples() - destinationOffset;
    // Too little room fails the whole read before anything is copied.
    if (room < n)
        return { false, 0, first + room };

    // Coverage first, so that nothing is copied for a range with a gap.
    for (int64_t g = first; g < last;)
    {
        const int i = findSlotContaining (g);
        if (i < 0)
            return { false, 0, g };
        const auto& s = slots_[(size_t) i];
        g = std::min (s.startFrame.load (std::memory_order_relaxed) + s.validFrames.load (std::memory_order_relaxed), last);
    }

    int offset = destinationOffset;
    // Slots are looked up anew, as they may have changed since the first pass. A failure here can
    // come after earlier chunks were copied, so the destination means nothing unless the read is
    // complete.
    for (int64_t g = first; g < last;)
    {
        const int i = findSlotContaining (g);
        if (i < 0)
            return { false, 0, g };
        // The slot may be rewritten at any moment after it was found: take
        // its stamp first, then check that it is still published and still
        // holds g, so that the copy stays inside what the slot held.
        const auto& s = slots_[(size_t) i];
        const int64_t stamp = s.stamp.load (std::memory_order_acquire);
        if (s.state.load (std::memory_order_acquire) != Ready)
            return { false, 0, g };
        const int64_t start = s.startFrame.load (std::memory_order_relaxed);
        const int64_t end = start + s.validFrames.load (std::memory_order_relaxed);
        if (g < start || g >= end)
            return { false, 0, g };
        // Copies up to the end of the slot or of the range. For [4000, 4500) in 4096-frame chunks
        // that is 96 frames from offset 4000, then 404 from offset 0 of the next slot.
        const int count = (int) (std::min (end, last) - g);
        const int from = (int) (g - start);
        for (int ch = 0; ch < channels; ++ch)
            loadSamples (destination.getWritePointer (ch, offset), s.block.getReadPointer (ch, from), count);
        // A slot rewritten while it was copied does not count as cached. The
        // fence orders the copy before the checks; the acquire load makes a
        // slot published again meanwhile show its new stamp.
        std::atomic_thread_fence (std::memory_order_acquire);
        // State and start alone are not enough: a slot refilled with the same chunk is Ready at
        // the same start again, and only its stamp differs.
        if (s.state.load (std::memory_order_acquire) != Ready || s.stamp.load (std::memory_order_relaxed) != stamp
            || s.startFrame.load (std::memory_order_relaxed) != start)
            return { false, 0, g };
        offset += count;
        g += count;
    }
    return { true, (int32_t) n, 0 };
}
} // namespace plinova
