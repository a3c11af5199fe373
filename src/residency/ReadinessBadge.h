#pragma once

#include <cstdint>

namespace plinova
{
// How ready the planner holds a cart's cue, as a pad shows it.
enum class ReadinessBadge : int32_t
{
    Empty = 0,
    MetaOnly = 1,
    HeadReady = 2,
    StreamArmed = 3,
    FullReady = 4,
    Faulted = 5,
    Unknown = 6
};

// "Empty" ... "Unknown"; any other value reads "Unknown".
const char* readinessBadgeName (ReadinessBadge badge) noexcept;

// HeadReady, StreamArmed and FullReady can start the cue at once.
bool badgeCoversStart (ReadinessBadge badge) noexcept;

// The value a pad shows (older residency tag 0..4) when the planner's badge
// is authoritative: the better of the two; a looping cue is not ready on a
// stream alone; a planner fault shows as failed only when the older path
// has nothing.
int mergeReadinessBadge (int olderTag, ReadinessBadge planner, bool looped) noexcept;
} // namespace plinova
