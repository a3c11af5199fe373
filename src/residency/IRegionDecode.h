#pragma once

#include <cstdint>

namespace plinova
{
// An open decode of one region of a source, at the planner's rate and channel
// count. Used by one thread at a time.
class IRegionDecode
{
public:
    virtual ~IRegionDecode() = default;
    // Interleaved frames into destination; never more than asked. 0: the
    // region is exhausted; negative: an error.
    virtual int64_t read (float* destination, int64_t frames) = 0;
};
} // namespace plinova
