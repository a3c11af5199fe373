#pragma once

#include <cstdint>

namespace plinova
{
// One playing voice as the engine's queries report it.
struct VoiceSnapshot
{
    int32_t cartId = -1;
    int32_t voiceIndex = -1;
    uint32_t voiceToken = 0;
    int64_t startStamp = 0;
    int64_t positionFrames = -1;
    bool plannerBacked = false;
};
} // namespace plinova
