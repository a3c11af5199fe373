#pragma once

#include "ui/AutoHeightLabel.h"
#include "ui/FooterButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace plinova
{
// The first step of a Bank collection export: the operator ticks the Banks of
// the open Set to include, names the collection and chooses whether their
// media goes into the package. It only chooses; its opener resolves the Banks,
// closes the dialog and writes the package.
class BankCollectionExportComponent final : public juce::Component
{
public:
    struct BankEntry
    {
        juce::String name;
        int32_t bankIndex = 0;   // the Bank's position in the Set
        int32_t cuePadCount = 0; // assigned cue pads of the Bank
    };

    // Ticked Bank indexes in row order, the include-media flag, the collection name as typed.
    std::function<void (std::vector<int>, bool, juce::String)> onExport;

    BankCollectionExportComponent();

    // Takes the rows over, all ticked; proposes "<Set name> collection" into an empty name field.
    void setBanks (std::vector<BankEntry> banks, const juce::String& setName);
    void updateSummary();
    void exportSelected();

    const std::vector<BankEntry>& rows() const noexcept { return rows_; }
    const std::vector<bool>& ticks() const noexcept { return ticks_; }
    juce::String summaryText() const { return summaryLabel_.getText(); }
    juce::Colour summaryColour() const { return summaryLabel_.findColour (juce::Label::textColourId); }
    juce::TextEditor& nameField() noexcept { return nameField_; }
    juce::ToggleButton& includeMediaToggle() noexcept { return includeMedia_; }
    juce::ListBox& list() noexcept { return list_; }
    FooterButton& selectAllButton() noexcept { return selectAllButton_; }
    FooterButton& clearButton() noexcept { return clearButton_; }
    FooterButton& exportButton() noexcept { return exportButton_; }
    // A click on a row, as the list's model gets it.
    void clickRow (int row);

    void paint (juce::Graphics&) override;
    void resized() override;

    class ListModel final : public juce::ListBoxModel
    {
    public:
        explicit ListModel (BankCollectionExportComponent& owner) : owner_ (&owner) {}
        int getNumRows() override { return (int) owner_->rows_.size(); }
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent&) override { owner_->clickRow (row); }

    private:
        BankCollectionExportComponent* owner_;
    };

private:
    void setAllTicks (bool ticked);

    std::vector<BankEntry> rows_;
    std::vector<bool> ticks_;
    juce::Label titleLabel_;
    form::AutoHeightLabel description_;
    juce::Label nameLabel_;
    juce::TextEditor nameField_;
    FooterButton selectAllButton_ { "Select All", FooterButton::secondary };
    FooterButton clearButton_ { "Clear", FooterButton::secondary };
    ListModel model_ { *this };
    juce::ListBox list_ { "BankCollectionList", &model_ };
    juce::ToggleButton includeMedia_ { "Include media files used by selected Banks" };
    juce::Label summaryLabel_;
    FooterButton exportButton_ { "Export", FooterButton::primary };
    FooterButton cancelButton_ { "Cancel", FooterButton::cancel };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BankCollectionExportComponent)
};
} // namespace plinova
