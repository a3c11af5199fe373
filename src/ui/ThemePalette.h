#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace plinova
{
// Colour roles of a theme, in palette order. Roles 0-17 are the core roles,
// 18-57 the component roles; 24-29 are reserved and read by nothing.
enum class ThemeRole : int
{
    windowBackground = 0,
    barBackground,
    border,
    dialogBackground,
    controlBackground,
    sidebarBackground,
    emptyPadBackground,
    neutralFill,
    outline,
    scrollbarThumb,
    inputBackground,
    textPrimary,
    textSecondary,
    textFaint,
    accent,
    highlight,
    success,
    warning,
    buttonBackground,       // 18
    buttonText,
    waveformBackground,
    fixedTextPrimary,
    fixedTextSecondary,
    fixedTextFaint,
    reserved24,
    reserved25,
    reserved26,
    reserved27,
    reserved28,
    reserved29,
    wellBackground,         // 30
    wellHighlight,
    wellShadow,
    deckSectionBackground,
    transportButtonTop,
    transportButtonBottom,
    transportButtonBorder,
    playlistBackground,
    listRow,
    listRowAlternate,
    listRowSelected,        // 40
    deckTrack,
    meterShadow,
    meterHighlight,
    meterWell,
    knobBody,
    knobRing,
    previewBackground,
    tileBackground,
    selectedChoiceBackground,
    choiceBackground,       // 50
    subtleOutline,
    emphasisText,
    textHint,
    footerButtonBackground,
    footerButtonBorder,
    titleBarBackground,
    titleBarText            // 57
};

// One theme: a stable id, the name the Appearance page shows and 58 ARGB
// colours in role order.
struct ThemePalette
{
    static constexpr int numRoles = 58;
    static constexpr int numCoreRoles = 18;
    static constexpr int numComponentRoles = numRoles - numCoreRoles;
    static constexpr int numBaseRoles = 20; // what a derived theme supplies

    juce::String id;
    juce::String displayName;
    std::array<std::uint32_t, numRoles> colours {};

    juce::Colour colour (ThemeRole role) const { return juce::Colour (colours[(size_t) role]); }
    void setColour (ThemeRole role, std::uint32_t argb) { colours[(size_t) role] = argb; }
};

namespace themeIds
{
inline constexpr const char* dark = "plinova.theme.dark";
inline constexpr const char* light = "plinova.theme.light";
inline constexpr const char* windowsXp = "plinova.theme.winxp";
inline constexpr const char* windows11 = "plinova.theme.win11";
inline constexpr const char* ocean = "plinova.theme.ocean";
} // namespace themeIds

// The five built-in themes in the order the Appearance page lists them:
// Broadcast Dark, Broadcast Light, Windows XP, Windows 11, Ocean. The records
// are built on first use and live for the whole run.
const std::vector<const ThemePalette*>& builtInThemes();

// The built-in theme whose id equals `id` exactly (case-sensitive); the dark
// theme for an unknown or empty id.
const ThemePalette& findThemeById (const juce::String& id);

// Fills roles 20-57 of a copy of `theme` from its roles 0-19.
ThemePalette deriveThemeColours (const ThemePalette& theme);

const ThemePalette& defaultDarkTheme();
const ThemePalette& lightTheme();
const ThemePalette& oceanTheme();
const ThemePalette& windows11Theme();
const ThemePalette& windowsXpTheme();

// The 58 literal colours of the dark theme (also what the live palette holds
// before any theme is applied).
const std::array<std::uint32_t, ThemePalette::numRoles>& darkThemeColours();
} // namespace plinova
