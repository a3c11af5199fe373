#pragma once

#include "library/ListSelection.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace plinova
{
class MediaLibrary;

namespace library_widget_detail
{
// The lower list of the library panel: one 24 px row per asset of the
// current source (All Media, a library folder or a watched folder) that
// matches the search text, in the order of the library's cache. Rows keep
// copies of what they show, so a cache change before the next change message
// never leaves a row pointing at freed memory. Changes nothing itself.
class FileListView : public juce::Component
{
public:
    enum class FileListSource
    {
        AllMedia = 0,
        LibraryFolder = 1,
        WatchedFolder = 2
    };

    static constexpr int rowHeight = 24;
    static constexpr int dragThreshold = 4;

    // What one row shows, copied from the cache at the last rebuild.
    struct Row
    {
        juce::String assetId;
        juce::String title;
        juce::String codec;
        int32_t durationMs = 0;
    };

    FileListView();

    std::function<void()> onStateChanged;
    std::function<void (const juce::String& folderId, const juce::StringArray& assetIds)> onRemoveFromFolder;
    std::function<juce::PopupMenu (const juce::String& assetId)> onBuildUsedInMenu;
    std::function<void (const juce::StringArray& assetIds)> onRemoveFromLibrary;
    // Listen to one asset (its id and title): a double-click on its row or
    // the row menu's "Preview".
    std::function<void (const juce::String& assetId, const juce::String& title)> onPreviewAsset;
    // The folder an asset was imported from, as the library stores it in the
    // asset's parent folder path (empty for files imported on their own).
    std::function<void (const juce::String& folderPath)> onRefreshSourceFolder;
    std::function<void (const juce::String& folderPath)> onRemoveSourceFolder;

    void setMediaLibrary (MediaLibrary* library) { mediaLibrary_ = library; }
    MediaLibrary* getMediaLibrary() const noexcept { return mediaLibrary_; }
    // An empty id or the all-files key lists All Media; then refreshes.
    void setLibraryFolder (const juce::String& folderId);
    // Lists the assets whose parent folder path is exactly the path (no refresh).
    void setWatchedFolderSource (const juce::String& folderPath);
    void setSearchText (const juce::String& lowerCaseText) { searchText_ = lowerCaseText; }
    void refreshFromLibrary();

    FileListSource getSourceMode() const noexcept { return sourceMode_; }
    const juce::String& getSourceKey() const noexcept { return sourceKey_; }
    const std::vector<Row>& getRows() const noexcept { return rows_; }
    const ListSelection& getSelection() const noexcept { return selection_; }
    int getHoverRow() const noexcept { return hoverRow_; }
    // The selected rows' asset ids in ascending row order.
    juce::StringArray selectedAssetIds() const;
    // The drag description for a drag started on the row (the selection
    // becomes that row alone unless it is part of a multi-selection).
    juce::String dragDescriptionForRow (int row);

    // The right-click menu of the row, as it would be shown.
    juce::PopupMenu buildContextMenu (int row);
    void showContextMenu (int row);
    // Runs a menu item of the row's menu as if it had been chosen.
    void performContextMenuItem (int row, int itemId);
    void requestRemoveSelected();

    static juce::Colour codecBadgeColour (const juce::String& label);
    static juce::String codecBadgeLabel (const juce::String& codec);
    static juce::String formatDuration (int32_t durationMs);
    static juce::Image createDragImage (const juce::String& title);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    struct MenuContext
    {
        juce::String assetId;
        juce::String title;
        bool multi = false;
        juce::StringArray selectedIds;
        juce::String folderId;
        std::vector<std::pair<juce::String, juce::String>> folders; // id, name
        bool hasSourceFolder = false; // the asset is in the library's cache
        juce::String sourceFolder;
    };

    int rowAt (juce::Point<int> position) const;
    void report();
    void startDragFromRow (int row);
    MenuContext makeMenuContext (int row) const;
    juce::PopupMenu buildMenu (const MenuContext& context) const;
    void handleMenuResult (int result, const MenuContext& context);

    MediaLibrary* mediaLibrary_ = nullptr;
    FileListSource sourceMode_ = FileListSource::AllMedia;
    juce::String sourceKey_;
    juce::String searchText_;
    std::vector<Row> rows_;
    int hoverRow_ = -1;
    int pendingDragRow_ = -1;
    int pendingClickRow_ = -1;
    juce::Point<int> mouseDownPosition_;
    ListSelection selection_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileListView)
};
} // namespace library_widget_detail
} // namespace plinova
