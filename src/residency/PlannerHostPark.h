#pragma once

#include <cstdint>
#include <functional>

namespace plinova
{
// The engine's fence as the host swap needs it: post a fence command, read
// how many fences the audio thread has applied.
struct EngineFence
{
    std::function<bool()> post;
    std::function<uint64_t()> count;
};

class PlannerRuntime;

// Posts a fence and polls (at most polls times, sleeping pollMs before each
// check) until the audio thread has applied it. True when it was seen: every
// trigger posted before has then taken its grants.
bool awaitEngineFence (const EngineFence& fence, int polls = 150, int pollMs = 2);

// Replaces the runtime's host for a Set switch or a rate change: waits for
// the fence, runs beforeSwap and parks the current host behind a new one.
// When the fence is not seen (the audio callback is stalled or stopped) it
// logs the "[planner.park] TIMEOUT" line and keeps the host, but drops the
// previous Set's registrations and empties the host's topology: cart ids
// repeat between Sets, and a kept registration would let a pad of the new
// Set take a grant on the old Set's cue. Answers whether it swapped.
bool parkPlannerHostBehindFence (PlannerRuntime& runtime, const EngineFence& fence,
                                 const std::function<void()>& beforeSwap = {});
} // namespace plinova
