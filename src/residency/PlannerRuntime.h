#pragma once

#include <cmath>

namespace plinova
{
// The preload planner's engine side, made on demand by the readiness feed.
// Stand-in: records the device rate; the planner's host, threads and grants
// come with the planner's own work.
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

private:
    double rate_ = 0.0;
    bool hostAttached_ = false;
};
} // namespace plinova
