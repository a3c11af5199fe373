#include "setlifecycle/SidebarComponent.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
void SidebarComponent::setCollapsed (bool collapsed)
{
    if (collapsed == collapsed_)
        return;
    collapsed_ = collapsed;
    repaint();
}

void SidebarComponent::setSwapped (bool swapped)
{
    if (swapped == swapped_)
        return;
    swapped_ = swapped;
    repaint();
}

void SidebarComponent::setCurrentSetLabel (const juce::String& name, bool modified)
{
    if (name == currentSetName_ && modified == currentSetModified_)
        return;
    currentSetName_ = name;
    currentSetModified_ = modified;
    repaint();
}

void SidebarComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::sidebarBackground));
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (getWidth() - 1, 0, 1, getHeight());
    if (collapsed_)
        return;
    auto area = getLocalBounds().reduced (14, 12);
    g.setColour (paletteColour (ThemeRole::textFaint));
    g.setFont (makeUiFont (8.0f, true));
    g.drawText ("SETS", area.removeFromTop (20), juce::Justification::centredLeft, true);
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (makeUiFont (10.0f));
    g.drawText (currentSetName_ + (currentSetModified_ ? " *" : ""), area.removeFromTop (26),
                juce::Justification::centredLeft, true);
}
} // namespace plinova
