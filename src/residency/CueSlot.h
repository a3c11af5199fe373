#pragma once

#include "residency/AudioRegion.h"
#include "residency/ResidencyState.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace plinova
{
// What one pinned read of a cue slot saw.
struct CueSlotRead
{
    uint8_t state = 0;
    AudioRegion* head = nullptr;
    AudioRegion* full = nullptr;
    uint64_t stream = 0;
};

// One registered cue of the planner. The table of slots is fixed for the
// planner's life. Fields without atomics are the planning thread's own (the
// registry writes the first five of a new slot). state, head, full and stream
// are published together under publishSeq; readers on any thread pin first
// and then read (pinAndRead), so nothing they were handed is freed while the
// pin is held.
struct CueSlot
{
    uint64_t cueId = 0;
    uint64_t mediaRef = 0;
    int64_t startFrame = 0;
    int64_t lengthFrames = 0;
    uint8_t loop = 0;

    uint8_t wantLevel = 1;
    uint8_t wantMode = 0;
    uint8_t pendingDemoteLevel = 0;
    uint8_t pendingDemote = 0;

    uint8_t jobInFlight = 0;
    uint8_t inflightType = 0;
    int32_t inflightVersion = 0;
    uint32_t inflightPriority = 0;
    uint64_t inflightEpoch = 0;

    uint8_t streamFallback = 0;
    int64_t metaBytes = 0;
    int32_t version = 0;
    int32_t headVersion = 0;

    std::vector<AudioRegionPtr> retiredRegions;
    std::vector<uint64_t> retiredStreams;

    std::atomic<uint8_t> state { 0 };
    std::atomic<int32_t> pins { 0 };
    std::atomic<int32_t> generation { 0 };
    std::atomic<AudioRegion*> head { nullptr };
    std::atomic<AudioRegion*> full { nullptr };
    std::atomic<uint64_t> stream { 0 };
    std::atomic<int32_t> publishSeq { 0 };

    ResidencyState residency() const noexcept { return static_cast<ResidencyState> (state.load()); }

    // Any thread, lock-free and allocation-free. Pins the slot, then reads
    // what is published (at most two attempts). On success the pin is kept
    // and must be given back with unpin(); a state below HeadReady or Faulted
    // is refused and leaves no pin.
    bool pinAndRead (CueSlotRead& out) noexcept;
    void unpin() noexcept { pins.fetch_sub (1); }
};
} // namespace plinova
