/*
 * Derives the planner's byte budgets and whole-decode limit by plain arithmetic, without state.
 * The tier picks a table row and the pressure level scales it down, so the same inputs give the
 * same budget at each pass.
 */
#include "residency/PlannerMemoryBudget.h"

#include <algorithm>

namespace plinova
{
namespace
{
constexpr uint64_t mib = 1ull << 20;
constexpr uint64_t gib = 1ull << 30;

struct TierRow
{
    uint64_t full;
    uint64_t head;
    double capSeconds;
};

// Row order must match the numbers tierForTotalBytes() returns; compute() clamps a higher tier to
// the last row.
constexpr TierRow tiers[4] = {
    { 256 * mib, 96 * mib, 60.0 },
    { 512 * mib, 192 * mib, 120.0 },
    { 1 * gib, 384 * mib, 180.0 },
    { 2 * gib, 768 * mib, 240.0 },
};
} // namespace

uint8_t PlannerMemoryBudget::tierForTotalBytes (uint64_t totalBytes) noexcept
{
    // The bounds are inclusive: exactly 16 GiB is tier 1, one byte more is tier 2.
    if (totalBytes <= 8 * gib)
        return 0;
    if (totalBytes <= 16 * gib)
        return 1;
    if (totalBytes <= 32 * gib)
        return 2;
    return 3;
}

uint8_t PlannerMemoryBudget::pressureLevel (double f) noexcept
{
    if (f > 0.25)
        return 0;
    if (f > 0.15)
        return 1;
    if (f > 0.05)
        return 2;
    return 3; // NaN lands here too: treat an unreadable fraction as scarce
}

PlannerMemoryBudget PlannerMemoryBudget::compute (uint8_t tier, double freeFraction, double maxFullSeconds) noexcept
{
    const auto& row = tiers[std::min<uint8_t> (tier, 3)];
    // The caller's limit can only lower the row's cap: tier 3 with 120 seconds gives 120, tier 0
    // with 120 gives 60.
    const double cap = std::min (row.capSeconds, maxFullSeconds);

    PlannerMemoryBudget b;
    b.tier = std::min<uint8_t> (tier, 3);
    b.level = pressureLevel (freeFraction);
    switch (b.level)
    {
        case 0:
            b.fullBudget = row.full;
            b.headBudget = row.head;
            b.fullSecondsLimit = cap;
            b.relaxed = true;
            break;
        case 1:
            // Multiplying first matters in integer arithmetic, since 8 / 10 alone is 0. Tier 0
            // gives 268435456 * 8 / 10 = 214748364 bytes.
            b.fullBudget = row.full * 8 / 10;
            b.headBudget = row.head * 8 / 10;
            b.fullSecondsLimit = cap;
            break;
        case 2:
            b.fullBudget = row.full * 6 / 10;
            b.headBudget = row.head / 2;
            b.fullSecondsLimit = cap / 2.0;
            b.underPressure = true;
            break;
        default:
            b.fullBudget = row.full / 2;
            b.headBudget = row.head / 4;
            b.fullSecondsLimit = 30.0;
            b.underPressure = true;
            break;
    }
    return b;
}
} // namespace plinova
