#pragma once

#include <cmath>
#include <cstdint>

namespace plinova
{
// A pad's residency state as the planner sees it.
enum class ReadinessBadge : int
{
    Empty = 0,
    MetaOnly,
    HeadReady,
    StreamArmed,
    FullReady,
    Faulted,
    Unknown
};

// The preload planner's engine side, made on demand by the readiness feed.
// Stand-in: records the device rate; the planner's host, threads and grants
// come with the planner's own work, so no cue is registered yet.
class PlannerRuntime
{
public:
    // True when the rate differs by more than 1 Hz from the recorded one.
    bool onDeviceRateChanged (double rate)
    {
        if (std::abs (rate - rate_) <= 1.0)
            return false;
        rate_ = rate;
        return true;
    }

    bool isHostAttached() const noexcept { return hostAttached_; }
    void detachHost() noexcept { hostAttached_ = false; }
    void destroy() noexcept { hostAttached_ = false; }

    // The planner slot and key of a registered cue; false when the planner
    // does not know it.
    bool lookupCue (int32_t, int32_t& slot, uint64_t& key) const noexcept
    {
        slot = -1;
        key = 0;
        return false;
    }

    ReadinessBadge readinessOf (int32_t) const noexcept { return ReadinessBadge::Unknown; }

private:
    double rate_ = 0.0;
    bool hostAttached_ = false;
};
} // namespace plinova
