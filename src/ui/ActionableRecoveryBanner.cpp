#include "ui/ActionableRecoveryBanner.h"

#include "ui/ActivePalette.h"

namespace plinova
{
void ActionableRecoveryBanner::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::warning).withAlpha (0.2f));
}
} // namespace plinova
