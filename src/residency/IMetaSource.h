#pragma once

#include <cstdint>

namespace plinova
{
// A cue's metadata. lookup runs on decode workers; release on the planning
// thread when the planner is torn down and the cue held metadata.
class IMetaSource
{
public:
    struct Record
    {
        uint8_t found = 0;
        int64_t bytes = 0; // added to the metadata resident counter
    };

    virtual ~IMetaSource() = default;
    virtual Record lookup (uint64_t cueId) = 0;
    virtual void release (uint64_t cueId) = 0;
};
} // namespace plinova
