/*
 * Scores the candidates, sorts them by score, sets aside the bytes of the eligible heads, then
 * walks the sorted list once and gives each cart Full or Head. The walk is greedy and never goes
 * back on a choice. Nothing is kept between calls.
 */
#include "residency/ResidencyRanking.h"

#include <algorithm>

namespace plinova
{
namespace
{
struct RankedEntry
{
    ResidencyPlanItem item;
    uint64_t fullBytes = 0;
    uint64_t headBytes = 0;
    bool headEligible = false;
    bool mustFull = false;
};
} // namespace

ResidencyPlan rankCueResidency (const ResidencyPlanInput& input)
{
    std::vector<RankedEntry> entries;
    entries.reserve (input.candidates.size());

    for (const auto& c : input.candidates)
    {
        // The weights add up: at equal usage a visible cart of the current set (1800) ranks above
        // one that is only urgently in flight (1500).
        float score = 0.0f;
        if (c.playing)
            score += 2000.0f;
        if (c.urgentInflight)
            score += 1500.0f;
        if (c.visible)
            score += 1000.0f;
        if (c.currentSet)
            score += 800.0f;
        if (c.fullInflight)
            score += 500.0f;
        score += c.usageScore;

        RankedEntry e;
        e.item = { c.cartId, c.bankId, (int32_t) ResidencyTier::Full, score };
        e.fullBytes = c.fullBytes;
        e.headBytes = c.headBytes;
        e.headEligible = c.headEligible;
        e.mustFull = c.playing || c.urgentInflight || c.fullInflight || ! c.headEligible;
        entries.push_back (e);
    }

    // Stable, so carts with equal scores keep their input order.
    std::stable_sort (entries.begin(), entries.end(),
                      [] (const RankedEntry& a, const RankedEntry& b) { return a.item.score > b.item.score; });

    uint64_t headReserve = 0;
    for (const auto& e : entries)
        if (e.headEligible)
            headReserve += e.headBytes;

    bool bounded = true;
    uint64_t allowance = 0;
    if (input.budgetBytes > 0)
    {
        // With 1000 bytes, a ratio of 0.5 and 200 bytes of heads, the limit is 500 and the
        // allowance 300. The comparison below keeps the unsigned subtraction from wrapping.
        const auto limit = (uint64_t) ((double) input.fillRatio * (double) input.budgetBytes);
        allowance = headReserve < limit ? limit - headReserve : 0;
    }
    else
    {
        bounded = input.overBudget;
    }

    ResidencyPlan plan;
    plan.entries.reserve (entries.size());
    uint64_t admitted = 0;
    for (auto& e : entries)
    {
        // With an allowance of 300 and sizes 200, 150 and 100 in rank order, the first fits, the
        // second would reach 350 and gets Head, and the third still fits at exactly 300.
        const bool full = e.mustFull || e.fullBytes == 0 || ! bounded || admitted + e.fullBytes <= allowance;
        if (full)
        {
            e.item.tier = (int32_t) ResidencyTier::Full;
            admitted += e.fullBytes;
        }
        else
        {
            e.item.tier = (int32_t) ResidencyTier::Head;
        }
        plan.entries.push_back (e.item);
    }
    return plan;
}
} // namespace plinova
