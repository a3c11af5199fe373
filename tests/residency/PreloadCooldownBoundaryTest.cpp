// The demotion cool-down's edge: a background cart demoted 44,999 ms before
// a pass waits; demoted 45,000 ms before, it is submitted.

#include "ResidencyTestRig.h"

#include <gtest/gtest.h>

namespace plinova::test
{
TEST (PreloadCooldown, HoldsABackgroundCartUntilExactly45000Ms)
{
    struct Case
    {
        uint32_t sinceDemotionMs;
        size_t fullJobs;
    };
    for (const auto& c : { Case { 44999, 0 }, Case { 45000, 1 } })
    {
        ResidencyRig rig;
        auto& cart = rig.addCart (0, 0);
        rig.installFull (cart);
        rig.clock = 5000;
        rig.wall.active = 0;
        rig.scheduler.runPreloadDemoteQa();
        ASSERT_TRUE (rig.scheduler.wasDemoted (cart.id));
        rig.wall.active = 1; // the cart is in the background now

        rig.clock += c.sinceDemotionMs;
        rig.scheduler.schedulePreloads();
        size_t full = 0;
        for (const auto& job : rig.queue.sequence())
            full += job.startsWith ("full") ? 1u : 0u;
        EXPECT_EQ (full, c.fullJobs) << c.sinceDemotionMs;
    }
}
} // namespace plinova::test
