#include "backup/SetHistoryViewComponent.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
SetHistoryViewComponent::SetHistoryViewComponent (SetHistoryLog& log)
    : entries_ (log.getEntries())
{
    std::reverse (entries_.begin(), entries_.end());
    std::stable_sort (entries_.begin(), entries_.end(), [] (const auto& a, const auto& b) { return a.id > b.id; });
    list_.setRowHeight (40);
    list_.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (list_);
    list_.updateContent();
    setSize (640, 480);
}

void SetHistoryViewComponent::setSetDisplayName (const juce::String& name)
{
    displayName_ = name;
    repaint();
}

void SetHistoryViewComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::dialogBackground));
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (20.0f, true));
    g.drawText (displayName_, 16, 8, getWidth() - 32, 28, juce::Justification::centredLeft, true);
    g.setColour (paletteColour (ThemeRole::textFaint));
    g.setFont (uiFont (15.0f));
    const int n = (int) entries_.size();
    g.drawText (juce::String (n) + (n == 1 ? " event" : " events"), 16, 36, getWidth() - 32, 20,
                juce::Justification::centredLeft, true);
    if (entries_.empty())
        g.drawText ("No history yet.", getLocalBounds().withTrimmedTop (64), juce::Justification::centred, true);
}

void SetHistoryViewComponent::resized()
{
    list_.setBounds (getLocalBounds().withTrimmedTop (64).reduced (8, 0).withTrimmedBottom (8));
}

void SetHistoryViewComponent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= (int) entries_.size())
        return;
    const auto& e = entries_[(size_t) row];
    if (selected)
        g.fillAll (paletteColour (ThemeRole::listRowSelected));
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (16.0f, true));
    g.drawText (e.eventType, 8, 2, width / 2, height / 2, juce::Justification::centredLeft, true);
    g.setColour (paletteColour (ThemeRole::textFaint));
    g.setFont (uiFont (14.0f));
    g.drawText (e.createdAt, width / 2, 2, width / 2 - 8, height / 2, juce::Justification::centredRight, true);
    g.setColour (paletteColour (ThemeRole::textSecondary));
    g.drawText (e.eventMessage, 8, height / 2, width - 16, height / 2 - 2, juce::Justification::centredLeft, true);
}
} // namespace plinova
