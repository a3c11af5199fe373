/*
 * Names badges, tells which of them cover a cue's start, and merges a badge into the older 0..4
 * tag, whose numbers differ from the enum's: failed is 4 there, while Faulted is 5 here.
 */
#include "residency/ReadinessBadge.h"

namespace plinova
{
const char* readinessBadgeName (ReadinessBadge badge) noexcept
{
    switch (badge)
    {
        case ReadinessBadge::Empty: return "Empty";
        case ReadinessBadge::MetaOnly: return "MetaOnly";
        case ReadinessBadge::HeadReady: return "HeadReady";
        case ReadinessBadge::StreamArmed: return "StreamArmed";
        case ReadinessBadge::FullReady: return "FullReady";
        case ReadinessBadge::Faulted: return "Faulted";
        case ReadinessBadge::Unknown: break;
    }
    return "Unknown";
}

bool badgeCoversStart (ReadinessBadge badge) noexcept
{
    return badge == ReadinessBadge::HeadReady || badge == ReadinessBadge::StreamArmed || badge == ReadinessBadge::FullReady;
}

int mergeReadinessBadge (int t, ReadinessBadge p, bool looped) noexcept
{
    if (p == ReadinessBadge::Unknown || (p == ReadinessBadge::StreamArmed && looped) || t == 4)
        return t;
    if (p == ReadinessBadge::Faulted)
        return t != 0 ? t : 4;
    int tier = 0;
    // The older scale has one step for both: with t = 1, HeadReady gives 2 and FullReady gives 3.
    if (p == ReadinessBadge::HeadReady || p == ReadinessBadge::StreamArmed)
        tier = 2;
    else if (p == ReadinessBadge::FullReady)
        tier = 3;
    // The result never falls below t: t = 3 with HeadReady (tier 2) stays 3.
    switch (t)
    {
        case 0: return tier;
        case 1: return tier != 0 ? tier : 1;
        case 2: return tier < 2 ? 2 : tier;
        case 3: return tier < 3 ? 3 : tier;
        default: return t;
    }
}
} // namespace plinova
