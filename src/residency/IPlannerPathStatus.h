#pragma once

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
};
} // namespace plinova
