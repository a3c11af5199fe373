#pragma once

#include <cstdint>

namespace plinova
{
// A voice the engine started from a hot-start head, waiting to be moved onto
// the cue's full buffer.
struct HandoffRequest
{
    int32_t cartId = -1;
    int32_t voiceIndex = -1;
    uint32_t voiceToken = 0;
};
} // namespace plinova
