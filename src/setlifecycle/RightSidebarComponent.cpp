/*
 * Lays out and paints the sidebar and turns its button clicks and file drops into owner callbacks.
 * Two flags, collapsed and docked right, decide the icon, the button positions, the deck's bounds
 * and the header text. The setters change a flag first and then refresh whatever depends on it.
 */
#include "setlifecycle/RightSidebarComponent.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
RightSidebarComponent::RightSidebarComponent()
{
    setName ("RightSidebar");
    addAndMakeVisible (deckPanel_);
    collapseButton_.setFlat (true);
    collapseButton_.onClick = [this] {
        setCollapsed (! collapsed_);
        // Only a click reports the change; a direct call of setCollapsed does not, so an owner can
        // set the state without being called back.
        if (onCollapsedChanged)
            onCollapsedChanged (collapsed_);
    };
    addAndMakeVisible (collapseButton_);
    swapButton_.setIconColour (paletteColour (ThemeRole::textSecondary));
    swapButton_.setInsetFraction (0.28f);
    swapButton_.onClick = [this] {
        if (onSwapRequested)
            onSwapRequested();
    };
    addAndMakeVisible (swapButton_);
    updateCollapseIcon();
}

void RightSidebarComponent::updateCollapseIcon()
{
    // Kind 26 shows when exactly one of the flags is set, otherwise 25. The starting state,
    // expanded and docked right, gives 26; collapsing there gives 25.
    collapseButton_.setIconKind (25 + ((collapsed_ != dockedRight_) ? 1 : 0));
}

void RightSidebarComponent::setCollapsed (bool collapsed)
{
    if (collapsed == collapsed_)
        return;
    collapsed_ = collapsed;
    updateCollapseIcon();
    deckPanel_.setVisible (! collapsed);
    resized();
    // The parent lays itself out again so that it can give the sidebar a width that fits the new
    // state.
    if (auto* parent = getParentComponent())
        parent->resized();
    repaint();
}

void RightSidebarComponent::setSwapped (bool dockedRight)
{
    if (dockedRight == dockedRight_)
        return;
    dockedRight_ = dockedRight;
    updateCollapseIcon();
    resized();
    repaint();
}

void RightSidebarComponent::resized()
{
    const int w = juce::jmax (0, getWidth());
    const int bw = juce::jmin (buttonWidth, w);
    const int bh = juce::jmin (headerHeight, getHeight());
    if (dockedRight_)
    {
        collapseButton_.setBounds (0, 0, bw, bh);
        // What is left beside the collapse button: at the collapsed width of 28 that is 0, so the
        // swap button takes no room.
        swapButton_.setBounds (buttonWidth, 0, juce::jmin (buttonWidth, juce::jmax (0, w - buttonWidth)), bh);
    }
    else
    {
        collapseButton_.setBounds (juce::jmax (0, w - 2 * buttonWidth), 0, bw, bh);
        swapButton_.setBounds (juce::jmax (0, w - buttonWidth), 0, bw, bh);
    }
    // Row 30 belongs to the line that paint draws under the header, so the deck starts at 31.
    deckPanel_.setBounds (collapsed_ ? juce::Rectangle<int>() : juce::Rectangle<int> (0, 31, w, juce::jmax (0, getHeight() - 31)));
}

void RightSidebarComponent::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll (paletteColour (ThemeRole::sidebarBackground));
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (dockedRight_ ? 0 : w - 1, 0, 1, getHeight());
    g.fillRect (0, headerHeight, w, 1);
    if (collapsed_)
        return;
    // At width 260 this is 204. Docked right, the text spans 64 to 250; docked left, 10 to 196,
    // ending 8 pixels before the buttons.
    const int rest = juce::jmax (0, w - 2 * buttonWidth);
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (16.0f, true));
    if (dockedRight_)
        g.drawText ("DJ Deck", 2 * buttonWidth + 8, 0, rest - 18, headerHeight, juce::Justification::centredRight, true);
    else
        g.drawText ("DJ Deck", 10, 0, rest - 18, headerHeight, juce::Justification::centredLeft, true);
}

bool RightSidebarComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    return ! files.isEmpty();
}

void RightSidebarComponent::filesDropped (const juce::StringArray& files, int, int)
{
    if (! files.isEmpty() && onFilesDropped)
        onFilesDropped (files);
}
} // namespace plinova
