#include "backup/RejectedMediaReviewComponent.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace
{
    constexpr int headerHeight = 74;

    const char* explanation()
    {
        return "These files were unreadable or failed analysis. Plinova set their copies aside in its \"bad media\" folder; "
               "the original files were not changed. Select files to try them again, or open the folder to look at them.";
    }
} // namespace

RejectedMediaReviewComponent::RejectedMediaReviewComponent (std::vector<RejectedMediaEntry> entries)
    : entries_ (std::move (entries))
{
    list_.setRowHeight (40);
    list_.setMultipleSelectionEnabled (true);
    list_.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (list_);

    selectAllButton_.onClick = [this] { list_.selectRangeOfRows (0, getNumRows(), true); };
    reimportButton_.onClick = [this] {
        if (onReimport)
            onReimport (selectedEntries());
    };
    openFolderButton_.onClick = [this] {
        if (onOpenFolder)
            onOpenFolder();
    };
    closeButton_.onClick = [this] {
        if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
            window->userTriedToCloseWindow();
    };
    reimportButton_.setEnabled (false);
    for (auto* button : { &selectAllButton_, &reimportButton_, &openFolderButton_, &closeButton_ })
        addAndMakeVisible (button);
    list_.updateContent();
    setSize (620, 440);
}

juce::String RejectedMediaReviewComponent::headerText() const
{
    const int n = (int) entries_.size();
    return juce::String (n) + (n == 1 ? " file couldn't be imported" : " files couldn't be imported");
}

std::vector<RejectedMediaEntry> RejectedMediaReviewComponent::selectedEntries() const
{
    std::vector<RejectedMediaEntry> selected;
    for (int row = 0; row < (int) entries_.size(); ++row)
        if (list_.isRowSelected (row))
            selected.push_back (entries_[(size_t) row]);
    return selected;
}

void RejectedMediaReviewComponent::selectedRowsChanged (int)
{
    reimportButton_.setEnabled (list_.getNumSelectedRows() > 0);
}

void RejectedMediaReviewComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::dialogBackground));
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (18.0f, true));
    g.drawText (headerText(), 16, 8, getWidth() - 32, 26, juce::Justification::centredLeft, true);
    g.setColour (paletteColour (ThemeRole::textFaint));
    g.setFont (uiFont (14.0f));
    g.drawFittedText (explanation(), 16, 36, getWidth() - 32, headerHeight - 38, juce::Justification::topLeft, 2);
}

void RejectedMediaReviewComponent::resized()
{
    auto area = getLocalBounds().reduced (8);
    area.removeFromTop (headerHeight - 8);
    auto buttons = area.removeFromBottom (40);
    closeButton_.setBounds (buttons.removeFromRight (100).reduced (3));
    openFolderButton_.setBounds (buttons.removeFromRight (130).reduced (3));
    reimportButton_.setBounds (buttons.removeFromRight (170).reduced (3));
    selectAllButton_.setBounds (buttons.removeFromLeft (120).reduced (3));
    list_.setBounds (area.withTrimmedBottom (4));
}

void RejectedMediaReviewComponent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= (int) entries_.size())
        return;
    const auto& entry = entries_[(size_t) row];
    if (selected)
        g.fillAll (paletteColour (ThemeRole::listRowSelected));
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (15.0f, true));
    g.drawText (entry.fileName, 8, 2, width - 16, height / 2, juce::Justification::centredLeft, true);
    g.setColour (paletteColour (ThemeRole::textFaint));
    g.setFont (uiFont (13.0f));
    g.drawText (entry.path, 8, height / 2, width - 16, height / 2 - 2, juce::Justification::centredLeft, true);
}
} // namespace plinova
