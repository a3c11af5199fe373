// MainComponent: the library panel's wiring.

#include "app/MainComponent.h"

#include "library/LibraryWidgetComponent.h"

namespace plinova
{
void MainComponent::wireLibraryWidget (LibraryWidgetComponent& widget)
{
    widget.setMediaLibrary (&mediaLibrary_);
    widget.setWatchedFolders (&watchedFolders_);

    juce::WeakReference<MainComponent> weak (this);
    widget.onLibraryDrop = [weak] (const juce::StringArray& paths, const juce::String& watchedFolderPath,
                                   const juce::String& libraryFolderId)
    {
        if (weak == nullptr)
            return;
        weak->handleLibraryDrop (paths, watchedFolderPath, libraryFolderId);
    };
    widget.onRemoveAssets = [weak] (const juce::StringArray& assetIds)
    {
        if (weak == nullptr)
            return;
        if (weak->removeAssetsFromLibraryAction)
            weak->removeAssetsFromLibraryAction (assetIds);
        else
            weak->showStatusMessage ("Removing media from the library is not available yet");
    };
    widget.onRefreshWatchedFolder = [weak] (const juce::String& folderPath)
    {
        if (weak == nullptr)
            return;
        if (weak->refreshWatchedFolderAction)
            weak->refreshWatchedFolderAction (folderPath);
        else
            weak->showStatusMessage ("Watched folder refresh is not available yet");
    };
    widget.onRefreshFolder = [weak] (const juce::String& folderKey)
    {
        if (weak != nullptr)
            weak->refreshFolderInMediaLibrary (folderKey);
    };
    widget.onRemoveFolder = [weak] (const juce::String& folderKey)
    {
        if (weak != nullptr)
            weak->removeFolderFromMediaLibrary (folderKey);
    };
    widget.onBuildUsedInMenu = [weak] (const juce::String& assetId)
    {
        if (weak != nullptr && weak->assetUsedInMenuBuilder)
            return weak->assetUsedInMenuBuilder (assetId);
        return juce::PopupMenu();
    };
}
} // namespace plinova
