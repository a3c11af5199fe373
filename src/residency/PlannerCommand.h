#pragma once

#include <cstdint>

namespace plinova
{
// A request to the planning thread.
struct PlannerCommand
{
    enum Kind : uint8_t
    {
        topologyReplaced = 0,
        topologyReplacedAlt = 1,
        refresh = 2,
        refreshAlt = 3,
        replan = 4,
        reclaimRetired = 5,
        reclaimRetiredAlt = 6,
        rateChange = 7
    };

    uint8_t kind = replan;
    double rate = 0.0; // for rateChange
};
} // namespace plinova
