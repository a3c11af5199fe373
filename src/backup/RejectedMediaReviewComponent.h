#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace plinova
{
// One file an import could not bring in.
struct RejectedMediaEntry
{
    juce::String fileName; // the last component of the path
    juce::String path;     // the source path as the user gave it
};

// The review of rejected files: the list with selection, the count, an
// explanation and the buttons "Select All", "Re-import Selected", "Open
// Folder" and "Close". Re-import and Open Folder go to its owner's callbacks;
// Close closes the window the view sits in.
class RejectedMediaReviewComponent final : public juce::Component,
                                           private juce::ListBoxModel
{
public:
    explicit RejectedMediaReviewComponent (std::vector<RejectedMediaEntry> entries);

    std::function<void (const std::vector<RejectedMediaEntry>& selected)> onReimport;
    std::function<void()> onOpenFolder;

    const std::vector<RejectedMediaEntry>& getEntries() const noexcept { return entries_; }
    // "1 file couldn't be imported", "2 files couldn't be imported".
    juce::String headerText() const;
    // The selected entries in list order.
    std::vector<RejectedMediaEntry> selectedEntries() const;

    juce::ListBox& list() noexcept { return list_; }
    juce::TextButton& selectAllButton() noexcept { return selectAllButton_; }
    juce::TextButton& reimportButton() noexcept { return reimportButton_; }
    juce::TextButton& openFolderButton() noexcept { return openFolderButton_; }
    juce::TextButton& closeButton() noexcept { return closeButton_; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    int getNumRows() override { return (int) entries_.size(); }
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;

    std::vector<RejectedMediaEntry> entries_;
    juce::ListBox list_ { "RejectedMedia", this };
    juce::TextButton selectAllButton_ { "Select All" };
    juce::TextButton reimportButton_ { "Re-import Selected" };
    juce::TextButton openFolderButton_ { "Open Folder" };
    juce::TextButton closeButton_ { "Close" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RejectedMediaReviewComponent)
};
} // namespace plinova
