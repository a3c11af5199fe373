/*
 * Keeps a process-wide account of the memory decoded audio takes, in atomics shared by all
 * threads. Two of them are settings, where 0 means a figure worked out from physical memory; the
 * third is the sum of the bytes granted. reserve() adds to that sum, and the Reservation it
 * returns subtracts the same bytes on release, shrinking or destruction. The sum stays right
 * because a granted byte belongs to one Reservation at a time, so moving or merging empties the
 * source.
 */
#include "engine/WholeDecodeLimit.h"

#include "platform/SystemMemory.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace plinova
{
namespace
{
// 0: the machine's figure.
std::atomic<uint64_t> limitSet { 0 };
std::atomic<uint64_t> totalSet { 0 };
std::atomic<uint64_t> held { 0 };

static_assert (std::atomic<uint64_t>::is_always_lock_free, "reservations are given back without a lock");

juce::String durationText (double seconds)
{
    // Fractions are dropped and negative lengths become 0: 3725.9 gives "1:02:05", 65 gives
    // "1:05".
    const auto whole = (juce::int64) std::max (0.0, std::floor (seconds));
    const auto h = whole / 3600, m = (whole / 60) % 60, s = whole % 60;
    const auto two = [] (juce::int64 v) { return juce::String (v).paddedLeft ('0', 2); };
    return h > 0 ? juce::String (h) + ":" + two (m) + ":" + two (s) : juce::String (m) + ":" + two (s);
}

uint64_t readPhysicalMemory() noexcept
{
    try
    {
        if (const auto status = readSystemMemoryStatus(); status.has_value() && status->totalBytes > 0)
            return status->totalBytes;
    }
    catch (...)
    {
    }
    // Reached when the status read throws, is empty or reports 0 bytes. The shift by 20 turns
    // megabytes into bytes.
    const auto megabytes = juce::SystemStats::getMemorySizeInMegabytes();
    return megabytes > 0 ? (uint64_t) megabytes << 20 : 0;
}
} // namespace

uint64_t WholeDecodeLimit::bytesForMemory (uint64_t physicalBytes) noexcept
{
    // 16 GiB gives 4 GiB; 2 GiB would give 512 MiB and is raised to 1 GiB, as is an unknown 0.
    return std::clamp<uint64_t> (physicalBytes / 4, minimumBytes, indexableBytes);
}

uint64_t WholeDecodeLimit::totalBytesForMemory (uint64_t physicalBytes) noexcept
{
    // With 1 GiB of memory, half is 512 MiB, less than one decode may take, so the total becomes 1
    // GiB.
    return std::max (physicalBytes / 2, bytesForMemory (physicalBytes));
}

uint64_t WholeDecodeLimit::physicalMemoryBytes() noexcept
{
    static const uint64_t physical = readPhysicalMemory();
    return physical;
}

uint64_t WholeDecodeLimit::bytes() noexcept
{
    const auto set = limitSet.load (std::memory_order_relaxed);
    return set > 0 ? set : bytesForMemory (physicalMemoryBytes());
}

void WholeDecodeLimit::set (uint64_t limitBytes) noexcept
{
    limitSet.store (limitBytes, std::memory_order_relaxed);
}

int64_t WholeDecodeLimit::frames (int channels) noexcept
{
    const auto perFrame = (uint64_t) std::max (channels, 1) * sizeof (float);
    // The lower bound matters when a test sets a limit smaller than one frame. 1 GiB in stereo is
    // 8 bytes a frame, so 134217728 frames.
    return (int64_t) std::clamp<uint64_t> (bytes() / perFrame, 1, (uint64_t) std::numeric_limits<int>::max());
}

uint64_t WholeDecodeLimit::totalBytes() noexcept
{
    const auto set = totalSet.load (std::memory_order_relaxed);
    return std::max (set > 0 ? set : totalBytesForMemory (physicalMemoryBytes()), bytes());
}

void WholeDecodeLimit::setTotal (uint64_t total) noexcept
{
    totalSet.store (total, std::memory_order_relaxed);
}

uint64_t WholeDecodeLimit::heldBytes() noexcept
{
    return held.load (std::memory_order_relaxed);
}

WholeDecodeLimit::Reservation WholeDecodeLimit::reserve (uint64_t bytes, double seconds, juce::String* refusal)
{
    const auto total = totalBytes();
    auto now = held.load (std::memory_order_relaxed);
    // A failed exchange reloads `now`, so the test below runs again on the current sum and two
    // threads cannot both take the last bytes.
    do
    {
        // Subtracting avoids the overflow that now + bytes could have, and the first test keeps
        // total - bytes from wrapping. With a total of 100 and 70 held, 30 is granted and 31
        // refused.
        if (bytes > total || now > total - bytes)
        {
            if (refusal != nullptr)
                *refusal = tooLongNowText (seconds, bytes, now);
            return {};
        }
    } while (! held.compare_exchange_weak (now, now + bytes, std::memory_order_relaxed));
    return Reservation (bytes);
}

WholeDecodeLimit::Reservation::Reservation (Reservation&& other) noexcept
    : bytes_ (std::exchange (other.bytes_, 0)), granted_ (std::exchange (other.granted_, false))
{
}

WholeDecodeLimit::Reservation& WholeDecodeLimit::Reservation::operator= (Reservation&& other) noexcept
{
    if (this != &other)
    {
        // This object's own bytes go back first; overwritten, they would stay in the sum for good.
        release();
        bytes_ = std::exchange (other.bytes_, 0);
        granted_ = std::exchange (other.granted_, false);
    }
    return *this;
}

void WholeDecodeLimit::Reservation::release() noexcept
{
    if (granted_ && bytes_ > 0)
        held.fetch_sub (bytes_, std::memory_order_relaxed);
    // Cleared so that the destructor, running after an explicit release, subtracts nothing.
    bytes_ = 0;
    granted_ = false;
}

void WholeDecodeLimit::Reservation::shrinkTo (uint64_t bytes) noexcept
{
    if (! granted_ || bytes >= bytes_)
        return;
    held.fetch_sub (bytes_ - bytes, std::memory_order_relaxed);
    bytes_ = bytes;
}

void WholeDecodeLimit::Reservation::merge (Reservation&& other) noexcept
{
    if (! other.granted_ || this == &other)
        return;
    // The shared sum stays as it is, since both parts were added to it when they were reserved.
    bytes_ += std::exchange (other.bytes_, 0);
    granted_ = true;
    other.granted_ = false;
}

juce::String WholeDecodeLimit::tooLongText (double seconds, uint64_t neededBytes)
{
    return "too long to hold in memory (" + durationText (seconds) + " of audio needs " + megabytesText (neededBytes)
           + ", the limit is " + limitText() + ")";
}

juce::String WholeDecodeLimit::tooLongNowText (double seconds, uint64_t neededBytes, uint64_t heldBytes)
{
    const auto what = seconds > 0.0 ? durationText (seconds) + " of audio needs " : juce::String ("it needs ");
    return "too long to hold in memory now (" + what + megabytesText (neededBytes) + ", whole decodes hold "
           + megabytesText (heldBytes) + " of the " + megabytesText (totalBytes()) + " limit)";
}

juce::String WholeDecodeLimit::heldText()
{
    return "whole decodes hold " + megabytesText (heldBytes()) + " of the " + megabytesText (totalBytes()) + " limit";
}

juce::String WholeDecodeLimit::limitText()
{
    return megabytesText (bytes());
}

juce::String WholeDecodeLimit::megabytesText (uint64_t bytes)
{
    // Adding half a megabyte before the shift rounds to the nearest: 1.5 MB gives 2, 1.4 gives 1.
    return juce::String ((juce::int64) ((bytes + (1u << 19)) >> 20)) + " MB";
}
} // namespace plinova
