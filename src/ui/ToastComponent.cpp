#include "ui/ToastComponent.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
void ToastComponent::paint (juce::Graphics& g)
{
    g.setColour (paletteColour (ThemeRole::dialogBackground));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (makeUiFont (9.0f));
    g.drawFittedText (text_, getLocalBounds().reduced (12, 6), juce::Justification::centred, 2);
}

} // namespace plinova
