#pragma once

#include "library/LibraryDragPayload.h"
#include "library/ListSelection.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace plinova
{
class MediaLibrary;

namespace library_widget_detail
{
// The upper list of the library panel: "All Media" first, then the library
// folders in their stored order with their member counts, 24 px a row. The
// current folder (what the file list shows) is kept apart from the selection
// (what the remove actions act on). Changes nothing itself.
class FolderListView : public juce::Component,
                       public juce::DragAndDropTarget
{
public:
    static constexpr int rowHeight = 24;

    struct Row
    {
        juce::String id;
        juce::String name;
        int memberCount = 0;
    };

    FolderListView();

    std::function<void (const juce::String& folderId)> onFolderSelected;
    std::function<void (const juce::String& folderId)> onDeleteFolder;
    std::function<void (const juce::String& folderId, const juce::String& currentName)> onRenameFolder;
    std::function<void (const juce::String& folderId, const juce::StringArray& assetIds)> onAddAssetsToFolder;
    std::function<void (const juce::String& folderId, int newIndex)> onMoveFolder;
    std::function<void()> onStateChanged;
    // Resolves a cue pad dragged onto a folder row to its asset.
    PadAssetLookup padAssetLookup;

    void setMediaLibrary (MediaLibrary* library) { mediaLibrary_ = library; }
    void setEditingEnabled (bool enabled) { editingEnabled_ = enabled; }
    void refreshFromLibrary();
    void selectFolder (int row);

    const juce::String& getCurrentFolderId() const noexcept { return currentFolderId_; }
    bool isCurrentSuspended() const noexcept { return currentSuspended_; }
    // A watched folder became the file list's source: no row is shown as
    // current, the selection is cleared.
    void suspendCurrent();
    void clearSelection();

    const std::vector<Row>& getRows() const noexcept { return rows_; }
    const ListSelection& getSelection() const noexcept { return selection_; }
    int getMediaDropRow() const noexcept { return mediaDropRow_; }
    int getReorderInsertIndex() const noexcept { return reorderInsertIndex_; }

    // Hit tests in list coordinates.
    int folderRowAt (juce::Point<int> position) const;
    int reorderInsertIndexAt (juce::Point<int> position) const;
    static int reorderInsertIndexFor (int y, int rowCount);

    // The right-click menu of the row ("All Media" has none).
    juce::PopupMenu buildContextMenu (int row) const;
    void showContextMenu (int row);
    void requestRemoveSelected();
    // The folder ids of the selected rows, ascending, "All Media" left out.
    juce::StringArray selectedFolderIds() const;

    // The confirmation texts for removing n folders.
    static juce::String removalTitle (int count);
    static juce::String removalMessage (int count);
    static void confirmRemoval (const std::function<void (const juce::String&)>& remove, const juce::StringArray& folderIds);
    static void confirmRemoveFolder (const std::function<void (const juce::String&)>& remove,
                                     const juce::String& folderId, const juce::String& folderName);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragMove (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

private:
    int rowAt (juce::Point<int> position) const;
    bool isFolderRow (int row) const;
    juce::Rectangle<int> removeButtonArea (int row) const;
    void report();
    void setMediaDropRow (int row);
    void setReorderInsertIndex (int index);
    void updateDropMarks (const SourceDetails&);
    void startReorderDrag (int row);

    MediaLibrary* mediaLibrary_ = nullptr;
    std::vector<Row> rows_;
    juce::String currentFolderId_;
    bool currentSuspended_ = false;
    bool editingEnabled_ = false;
    int hoverRow_ = -1;
    int mediaDropRow_ = -1;
    int pendingReorderRow_ = -1;
    int reorderInsertIndex_ = -1;
    ListSelection selection_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderListView)
};
} // namespace library_widget_detail
} // namespace plinova
