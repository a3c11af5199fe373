#pragma once

#include <cstdint>

namespace plinova
{
// Whether the planner residency path has taken over preloading: its runtime
// is built and a planner host is attached.
class IPlannerPathStatus
{
public:
    virtual ~IPlannerPathStatus() = default;

    virtual bool isPlannerRuntimeBuilt() const = 0;
    virtual bool isPlannerHostAttached() const = 0;
    // Whether the planner holds a cue for the cart and so keeps it ready
    // itself; a cart it has none for (its file is not in the media library)
    // stays with the older preload path.
    virtual bool isCartServedByPlanner (int32_t cartId) const = 0;
};
} // namespace plinova
