/*
 * Declares the queue panel's interface to its owner: state goes in through the set methods, and
 * user actions come out through std::function members. Those members may stay unset, as each is
 * tested before it is called. Many geometry and state queries are public, as are the menu
 * handlers, so a menu choice can be carried out without opening the menu. Scrolling, selection and
 * dragging are kept as row numbers in the private fields.
 */
#pragma once

#include "deck/SidebarDeckComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

namespace plinova
{
// The deck queue at the bottom of the deck panel: a sorting header, 18 px
// rows, a scroll bar, multi-selection, menus and the LOOP, SHUFFLE and
// AUTOMIX buttons. It never touches the store: every change leaves through a
// callback, and the panel hands the fresh rows back with setRows().
class SidebarDeckComponent::PlaylistPanel final : public juce::Component,
                                                  public juce::DragAndDropTarget,
                                                  public juce::FileDragAndDropTarget,
                                                  private juce::ScrollBar::Listener,
                                                  private juce::Timer
{
public:
    // Hit testing, painting and the count of visible rows all divide or step by this value.
    static constexpr int rowHeight = 18;

    PlaylistPanel();
    ~PlaylistPanel() override;

    std::function<void (int row)> onRowActivated;
    std::function<void (const juce::StringArray& assetIds)> onAssetsDropped;
    // The rows arrive in ascending order. An owner that removes them one at a time should start
    // from the back, since taking out row 2 turns row 5 into row 4.
    std::function<void (const std::vector<int>& rows)> onRemoveRows;
    std::function<void()> onClearAll;
    // Both numbers refer to the list before the move; "to" is the row that was under the pointer,
    // or the last row.
    std::function<void (int from, int to)> onMoveRow;
    std::function<void (int bank, int slot)> onCartDropped;
    // Asks the owner to sort; column is "Title" or "Duration".
    std::function<void (const juce::String& column, bool ascending)> onSortRequested;
    std::function<void (const juce::StringArray& paths)> onFilesDropped;
    std::function<void (const juce::String& folderKey)> onFolderDropped;
    std::function<void (const std::vector<int>& rows)> onDuplicateRows;
    std::function<void (int row)> onRowPause;
    std::function<void (int row)> onRowStop;
    std::function<void (int row)> onPlayNext;
    std::function<void()> onLoopClicked;
    std::function<void()> onRepeatOneToggled;
    std::function<void()> onPlaylistModeToggled;
    std::function<void()> onShuffleClicked;
    std::function<void()> onAutomixClicked;
    std::function<void (deck::DeckAutomixMode)> onAutomixModeChanged;
    std::function<void (double seconds)> onAutomixSecondsChanged;

    // Display copies for button faces and menu ticks. A click does not change them, so the new
    // state shows once setModes() is called.
    struct ModeCopies
    {
        // 2 lights the LOOP button and 1 ticks "Loop" in the playing row's menu.
        int loopMode = 0;
        bool playlistMode = false;
        bool automixEnabled = false;
        deck::DeckAutomixMode automixMode = deck::SkipSilence;
        double automixSeconds = 8.0;
    };

    void setRows (std::vector<deck::DeckQueueItem> rows, int playingRow);
    void setFallbackRows (std::vector<deck::DeckSnapshot::PlaylistEntry> rows);
    void setPlaying (bool playing);
    void setModes (const ModeCopies& modes);

    int rowCount() const noexcept;
    int playingRow() const noexcept { return playingRow_; }
    int firstVisibleRow() const noexcept { return firstRow_; }
    int visibleRowCount() const;
    int maxFirstRow() const;
    bool scrollToRow (int first);
    bool isScrollBarShown() const;
    // Ascending and without duplicates, because it is copied from a std::set.
    std::vector<int> selectedRows() const { return { selection_.begin(), selection_.end() }; }
    // Answers -1 outside the list, on a partly visible last row and below the last row.
    int rowAt (juce::Point<int> p) const;
    const juce::String& sortColumn() const noexcept { return sortColumn_; }
    bool sortAscending() const noexcept { return sortAscending_; }
    juce::String dragPayloadFor (int row) const;
    juce::Rectangle<int> listArea() const;
    juce::Rectangle<int> headerArea() const;
    juce::Rectangle<int> modeButtonArea (int index) const; // 0 LOOP, 1 SHUFFLE, 2 AUTOMIX
    int autoScrollDirection() const noexcept { return autoScroll_; }

    // Menu item handlers (ids as in the menus).
    void handleRowMenu (int row, int itemId);
    void handleAreaMenu (int itemId);
    void handleAutomixMenu (int itemId);
    void showRowMenuAt (int row, juce::Point<int> screen);
    void showPlaylistAreaMenuAt (juce::Point<int> screen);
    void showAutomixSettingsMenuAt (juce::Point<int> screen);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (FocusChangeType) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragMove (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // The auto-scroll's 24 Hz step; answers whether it scrolled.
    bool autoScrollStep();

private:
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    void timerCallback() override { autoScrollStep(); }
    void updateScrollBar();
    void updateAutoScroll (const SourceDetails&);
    bool isOwnRowDrag (const SourceDetails&) const;
    // The 2 px margin leaves room for the frame that paint() draws along the panel's edge.
    juce::Rectangle<int> contentArea() const { return getLocalBounds().reduced (2); }
    juce::Image makeDragImage (int row) const;
    void paintRow (juce::Graphics&, int row, juce::Rectangle<int> area);

    std::vector<deck::DeckQueueItem> rows_;
    // Shown while rows_ is empty; kept but not drawn otherwise.
    std::vector<deck::DeckSnapshot::PlaylistEntry> fallbackRows_;
    int playingRow_ = -1;
    bool playing_ = false;
    std::set<int> selection_;
    // The anchor is the fixed end of a shift-click range, with -1 for none.
    int anchorRow_ = -1, lastRow_ = -1;
    // Kept between 0 and maxFirstRow() by clamping whenever rows, size or scroll position change.
    int firstRow_ = 0;
    // Row of a plain left press that may still become a drag; -1 once the drag has begun or the
    // button is released.
    int dragStartRow_ = -1;
    // -1 scrolls up, 1 scrolls down and 0 is off; the value is added directly to firstRow_.
    int8_t autoScroll_ = 0;
    // Null until the first resized().
    std::unique_ptr<juce::ScrollBar> scrollBar_;
    // Empty until a header column is clicked, and no arrow is drawn until then.
    juce::String sortColumn_;
    bool sortAscending_ = true;
    ModeCopies modes_;
};
} // namespace plinova
