#pragma once

#include <cstdint>
#include <cstring>

namespace plinova
{
// The largest magnitude a decoded sample may have: +60 dBFS. Float files
// may go somewhat past full scale, but a sample a thousand times beyond it
// (1e30, say) is a broken file, not audio; like infinity and NaN it is made
// silent.
constexpr float kMaxDecodedSampleMagnitude = 1000.0f;

// The bits of a float's magnitude, sign cleared. Non-negative floats order
// as their bits do as integers, and every NaN and infinity lies above every
// finite value, so one integer comparison finds all three kinds of broken
// sample.
inline uint32_t sampleMagnitudeBits (float x) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits & 0x7fffffffu;
}

// True when a sample is NaN, infinite, or of a magnitude above `limit`.
// One branch-free pass (vector code).
inline bool hasBrokenSamples (const float* data, int count, float limit) noexcept
{
    const uint32_t limitBits = sampleMagnitudeBits (limit);
    uint32_t found = 0;
    for (int i = 0; i < count; ++i)
        found |= sampleMagnitudeBits (data[i]) > limitBits ? 1u : 0u;
    return found != 0;
}

// Replaces every broken sample (see hasBrokenSamples) by 0 and answers how
// many there were. The rare block that holds one is mended in a second pass.
inline int silenceBrokenSamples (float* data, int count, float limit) noexcept
{
    if (! hasBrokenSamples (data, count, limit))
        return 0;
    const uint32_t limitBits = sampleMagnitudeBits (limit);
    int silenced = 0;
    for (int i = 0; i < count; ++i)
    {
        if (sampleMagnitudeBits (data[i]) > limitBits)
        {
            data[i] = 0.0f;
            ++silenced;
        }
    }
    return silenced;
}
} // namespace plinova
