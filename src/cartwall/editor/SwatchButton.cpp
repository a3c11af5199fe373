/*
 * Paints the swatch in layers, fill first, then at most one frame, then the plus, so that the
 * marks stay visible over the colour.
 */
#include "cartwall/editor/SwatchButton.h"

#include "ui/ActivePalette.h"

namespace plinova
{
void SwatchButton::paintButton (juce::Graphics& g, bool isHighlighted, bool)
{
    const auto area = getLocalBounds().toFloat().reduced (2.0f);
    if (noColour)
    {
        g.setColour (paletteColour (ThemeRole::neutralFill));
        g.fillRect (area);
        g.setColour (paletteColour (ThemeRole::outline));
        g.drawRect (area, 1.0f);
        g.setColour (paletteColour (ThemeRole::textFaint));
        g.drawLine (area.getX() + 2.0f, area.getBottom() - 2.0f, area.getRight() - 2.0f, area.getY() + 2.0f, 1.4f);
    }
    else
    {
        g.setColour (colour);
        g.fillRect (area);
    }

    // Selection is tested before hover, so a selected swatch keeps its white frame under the
    // mouse.
    if (selected)
    {
        g.setColour (juce::Colour (0xffffffff));
        g.drawRect (area, 2.0f);
    }
    else if (isHighlighted)
    {
        g.setColour (paletteColour (ThemeRole::textPrimary));
        g.drawRect (area, 1.0f);
    }

    if (custom)
    {
        // The plus sits towards the lower right: a 54 by 54 button leaves an area of 50, so its
        // centre moves from 27 to 39 on both axes.
        const auto centre = area.getCentre().translated (area.getWidth() * 0.24f, area.getHeight() * 0.24f);
        g.setColour (paletteColour (ThemeRole::textPrimary));
        g.drawLine (centre.x - 4.0f, centre.y, centre.x + 4.0f, centre.y, 1.0f);
        g.drawLine (centre.x, centre.y - 4.0f, centre.x, centre.y + 4.0f, 1.0f);
    }
}
} // namespace plinova
