#pragma once

#include "residency/LoopRegion.h"

#include <cstdint>

namespace plinova
{
// Streams that carry a cue on from the end of its head. Handles are non-zero;
// 0 means none.
class IStreamArmer
{
public:
    virtual ~IStreamArmer() = default;
    // Decode workers. 0 on failure.
    virtual uint64_t arm (uint64_t mediaRef, int64_t startFrame, int64_t frames) = 0;
    virtual uint64_t armLoop (uint64_t mediaRef, const LoopRegion& region) = 0;
    // Planning thread. May return before the slot is really free.
    virtual void release (uint64_t handle) = 0;
    // Planning thread. 0 tells that a failed arm was for lack of slots.
    virtual uint64_t freeSlots() = 0;
    // Planning thread. True once a voice has taken audio from the stream.
    virtual uint8_t isConsumed (uint64_t handle) = 0;
};
} // namespace plinova
