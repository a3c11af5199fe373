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

// Posts a fence and polls (at most polls times, sleeping pollMs before each
// check) until the audio thread has applied it. True when it was seen: every
// trigger posted before has then taken its grants.
bool awaitEngineFence (const EngineFence& fence, int polls = 150, int pollMs = 2);
} // namespace plinova
