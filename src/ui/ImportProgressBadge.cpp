#include "ui/ImportProgressBadge.h"

#include "ui/ActivePalette.h"

namespace plinova
{
void ImportProgressBadge::paint (juce::Graphics& g)
{
    g.setColour (paletteColour (ThemeRole::dialogBackground));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);
}
} // namespace plinova
