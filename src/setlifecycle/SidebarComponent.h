#pragma once

#include "library/LibraryWidgetComponent.h"
#include "setlifecycle/SetsListComponent.h"
#include "ui/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace plinova
{
// The left sidebar: a header with the SETS and LIBRARY tabs and the collapse
// button, the Sets list in a scrolling viewport and the library widget. It
// reaches no service: every action of its two children leaves through its
// own callbacks, which MainComponent wires.
class SidebarComponent final : public juce::Component
{
public:
    static constexpr int expandedWidth = 236;
    static constexpr int collapsedWidth = 28;
    static constexpr int headerHeight = 30;
    static constexpr int collapseButtonWidth = 28;

    enum Tab : int
    {
        setsTab = 0,
        libraryTab = 1
    };

    SidebarComponent();

    void setCollapsed (bool collapsed);
    bool isCollapsed() const noexcept { return collapsed_; }
    void setSwapped (bool dockedRight);
    bool isSwapped() const noexcept { return swapped_; }
    void setActiveTab (int tab);
    int getActiveTab() const noexcept { return activeTab_; }

    SetsListComponent& setsList() noexcept { return setsList_; }
    juce::Viewport& setsViewport() noexcept { return viewport_; }
    LibraryWidgetComponent& libraryWidget() noexcept { return libraryWidget_; }
    IconButton& collapseButton() noexcept { return collapseButton_; }
    juce::Rectangle<int> getTabBounds (int tab) const { return tabBounds_[(size_t) juce::jlimit (0, 1, tab)]; }

    // Takes the library widget's current callbacks as this sidebar's own and
    // points the widget at this sidebar's relays.
    void adoptLibraryWidgetCallbacks();
    // The asset of the cue pad at (bank index, slot), for pads dragged into
    // the library; installed into the library widget.
    void setPadAssetLookup (std::function<juce::String (int bankIndex, int slot)> lookup);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

    // Header.
    std::function<void()> onToggleCollapsed;
    // Library widget relays.
    std::function<juce::PopupMenu (const juce::String& assetId)> onBuildUsedInMenu;
    std::function<void (const juce::StringArray& assetIds)> onRemoveAssets;
    std::function<void (const juce::String& watchedFolderPath)> onRefreshWatchedFolder;
    std::function<void (const juce::String& libraryFolderKey)> onRefreshFolder;
    std::function<void (const juce::String& libraryFolderKey)> onRemoveFolder;
    std::function<void (const juce::StringArray& paths, const juce::String& watchedFolderPath,
                        const juce::String& libraryFolderId)> onLibraryDrop;
    std::function<void (const juce::String& assetId, const juce::String& title)> onPreviewAsset;
    // Sets list relays.
    std::function<void (const juce::File&)> onOpenSet;
    std::function<void (const juce::File&)> onDuplicateSet;
    std::function<void (const juce::File&)> onImportIntoSet;
    std::function<void (const juce::File&)> onExportSet;
    std::function<void()> onNewSet;
    std::function<void (const juce::File&)> onSetSettings;
    std::function<void (const juce::File&, const juce::String& newName)> onRenameSet;
    std::function<void (const juce::String& stableSetId, bool pinned)> onPinChanged;
    std::function<void (const juce::StringArray& stableSetIdsInOrder)> onOrderChanged;

private:
    void updateCollapseIcon();
    void updateChildVisibility();
    void sizeSetsList();

    SetsListComponent setsList_;
    juce::Viewport viewport_;
    LibraryWidgetComponent libraryWidget_;
    IconButton collapseButton_ { 25, "Collapse or expand" };
    int activeTab_ = setsTab;
    bool collapsed_ = false;
    bool swapped_ = false;
    std::array<juce::Rectangle<int>, 2> tabBounds_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SidebarComponent)
};
} // namespace plinova
