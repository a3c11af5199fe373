/*
 * Holds the rows of a missing-media panel, shows them in a list and hands the user's choices to
 * `std::function` members that the opener fills in. The list box draws nothing from a copy: its
 * model reads `rows_` of the owning component, so the vector and the list have to be kept in step.
 * The choosers and the recursion question are public steps of their own, apart from the buttons.
 */
#pragma once

#include "library/MissingMediaEntry.h"
#include "ui/AutoHeightLabel.h"
#include "ui/FileChooserDialog.h"
#include "ui/FooterButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace plinova
{
// The missing-media repair view: the open Set's cue pads whose file does not
// resolve, with relink, search-folder and report export. It chooses rows,
// files and folders; its opener relinks, searches and writes through the
// callbacks.
class MissingMediaRepairComponent final : public juce::Component
{
public:
    // JUCE's PopupMenu reports 0 when it is dismissed, so `json` cannot serve as a menu item id as
    // it stands.
    enum class ReportFormat
    {
        json = 0,
        csv = 1
    };

    // Calling an empty `std::function` throws `std::bad_function_call`, so each of these has to be
    // tested or set before it is called.
    std::function<std::vector<MissingMediaEntry>()> provideEntries;
    std::function<void (const MissingMediaEntry&, const juce::File&)> onRelink;
    std::function<void (const juce::File& folder, bool recursive, const std::vector<MissingMediaEntry>& subset)> onSearchFolder;
    std::function<void (const std::vector<MissingMediaEntry>& rows, const juce::File& target)> onExportReport;
    std::function<void (const juce::String&)> onStatus;

    // Answers the file choosers in place of the desktop's when set (tests):
    // given the chooser's title, the chosen file or folder (empty: cancelled).
    std::function<juce::File (const juce::String& title)> chooserAnswer;

    explicit MissingMediaRepairComponent (std::vector<MissingMediaEntry> rows);

    void updateSummary();
    void refreshRows();

    const std::vector<MissingMediaEntry>& rows() const noexcept { return rows_; }
    juce::String titleText() const { return titleLabel_.getText(); }
    juce::String descriptionText() const { return description_.getText(); }
    juce::ListBox& list() noexcept { return list_; }
    FooterButton& relinkButton() noexcept { return relinkButton_; }
    FooterButton& searchButton() noexcept { return searchButton_; }
    FooterButton& exportButton() noexcept { return exportButton_; }

    void launchRelinkChooser();
    void launchSearchChooser();
    // `subset` is taken by value: a later change to `rows_` cannot alter what this call works on.
    void confirmRecursionThenSearch (const juce::File& folder, std::vector<MissingMediaEntry> subset);
    void launchExportChooser (ReportFormat format);

    void paint (juce::Graphics&) override;
    void resized() override;

    class RowsModel final : public juce::ListBoxModel
    {
    public:
        explicit RowsModel (MissingMediaRepairComponent& owner) : owner_ (owner) {}
        // Read afresh at each call; after `rows_` changes, the list box learns the new count by
        // `updateContent()`.
        int getNumRows() override { return (int) owner_.rows_.size(); }
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
        void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;

    private:
        MissingMediaRepairComponent& owner_;
    };

private:
    void showExportMenu();
    void choose (const juce::String& title, const juce::File& start, const juce::String& patterns, int flags,
                 std::function<void (const juce::File&)> onChosen);

    std::vector<MissingMediaEntry> rows_;
    juce::Label titleLabel_;
    form::AutoHeightLabel description_;
    FooterButton refreshButton_ { "Refresh", FooterButton::secondary };
    FooterButton exportButton_ { "Export Report...", FooterButton::secondary };
    FooterButton relinkButton_ { "Relink Selected...", FooterButton::primary };
    FooterButton searchButton_ { "Search Folder...", FooterButton::secondary };
    FooterButton ignoreButton_ { "Ignore for Now", FooterButton::cancel };
    // Declared before `list_`, which keeps a pointer to it: members go in reverse order, so the
    // list is destroyed first.
    RowsModel model_ { *this };
    juce::ListBox list_ { "MissingMediaList", &model_ };
    std::unique_ptr<FileChooserDialog> chooser_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MissingMediaRepairComponent)
};
} // namespace plinova
