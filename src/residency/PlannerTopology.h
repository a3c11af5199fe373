#pragma once

#include <cstdint>
#include <vector>

namespace plinova
{
// One cue as the planner sees it; frames are at the planner's rate.
struct TopologyEntry
{
    uint64_t cueId = 0;
    uint64_t mediaRef = 0;
    int64_t startFrame = 0;
    int64_t lengthFrames = 0;
    uint8_t loop = 0;
};

// The cues of the open Set by tier: the active Bank, the other Banks on
// screen, spare (left empty by the program) and the rest of the Set.
struct TopologySnapshot
{
    std::vector<TopologyEntry> active;
    std::vector<TopologyEntry> visible;
    std::vector<TopologyEntry> spare;
    std::vector<TopologyEntry> other;
};
} // namespace plinova
