// Ranking of carts into the Full and Head tiers within a memory budget.

#include "residency/ResidencyRanking.h"

#include <gtest/gtest.h>

#include <map>

namespace plinova::test
{
namespace
{
// Decimal megabytes in 64 bits, so 1000 * MB is exactly 1000000000 bytes and the sums below can be
// checked by hand.
constexpr uint64_t MB = 1000000;

// By default a cart is eligible for a head but reserves no bytes for one, so a test's head reserve
// is only what it passes in.
ResidencyCandidate candidate (int id, uint64_t fullBytes, bool headEligible = true, uint64_t headBytes = 0)
{
    ResidencyCandidate c;
    c.cartId = id;
    c.bankId = 1;
    c.fullBytes = fullBytes;
    c.headEligible = headEligible;
    c.headBytes = headEligible ? headBytes : 0;
    // Gives each test cart the same 800 points, the base the score comments below add to.
    c.currentSet = true;
    return c;
}

// Keyed by cartId because the plan lists its entries by score, not in input order.
std::map<int, ResidencyTier> tiersOf (const ResidencyPlan& plan)
{
    std::map<int, ResidencyTier> out;
    for (const auto& e : plan.entries)
        out[e.cartId] = (ResidencyTier) e.tier;
    return out;
}
} // namespace

TEST (ResidencyRanking, ScoresOrderTheEntriesAndEqualScoresKeepTheirOrder)
{
    ResidencyPlanInput in;
    auto a = candidate (1, 10);
    auto b = candidate (2, 10);
    b.visible = true; // 1000 + 800
    auto c = candidate (3, 10);
    c.playing = true; // 2000 + 800
    auto d = candidate (4, 10);
    d.usageScore = 150.0f; // 800 + 150
    auto e = candidate (5, 10);
    auto f = candidate (6, 10);
    f.urgentInflight = true;
    f.fullInflight = true; // 1500 + 800 + 500
    in.candidates = { a, b, c, d, e, f };

    const auto plan = rankCueResidency (in);
    std::vector<int> order;
    for (const auto& entry : plan.entries)
        order.push_back (entry.cartId);
    // Carts 3 and 6 tie at 2800 and carts 1 and 5 at 800; each pair must come out in input order,
    // which an unstable sort would not guarantee.
    EXPECT_EQ (order, (std::vector<int> { 3, 6, 2, 4, 1, 5 }));
    EXPECT_FLOAT_EQ (plan.entries[0].score, 2800.0f);
    EXPECT_FLOAT_EQ (plan.entries[1].score, 2800.0f);
    EXPECT_FLOAT_EQ (plan.entries[3].score, 950.0f);
}

TEST (ResidencyRanking, FullBuffersAreAdmittedWithinTheBudgetAfterTheHeadReserve)
{
    // 1000 MB budget x 0.95f leaves just under 950 MB; 100 MB of heads leave
    // just under 850 MB for full buffers.
    ResidencyPlanInput in;
    in.budgetBytes = 1000 * MB;
    auto first = candidate (1, 500 * MB, true, 50 * MB);
    // Scores 1800 against 800, so this cart draws its 500 MB from the allowance before the second
    // is considered.
    first.visible = true;
    auto second = candidate (2, 350 * MB, true, 50 * MB); // 850 MB total: just over the allowance
    in.candidates = { first, second };
    auto tiers = tiersOf (rankCueResidency (in));
    EXPECT_EQ (tiers[1], ResidencyTier::Full);
    EXPECT_EQ (tiers[2], ResidencyTier::Head);

    // 500 + 349 = 849 MB now fits. The head bytes are unchanged, so the reserve is still 100 MB
    // and only the full size decides.
    in.candidates[1].fullBytes = 349 * MB;
    tiers = tiersOf (rankCueResidency (in));
    EXPECT_EQ (tiers[2], ResidencyTier::Full);
}

TEST (ResidencyRanking, MustFullCartsAreFullAndUseUpTheAllowance)
{
    ResidencyPlanInput in;
    in.budgetBytes = 100 * MB;
    auto playing = candidate (1, 500 * MB); // larger than the whole budget
    playing.playing = true;
    auto looped = candidate (2, 10 * MB, false);
    auto zero = candidate (3, 0);
    // Would fit easily in the roughly 95 MB allowance, so ending as Head shows that the playing
    // cart's 500 MB is charged even though it is admitted regardless.
    auto small = candidate (4, 1 * MB);
    in.candidates = { playing, looped, zero, small };

    const auto tiers = tiersOf (rankCueResidency (in));
    EXPECT_EQ (tiers.at (1), ResidencyTier::Full);
    EXPECT_EQ (tiers.at (2), ResidencyTier::Full); // not head-eligible: never Head
    EXPECT_EQ (tiers.at (3), ResidencyTier::Full); // zero bytes: always Full
    EXPECT_EQ (tiers.at (4), ResidencyTier::Head); // the playing cart used the allowance up
}

TEST (ResidencyRanking, BudgetEdgeCases)
{
    struct Case
    {
        const char* name;
        uint64_t budget;
        // Tells the two zero budgets apart: unbounded when false, no room at all when true.
        bool overBudget;
        uint64_t headBytes;
        ResidencyTier expectedForPlainCart;
    };
    const Case cases[] = {
        { "no budget, not over budget: unbounded", 0, false, 0, ResidencyTier::Full },
        { "no budget, over budget: nothing admitted", 0, true, 0, ResidencyTier::Head },
        { "heads fill 95 % of the budget", 100 * MB, false, 95 * MB, ResidencyTier::Head },
        { "heads leave room", 100 * MB, false, 10 * MB, ResidencyTier::Full },
    };
    for (const auto& tc : cases)
    {
        ResidencyPlanInput in;
        in.budgetBytes = tc.budget;
        in.overBudget = tc.overBudget;
        // Carries the whole head reserve of the case. At 95 MB that is slightly more than 100 MB x
        // 0.95f, so an unsigned subtraction that wrapped would leave a huge allowance and turn
        // cart 2 Full.
        auto urgent = candidate (1, 5 * MB, true, tc.headBytes);
        urgent.urgentInflight = true;
        // Cart 2 is the plain one whose tier varies; the urgent cart and the zero-byte cart must
        // be Full in every case.
        in.candidates = { urgent, candidate (2, 5 * MB), candidate (3, 0) };
        const auto plan = rankCueResidency (in);
        const auto tiers = tiersOf (plan);
        EXPECT_EQ (tiers.at (1), ResidencyTier::Full) << tc.name;
        EXPECT_EQ (tiers.at (2), tc.expectedForPlainCart) << tc.name;
        EXPECT_EQ (tiers.at (3), ResidencyTier::Full) << tc.name;
        // Running out of room costs a cart its full buffer, not its head: none may drop to
        // Metadata. The entry stores its tier as an integer, hence the cast.
        for (const auto& e : plan.entries)
            EXPECT_NE (e.tier, (int32_t) ResidencyTier::Metadata) << tc.name;
    }
}
} // namespace plinova::test
