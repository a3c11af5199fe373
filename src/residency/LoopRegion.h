#pragma once

#include <cstdint>

namespace plinova
{
// The looping part of a cue as handed to a stream: the loop runs from
// loopStart for loopLength frames; the stream starts at headEnd.
struct LoopRegion
{
    int64_t loopStart = 0;
    int64_t loopLength = 0;
    int64_t headEnd = 0;
    int64_t enabled = 1;
};
} // namespace plinova
