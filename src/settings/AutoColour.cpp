/*
 * Chooses pad colours from two fixed palettes or from shades of a given colour. autoColourForPad()
 * picks the rule by mode: mode 1 depends on the pad's place alone, while the cycling modes read a
 * running index that the caller owns and leave it on the next entry, so the order of calls decides
 * their colours.
 */
#include "settings/AutoColour.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

namespace plinova
{
const std::array<uint32_t, 48> padPaletteColours {
    0xFFE23B3B, 0xFFF39C12, 0xFFF1C40F, 0xFF8BC34A, 0xFF2ECC71, 0xFF1ABC9C, 0xFF3498DB, 0xFF4A6BFF,
    0xFF8E44AD, 0xFFC039D8, 0xFFE84393, 0xFFFF6B6B, 0xFF9B1D20, 0xFFA85F00, 0xFF9A7D0A, 0xFF4F772D,
    0xFF1F7A4D, 0xFF006D6F, 0xFF1D5F8F, 0xFF263D99, 0xFF5E3370, 0xFF7B2CBF, 0xFFA83262, 0xFFB23A48,
    0xFF8B6F47, 0xFF7D4E2C, 0xFF6C6A2E, 0xFF5B8C5A, 0xFF4A7C59, 0xFF547084, 0xFF52677A, 0xFF6B5B95,
    0xFF806491, 0xFFA67C52, 0xFFC06C84, 0xFF8A6F73, 0xFFFFB3B3, 0xFFFFCC80, 0xFFFFE082, 0xFFD4E4BC,
    0xFFB7E4C7, 0xFFA8DADC, 0xFFB8D8E5, 0xFFB6C5FF, 0xFFD0B3FF, 0xFFE8B4F8, 0xFFFFB3D1, 0xFFF5C2C2
};

const std::array<uint32_t, 12> padRainbowColours {
    0xFFE23B3B, 0xFFF0A330, 0xFFF5C842, 0xFF9BC53D, 0xFF35B87A, 0xFF2CB9A8,
    0xFF3AA0E0, 0xFF4A6BFF, 0xFF9A6AD6, 0xFFC44EE8, 0xFFE66FB0, 0xFFE0517A
};

namespace
{
// k mod n, from 0 up also for a negative k.
int positiveMod (int k, int n) noexcept
{
    const int r = k % n;
    return r < 0 ? r + n : r;
}
} // namespace

juce::uint32 pickAutoColourForPad (int slot, int rows, int cols)
{
    rows = std::max (1, rows);
    cols = std::max (1, cols);
    const int n = rows * cols;
    const int e = std::clamp (slot, 0, n - 1);
    // Counts down the columns: in a grid of 4 rows and 6 columns, slot 7 is row 1, column 1, so m
    // is 1 + 4 * 1 = 5. With 24 pads the index is 5 * 48 / 24 = 10; above 48 pads m just wraps
    // round the palette.
    const int m = e / cols + rows * (e % cols);
    const int index = (n > 48 ? m % 48 : m * 48 / n) % 48;
    return padPaletteColours[(size_t) index];
}

juce::uint32 bankShadeColour (juce::uint32 colour, int index)
{
    const float t = (float) positiveMod (index, 8) / 7.0f;
    const juce::Colour c (colour);
    const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
    const int maxC = std::max ({ r, g, b });
    const int minC = std::min ({ r, g, b });
    const float saturation = maxC == 0 ? 0.0f : (float) (maxC - minC) / (float) maxC;
    // Saturation is lifted to at least 0.5 before the shade lowers it: 0.2 gives 0.5 at index 0
    // and, as 0.5 - 0.3 falls below the floor, 0.38 at index 7.
    const float s = std::clamp (std::min (std::max (saturation, 0.5f), 0.95f) - 0.3f * t, 0.38f, 0.95f);
    const float v = 0.12f + 0.88f * t;
    return juce::Colour (c.getHue(), s, v, (juce::uint8) 0xFF).getARGB();
}

juce::uint32 autoColourForPad (int mode, juce::uint32 colour, int slot, int rows, int cols, int32_t& runningIndex)
{
    switch (mode)
    {
        case 0:
            return colour;
        case 1:
            return pickAutoColourForPad (slot, rows, cols);
        case 2:
        {
            const int k = positiveMod (runningIndex, 12);
            runningIndex = (k + 1) % 12;
            return padRainbowColours[(size_t) k];
        }
        case 3:
        {
            const juce::uint32 shade = bankShadeColour (colour, runningIndex);
            // Folded into 0 to 7 before the step, so an index left by a longer cycle fits: 20 uses
            // shade 4 and leaves 5.
            runningIndex = (positiveMod (runningIndex, 8) + 1) % 8;
            return shade;
        }
        default:
        {
            const int k = positiveMod (runningIndex, 48);
            runningIndex = (k + 1) % 48;
            return padPaletteColours[(size_t) k];
        }
    }
}
} // namespace plinova
