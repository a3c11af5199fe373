#pragma once

#include "ui/AutoHeightLabel.h"
#include "ui/FileChooserDialog.h"
#include "ui/FooterButton.h"
#include "ui/HorizontalTabBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plinova
{
class SampleCache;
class WatchedFolders;

// The "Library" page of the settings window, in three tabs: "Media Storage"
// (the default Sets folder, the uploads folder, clean-up of uploaded copies),
// "Media Optimisation" (the on-disk media cache: its folder, size and
// "Clear storage") and "Database" (re-analysis and reset of the library).
// The page stores no setting: each change goes out through its callback; only
// the media cache is also reached directly through the sample cache.
class LibraryOptimisationView final : public juce::Component,
                                      private juce::Timer,
                                      private juce::ChangeListener
{
public:
    struct OptimisationToggle
    {
        juce::ToggleButton toggle;
        juce::Label caption;
    };

    LibraryOptimisationView (WatchedFolders& watchedFolders, SampleCache& sampleCache,
                             std::function<void (const juce::String&)> onCachePathChanged,
                             juce::String uploadsFolderPath, juce::String defaultUploadsFolderPath,
                             bool deleteUploadsOnRemove, juce::int64 uploadsBytes,
                             std::function<void (const juce::String&)> onUploadsPathChanged,
                             std::function<void (bool)> onDeleteUploadsOnRemoveChanged,
                             std::function<void()> onCleanUpUploads, std::function<void()> onResetLibrary,
                             std::function<void()> onReanalyzeMedia, std::function<juce::int64()> uploadsBytesProvider,
                             juce::String setsFolderPath, juce::String defaultSetsFolderPath,
                             std::function<void (const juce::String&)> onSetsFolderChanged,
                             std::function<juce::int64()> cacheBytesProvider,
                             std::function<void()> onAddWatchedFolder = nullptr,
                             std::function<void (const juce::String&)> onRefreshWatchedFolder = nullptr);
    ~LibraryOptimisationView() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Read-outs and the choosers' answers, as their result callbacks take them.
    int currentTab() const noexcept { return currentTab_; }
    void selectTab (int index);
    HorizontalTabBar& tabBar() noexcept { return tabs_; }
    juce::TextEditor& cacheField() noexcept { return cacheField_; }
    juce::TextEditor& uploadsField() noexcept { return uploadsField_; }
    juce::TextEditor& setsField() noexcept { return setsField_; }
    FooterButton& clearStorageButton() noexcept { return clearButton_; }
    FooterButton& cleanUpButton() noexcept { return cleanUpButton_; }
    FooterButton& uploadsResetButton() noexcept { return uploadsReset_; }
    FooterButton& setsResetButton() noexcept { return setsReset_; }
    FooterButton& reanalyzeButton() noexcept { return reanalyzeButton_; }
    FooterButton& resetLibraryButton() noexcept { return resetButton_; }
    FooterButton& addWatchedFolderButton() noexcept { return addWatchedButton_; }
    // The box of the watched-folder list; its rows scroll inside it.
    juce::Rectangle<int> watchedFolderList() const noexcept { return watchedList_; }
    juce::Viewport& watchedFolderViewport() noexcept { return watchedViewport_; }
    // The watched folder shown under a point of the page, -1 for none (also
    // for a point of the box that no row covers, or of its scroll bar).
    int watchedFolderRowAt (juce::Point<int> position) const;
    // What the row's right-click menu offers: 1 refreshes it, 2 stops watching it.
    void performWatchedFolderItem (int row, int itemId);
    juce::ToggleButton& deleteToggle() noexcept { return deleteToggle_; }
    const std::vector<std::unique_ptr<OptimisationToggle>>& optimisationToggles() const noexcept { return toggles_; }
    juce::Rectangle<int> togglePanel() const noexcept { return togglePanel_; }
    void applyCacheFolder (const juce::File& folder);
    void applyUploadsFolder (const juce::File& folder);
    void applySetsFolder (const juce::File& folder);

private:
    void timerCallback() override {}
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void showCacheChooser();
    void showUploadsChooser();
    void showSetsChooser();
    void showAddFolderChooser();
    void launchFolderChooser (const juce::String& title, const juce::File& start,
                              std::function<void (LibraryOptimisationView&, const juce::File&)> onResult);
    void updateClearStorageButton (std::optional<juce::int64> bytes);
    void refreshCacheSize();
    void refreshUploadsSize();
    void setSectionsVisible (bool visible);
    void layoutMediaStorageTab (juce::Rectangle<int> content);
    void layoutOptimisationTab (juce::Rectangle<int> content);
    void layoutDatabaseTab (juce::Rectangle<int> content);
    void layoutWatchedFolderList();
    int watchedFolderRowAtListPoint (juce::Point<int> position) const;
    void showWatchedFolderMenu (int row);
    void paintWatchedFolders (juce::Graphics&, juce::Rectangle<int> area);

    // The rows of the watched-folder list, as tall as all of them; the page's
    // viewport shows the part that fits its box.
    class WatchedFolderList;

    WatchedFolders& watchedFolders_;
    SampleCache& sampleCache_;
    juce::Label title_;
    juce::Label optimisationTitle_, cacheTitle_, uploadsTitle_, setsTitle_, watchedTitle_, resetTitle_, reanalyzeTitle_;
    form::AutoHeightLabel optimisationText_, cacheNote_, uploadsText_, setsText_, resetText_, reanalyzeText_;
    std::vector<std::unique_ptr<OptimisationToggle>> toggles_;
    juce::TextEditor cacheField_, uploadsField_, setsField_;
    FooterButton cacheBrowse_ { "Browse...", FooterButton::secondary };
    FooterButton clearButton_ { "Clear storage", FooterButton::secondary };
    FooterButton addWatchedButton_ { "+ Add watched folder", FooterButton::secondary };
    FooterButton uploadsBrowse_ { "Browse...", FooterButton::secondary };
    FooterButton uploadsReset_ { "Reset", FooterButton::secondary };
    FooterButton setsBrowse_ { "Browse...", FooterButton::secondary };
    FooterButton setsReset_ { "Reset", FooterButton::secondary };
    FooterButton cleanUpButton_ { "Clean up uploads", FooterButton::primary };
    FooterButton resetButton_ { "Reset Library...", FooterButton::primary };
    FooterButton reanalyzeButton_ { "Re-analyze media files", FooterButton::secondary };
    juce::ToggleButton autoTagToggle_, bpmToggle_, unusedToggle_, deleteToggle_;
    juce::Rectangle<int> togglePanel_, watchedList_;
    std::unique_ptr<WatchedFolderList> watchedListContent_;
    juce::Viewport watchedViewport_;
    int currentTab_ = 0;
    HorizontalTabBar tabs_;

    std::function<void (const juce::String&)> onCachePathChanged_;
    std::function<void (const juce::String&)> onUploadsPathChanged_;
    std::function<void (bool)> onDeleteUploadsOnRemoveChanged_;
    std::function<void()> onCleanUpUploads_;
    std::function<void()> onResetLibrary_;
    std::function<void()> onReanalyzeMedia_;
    std::function<juce::int64()> uploadsBytesProvider_;
    juce::int64 uploadsBytes_ = 0;
    std::function<juce::int64()> cacheBytesProvider_;
    std::function<void (const juce::String&)> onSetsFolderChanged_;
    std::function<void()> onAddWatchedFolder_;
    std::function<void (const juce::String&)> onRefreshWatchedFolder_;
    juce::String defaultUploadsFolderPath_;
    juce::String defaultSetsFolderPath_;

    std::unique_ptr<FileChooserDialog> chooser_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryOptimisationView)
};
} // namespace plinova
