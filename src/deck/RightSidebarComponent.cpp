/*
 * Lays out and paints the sidebar around its deck panel.
 */
#include "deck/RightSidebarComponent.h"

#include "ui/ActivePalette.h"

namespace plinova
{
RightSidebarComponent::RightSidebarComponent()
{
    setName ("RightSidebar");
    addAndMakeVisible (deckPanel_);
}

void RightSidebarComponent::setCollapsed (bool collapsed)
{
    if (collapsed == collapsed_)
        return;
    // The flag is stored first because resized and paint read the sidebar's state.
    collapsed_ = collapsed;
    deckPanel_.setVisible (! collapsed);
    resized();
    repaint();
}

void RightSidebarComponent::setSwapped (bool swapped)
{
    if (swapped == swapped_)
        return;
    swapped_ = swapped;
    resized();
    repaint();
}

void RightSidebarComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::sidebarBackground));
    g.setColour (paletteColour (ThemeRole::border));
    // The border line is on the left, or on the right when swapped; resized trims the same pixel
    // from the panel so that it stays visible.
    g.fillRect (swapped_ ? getWidth() - 1 : 0, 0, 1, getHeight());
}

void RightSidebarComponent::resized()
{
    deckPanel_.setBounds (getLocalBounds().withTrimmedLeft (swapped_ ? 0 : 1).withTrimmedRight (swapped_ ? 1 : 0));
}
} // namespace plinova
