/*
 * Keeps the latest levels and decaying peaks of two channels and paints them as horizontal bars.
 * Each push stores new values and requests a repaint; painting only reads them, so the decay
 * follows the rate of pushes, not of repaints.
 */
#include "ui/VuMeterComponent.h"

#include "ui/ActivePalette.h"

namespace plinova
{
void VuMeterComponent::pushLevels (float left, float right)
{
    levelLeft = juce::jlimit (0.0f, 1.5f, left);
    levelRight = juce::jlimit (0.0f, 1.5f, right);
    // A louder level lifts the peak at once; otherwise it falls by 1.5 % per call, halving in
    // about 46 calls.
    peakLeft = juce::jmax (peakLeft * 0.985f, levelLeft);
    peakRight = juce::jmax (peakRight * 0.985f, levelRight);
    repaint();
}

void VuMeterComponent::paint (juce::Graphics& g)
{
    if (getWidth() < 8 || getHeight() < 4)
        return;

    // Two pixels separate the bars: height 22 gives bars of 10 px at y = 0 and 12.
    const int barHeight = (getHeight() - 2) / 2;
    const float levels[] = { levelLeft, levelRight };
    const float peaks[] = { peakLeft, peakRight };
    for (int channel = 0; channel < 2; ++channel)
    {
        const juce::Rectangle<int> bar (0, channel * (barHeight + 2), getWidth(), barHeight);
        g.setColour (paletteColour (ThemeRole::meterShadow));
        g.fillRect (bar.getX(), bar.getY(), bar.getWidth(), 1);
        g.fillRect (bar.getX(), bar.getY(), 1, bar.getHeight());
        g.setColour (paletteColour (ThemeRole::meterHighlight));
        g.fillRect (bar.getX(), bar.getBottom() - 1, bar.getWidth(), 1);
        g.fillRect (bar.getRight() - 1, bar.getY(), 1, bar.getHeight());
        if (bar.getWidth() < 3 || bar.getHeight() < 3)
            continue;

        const auto inner = bar.reduced (1).toFloat();
        g.setColour (paletteColour (ThemeRole::meterWell));
        g.fillRect (inner);
        const float w = inner.getWidth();
        // Levels may reach 1.5, but the bar is full at 1.
        const float length = juce::jmin (w, w * juce::jmax (0.0f, levels[channel]));
        const float mark = 0.85f * w;
        g.setColour (paletteColour (ThemeRole::success));
        g.fillRect (inner.withWidth (juce::jmin (length, mark)));
        if (length > mark)
        {
            g.setColour (paletteColour (ThemeRole::accent));
            // At w = 100, level 0.9 gives 85 px of the first colour and 5 px of this one.
            g.fillRect (inner.withX (inner.getX() + mark).withWidth (length - mark));
        }
        g.setColour (paletteColour (ThemeRole::textFaint));
        g.fillRect (inner.withX (inner.getX() + mark).withWidth (1.0f));

        const float p = juce::jmin (w, w * peaks[channel]);
        // Near zero the marker is left out.
        if (p > 1.0f)
        {
            g.setColour (paletteColour (peaks[channel] > 0.85f ? ThemeRole::accent : ThemeRole::textPrimary));
            g.fillRect (inner.withX (inner.getX() + p - 1.0f).withWidth (2.0f));
        }
    }
}
} // namespace plinova
