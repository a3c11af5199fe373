#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// How the output buses fit the device that has just started (see validateBusFit).
struct BusFitResult
{
    bool masterFits = false;
    bool headphonesFits = false;
    bool matrix1Fits = false;
    bool matrix2Fits = false;
    bool matrix3Fits = false;
    bool matrix4Fits = false;
    bool stereoOnly = false;
    juce::String message;
    // Bit 1 Headphones ... bit 5 Matrix 4; bit 0 (Master) is never set.
    uint32_t mutedMask = 0;
};
} // namespace plinova
