#pragma once

#include "ui/ThemePalette.h"

namespace plinova
{
// The live palette: one program-wide set of colour values that every paint
// routine reads at paint time. It holds the dark theme from static
// initialisation on and changes only in applyThemePalette. Message thread only.
struct ActivePalette
{
    std::array<juce::Colour, ThemePalette::numCoreRoles> coreColours;
    std::array<juce::Colour, ThemePalette::numComponentRoles> componentColours;
    juce::String activeThemeId;

    juce::Colour colour (ThemeRole role) const noexcept
    {
        const auto index = (int) role;
        return index < ThemePalette::numCoreRoles ? coreColours[(size_t) index]
                                                  : componentColours[(size_t) (index - ThemePalette::numCoreRoles)];
    }
};

extern ActivePalette activePalette;

// Shorthand for activePalette.colour (role).
inline juce::Colour paletteColour (ThemeRole role) noexcept { return activePalette.colour (role); }

// Copies roles 0-17 into coreColours, 18-57 into componentColours and the
// theme's id into activeThemeId.
void applyThemePalette (const ThemePalette& theme);
} // namespace plinova
