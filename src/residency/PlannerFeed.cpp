#include "residency/PlannerFeed.h"

#include "residency/PlannerRuntime.h"

namespace plinova
{
std::unique_ptr<PlannerFeed> PlannerFeed::create (ShadowPlannerHost* host)
{
    if (host == nullptr)
        return {};
    return std::unique_ptr<PlannerFeed> (new PlannerFeed (host));
}

ReadinessBadge PlannerFeed::readinessOf (int32_t cartId) const
{
    return runtime_ == nullptr ? ReadinessBadge::Unknown : runtime_->readinessOf (cartId);
}

bool PlannerFeed::lookupCue (int32_t cartId, int32_t& slotIndex, uint64_t& cueId) const
{
    return runtime_ != nullptr && runtime_->isHostAttached() && runtime_->lookupCue (cartId, slotIndex, cueId);
}

void PlannerFeed::resetTopology() noexcept
{
    reports_ = 0;
    unboundReports_ = 0;
}

int PlannerFeed::reportPadResidency (int32_t, int padValue)
{
    ++reports_;
    const int normalised = (padValue == 0 || padValue == 1) ? 1 : (padValue == 2 || padValue == 3 ? padValue : 0);
    // The feed registers no cue of its own (the runtime does), so every
    // report is for a cart it does not hold.
    ++unboundReports_;
    return normalised;
}
} // namespace plinova
