/*
 * Dims what lies beneath and draws a centred card with a heading, a status line and a detail line.
 * resized works out cardArea and places the bar by it; paint draws from that stored area, so no
 * card appears before the component has a size. paint takes the texts from public fields, and
 * assigning one does not itself ask for a repaint.
 */
#include "ui/LoadProgressOverlay.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
LoadProgressOverlay::LoadProgressOverlay()
{
    setInterceptsMouseClicks (false, false);
    progressBar.setPercentageDisplay (false);
    progressBar.setInterceptsMouseClicks (false, false);
    matchProgressBarColours();
    addChildComponent (progressBar);
    setVisible (false);
}

void LoadProgressOverlay::matchProgressBarColours()
{
    // Read at paint time, so a theme change reaches the bar with the card.
    const auto background = paletteColour (ThemeRole::controlBackground);
    const auto foreground = paletteColour (ThemeRole::accent);
    // Only a colour that differs is written, because a colour change notifies the bar and this
    // runs on each paint.
    if (progressBar.findColour (juce::ProgressBar::backgroundColourId) != background)
        progressBar.setColour (juce::ProgressBar::backgroundColourId, background);
    if (progressBar.findColour (juce::ProgressBar::foregroundColourId) != foreground)
        progressBar.setColour (juce::ProgressBar::foregroundColourId, foreground);
}

void LoadProgressOverlay::paint (juce::Graphics& g)
{
    matchProgressBarColours();
    g.fillAll (paletteColour (ThemeRole::windowBackground).withAlpha (0.6f));
    if (cardArea.isEmpty())
        return;

    const auto card = cardArea.toFloat();
    g.setColour (paletteColour (ThemeRole::barBackground).withAlpha (0.96f));
    g.fillRoundedRectangle (card, 6.0f);
    g.setColour (paletteColour (ThemeRole::border));
    g.drawRoundedRectangle (card.reduced (0.5f), 6.0f, 1.0f);
    g.setColour (paletteColour (ThemeRole::accent));
    g.fillRect (card.withWidth (4.0f).reduced (0.0f, 6.0f));

    auto text = cardArea.reduced (24, 20);
    g.setColour (paletteColour (ThemeRole::accent));
    g.setFont (uiFont (20.0f, true));
    g.drawText ("Loading set", text.removeFromTop (24), juce::Justification::centredLeft, true);
    text.removeFromTop (8);
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (16.0f));
    g.drawText (statusText.isNotEmpty() ? statusText : juce::String ("Working..."), text.removeFromTop (20),
                juce::Justification::centredLeft, true);
    text.removeFromTop (4);
    g.setColour (paletteColour (ThemeRole::textSecondary));
    g.setFont (uiFont (14.0f));
    g.drawText (detailText, text.removeFromTop (18), juce::Justification::centredLeft, true);
}

void LoadProgressOverlay::resized()
{
    // Leaves 20 px free on either side: 300 px wide gives a 260 px card. At 40 px or less the card
    // is empty, and paint stops after the dimming.
    const int width = juce::jmin (cardWidth, juce::jmax (0, getWidth() - 40));
    const int height = juce::jmin (cardHeight, getHeight());
    cardArea = juce::Rectangle<int> (width, height).withCentre (getLocalBounds().getCentre());
    // The bar ends 14 px above the card's bottom edge, below the three text lines.
    progressBar.setBounds (cardArea.getX() + 24, cardArea.getBottom() - 22, juce::jmax (0, cardArea.getWidth() - 48), 8);
}
} // namespace plinova
