#pragma once

#include "residency/AudioRegion.h"
#include "residency/IRegionDecode.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace plinova
{
// One piece of work for the decode workers, queued by the planning thread.
struct DecodeJob
{
    enum Type : uint8_t
    {
        metadata = 0,
        head = 1,
        fullDecode = 2,
        streamArm = 3
    };

    uint8_t type = metadata;
    uint8_t priority = 3; // 0 trigger or stream waiter, 1 active of a new contract, 2 active/spare/visible, 3 other
    int32_t index = -1;
    uint64_t cueId = 0;
    uint64_t mediaRef = 0;
    int64_t startFrame = 0;
    int64_t lengthFrames = 0;
    uint8_t loop = 0;
    int32_t generation = 0;
    int32_t version = 0;
    uint64_t epoch = 0;
    uint8_t needHead = 0;
    std::unique_ptr<IRegionDecode> session;
    AudioRegionPtr region;
    int64_t progressFrames = 0;
    uint64_t sequence = 0;
    const std::atomic<int32_t>* slotGeneration = nullptr;

    bool isStale() const noexcept { return slotGeneration != nullptr && slotGeneration->load() != generation; }
};
} // namespace plinova
