#pragma once

#include "residency/PlannerTopology.h"

namespace plinova
{
// The cue topology of the open Set, asked once per planning pass.
class ITopologySource
{
public:
    virtual ~ITopologySource() = default;
    // Fills the four lists (frames at the planner's rate, positive lengths
    // only); safe against concurrent changes of the topology.
    virtual TopologySnapshot& snapshot (TopologySnapshot& out) = 0;
};
} // namespace plinova
