#include "deck/SidebarDeckComponent.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
void SidebarDeckComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::deckSectionBackground));
    g.setColour (paletteColour (ThemeRole::textFaint));
    g.setFont (makeUiFont (8.0f, true));
    g.drawText ("DECK", getLocalBounds().reduced (14, 12).removeFromTop (20), juce::Justification::centredLeft, true);
}
} // namespace plinova
