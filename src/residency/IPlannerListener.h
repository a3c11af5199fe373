#pragma once

#include <cstdint>

namespace plinova
{
// Planner events, called on the planning thread; implementations must not block.
class IPlannerListener
{
public:
    virtual ~IPlannerListener() = default;
    // Every priority-1 job of that contract completed.
    virtual void onContractReady (uint64_t epoch) = 0;
    // Once per contract, at its deadline.
    virtual void onContractDegraded (uint64_t epoch, uint64_t missingJobs) = 0;
    // The cue's state became Faulted.
    virtual void onCueFaulted (uint64_t cueId) = 0;
};
} // namespace plinova
