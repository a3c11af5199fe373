#pragma once

#include <cstdint>

namespace plinova
{
// The descriptor of one opened long-audio stream. The token is whatever the
// opener gave (the deck passes its load generation); it travels into every
// decoded chunk and keys the chunk cache.
struct LongAudioStreamInfo
{
    uint64_t token = 0;
    double sampleRate = 48000.0;
    int64_t totalFrames = 0;
    int32_t channels = 2; // every decoded block is stereo
};
} // namespace plinova
