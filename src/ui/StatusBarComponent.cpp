#include "ui/StatusBarComponent.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
void StatusBarComponent::setStatusText (const juce::String& text)
{
    if (text == statusText_)
        return;
    statusText_ = text;
    repaint();
}

void StatusBarComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::barBackground));
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (0, 0, getWidth(), 1);
    g.setFont (makeUiFont (8.0f));
    auto area = getLocalBounds().reduced (10, 0);
    g.setColour (paletteColour (ThemeRole::textSecondary));
    if (instanceLabel.isNotEmpty())
        g.drawText (instanceLabel, area.removeFromRight (200), juce::Justification::centredRight, true);
    g.drawText (statusText_, area, juce::Justification::centredLeft, true);
}
} // namespace plinova
