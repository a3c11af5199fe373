/*
 * Passes stereo audio from one writer thread to one reader thread through a ring. written_ and
 * read_ count frames from the stream's start and only grow, so their difference is what waits to
 * be read and their low bits give the place in the ring. The writer appends with write and marks
 * laps with endLap; read stops at a mark until passLapEnd clears it. Once end is called and the
 * rest is read, isOver is true.
 */
#include "engine/TailStream.h"

#include <algorithm>
#include <cstring>

namespace plinova
{
TailStream::TailStream (int capacityFrames, double rate) : rate_ (rate)
{
    int64_t capacity = 1024;
    while (capacity < capacityFrames)
        capacity <<= 1;
    capacity_ = capacity;
    mask_ = capacity - 1;
    left_ = std::make_unique<float[]> ((size_t) capacity);
    right_ = std::make_unique<float[]> ((size_t) capacity);
}

int TailStream::read (float* left, float* right, int frames) noexcept
{
    const auto write = written_.load (std::memory_order_acquire);
    const auto start = read_.load (std::memory_order_relaxed);
    // Loaded after written_: endLap stores the mark before write publishes the next lap's frames,
    // so a count that includes them brings the mark with it. The other order could read past the
    // lap's end.
    const auto lapEnd = lapEnd_.load (std::memory_order_acquire);
    const auto n = std::min<int64_t> (frames, (lapEnd >= 0 ? std::min (lapEnd, write) : write) - start);
    if (n <= 0)
        return 0;

    // At most two runs: up to the end of the ring, then from its start.
    const auto at = start & mask_;
    // With capacity 1024, start 2000 and n 100, at is 976: 48 frames come from the ring's end, 52
    // from its start.
    const auto first = std::min (n, capacity_ - at);
    std::memcpy (left, left_.get() + at, (size_t) first * sizeof (float));
    std::memcpy (right, right_.get() + at, (size_t) first * sizeof (float));
    if (n > first)
    {
        std::memcpy (left + first, left_.get(), (size_t) (n - first) * sizeof (float));
        std::memcpy (right + first, right_.get(), (size_t) (n - first) * sizeof (float));
    }
    // Stored after the copies, since the writer may then overwrite these frames.
    read_.store (start + n, std::memory_order_release);

    if (refillWake_ != nullptr && ! ended_.load (std::memory_order_relaxed) && (write - start - n) * 2 < capacity_)
        refillWake_->signal();
    return (int) n;
}

bool TailStream::atLapEnd() const noexcept
{
    const auto lapEnd = lapEnd_.load (std::memory_order_acquire);
    return lapEnd >= 0 && read_.load (std::memory_order_relaxed) >= lapEnd;
}

void TailStream::passLapEnd() noexcept
{
    lapEnd_.store (-1, std::memory_order_release);
    if (refillWake_ != nullptr)
        refillWake_->signal();
}

bool TailStream::endLap() noexcept
{
    if (lapEnd_.load (std::memory_order_acquire) >= 0)
        return false;
    lapEnd_.store (written_.load (std::memory_order_relaxed), std::memory_order_release);
    return true;
}

void TailStream::startAfter (int64_t frames) noexcept
{
    // Only the first caller's count is kept, and only that call wakes the writer.
    int64_t unknown = -1;
    if (headFrames_.compare_exchange_strong (unknown, std::max<int64_t> (0, frames), std::memory_order_acq_rel)
        && refillWake_ != nullptr)
        refillWake_->signal();
}

bool TailStream::isOver() const noexcept
{
    return ended_.load (std::memory_order_acquire) && read_.load (std::memory_order_relaxed) >= written_.load (std::memory_order_acquire);
}

int TailStream::freeFrames() const noexcept
{
    return (int) (capacity_ - (written_.load (std::memory_order_relaxed) - read_.load (std::memory_order_acquire)));
}

void TailStream::write (const float* left, const float* right, int frames) noexcept
{
    const auto start = written_.load (std::memory_order_relaxed);
    const auto n = std::min<int64_t> (frames, freeFrames());
    if (n <= 0)
        return;
    const auto at = start & mask_;
    const auto first = std::min (n, capacity_ - at);
    std::memcpy (left_.get() + at, left, (size_t) first * sizeof (float));
    std::memcpy (right_.get() + at, right, (size_t) first * sizeof (float));
    if (n > first)
    {
        std::memcpy (left_.get(), left + first, (size_t) (n - first) * sizeof (float));
        std::memcpy (right_.get(), right + first, (size_t) (n - first) * sizeof (float));
    }
    written_.store (start + n, std::memory_order_release);
}

void TailStream::end (bool failed) noexcept
{
    // Stored before ended_, so a thread that sees the end also sees whether it failed.
    failed_.store (failed, std::memory_order_release);
    ended_.store (true, std::memory_order_release);
}
} // namespace plinova
