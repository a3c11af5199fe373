#pragma once

#include <cstdint>

namespace plinova
{
// How much of a cue's audio the planner holds ready.
enum class ResidencyState : uint8_t
{
    Empty = 0,       // nothing held
    MetaOnly = 1,    // metadata looked up, no audio
    HeadReady = 2,   // a decoded head is held
    Promoting = 3,   // a head is held (or awaited) while a full decode or a stream is prepared
    StreamArmed = 4, // a stream is armed (a head is normally held too)
    FullReady = 5,   // the whole cue is decoded (the head stays held as well)
    Faulted = 6      // the last attempt failed; retried only by a new contract
};

constexpr uint8_t toByte (ResidencyState s) noexcept { return static_cast<uint8_t> (s); }
} // namespace plinova
