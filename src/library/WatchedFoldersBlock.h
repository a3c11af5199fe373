#pragma once

#include "library/ListSelection.h"
#include "ui/FileChooserDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace plinova
{
class WatchedFolders;

namespace library_widget_detail
{
// The watched-folders list of the library panel: a header ("Watched
// Folders", an eye toggle and an add button), an "All files" row and one row
// per watched folder with its file count and hover buttons to refresh or
// remove it.
class WatchedFoldersBlock : public juce::Component,
                           public juce::ChangeListener
{
public:
    static constexpr int headerHeight = 24;
    static constexpr int rowHeight = 22;

    WatchedFoldersBlock();
    ~WatchedFoldersBlock() override;

    std::function<void()> onLayoutChanged;
    std::function<void (const juce::String& folderPath)> onFolderSelected;
    std::function<void (const juce::String& folderPath)> onRefreshFolder;
    std::function<void (const juce::String& folderPath)> onRemoveFolder;

    void setWatchedFolders (WatchedFolders* service);
    WatchedFolders* getWatchedFolders() const noexcept { return service_; }

    bool isCollapsed() const noexcept { return collapsed_; }
    const juce::String& getSelectedFolderPath() const noexcept { return selectedFolderPath_; }
    void setSelectedFolderPath (const juce::String& path) { selectedFolderPath_ = path; }
    const ListSelection& getSelection() const noexcept { return selection_; }
    void clearSelection() { selection_.clear(); }
    int rowAt (int y) const;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    int folderCount() const;
    juce::String folderPathAt (int row) const;
    juce::String folderNameAt (int row) const;
    juce::Rectangle<int> addButtonArea() const { return { getWidth() - 18, 6, 18, 16 }; }
    juce::Rectangle<int> eyeToggleArea() const { return { getWidth() - 38, 8, 18, 16 }; }
    juce::Rectangle<int> refreshButtonArea (int row) const { return { getWidth() - 50, 48 + rowHeight * row, 20, 18 }; }
    juce::Rectangle<int> removeButtonArea (int row) const { return { getWidth() - 28, 48 + rowHeight * row, 20, 18 }; }
    void showAddFolderChooser();
    void showContextMenu (int row);
    void requestRemoveSelected();
    void selectCurrent (int row);

    WatchedFolders* service_ = nullptr;
    juce::String selectedFolderPath_;
    int hoverRow_ = -1;
    bool addHover_ = false;
    bool toggleHover_ = false;
    bool collapsed_ = false;
    ListSelection selection_;
    std::unique_ptr<FileChooserDialog> chooser_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WatchedFoldersBlock)
};

// The small folder outline of the panel's add buttons (11 x 8), centred in
// the area and stroked 1.2 px.
void drawFolderOutlineIcon (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour);
} // namespace library_widget_detail
} // namespace plinova
