#pragma once

#include "model/SetsRegistry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace plinova
{
// The recently deleted Sets: one row per registry row it is given, newest
// deletion first, with a Restore button for the chosen row. It changes
// nothing itself: restore and reload go to its owner's functions.
class RecentlyDeletedSetsComponent final : public juce::Component,
                                           private juce::ListBoxModel
{
public:
    RecentlyDeletedSetsComponent();

    void setDeletedSets (std::vector<SetsRegistry::Entry> rows);
    const std::vector<SetsRegistry::Entry>& getDeletedSets() const noexcept { return rows_; }
    // "1 deleted Set", "2 deleted Sets".
    juce::String headerText() const;

    // Restores a row, as its Restore button does.
    void restoreRow (int row);
    void selectRow (int row) { list_.selectRow (row); }
    juce::TextButton& restoreButton() noexcept { return restoreButton_; }

    std::function<void()> reloadFunction;
    std::function<void (const juce::String& stableSetId, const juce::File& file)> restoreFunction;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    int getNumRows() override { return (int) rows_.size(); }
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;

    std::vector<SetsRegistry::Entry> rows_;
    juce::ListBox list_ { "RecentlyDeletedSets", this };
    juce::TextButton restoreButton_ { "Restore" };
    juce::TextButton reloadButton_ { "Reload" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecentlyDeletedSetsComponent)
};
} // namespace plinova
