#pragma once

#include "residency/IRegionDecode.h"

#include "engine/WakeSignal.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace plinova::host
{
// One stream of the stream armer: a ring of decoded frames that one writer
// (the arming worker, then the fill thread once ready is set) tops up from a
// decode session and one reader (the voice) drains. The planner's handle for
// a stream is the address of its slot.
struct alignas (64) StreamSlot
{
    std::atomic<int64_t> writeFrames { 0 };
    alignas (64) std::atomic<int64_t> readFrames { 0 };

    alignas (64) std::unique_ptr<float[]> ring;
    int64_t capacityFrames = 0;
    int64_t mask = 0;
    int32_t channels = 0;

    std::atomic<uint8_t> endOfStream { 0 };
    std::atomic<uint8_t> claimed { 0 };
    std::atomic<uint8_t> ready { 0 };
    std::atomic<uint8_t> filling { 0 };
    std::atomic<uint8_t> releaseRequested { 0 };

    std::unique_ptr<IRegionDecode> session;
    std::unique_ptr<float[]> scratch;

    // Signalled by the voice when a read leaves the ring below its refill
    // mark, so that the fill thread tops it up.
    WakeSignal* refillWake = nullptr;

    uint8_t loop = 0;
    uint64_t loopMediaRef = 0;
    int64_t loopStart = 0;
    int64_t loopLength = 0;
    int32_t reopenCount = 0;

    // Frames written and not yet taken.
    int64_t available() const noexcept { return writeFrames.load (std::memory_order_acquire) - readFrames.load(); }
    // True when the ring holds less than 80 % of its capacity: a quarter of
    // what it holds is less than its free room.
    bool wantsRefill (int64_t held) const noexcept { return held / 4 < capacityFrames - held; }

    // The voice's side, lock-free and allocation-free: copies at most the
    // frames available into destination (interleaved) and only then frees
    // them for the writer, waking the fill thread when the ring wants more.
    // Answers the frames copied.
    int64_t read (float* destination, int64_t frames) noexcept;

    static StreamSlot* fromHandle (uint64_t handle) noexcept { return reinterpret_cast<StreamSlot*> (handle); }
    uint64_t handle() noexcept { return reinterpret_cast<uint64_t> (this); }
};
} // namespace plinova::host
