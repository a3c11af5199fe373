#include "engine/WholeDecodeLimit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace plinova
{
namespace
{
std::atomic<uint64_t> limitInForce { WholeDecodeLimit::defaultBytes };

juce::String megabytesText (uint64_t bytes)
{
    return juce::String ((juce::int64) ((bytes + (1u << 19)) >> 20)) + " MB";
}

juce::String durationText (double seconds)
{
    const auto whole = (juce::int64) std::max (0.0, std::floor (seconds));
    const auto h = whole / 3600, m = (whole / 60) % 60, s = whole % 60;
    const auto two = [] (juce::int64 v) { return juce::String (v).paddedLeft ('0', 2); };
    return h > 0 ? juce::String (h) + ":" + two (m) + ":" + two (s) : juce::String (m) + ":" + two (s);
}
} // namespace

uint64_t WholeDecodeLimit::bytesForBudget (uint64_t budgetBytes) noexcept
{
    if (budgetBytes == 0)
        return defaultBytes;
    return std::clamp<uint64_t> (budgetBytes / 2, minimumBytes, maximumBytes);
}

uint64_t WholeDecodeLimit::bytes() noexcept
{
    return limitInForce.load (std::memory_order_relaxed);
}

void WholeDecodeLimit::set (uint64_t limitBytes) noexcept
{
    limitInForce.store (limitBytes > 0 ? limitBytes : defaultBytes, std::memory_order_relaxed);
}

int64_t WholeDecodeLimit::frames (int channels) noexcept
{
    const auto perFrame = (uint64_t) std::max (channels, 1) * sizeof (float);
    return (int64_t) std::clamp<uint64_t> (bytes() / perFrame, 1, (uint64_t) std::numeric_limits<int64_t>::max());
}

juce::String WholeDecodeLimit::tooLongText (double seconds, uint64_t neededBytes)
{
    return "too long to hold in memory (" + durationText (seconds) + " of audio needs " + megabytesText (neededBytes)
           + ", the limit is " + limitText() + ")";
}

juce::String WholeDecodeLimit::limitText()
{
    return megabytesText (bytes());
}
} // namespace plinova
