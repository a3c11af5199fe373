#pragma once

#include "ui/AutoHeightLabel.h"
#include "ui/FooterButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace plinova
{
// One file an import could not bring in.
struct RejectedMediaEntry
{
    juce::String fileName; // the last component of the path, shown in the list
    juce::String fullPath; // the source path, imported again on a re-import
};

// The review of rejected files: the list with selection, the count, an
// explanation, "Select All", "Re-import Selected" (which closes the dialog),
// "Open Folder" and "Close". Re-import and Open Folder go to its opener's
// callbacks.
class RejectedMediaReviewComponent final : public juce::Component
{
public:
    std::function<void (const std::vector<RejectedMediaEntry>& selected)> onReimport;
    std::function<void()> onOpenFolder;

    explicit RejectedMediaReviewComponent (std::vector<RejectedMediaEntry> entries);

    // "Re-import Selected": the selected rows, in row order, to onReimport,
    // then the dialog closes; nothing happens without a selection.
    void reimportSelected();

    const std::vector<RejectedMediaEntry>& getEntries() const noexcept { return entries_; }
    // "1 file couldn't be imported", "2 files couldn't be imported".
    juce::String titleText() const { return titleLabel_.getText(); }
    juce::String descriptionText() const { return description_.getText(); }

    juce::ListBox& list() noexcept { return list_; }
    FooterButton& selectAllButton() noexcept { return selectAllButton_; }
    FooterButton& reimportButton() noexcept { return reimportButton_; }
    FooterButton& openFolderButton() noexcept { return openFolderButton_; }
    FooterButton& closeButton() noexcept { return closeButton_; }

    void paint (juce::Graphics&) override;
    void resized() override;

    class RowModel final : public juce::ListBoxModel
    {
    public:
        explicit RowModel (RejectedMediaReviewComponent& owner) : owner_ (owner) {}
        int getNumRows() override { return (int) owner_.entries_.size(); }
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;

    private:
        RejectedMediaReviewComponent& owner_;
    };

private:
    std::vector<RejectedMediaEntry> entries_;
    juce::Label titleLabel_;
    form::AutoHeightLabel description_;
    FooterButton selectAllButton_ { "Select All", FooterButton::secondary };
    RowModel model_ { *this };
    juce::ListBox list_ { "RejectedMediaList", &model_ };
    FooterButton reimportButton_ { "Re-import Selected", FooterButton::primary };
    FooterButton openFolderButton_ { "Open Folder", FooterButton::secondary };
    FooterButton closeButton_ { "Close", FooterButton::cancel };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RejectedMediaReviewComponent)
};
} // namespace plinova
