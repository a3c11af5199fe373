#include "backup/RecentlyDeletedSetsComponent.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
RecentlyDeletedSetsComponent::RecentlyDeletedSetsComponent()
{
    list_.setRowHeight (44);
    list_.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (list_);
    restoreButton_.setEnabled (false);
    restoreButton_.onClick = [this] { restoreRow (list_.getSelectedRow()); };
    reloadButton_.onClick = [this] {
        if (reloadFunction)
            reloadFunction();
    };
    addAndMakeVisible (restoreButton_);
    addAndMakeVisible (reloadButton_);
    setSize (560, 420);
}

void RecentlyDeletedSetsComponent::setDeletedSets (std::vector<SetsRegistry::Entry> rows)
{
    rows_ = std::move (rows);
    list_.deselectAllRows();
    list_.updateContent();
    restoreButton_.setEnabled (false);
    repaint();
}

juce::String RecentlyDeletedSetsComponent::headerText() const
{
    const int n = (int) rows_.size();
    return juce::String (n) + (n == 1 ? " deleted Set" : " deleted Sets");
}

void RecentlyDeletedSetsComponent::restoreRow (int row)
{
    if (row < 0 || row >= (int) rows_.size() || ! restoreFunction)
        return;
    const auto entry = rows_[(size_t) row];
    restoreFunction (entry.stableSetId, entry.file);
}

void RecentlyDeletedSetsComponent::selectedRowsChanged (int lastRowSelected)
{
    restoreButton_.setEnabled (lastRowSelected >= 0 && lastRowSelected < (int) rows_.size());
}

void RecentlyDeletedSetsComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::dialogBackground));
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (18.0f, true));
    g.drawText (headerText(), 16, 8, getWidth() - 32, 28, juce::Justification::centredLeft, true);
    if (rows_.empty())
    {
        g.setColour (paletteColour (ThemeRole::textFaint));
        g.setFont (uiFont (16.0f));
        g.drawText ("No deleted Sets.", getLocalBounds().withTrimmedTop (44).withTrimmedBottom (48),
                    juce::Justification::centred, true);
    }
}

void RecentlyDeletedSetsComponent::resized()
{
    auto area = getLocalBounds().reduced (8);
    area.removeFromTop (36);
    auto buttons = area.removeFromBottom (36);
    restoreButton_.setBounds (buttons.removeFromRight (110).reduced (2));
    reloadButton_.setBounds (buttons.removeFromRight (110).reduced (2));
    list_.setBounds (area);
}

void RecentlyDeletedSetsComponent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= (int) rows_.size())
        return;
    const auto& e = rows_[(size_t) row];
    if (selected)
        g.fillAll (paletteColour (ThemeRole::listRowSelected));
    const auto name = e.displayName.isNotEmpty() ? e.displayName : e.file.getFileNameWithoutExtension();
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (16.0f, true));
    g.drawText (name, 8, 2, width - 16, height / 2, juce::Justification::centredLeft, true);
    g.setColour (paletteColour (ThemeRole::textFaint));
    g.setFont (uiFont (14.0f));
    g.drawText ("Deleted " + e.deletedAt + "  " + e.file.getFullPathName(), 8, height / 2, width - 16, height / 2 - 2,
                juce::Justification::centredLeft, true);
}
} // namespace plinova
