#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The left sidebar: the Sets list and the media library. For now it paints its
// background and heading; the list and the library widget come with their
// own work. Callbacks are set by MainComponent.
class SidebarComponent final : public juce::Component
{
public:
    static constexpr int expandedWidth = 260;
    static constexpr int collapsedWidth = 36;

    SidebarComponent() { setName ("Sidebar"); }

    void setCollapsed (bool collapsed);
    bool isCollapsed() const noexcept { return collapsed_; }
    void setSwapped (bool swapped);
    bool isSwapped() const noexcept { return swapped_; }
    void setCurrentSetLabel (const juce::String& name, bool modified);

    void paint (juce::Graphics&) override;

    std::function<void()> onToggleCollapsed;
    std::function<void()> onAddFolder;
    std::function<void()> onAddFiles;
    std::function<juce::PopupMenu (const juce::String& assetId)> buildUsedInMenu;
    std::function<void (const juce::StringArray& assetIds)> onRemoveAssets;
    std::function<void (const juce::String& folderKey)> onRefreshFolder;
    std::function<void (const juce::String& watchedFolderId)> onRefreshWatchedFolder;
    std::function<void (const juce::String& folderKey)> onRemoveFolder;
    std::function<void (const juce::StringArray& paths, const juce::String&, const juce::String&)> onLibraryDrop;
    std::function<juce::String (int bankIndex, int slot)> padAssetLookup;
    std::function<juce::String (int bankIndex, int slot)> padFileResolver;
    std::function<void (const juce::String& assetId, const juce::String& title)> onPreviewAsset;
    std::function<void (const juce::File&)> onOpenSetFile;
    std::function<void (const juce::File&)> onDuplicateSet;
    std::function<void (const juce::File&)> onImportIntoSet;
    std::function<void (const juce::File&)> onExportSetFile;
    std::function<void()> onNewSet;
    std::function<void (const juce::File&)> onSetSettings;
    std::function<void (const juce::File&, const juce::String& newName)> onRenameSet;
    std::function<void (const juce::String& stableSetId, bool pinned)> onPinSet;
    std::function<void (const juce::StringArray& stableSetIdsInOrder)> onReorderSets;
    std::function<bool (const juce::File&)> isSetFileLive;

private:
    bool collapsed_ = false;
    bool swapped_ = false;
    juce::String currentSetName_;
    bool currentSetModified_ = false;
};
} // namespace plinova
