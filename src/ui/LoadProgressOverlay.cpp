#include "ui/LoadProgressOverlay.h"

#include "ui/ActivePalette.h"

namespace plinova
{
void LoadProgressOverlay::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::windowBackground).withAlpha (0.6f));
}
} // namespace plinova
