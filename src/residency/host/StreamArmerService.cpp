/*
 * Keeps a fixed set of ring buffers supplied with decoded audio. The arming thread claims a slot,
 * opens a decode session, throws away the pre-roll and pre-fills the ring; setting ready then
 * hands the slot's writing side to the fill thread. While that thread runs, a release just flags
 * the slot and the thread frees it, so a session is not destroyed in the middle of a read. Once
 * the service has stopped, the releasing caller frees the slot itself.
 */
#include "residency/host/StreamArmerService.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plinova::host
{
namespace
{
// Ring positions are wrapped with capacity - 1 as a bit mask, which works just for powers of two:
// 65537 frames become 131072.
int64_t powerOfTwoAtLeast (int64_t frames)
{
    int64_t size = 1;
    while (size < frames)
        size <<= 1;
    return size;
}
} // namespace

int64_t StreamArmerService::ringFramesFor (double rate) noexcept
{
    // At 48000 this gives 240000 frames, later rounded up to 262144. A refill then starts below
    // about 209715 frames, still more than the 192000 that make four seconds. A rate of 0 or less
    // falls back to the default.
    const auto frames = rate > 0.0 ? (int64_t) std::ceil (rate * readAheadSeconds * 5.0 / 4.0) : int64_t (0);
    return std::max (defaultRingFrames, frames);
}

StreamArmerService::StreamArmerService (IDecoderService& decoder, int32_t channels, std::function<int64_t()> headFrames,
                                        int slotCount, int64_t ringFrames, int64_t prefillFrames,
                                        PlannerThreadFactory threadFactory)
    : decoder_ (decoder),
      channels_ (std::clamp (channels, 1, 8)),
      headFrames_ (std::move (headFrames)),
      prefillFrames_ (prefillFrames),
      slotCount_ (std::max (1, slotCount)),
      slots_ (std::make_unique<StreamSlot[]> (static_cast<size_t> (slotCount_)))
{
    const auto capacity = powerOfTwoAtLeast (std::max<int64_t> (1, ringFrames));
    for (int i = 0; i < slotCount_; ++i)
    {
        auto& s = slots_[static_cast<size_t> (i)];
        s.capacityFrames = capacity;
        s.mask = capacity - 1;
        s.channels = channels_;
        // Only frames the fill thread has written are ever read, so the
        // rings are not zeroed: their pages are first touched by the fill
        // thread, never by the audio thread, and an unused slot costs none.
        s.ring = std::make_unique_for_overwrite<float[]> (static_cast<size_t> (capacity * channels_));
        s.scratch = std::make_unique_for_overwrite<float[]> (static_cast<size_t> (readFramesPerStep * channels_));
        s.refillWake = &wake_;
    }

    // Set before the thread starts, since fillLoop returns at once when it reads false.
    running_.store (true);
    try
    {
        fillThread_ = makePlannerThread (threadFactory, [this] { fillLoop(); });
    }
    catch (const std::exception& e)
    {
        running_.store (false);
        std::lock_guard lock (releaseMutex_);
        shuttingDown_ = true;
        disabledReason_ = std::string ("stream armer disabled \xe2\x80\x94 could not start its fill thread: ") + e.what();
    }
}

StreamArmerService::~StreamArmerService()
{
    stop();
}

StreamArmerService::Counters StreamArmerService::counters() const noexcept
{
    // The counters are loaded one by one, so together they are not a snapshot of a single moment.
    return { arms_.load(), armFailures_.load(), fills_.load(), shortPrefills_.load(), streamDecodeFails_.load(),
             loopWraps_.load() };
}

StreamSlot* StreamArmerService::claim()
{
    if (! running_.load())
        return nullptr;
    for (int i = 0; i < slotCount_; ++i)
    {
        auto& s = slots_[static_cast<size_t> (i)];
        uint8_t expected = 0;
        // Acquire pairs with the release store that gave the slot up, so the new owner sees its
        // reset fields.
        if (s.claimed.compare_exchange_strong (expected, 1, std::memory_order_acquire))
        {
            activeSlots_.fetch_add (1);
            return &s;
        }
    }
    return nullptr;
}

bool StreamArmerService::openSession (StreamSlot& s, uint64_t mediaRef, int64_t start, int64_t frames)
{
    s.session = decoder_.openRegion (mediaRef, start, frames);
    s.writeFrames.store (0);
    s.readFrames.store (0);
    if (s.session != nullptr)
        return true;
    // This also counts the failure, so callers return 0 without counting it again.
    giveBack (s);
    return false;
}

void StreamArmerService::giveBack (StreamSlot& s)
{
    s.session.reset();
    s.endOfStream.store (0);
    s.ready.store (0);
    s.claimed.store (0, std::memory_order_release);
    activeSlots_.fetch_sub (1);
    armFailures_.fetch_add (1);
}

void StreamArmerService::freeSlot (StreamSlot& s)
{
    s.session.reset();
    s.writeFrames.store (0);
    s.readFrames.store (0);
    s.endOfStream.store (0);
    s.ready.store (0);
    s.releaseRequested.store (0);
    s.loop = 0;
    s.reopenCount = 0;
    // Cleared after the resets above, because another thread may claim the slot as soon as it
    // reads 0.
    s.claimed.store (0, std::memory_order_release);
    activeSlots_.fetch_sub (1);
}

int64_t StreamArmerService::readInto (StreamSlot& s, int64_t frames)
{
    // Reads go through scratch because a session writes one contiguous run, while the free part of
    // the ring may wrap. Having no session counts as a read error.
    return s.session != nullptr ? s.session->read (s.scratch.get(), frames) : -1;
}

void StreamArmerService::copyIn (StreamSlot& s, int64_t frames)
{
    // The caller must keep frames within the free room, or unread audio is overwritten. Masking
    // each frame handles the wrap: with 8 frames of capacity, writing 3 from position 6 fills 6, 7
    // and 0.
    const auto write = s.writeFrames.load (std::memory_order_relaxed);
    for (int64_t i = 0; i < frames; ++i)
        std::memcpy (s.ring.get() + ((write + i) & s.mask) * s.channels, s.scratch.get() + i * s.channels,
                     static_cast<size_t> (s.channels) * sizeof (float));
    // Published after the copy, so a reader that sees the new count also sees the audio.
    s.writeFrames.store (write + frames, std::memory_order_release);
}

bool StreamArmerService::discardPreroll (StreamSlot& s, int64_t frames)
{
    while (frames > 0)
    {
        const auto got = readInto (s, std::min (frames, readFramesPerStep));
        if (got <= 0)
        {
            if (got < 0)
                streamDecodeFails_.fetch_add (1);
            // A source that ends or fails inside the pre-roll has nothing left for the ring, so
            // the stream is marked ended.
            s.endOfStream.store (1);
            return false;
        }
        frames -= got;
    }
    return true;
}

uint64_t StreamArmerService::arm (uint64_t mediaRef, int64_t startFrame, int64_t frames)
{
    auto* s = claim();
    if (s == nullptr)
    {
        armFailures_.fetch_add (1);
        return 0;
    }

    // With start 10000, length 100000 and a head of 24000, the stream begins at 34000. The session
    // opens 8192 frames earlier, at 25808, for 76000 + 8192 frames. Near the start of the source
    // the pre-roll shrinks so that the position never falls below 0.
    const auto h = std::clamp<int64_t> (headFrames_ ? headFrames_() : 0, 0, std::max<int64_t> (0, frames));
    const auto streamStart = startFrame + h;
    const auto p = std::min (streamStart, prerollFrames);
    if (! openSession (*s, mediaRef, streamStart - p, frames - h + p))
        return 0;

    s->loop = 0;
    // A head that covers the whole region leaves nothing to stream: the slot is still armed, but
    // already at its end.
    s->endOfStream.store (frames - h < 1 ? 1 : 0);
    if (streamStart > 0)
        discardPreroll (*s, p);

    while (s->endOfStream.load() == 0 && s->available() < prefillFrames_)
    {
        const auto room = s->readFrames.load() + s->capacityFrames - s->writeFrames.load();
        // Reached when the ring is smaller than the pre-fill target.
        if (room <= 0)
            break;
        const auto got = readInto (*s, std::min (room, readFramesPerStep));
        if (got <= 0)
        {
            if (got < 0)
                streamDecodeFails_.fetch_add (1);
            s->endOfStream.store (1);
            break;
        }
        copyIn (*s, got);
        s->reopenCount = 0;
        fills_.fetch_add (1);
    }

    return finishArming (*s);
}

uint64_t StreamArmerService::armLoop (uint64_t mediaRef, const LoopRegion& r)
{
    // A region with an unusable loop, or a head end outside it, is streamed once without wrapping.
    if (r.enabled == 0 || r.loopLength <= 0 || r.loopStart < 0 || r.headEnd < r.loopStart
        || r.headEnd > r.loopStart + r.loopLength)
        return arm (mediaRef, r.loopStart, r.loopLength);

    auto* s = claim();
    if (s == nullptr)
    {
        armFailures_.fetch_add (1);
        return 0;
    }

    const auto p = std::min (r.headEnd, prerollFrames);
    // The first session covers just the rest of the loop after the head. With loop start 1000,
    // length 5000 and head end 4000, that is 2000 frames, opened from 0 with a 4000-frame
    // pre-roll.
    const auto after = r.loopStart + r.loopLength - r.headEnd;
    if (! openSession (*s, mediaRef, r.headEnd - p, after + p))
        return 0;

    s->loop = 1;
    s->loopMediaRef = mediaRef;
    s->loopStart = r.loopStart;
    s->loopLength = r.loopLength;
    s->reopenCount = 0;
    s->endOfStream.store (after < 1 ? 1 : 0);
    if (r.headEnd > 0)
        discardPreroll (*s, p);

    // A wrap returns true without adding frames, so the pre-fill carries on into the next pass of
    // a short loop.
    while (s->endOfStream.load() == 0 && s->available() < prefillFrames_ && fillOnce (*s))
    {
    }
    return finishArming (*s);
}

uint64_t StreamArmerService::finishArming (StreamSlot& s)
{
    // Both pre-fill loops end at the target, at the end of the stream or on a full ring, so this
    // counts rings too small for the target.
    if (s.available() < prefillFrames_ && s.endOfStream.load() == 0)
        shortPrefills_.fetch_add (1);

    // From here the fill thread may use the session and scratch, so the arming thread must be done
    // with both.
    s.ready.store (1, std::memory_order_release);
    arms_.fetch_add (1);
    wake_.signal(); // the pre-fill leaves the ring below its refill mark
    return s.handle();
}

bool StreamArmerService::fillOnce (StreamSlot& s)
{
    const auto room = s.readFrames.load() + s.capacityFrames - s.writeFrames.load (std::memory_order_relaxed);
    if (room <= 0)
        return false;

    const auto got = readInto (s, std::min (room, readFramesPerStep));
    if (got < 0)
    {
        streamDecodeFails_.fetch_add (1);
        s.endOfStream.store (1);
        return false;
    }
    if (got > 0)
    {
        copyIn (s, got);
        s.reopenCount = 0;
        fills_.fetch_add (1);
        return true;
    }

    // Frames read reset the count, so it measures reopenings in a row that gave nothing. Two are
    // tried; the third empty read ends the stream, which keeps an empty loop from reopening
    // forever.
    if (s.loop != 0 && ++s.reopenCount <= 2)
    {
        const auto p = std::min (s.loopStart, prerollFrames);
        s.session = decoder_.openRegion (s.loopMediaRef, s.loopStart - p, s.loopLength + p);
        if (s.session == nullptr)
        {
            streamDecodeFails_.fetch_add (1);
            s.endOfStream.store (1);
            return false;
        }
        // The pre-roll is dropped so that the loop's first frame follows its last one directly in
        // the ring.
        if (! discardPreroll (s, p))
            return false;
        loopWraps_.fetch_add (1);
        return true;
    }

    s.endOfStream.store (1);
    return false;
}

void StreamArmerService::fillLoop()
{
    while (running_.load())
    {
        bool progress = false;
        for (int i = 0; i < slotCount_; ++i)
        {
            auto& s = slots_[static_cast<size_t> (i)];
            if (s.claimed.load (std::memory_order_acquire) == 0)
                continue;
            // Tested before ready, which release has already cleared: the other order would skip
            // the slot and never free it.
            if (s.releaseRequested.load() != 0)
            {
                std::lock_guard lock (releaseMutex_);
                freeSlot (s);
                continue;
            }
            if (s.ready.load (std::memory_order_acquire) == 0 || s.endOfStream.load() != 0)
                continue;

            if (s.wantsRefill (s.available()))
            {
                s.filling.store (1);
                if (s.ready.load (std::memory_order_acquire) != 0)
                    progress = fillOnce (s) || progress;
                s.filling.store (0);
            }
        }

        // Nothing wanted audio, or every slot that did is full now: sleep
        // until a slot is armed or released, a voice drains a ring or the
        // service stops.
        if (! progress && running_.load())
        {
            fillWaiting_.store (true, std::memory_order_release);
            wake_.wait();
            fillWaiting_.store (false, std::memory_order_release);
        }
    }
}

void StreamArmerService::release (uint64_t handle)
{
    if (handle == 0)
        return;
    auto& s = *StreamSlot::fromHandle (handle);
    // Cleared before waiting for the lock, so the fill thread starts no further read for this
    // slot.
    s.ready.store (0);
    std::lock_guard lock (releaseMutex_);
    // Already freed, for example by stop.
    if (s.claimed.load() == 0)
        return;
    // No fill thread is left to act on a request, so the slot is freed here.
    if (shuttingDown_)
        freeSlot (s);
    else
    {
        s.releaseRequested.store (1);
        wake_.signal();
    }
}

uint64_t StreamArmerService::freeSlots()
{
    if (! running_.load())
        return 0;
    const auto free = int64_t (slotCount_) - activeSlots_.load();
    return free > 0 ? static_cast<uint64_t> (free) : 0;
}

uint8_t StreamArmerService::isConsumed (uint64_t handle)
{
    // The read count starts at 0 for each stream, so any other value means the voice has taken
    // frames.
    return handle != 0 && StreamSlot::fromHandle (handle)->readFrames.load() != 0 ? 1 : 0;
}

void StreamArmerService::stop()
{
    // Set before the signal, so that the woken thread sees it and leaves its loop.
    running_.store (false);
    wake_.signal();
    // A thread cannot join itself.
    if (fillThread_.joinable() && fillThread_.get_id() != std::this_thread::get_id())
        fillThread_.join();

    // Sessions are freed after the join because the fill thread reads them without this lock. A
    // second call finds nothing to join or free.
    std::lock_guard lock (releaseMutex_);
    shuttingDown_ = true;
    for (int i = 0; i < slotCount_; ++i)
        if (slots_[static_cast<size_t> (i)].claimed.load() != 0)
            freeSlot (slots_[static_cast<size_t> (i)]);
}
} // namespace plinova::host
