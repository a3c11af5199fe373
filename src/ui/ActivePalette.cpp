#include "ui/ActivePalette.h"

namespace plinova
{
namespace
{
ActivePalette makeInitialPalette()
{
    // Built from the literal table rather than the theme record, so nothing
    // depends on the order in which static objects are initialised.
    ActivePalette palette;
    const auto& dark = darkThemeColours();
    for (int i = 0; i < ThemePalette::numCoreRoles; ++i)
        palette.coreColours[(size_t) i] = juce::Colour (dark[(size_t) i]);
    for (int i = 0; i < ThemePalette::numComponentRoles; ++i)
        palette.componentColours[(size_t) i] = juce::Colour (dark[(size_t) (i + ThemePalette::numCoreRoles)]);
    palette.activeThemeId = themeIds::dark;
    return palette;
}
} // namespace

ActivePalette activePalette = makeInitialPalette();

void applyThemePalette (const ThemePalette& theme)
{
    for (int i = 0; i < ThemePalette::numCoreRoles; ++i)
        activePalette.coreColours[(size_t) i] = juce::Colour (theme.colours[(size_t) i]);
    for (int i = 0; i < ThemePalette::numComponentRoles; ++i)
        activePalette.componentColours[(size_t) i] = juce::Colour (theme.colours[(size_t) (i + ThemePalette::numCoreRoles)]);
    activePalette.activeThemeId = theme.id;
}
} // namespace plinova
