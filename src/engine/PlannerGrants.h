#pragma once

#include <cstdint>

namespace plinova
{
// A grant on planner audio as the engine holds it. The planner side fills it
// and takes it back; the engine only copies out what it plays. cue and token
// are the planner's own (the pinned slot and the granting host's token).
// All zero: no grant.
struct PlannerGrant
{
    void* cue = nullptr;
    const float* fullSamples = nullptr;
    int32_t channels = 0;
    int64_t frames = 0;
    double sampleRate = 0.0;
    bool isFull = false;
    const float* headSamples = nullptr;
    int64_t headFrames = 0;
    uint64_t stream = 0;
    bool isStream = false;
    bool isHead = false;
    void* token = nullptr;

    bool empty() const noexcept { return cue == nullptr; }
};

// What a head voice finds to continue with: 0 nothing, 1 a full region, 2 an
// armed stream (not yet read by anyone).
struct PlannerProbe
{
    uint8_t kind = 0;
    const float* samples = nullptr;
    int64_t frames = 0;
    uint64_t stream = 0;
    int32_t channels = 0;
    double sampleRate = 0.0;
};

// What the hooks of a head or stream voice address: the engine, and the
// slot, key and token of the grant that started the voice (so they keep
// talking to the granting host after a swap). One per engine voice.
struct PlannerHeadContext
{
    void* engine = nullptr;
    int32_t slot = -1;
    uint64_t key = 0;
    void* token = nullptr;
};

// The planner as the audio thread sees it. Every operation is lock-free,
// allocation-free and bounded; a refusal is an empty grant.
class IPlannerGrants
{
public:
    virtual ~IPlannerGrants() = default;

    virtual PlannerGrant acquireFullGrant (int32_t slot, uint64_t key) noexcept = 0;
    virtual PlannerGrant acquireStreamGrant (int32_t slot, uint64_t key) noexcept = 0;
    virtual PlannerGrant acquireHeadGrant (int32_t slot, uint64_t key) noexcept = 0;
    // Through the host of the token, so a voice keeps talking to the host
    // that granted it after a swap. No lasting pin.
    virtual PlannerProbe probeGrant (void* token, int32_t slot, uint64_t key) noexcept = 0;
    // Reminds the granting host that the cue sounds; false when its trigger
    // ring is full.
    virtual bool touchCue (void* token, int32_t slot) noexcept = 0;
    // Gives the pin and the host count back and empties the grant; an empty
    // grant is left alone, so a second release changes nothing.
    virtual void releaseGrant (PlannerGrant& grant) noexcept = 0;

    // The armed stream's consumer side: copies at most frames interleaved
    // frames into destination; answers the frames copied.
    virtual int64_t readStream (uint64_t stream, float* destination, int64_t frames) noexcept = 0;
    virtual bool streamEnded (uint64_t stream) noexcept = 0;
};
} // namespace plinova
