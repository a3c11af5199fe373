#pragma once

#include "library/StorageCleanupFolderSummary.h"
#include "ui/AutoHeightLabel.h"
#include "ui/FooterButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace plinova
{
// "0 bytes", "1023 bytes", "1.5 KB", "1.5 MB", "1.50 GB".
juce::String formatCleanupBytes (int64_t bytes);

// The storage clean-up view: the old imported-media folders a scan found,
// the safe ones pre-ticked. It only chooses; its opener scans, confirms and
// deletes through the two callbacks.
class StorageCleanupComponent final : public juce::Component
{
public:
    std::function<void (std::vector<juce::File>)> onCleanUp;
    std::function<void()> onRefresh;

    StorageCleanupComponent();

    void setCandidates (std::vector<StorageCleanupFolderSummary> rows);
    void updateSummary();
    void updateDetails();
    void cleanUpSelected();

    // The status text of a state ("" outside 0..2).
    static juce::String statusText (int32_t state);

    const std::vector<StorageCleanupFolderSummary>& rows() const noexcept { return rows_; }
    const std::vector<bool>& ticks() const noexcept { return ticks_; }
    juce::String summaryText() const { return summaryLabel_.getText(); }
    juce::String detailsText() const { return details_.getText(); }
    juce::ListBox& list() noexcept { return list_; }
    FooterButton& cleanUpButton() noexcept { return cleanUpButton_; }
    // A click on a row, as the list's model gets it.
    void clickRow (int row);

    void paint (juce::Graphics&) override;
    void resized() override;

    class RowsModel final : public juce::ListBoxModel
    {
    public:
        explicit RowsModel (StorageCleanupComponent& owner) : owner_ (owner) {}
        int getNumRows() override { return (int) owner_.rows_.size(); }
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent&) override { owner_.clickRow (row); }
        void selectedRowsChanged (int) override { owner_.updateDetails(); }

    private:
        StorageCleanupComponent& owner_;
    };

private:
    std::vector<StorageCleanupFolderSummary> rows_;
    std::vector<bool> ticks_;
    juce::Label titleLabel_, descriptionLabel_, summaryLabel_;
    form::AutoHeightLabel details_;
    RowsModel model_ { *this };
    juce::ListBox list_ { "StorageCleanupList", &model_ };
    FooterButton cleanUpButton_ { "Clean Up Selected", FooterButton::primary };
    FooterButton refreshButton_ { "Refresh", FooterButton::secondary };
    FooterButton closeButton_ { "Close", FooterButton::cancel };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StorageCleanupComponent)
};
} // namespace plinova
