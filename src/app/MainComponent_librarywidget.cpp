// MainComponent: the library panel's wiring.

#include "app/MainComponent.h"

#include "library/LibraryWidgetComponent.h"

namespace plinova
{
// Gives the widget direct access to the media library and watched folders, then connects its
// requests to this component. Drops, folder refreshes, folder removals and previews go to methods
// here. Asset removal and watched folder refresh go to actions that may be unset, in which case a
// status message is shown.
void MainComponent::wireLibraryWidget (LibraryWidgetComponent& widget)
{
    widget.setMediaLibrary (&mediaLibrary_);
    widget.setWatchedFolders (&watchedFolders_);

    // Each callback copies this weak reference instead of capturing the raw pointer, so one that
    // fires after the component is gone finds null and does nothing.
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
        // A missing component and an unset builder both give an empty menu, so the widget gets a
        // menu object either way.
        if (weak != nullptr && weak->assetUsedInMenuBuilder)
            return weak->assetUsedInMenuBuilder (assetId);
        return juce::PopupMenu();
    };
    widget.onPreviewAsset = [weak] (const juce::String& assetId, const juce::String& title)
    {
        if (weak != nullptr)
            weak->previewLibraryAsset (assetId, title);
    };
}

void MainComponent::previewLibraryAsset (const juce::String& assetId, const juce::String& title)
{
    const auto path = mediaLibrary_.getPlayableFilePath (assetId);
    // An empty path means there is nothing to play, so the method stops before the preview
    // playlist is touched.
    if (path.isEmpty())
    {
        showStatusMessage ("Preview: media not found for asset " + assetId);
        return;
    }
    const juce::File file (path);
    // Without a title the item is named after its file, extension included, for example
    // "jingle.wav".
    const auto itemTitle = title.isNotEmpty() ? title : file.getFileName();
    const int index = previewPlaylistController_.addItem (assetId, file, itemTitle);
    // A negative index means there is no item to play, so playback is not started.
    if (index >= 0)
        previewPlaylistController_.playIndex (index);
}

juce::String MainComponent::padAssetLookup (int bankIndex, int slot) const
{
    // An empty result can mean an empty slot or a cart whose mediaAssetId is itself empty.
    if (const auto* cart = setModel_.findCart (bankIndex, slot))
        return cart->mediaAssetId;
    return {};
}
} // namespace plinova
