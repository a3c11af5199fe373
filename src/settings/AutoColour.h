#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace plinova
{
// The 48-colour pad palette, row by row (opaque ARGB).
extern const std::array<uint32_t, 48> padPaletteColours;
// The 12-colour rainbow row (opaque ARGB).
extern const std::array<uint32_t, 12> padRainbowColours;

// The Palette cycle colour of a pad: its column-major position spread over the
// palette for grids of up to 48 pads, else walked column by column.
juce::uint32 pickAutoColourForPad (int slot, int rows, int cols);

// Shade `index` (mod 8) of a colour: 0 darkest, 7 brightest and least saturated.
juce::uint32 bankShadeColour (juce::uint32 colour, int index);

// The auto-colour rule: the colour of a pad under a Bank's mode, advancing the
// Bank's running index where the mode cycles. Off gives `colour` itself.
juce::uint32 autoColourForPad (int mode, juce::uint32 colour, int slot, int rows, int cols, int32_t& runningIndex);
} // namespace plinova
