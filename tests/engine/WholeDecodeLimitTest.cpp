#include "common/ScopedWholeDecodeLimit.h"

#include <gtest/gtest.h>

namespace plinova
{
// The limit is half the memory budget, never below 64 MiB nor above 1 GiB,
// and 256 MiB while the budget is not known.
TEST (WholeDecodeLimit, IsHalfTheBudgetWithinItsBounds)
{
    constexpr uint64_t mib = 1ull << 20;
    struct Case
    {
        uint64_t budget;
        uint64_t limit;
    };
    for (const auto& c : { Case { 0, 256 * mib }, Case { 1, 64 * mib }, Case { 100 * mib, 64 * mib }, Case { 512 * mib, 256 * mib },
                           Case { 1536 * mib, 768 * mib }, Case { 2048 * mib, 1024 * mib }, Case { 64 * 1024 * mib, 1024 * mib } })
    {
        SCOPED_TRACE (c.budget);
        EXPECT_EQ (WholeDecodeLimit::bytesForBudget (c.budget), c.limit);
    }
}

TEST (WholeDecodeLimit, CountsFramesOfFloatChannelsAndNamesTheReason)
{
    test::ScopedWholeDecodeLimit limit (256ull << 20);
    EXPECT_EQ (WholeDecodeLimit::frames (2), (int64_t) (256ull << 20) / 8);
    EXPECT_EQ (WholeDecodeLimit::frames (6), (int64_t) (256ull << 20) / 24);
    EXPECT_EQ (WholeDecodeLimit::tooLongText (7200.0, 2764800000ull),
               "too long to hold in memory (2:00:00 of audio needs 2637 MB, the limit is 256 MB)");
    EXPECT_EQ (WholeDecodeLimit::tooLongText (330.5, 126912000ull),
               "too long to hold in memory (5:30 of audio needs 121 MB, the limit is 256 MB)");

    // 0 puts the default back.
    WholeDecodeLimit::set (0);
    EXPECT_EQ (WholeDecodeLimit::bytes(), WholeDecodeLimit::defaultBytes);
}
} // namespace plinova
