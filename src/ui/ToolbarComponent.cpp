#include "ui/ToolbarComponent.h"

#include "ui/ActivePalette.h"

namespace plinova
{
void ToolbarComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::barBackground));
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
}
} // namespace plinova
