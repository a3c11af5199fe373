#pragma once

#include "model/SetsRegistry.h"
#include "ui/AutoHeightLabel.h"
#include "ui/FooterButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace plinova
{
// The recently deleted Sets: one row per registry row it is given, most
// recently deleted first, where each Set file was and whether it is still on
// disk, and "Restore Set" for a row whose file exists. It changes nothing
// itself: restoring and reloading go to its opener's callbacks.
class RecentlyDeletedSetsComponent final : public juce::Component
{
public:
    std::function<void (const juce::String& stableSetId, const juce::File& file)> onRestore;
    std::function<void()> onRefresh;

    RecentlyDeletedSetsComponent();

    void setDeletedSets (std::vector<SetsRegistry::Entry> rows);
    void updateDetails();
    // "Restore Set": the first selected row, when its file exists.
    void restoreSelected();

    const std::vector<SetsRegistry::Entry>& getDeletedSets() const noexcept { return rows_; }
    // "1 deleted Set", "0 deleted Sets"; empty until rows are set.
    juce::String countText() const { return countLabel_.getText(); }
    juce::String detailsText() const { return details_.getText(); }
    juce::ListBox& list() noexcept { return list_; }
    FooterButton& restoreButton() noexcept { return restoreButton_; }
    FooterButton& closeButton() noexcept { return closeButton_; }

    void paint (juce::Graphics&) override;
    void resized() override;

    class RowsModel final : public juce::ListBoxModel
    {
    public:
        explicit RowsModel (RecentlyDeletedSetsComponent& owner) : owner_ (owner) {}
        int getNumRows() override { return (int) owner_.rows_.size(); }
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
        void selectedRowsChanged (int) override { owner_.updateDetails(); }

    private:
        RecentlyDeletedSetsComponent& owner_;
    };

private:
    std::vector<SetsRegistry::Entry> rows_;
    juce::Label titleLabel_, countLabel_;
    form::AutoHeightLabel details_;
    RowsModel model_ { *this };
    juce::ListBox list_ { "RecentlyDeletedSetsList", &model_ };
    FooterButton restoreButton_ { "Restore Set", FooterButton::primary };
    FooterButton closeButton_ { "Close", FooterButton::cancel };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecentlyDeletedSetsComponent)
};
} // namespace plinova
