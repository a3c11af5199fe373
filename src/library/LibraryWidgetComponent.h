#pragma once

#include "library/FileListView.h"
#include "library/FolderListView.h"
#include "library/LibraryDragPayload.h"
#include "library/WatchedFoldersBlock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
class MediaLibrary;
class WatchedFolders;

// The library panel of the left sidebar: a "Library Folders" header with a
// new-folder button, the folder list, the (hidden) watched-folders block, a
// search box and the file list. Owns no data: it reads the library, writes
// folder changes through it and hands imports, removals, the "Used in" menu
// and watched-folder refreshes to its owner through the callbacks.
class LibraryWidgetComponent : public juce::Component,
                               public juce::FileDragAndDropTarget,
                               public juce::DragAndDropTarget,
                               public juce::ChangeListener
{
public:
    std::function<juce::PopupMenu (const juce::String& assetId)> onBuildUsedInMenu;
    std::function<void (const juce::StringArray& assetIds)> onRemoveAssets;
    std::function<void (const juce::String& watchedFolderPath)> onRefreshWatchedFolder;
    // The folder actions of the file list: the library folder key is the
    // folder an asset was imported from (empty for loose files).
    std::function<void (const juce::String& libraryFolderKey)> onRefreshFolder;
    std::function<void (const juce::String& libraryFolderKey)> onRemoveFolder;
    std::function<void (const juce::StringArray& paths, const juce::String& watchedFolderPath,
                        const juce::String& libraryFolderId)> onLibraryDrop;
    // The library's Add Files and Add Folder commands (the header's menu).
    std::function<void()> onAddFiles;
    std::function<void()> onAddFolder;
    // Listen to an asset (its id and title) from the file list.
    std::function<void (const juce::String& assetId, const juce::String& title)> onPreviewAsset;

    LibraryWidgetComponent();
    ~LibraryWidgetComponent() override;

    void setMediaLibrary (MediaLibrary* library);
    void setWatchedFolders (WatchedFolders* watchedFolders);
    // Lets a cue pad dragged from the cart wall onto a library folder add its
    // asset to the folder.
    void setPadAssetLookup (library_widget_detail::PadAssetLookup lookup);

    void showCreateLibraryFolderDialog();
    void showRenameLibraryFolderDialog (const juce::String& folderId, const juce::String& currentName);
    bool isLibraryFolderNameAvailable (const juce::String& name, const juce::String& folderIdToLeaveOut) const;
    // Moves the folder to a slot among the folders (0 = the top) and stores
    // every folder's position; nothing is written when it stays put.
    void moveLibraryFolder (const juce::String& folderId, int newIndex);

    // For the owner and tests.
    library_widget_detail::FolderListView& getFolderList() noexcept { return folderList_; }
    library_widget_detail::FileListView& getFileList() noexcept { return fileList_; }
    library_widget_detail::WatchedFoldersBlock& getWatchedFoldersBlock() noexcept { return watchedFoldersBlock_; }
    juce::Viewport& getFolderViewport() noexcept { return folderViewport_; }
    juce::Viewport& getFileViewport() noexcept { return fileViewport_; }
    juce::TextEditor& getSearchBox() noexcept { return searchBox_; }
    const juce::String& getSelectedWatchedFolderPath() const noexcept { return selectedWatchedFolderPath_; }
    // The block reports a current watched folder (or the all-files key).
    void showWatchedFolder (const juce::String& folderPath);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    juce::String currentDropTargetFolder() const;
    void applySearch();

    MediaLibrary* mediaLibrary_ = nullptr;
    WatchedFolders* watchedFolders_ = nullptr;
    library_widget_detail::PadAssetLookup padAssetLookup_;
    juce::String selectedWatchedFolderPath_;
    juce::TextEditor searchBox_;
    int dividerY_ = 0;
    juce::Viewport folderViewport_;
    juce::Viewport fileViewport_;
    juce::Rectangle<int> headerArea_;
    juce::Rectangle<int> newFolderButtonArea_;
    bool newFolderButtonHover_ = false;
    bool fileDragOver_ = false;
    library_widget_detail::FolderListView folderList_;
    library_widget_detail::FileListView fileList_;
    library_widget_detail::WatchedFoldersBlock watchedFoldersBlock_;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LibraryWidgetComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryWidgetComponent)
};
} // namespace plinova
