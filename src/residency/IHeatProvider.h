#pragma once

#include <cstdint>

namespace plinova
{
// How hot a cue is; only the order and the sign matter. Planning thread.
class IHeatProvider
{
public:
    virtual ~IHeatProvider() = default;
    // 0 for a cue without a record.
    virtual float heatOf (uint64_t cueId) = 0;
};
} // namespace plinova
