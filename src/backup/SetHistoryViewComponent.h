#pragma once

#include "model/SetHistoryLog.h"
#include "ui/FileChooserDialog.h"
#include "ui/FooterButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace plinova
{
// The display text of a dotted event id: "set.auto_saved" gives
// "Set auto saved", an empty type "(unknown)".
juce::String humaniseEventType (const juce::String& eventType);

// The one-line details column: non-zero numbers and true flags of a JSON
// object, e.g. {"cue_count": 3, "restored_default_bank": true} gives
// "3 cue, restored default bank". Anything but an object gives "".
juce::String summariseDetailsJson (const juce::String& detailsJson);

// The stem of a suggested export file name: the Set's name trimmed, the nine
// characters Windows forbids in names turned into "_", trailing dots and
// spaces removed; "Plinova Set" when nothing is left.
juce::String sanitiseHistoryExportName (const juce::String& setName);

// The history of the open Set: the events its history log holds in memory
// (the newest 200), searchable, one event in full in the details pane, and
// an export of the rows shown as JSON or CSV. The view follows the log: an
// event appended while it is open shows at once. The log must outlive the
// view; the owner closes the view before the log goes or another Set opens.
class SetHistoryViewComponent final : public juce::Component,
                                      public juce::ChangeListener
{
public:
    enum class Format
    {
        json,
        csv
    };

    class RowsModel final : public juce::ListBoxModel
    {
    public:
        explicit RowsModel (SetHistoryViewComponent& owner) : owner_ (&owner) {}
        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
        void selectedRowsChanged (int) override;

    private:
        SetHistoryViewComponent* owner_;
    };

    explicit SetHistoryViewComponent (SetHistoryLog& log);
    ~SetHistoryViewComponent() override;

    void setSetName (const juce::String& name) { setName_ = name; }
    void setStableSetId (const juce::String& id) { stableSetId_ = id; }
    void setSourceFilePath (const juce::String& path) { sourceFilePath_ = path; }
    const juce::String& getSetName() const noexcept { return setName_; }
    const juce::String& getStableSetId() const noexcept { return stableSetId_; }
    const juce::String& getSourceFilePath() const noexcept { return sourceFilePath_; }

    std::function<void (juce::String)> onStatusMessage;

    // Answers the export file chooser in place of the desktop's when set
    // (tests): given the chooser's title, the chosen file (empty: cancelled).
    std::function<juce::File (const juce::String& title)> chooserAnswer;

    // The writers of the rows shown (Set history exports).
    bool exportJson (const juce::File& target, juce::String& error);
    bool exportCsv (const juce::File& target, juce::String& error);

    // The export menu's two items, as the menu starts them.
    void launchExportChooser (Format format);

    const std::vector<int>& visibleRows() const noexcept { return visibleRows_; }
    juce::String summaryText() const { return summaryLabel_.getText(); }
    juce::String detailsText() const { return detailsPane_.getText(); }
    juce::TextEditor& searchEditor() noexcept { return searchEditor_; }
    juce::ListBox& list() noexcept { return list_; }
    FooterButton& refreshButton() noexcept { return refreshButton_; }
    FooterButton& exportButton() noexcept { return exportButton_; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    void refreshRows();
    void applyFilter();
    void hidePromotedDraftSaves();
    void updateDetails();
    void showExportMenu();
    void report (const juce::String& text);
    const SetHistoryLog::Entry* entryAtRow (int row) const;

    SetHistoryLog& log_;
    std::vector<int> visibleRows_;
    juce::Label searchLabel_;
    juce::TextEditor searchEditor_;
    FooterButton refreshButton_ { "Refresh", FooterButton::secondary };
    FooterButton exportButton_ { "Export...", FooterButton::primary };
    juce::Label summaryLabel_;
    RowsModel model_ { *this };
    juce::ListBox list_ { "SetHistoryList", &model_ };
    juce::TextEditor detailsPane_;
    juce::String setName_, stableSetId_, sourceFilePath_;
    std::unique_ptr<FileChooserDialog> chooser_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SetHistoryViewComponent)
};
} // namespace plinova
