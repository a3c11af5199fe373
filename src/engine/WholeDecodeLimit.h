#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// The most decoded audio (32-bit float samples) one whole decode may hold:
// a cue decoded for a press, a preload, an urgent decode, the disk cache's
// copy, the planner's full region, the preview or an analysis that reads a
// file whole. A file longer than that is played from its head and a stream,
// analysed as a stream, or refused with a reason; nothing allocates past it.
//
// The program sets it from its memory budget (half of it, 64 MiB to 1 GiB);
// until then, and when the budget is not known, it is 256 MiB. Any thread.
class WholeDecodeLimit
{
public:
    static constexpr uint64_t minimumBytes = 64ull << 20;
    static constexpr uint64_t maximumBytes = 1ull << 30;
    static constexpr uint64_t defaultBytes = 256ull << 20;

    // Half of a memory budget, clamped to minimumBytes .. maximumBytes;
    // defaultBytes for a budget of 0 (not known).
    static uint64_t bytesForBudget (uint64_t budgetBytes) noexcept;

    // The limit in force.
    static uint64_t bytes() noexcept;
    // Sets the limit in force (bytesForBudget of the program's budget; a test
    // may set any value above 0). 0 puts the default back.
    static void set (uint64_t limitBytes) noexcept;

    // Frames of `channels` float channels the limit holds (at least 1).
    static int64_t frames (int channels) noexcept;

    // The reason a decode of `seconds` of audio is not made whole, as the
    // program shows and logs it: "too long to hold in memory (2:00:00 of
    // audio needs 2637 MB, the limit is 256 MB)".
    static juce::String tooLongText (double seconds, uint64_t neededBytes);
    // The limit in force in whole megabytes, as the texts give it ("256 MB").
    static juce::String limitText();
};
} // namespace plinova
