/*
 * Lets the voice take frames from the ring without locking, using the two running frame counts to
 * find what is ready.
 */
#include "residency/host/StreamSlot.h"

#include <algorithm>
#include <cstring>

namespace plinova::host
{
int64_t StreamSlot::read (float* destination, int64_t frames) noexcept
{
    const auto write = writeFrames.load (std::memory_order_acquire);
    const auto start = readFrames.load (std::memory_order_relaxed);
    const auto n = std::min (frames, write - start);
    if (n <= 0)
        return 0;

    // At most two runs: up to the end of the ring, then from its start.
    const auto first = std::min (n, capacityFrames - (start & mask));
    // With capacity 8, start 6 and n 5, this copies 2 frames and the next copy takes 3.
    std::memcpy (destination, ring.get() + (start & mask) * channels, static_cast<size_t> (first * channels) * sizeof (float));
    if (n > first)
        std::memcpy (destination + first * channels, ring.get(), static_cast<size_t> ((n - first) * channels) * sizeof (float));

    readFrames.store (start + n, std::memory_order_release);
    // Signalled after the room is freed, so the woken thread can use it. An ended stream needs no
    // refill.
    if (refillWake != nullptr && endOfStream.load (std::memory_order_relaxed) == 0 && wantsRefill (write - start - n))
        refillWake->signal();
    return n;
}
} // namespace plinova::host
