/*
 * Declares a component that owns its widgets as members and keeps the tab index, the loaded flag
 * and the destination folders beside them. Accessors hand the widgets out by reference, while the
 * export options are given as a value, read when asked for. Toggles and backup rows sit behind
 * pointers, because the widgets in them can be neither copied nor moved. Widgets and state go
 * together with the view, in the reverse of their declaration order.
 */
#pragma once

#include "backup/BackupExportAccess.h"
#include "ui/AutoHeightLabel.h"
#include "ui/FileChooserDialog.h"
#include "ui/FooterButton.h"
#include "ui/HorizontalTabBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace plinova
{
// The "Backup" page of the settings window: a "Create New Backup" tab (what
// to include, the name, the destination folder) and an "Existing Backups"
// tab (the newest bundles of the folder with Restore, Reveal and Delete, and
// "Import backup..."). Every action goes out through the access record; the
// summary is read only when refreshSummary() is called.
class BackupExportView final : public juce::Component
{
public:
    struct IncludeToggle
    {
        juce::ToggleButton toggle;
        juce::Label caption;
    };

    // One row's widgets together with the file they stand for. The struct cannot be copied or
    // moved, since its labels and buttons are components, so it is held by pointer and keeps its
    // address when the vector grows.
    struct BackupRowView
    {
        juce::File file;
        juce::Label name, date, size;
        FooterButton restore { "Restore", FooterButton::secondary };
        FooterButton reveal { "Reveal", FooterButton::secondary };
        FooterButton remove { "Delete", FooterButton::secondary };
    };

    explicit BackupExportView (BackupExportAccess access);
    ~BackupExportView() override;

    void refreshSummary();
    void resized() override;

    // Read-outs for the settings window and tests.
    bool isSummaryLoaded() const noexcept { return summaryLoaded_; }
    int currentTab() const noexcept { return currentTab_; }
    void selectTab (int index);
    // The references from here on lead to the view's own widgets, so a change made through one
    // acts on the live page, and none may be used once the view is gone.
    HorizontalTabBar& tabBar() noexcept { return tabs_; }
    std::vector<std::unique_ptr<IncludeToggle>>& includeToggles() noexcept { return toggles_; }
    // The const vector keeps a caller from adding or dropping rows, but each pointer still leads
    // to a row that can be changed, so its buttons stay usable.
    const std::vector<std::unique_ptr<BackupRowView>>& rowViews() const noexcept { return rows_; }
    juce::TextEditor& nameEditor() noexcept { return nameEditor_; }
    juce::ComboBox& formatBox() noexcept { return formatBox_; }
    juce::TextEditor& destinationField() noexcept { return destinationField_; }
    const juce::Label& summaryLine() const noexcept { return summaryLine_; }
    const juce::Label& backupCountLine() const noexcept { return countLine_; }
    FooterButton& browseButton() noexcept { return browseButton_; }
    FooterButton& resetButton() noexcept { return resetButton_; }
    FooterButton& createButton() noexcept { return createButton_; }
    FooterButton& cancelButton() noexcept { return cancelButton_; }
    FooterButton& importButton() noexcept { return importButton_; }
    juce::Viewport& listViewport() noexcept { return viewport_; }
    juce::Component& listContent() noexcept { return listContent_; }
    const juce::File& chosenDestination() const noexcept { return chosenDestination_; }
    // Returns a separate copy, so a later change to the page does not reach options already taken.
    BackupBundlePackage::ExportOptions exportOptions() const { return readExportOptions(); }
    // The destination chooser's answer, as its result callback takes it.
    void applyChosenDestination (const juce::File& folder);
    void resetDestination();

private:
    void chooseDestinationFolder();
    void setBackupRows (const std::vector<BackupExportAccess::BackupRow>& rows);
    void updateTabVisibility();
    BackupBundlePackage::ExportOptions readExportOptions() const;
    void layoutCreateTab (juce::Rectangle<int> content);
    void layoutExistingTab (juce::Rectangle<int> content);
    void closeHostDialog();
    std::function<void()> guardedClose();
    void deleteRow (const juce::File& file);

    // Declared first and so destroyed last: it outlives every widget below.
    BackupExportAccess access_;
    bool summaryLoaded_ = false;
    juce::Label title_;
    form::AutoHeightLabel description_;
    int currentTab_ = 0;
    HorizontalTabBar tabs_;
    juce::Label includeTitle_;
    juce::Label summaryLine_;
    std::vector<std::unique_ptr<IncludeToggle>> toggles_;
    juce::Label nameTitle_, formatTitle_;
    juce::TextEditor nameEditor_;
    juce::ComboBox formatBox_;
    juce::Label destinationTitle_;
    juce::TextEditor destinationField_;
    FooterButton browseButton_ { "Browse...", FooterButton::secondary };
    FooterButton resetButton_ { "Reset", FooterButton::secondary };
    // Both start as empty juce::File values.
    juce::File chosenDestination_, defaultDestination_;
    // Null until a chooser is made, and destroyed before the destination fields declared above it.
    std::unique_ptr<FileChooserDialog> chooser_;
    juce::Label dedupeNote_;
    FooterButton createButton_ { "Create backup", FooterButton::primary };
    FooterButton cancelButton_ { "Cancel", FooterButton::cancel };
    juce::Label existingDescription_, countLine_;
    FooterButton importButton_ { "Import backup...", FooterButton::secondary };
    // Must outlive viewport_, hence declared before it. As a member it must not be handed to the
    // viewport with ownership, or it would be deleted twice.
    juce::Component listContent_;
    juce::Viewport viewport_;
    // Destroyed before listContent_ and viewport_; a component leaves its parent on destruction.
    std::vector<std::unique_ptr<BackupRowView>> rows_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackupExportView)
};
} // namespace plinova
