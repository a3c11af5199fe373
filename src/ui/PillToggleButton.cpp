/*
 * Draws a switch as a rounded track with a knob at the right end when on and at the left when off.
 */
#include "ui/PillToggleButton.h"

#include "ui/ActivePalette.h"

namespace plinova
{
PillToggleButton::PillToggleButton (const juce::String& name)
    : juce::Button (name)
{
    setClickingTogglesState (true);
}

void PillToggleButton::paintButton (juce::Graphics& g, bool isHovered, bool isDown)
{
    const bool on = getToggleState();
    auto track = on ? paletteColour (ThemeRole::accent) : juce::Colour (offTrackColour);
    if (isHovered)
        track = track.brighter (0.08f);
    if (isDown)
        track = track.darker (0.1f);

    const auto area = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (track);
    g.fillRoundedRectangle (area, area.getHeight() / 2.0f);

    // The knob keeps 3 px to the track's edge: a 24 px high button has a 22 px track and a 16 px
    // knob. At 8 px or less no knob is drawn.
    const float d = area.getHeight() - 6.0f;
    if (d <= 0.0f)
        return;
    const float x = on ? area.getRight() - 3.0f - d : area.getX() + 3.0f;
    g.setColour (on ? paletteColour (ThemeRole::dialogBackground) : juce::Colour (offKnobColour));
    g.fillEllipse (x, area.getY() + 3.0f, d, d);
}
} // namespace plinova
