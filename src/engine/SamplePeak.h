#pragma once

#include <cstdint>
#include <cstring>

namespace plinova
{
// The largest magnitude among `frames` samples, 0 for none; NaN samples are
// passed over. Works on the bit patterns: with the sign bit cleared, the
// order of non-negative floats is the order of their bits as integers, which
// the compiler turns into vector code.
inline float samplePeak (const float* data, int frames) noexcept
{
    constexpr int32_t magnitudeMask = 0x7fffffff;
    constexpr int32_t infinityBits = 0x7f800000;
    int32_t largest = 0;
    for (int i = 0; i < frames; ++i)
    {
        int32_t bits;
        std::memcpy (&bits, data + i, sizeof bits);
        bits &= magnitudeMask;
        bits = bits > infinityBits ? 0 : bits;
        largest = largest > bits ? largest : bits;
    }
    float peak;
    std::memcpy (&peak, &largest, sizeof peak);
    return peak;
}
// True when every sample is +0 or -0 (a NaN or any other value is not).
inline bool isSilent (const float* data, int frames) noexcept
{
    uint32_t any = 0;
    for (int i = 0; i < frames; ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, data + i, sizeof bits);
        any |= bits & 0x7fffffffu;
    }
    return any == 0;
}

// True when every sample is +0 exactly (the bits all clear).
inline bool isPositiveZero (const float* data, int frames) noexcept
{
    uint32_t any = 0;
    for (int i = 0; i < frames; ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, data + i, sizeof bits);
        any |= bits;
    }
    return any == 0;
}
} // namespace plinova
