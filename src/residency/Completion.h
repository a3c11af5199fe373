#pragma once

#include "residency/AudioRegion.h"

#include <cstdint>

namespace plinova
{
// The outcome of one decode job, handed back to the planning thread. The
// regions and the stream handle travel with it; whoever drops it frees them.
struct Completion
{
    enum Status : uint8_t
    {
        done = 0,
        cancelled = 1,
        failed = 2,
        noMemory = 3
    };

    uint8_t type = 0;
    uint8_t status = done;
    uint8_t priority = 0;
    int32_t index = -1;
    int32_t generation = 0;
    int32_t version = 0;
    uint64_t epoch = 0;
    AudioRegionPtr head;
    AudioRegionPtr full;
    uint64_t stream = 0;
    int64_t metaBytes = 0;
};
} // namespace plinova
