/*
 * Shows the library's folders under a fixed "All Media" row and passes opening, renaming,
 * removing, reordering and media drops to the owner through callbacks. Two states run side by
 * side: the current folder, held by id, whose contents the owner is told to show, and the
 * selection, held as row indices, which menus and removal act on. A refresh rebuilds the rows,
 * drops the index-based state and keeps the current folder if it still exists. Reordering, the
 * hover button and the editing keys depend on editingEnabled_, while media can be dropped on a
 * folder either way. Removals started here go through a confirmation dialog before the callback
 * runs.
 */
#include "library/FolderListView.h"

#include "library/LibraryDragPayload.h"
#include "library/LibraryRowPainting.h"
#include "library/MediaLibrary.h"
#include "ui/ActivePalette.h"
#include "ui/CustomConfirmDialog.h"
#include "ui/UiFont.h"

namespace plinova::library_widget_detail
{
namespace
{
    // JUCE reports 0 for a dismissed menu, so the ids start at 1.
    enum FolderMenuItem
    {
        renameItem = 1,
        removeItem = 2
    };

    const juce::Colour folderColour (0xfff0a330);

    juce::String emDashNote()
    {
        // The leading space matters, because removalMessage puts this text straight after its
        // count, as in "2 Library Folders will be removed."
        return juce::String (juce::CharPointer_UTF8 (" will be removed.\n\nYour media stays in the library \xe2\x80\x94 only the folder grouping is removed."));
    }
} // namespace

FolderListView::FolderListView()
    : currentFolderId_ (kAllFilesKey)
{
    setWantsKeyboardFocus (true);
    setSize (1, 1);
}

void FolderListView::report()
{
    if (onStateChanged)
        onStateChanged();
}

void FolderListView::refreshFromLibrary()
{
    rows_.clear();
    // These indices refer to the old rows, so a press or drop mark in progress is forgotten along
    // with the selection.
    hoverRow_ = mediaDropRow_ = pendingReorderRow_ = reorderInsertIndex_ = -1;
    selection_.clear();

    // This row is added first even without a library, so index 0 is "All Media" in any refreshed
    // list. The select-all and reorder code build on that position.
    rows_.push_back ({ kAllFilesKey, "All Media", mediaLibrary_ != nullptr ? (int) mediaLibrary_->getAssets().size() : 0 });
    if (mediaLibrary_ != nullptr)
        for (const auto& folder : mediaLibrary_->listLibraryFolders())
            rows_.push_back ({ folder.id, folder.folderName, folder.memberCount });

    bool currentExists = false;
    for (const auto& row : rows_)
        currentExists = currentExists || row.id == currentFolderId_;
    // When the current folder has gone, the list falls back to "All Media". The owner learns of it
    // through report(); onFolderSelected is not called from here.
    if (! currentExists)
        currentFolderId_ = kAllFilesKey;

    setSize (getWidth(), juce::jmax (1, rowHeight * (int) rows_.size()));
    report();
}

void FolderListView::selectFolder (int row)
{
    if (row < 0 || row >= (int) rows_.size())
        return;
    // Opening the current folder again does nothing, unless it was suspended; then the callback
    // must run once more to bring its contents back.
    if (rows_[(size_t) row].id == currentFolderId_ && ! currentSuspended_)
        return;
    // The state is updated before either callback, so both see the new folder as current.
    currentFolderId_ = rows_[(size_t) row].id;
    currentSuspended_ = false;
    report();
    if (onFolderSelected)
        onFolderSelected (currentFolderId_);
}

void FolderListView::suspendCurrent()
{
    // The id is kept while paint() stops marking its row as current. A later selectFolder() on the
    // same row therefore still counts as a change.
    currentSuspended_ = true;
    report();
    clearSelection();
}

void FolderListView::clearSelection()
{
    selection_.clear();
    repaint();
}

bool FolderListView::isFolderRow (int row) const
{
    // Tells real folders from "All Media", which must not be renamed, removed, dragged or used as
    // a drop target. Those paths call this first, and it also does their range check.
    return row > 0 && row < (int) rows_.size() && rows_[(size_t) row].id != kAllFilesKey;
}

int FolderListView::rowAt (juce::Point<int> position) const
{
    // Division rounds towards zero, so a small negative y would otherwise count as row 0.
    if (position.y < 0)
        return -1;
    const int row = position.y / rowHeight;
    return row < (int) rows_.size() ? row : -1;
}

int FolderListView::folderRowAt (juce::Point<int> position) const
{
    const int row = rowAt (position);
    return isFolderRow (row) ? row : -1;
}

int FolderListView::reorderInsertIndexFor (int y, int rowCount)
{
    // The result names the row after which the folder goes, so 0 means directly below "All Media",
    // the topmost place allowed. Pointing at that row or above it gives 0 as well.
    if (rowCount < 2 || y < rowHeight)
        return 0;
    const int b = y / rowHeight;
    // Below the last row the folder goes to the end: with four rows the result is 3.
    if (b > rowCount - 1)
        return rowCount - 1;
    // The upper 12 pixels of a row mean the gap above it, the rest the gap below. With four rows,
    // the top part of row 2 gives 1 and its lower part gives 2.
    return (y % rowHeight > 11) ? b : b - 1;
}

int FolderListView::reorderInsertIndexAt (juce::Point<int> position) const
{
    return reorderInsertIndexFor (position.y, (int) rows_.size());
}

juce::Rectangle<int> FolderListView::removeButtonArea (int row) const
{
    // Both the painting and the hit test in mouseDown take the button's place from here, so they
    // cannot drift apart. Its right edge is 8 pixels from the component's.
    return { getWidth() - 28, rowHeight * row + 3, 20, 18 };
}

juce::StringArray FolderListView::selectedFolderIds() const
{
    juce::StringArray ids;
    // "All Media" is skipped, so the result can be shorter than the selection: that row plus two
    // folders gives two ids.
    for (const auto row : selection_.rows)
        if (isFolderRow (row))
            ids.add (rows_[(size_t) row].id);
    return ids;
}

// --- mouse --------------------------------------------------------------------

void FolderListView::mouseMove (const juce::MouseEvent& e)
{
    const int row = rowAt (e.getPosition());
    // hoverRow_ also decides where the remove button is shown and can be clicked, so it has to
    // follow the pointer.
    if (row != hoverRow_)
    {
        hoverRow_ = row;
        report();
    }
}

void FolderListView::mouseExit (const juce::MouseEvent&)
{
    if (hoverRow_ != -1)
    {
        hoverRow_ = -1;
        report();
    }
}

void FolderListView::mouseDown (const juce::MouseEvent& e)
{
    const int row = rowAt (e.getPosition());
    // A press below the last row changes nothing, and the selection stays.
    if (row < 0)
        return;

    if (editingEnabled_)
    {
        // This branch is reached only with editing enabled; otherwise a right press falls through
        // and selects like a left one.
        if (e.mods.isRightButtonDown())
        {
            grabKeyboardFocus();
            // A row inside the selection keeps the whole selection for the menu. A right-click on
            // "All Media" leaves the selection as it is and opens no menu.
            if (isFolderRow (row) && ! selection_.contains (row))
                selection_.selectOnly (row);
            showContextMenu (row);
            report();
            return;
        }
        const bool plainModifiers = ! e.mods.isShiftDown() && ! e.mods.isCtrlDown();
        // The button is drawn on the hovered folder row alone, so a press counts for it just
        // there. Returning early keeps the press from also opening the folder.
        if (plainModifiers && row == hoverRow_ && isFolderRow (row) && removeButtonArea (row).contains (e.getPosition()))
        {
            confirmRemoveFolder (onDeleteFolder, rows_[(size_t) row].id, rows_[(size_t) row].name);
            return;
        }
        // This only arms the reorder; mouseDrag starts it once the pointer has really moved, and a
        // plain click ends in mouseUp.
        if (e.mods.isLeftButtonDown() && plainModifiers && ! e.mods.isAltDown() && isFolderRow (row))
            pendingReorderRow_ = row;
    }

    grabKeyboardFocus();
    if (e.mods.isCtrlDown())
        selection_.toggle (row);
    else if (e.mods.isShiftDown())
        selection_.extendTo (row);
    else
    {
        // A plain press both selects and opens the row. With Ctrl or Shift the selection changes
        // but the current folder stays, so several folders can be gathered without switching the
        // view.
        selection_.selectOnly (row);
        selectFolder (row);
    }
    report();
}

void FolderListView::mouseDrag (const juce::MouseEvent& e)
{
    // JUCE reports a drag only after a small distance, so a slight tremble during a click does not
    // start a reorder.
    if (pendingReorderRow_ < 0 || ! e.mouseWasDraggedSinceMouseDown())
        return;
    const int row = pendingReorderRow_;
    // Cleared first, so that one press starts at most one drag.
    pendingReorderRow_ = -1;
    startReorderDrag (row);
}

void FolderListView::startReorderDrag (int row)
{
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    if (container == nullptr || ! isFolderRow (row))
        return;
    // The drag image is a snapshot of the row itself, cut to the component's bounds.
    const auto area = juce::Rectangle<int> (0, rowHeight * row, getWidth(), rowHeight).getIntersection (getLocalBounds());
    const auto snapshot = createComponentSnapshot (area, true, 1.0f);
    const juce::Point<int> offset (0, -12);
    // The description is the reorder prefix plus the folder id. An id is used rather than the row
    // index, because the rows may be rebuilt before the drop.
    container->startDragging (juce::String (kFolderReorderPayloadPrefix) + rows_[(size_t) row].id, this,
                              juce::ScaledImage (snapshot, 1.0), true, &offset, nullptr);
}

void FolderListView::mouseUp (const juce::MouseEvent&)
{
    pendingReorderRow_ = -1;
}

// --- keys ---------------------------------------------------------------------

bool FolderListView::keyPressed (const juce::KeyPress& key)
{
    if (rows_.empty())
        return false;
    const int count = (int) rows_.size();
    const int code = key.getKeyCode();
    const auto mods = key.getModifiers();

    if (mods.isCtrlDown() && (code == 'A' || code == 'a'))
    {
        selection_.selectAll (count);
        if (rows_.front().id == kAllFilesKey)
        {
            // Select-all leaves out "All Media", since it cannot be removed. With rows 0 to 3 the
            // selection becomes 1 to 3 and the anchor 1; with no folders it is empty and the
            // anchor is -1.
            selection_.rows.erase (0);
            selection_.anchor = selection_.rows.empty() ? -1 : *selection_.rows.begin();
        }
        repaint();
        report();
        return true;
    }
    if (code == juce::KeyPress::escapeKey)
    {
        // With nothing selected, Escape is passed on to the parent component.
        if (selection_.isEmpty())
            return false;
        selection_.clear();
        repaint();
        report();
        return true;
    }
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        selection_.moveBy (code == juce::KeyPress::upKey ? -1 : 1, count, mods.isShiftDown());
        // A plain arrow opens the row it reaches, while Shift with an arrow alters the selection
        // without switching folders.
        if (! mods.isShiftDown())
            selectFolder (selection_.last);
        repaint();
        report();
        return true;
    }
    if (code == juce::KeyPress::returnKey)
    {
        if (selection_.last < 0 || selection_.last >= count)
            return false;
        // The index is copied because selectOnly changes the selection it is read from. Return
        // thus narrows a multi-selection to its last row and opens that one.
        const int last = selection_.last;
        selection_.selectOnly (last);
        selectFolder (last);
        repaint();
        report();
        return true;
    }
    if (editingEnabled_ && code == juce::KeyPress::F2Key)
    {
        // Renaming takes one folder, the last one touched, even with several selected. The key
        // counts as handled on "All Media" too, where nothing happens.
        if (isFolderRow (selection_.last) && onRenameFolder)
            onRenameFolder (rows_[(size_t) selection_.last].id, rows_[(size_t) selection_.last].name);
        return true;
    }
    if (editingEnabled_ && (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey))
    {
        requestRemoveSelected();
        return true;
    }
    return false;
}

// --- menu and removal ---------------------------------------------------------

juce::PopupMenu FolderListView::buildContextMenu (int row) const
{
    juce::PopupMenu menu;
    if (! isFolderRow (row))
        return menu;
    // The menu covers several folders only if the clicked row belongs to the selection; a row
    // outside it gets the menu for itself.
    const bool multi = selection_.contains (row) && selection_.size() >= 2;
    if (multi)
    {
        // The count comes from the folder ids and not from the selection's size, so that "All
        // Media" is not counted.
        menu.addItem (removeItem, "Remove " + juce::String (selectedFolderIds().size()) + " Library Folders...");
        return menu;
    }
    menu.addItem (renameItem, "Rename...");
    menu.addSeparator();
    menu.addItem (removeItem, "Remove Library Folder...");
    return menu;
}

void FolderListView::showContextMenu (int row)
{
    if (! isFolderRow (row))
        return;
    // This has to be the same test as in buildContextMenu, because removeItem is the id of both
    // the single and the multiple removal, and this flag tells them apart later.
    const bool multi = selection_.contains (row) && selection_.size() >= 2;
    // The id, name, selected ids and callbacks are copied for the lambda. The answer comes later,
    // when rows_ and selection_ may already hold something else.
    const auto id = rows_[(size_t) row].id;
    const auto name = rows_[(size_t) row].name;
    const auto folderIds = selectedFolderIds();
    const auto rename = onRenameFolder;
    const auto remove = onDeleteFolder;
    const auto area = localAreaToGlobal (juce::Rectangle<int> (0, rowHeight * row, getWidth(), rowHeight));
    buildContextMenu (row).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (area),
                                          [=] (int result)
                                          {
                                              if (result == renameItem && rename)
                                                  rename (id, name);
                                              else if (result == removeItem && multi)
                                                  confirmRemoval (remove, folderIds);
                                              else if (result == removeItem)
                                                  confirmRemoveFolder (remove, id, name);
                                          });
}

void FolderListView::requestRemoveSelected()
{
    if (selection_.isEmpty() || ! onDeleteFolder)
        return;
    const auto ids = selectedFolderIds();
    // A selection of "All Media" alone leaves no ids, and no dialog is shown.
    if (ids.isEmpty())
        return;
    confirmRemoval (onDeleteFolder, ids);
}

juce::String FolderListView::removalTitle (int count)
{
    return count == 1 ? "Remove Library Folder?" : "Remove Library Folders?";
}

juce::String FolderListView::removalMessage (int count)
{
    return juce::String (count) + (count == 1 ? " Library Folder" : " Library Folders") + emDashNote();
}

void FolderListView::confirmRemoval (const std::function<void (const juce::String&)>& remove, const juce::StringArray& folderIds)
{
    if (! remove || folderIds.isEmpty())
        return;
    CustomConfirmDialog::show (nullptr, CustomConfirmDialog::warning, removalTitle (folderIds.size()),
                               removalMessage (folderIds.size()), { "Remove", "Cancel" },
                               [remove, folderIds] (int index)
                               {
                                   // Index 0 is "Remove", the first of the buttons passed above,
                                   // so their order must not change without this test. The
                                   // callback then runs once per folder, in the order of the ids.
                                   if (index == 0)
                                       for (const auto& id : folderIds)
                                           remove (id);
                               });
}

void FolderListView::confirmRemoveFolder (const std::function<void (const juce::String&)>& remove,
                                          const juce::String& folderId, const juce::String& folderName)
{
    if (! remove || folderId.isEmpty())
        return;
    // With a single folder the question names it, where the version for several gives a count.
    const auto message = "Remove \"" + folderName + "\"?"
                         + juce::String (juce::CharPointer_UTF8 ("\n\nYour media stays in the library \xe2\x80\x94 only the folder grouping is removed."));
    CustomConfirmDialog::show (nullptr, CustomConfirmDialog::warning, "Remove Library Folder?", message, { "Remove", "Cancel" },
                               [remove, folderId] (int index)
                               {
                                   if (index == 0)
                                       remove (folderId);
                               });
}

// --- drag and drop ------------------------------------------------------------

bool FolderListView::isInterestedInDragSource (const SourceDetails& details)
{
    const auto text = details.description.toString();
    // Media is accepted whether or not editing is enabled; a folder reorder needs editing.
    if (! dragPayloadAssetIds (text, padAssetLookup).isEmpty())
        return true;
    return editingEnabled_ && parseFolderReorderPayload (text).isNotEmpty();
}

void FolderListView::setMediaDropRow (int row)
{
    // Drag moves arrive in quick succession, so an unchanged row costs no repaint or report.
    if (row == mediaDropRow_)
        return;
    mediaDropRow_ = row;
    repaint();
    report();
}

void FolderListView::setReorderInsertIndex (int index)
{
    if (index == reorderInsertIndex_)
        return;
    reorderInsertIndex_ = index;
    repaint();
    report();
}

void FolderListView::updateDropMarks (const SourceDetails& details)
{
    const auto position = details.localPosition;
    // The two marks exclude each other: each branch clears the one it does not use, so that a row
    // frame and an insert line are not shown together.
    if (editingEnabled_ && details.description.toString().startsWith (kFolderReorderPayloadPrefix))
    {
        setMediaDropRow (-1);
        setReorderInsertIndex (reorderInsertIndexAt (position));
    }
    else
    {
        setReorderInsertIndex (-1);
        setMediaDropRow (folderRowAt (position));
    }
}

void FolderListView::itemDragEnter (const SourceDetails& details) { updateDropMarks (details); }
void FolderListView::itemDragMove (const SourceDetails& details) { updateDropMarks (details); }

void FolderListView::itemDragExit (const SourceDetails&)
{
    setMediaDropRow (-1);
    setReorderInsertIndex (-1);
}

void FolderListView::itemDropped (const SourceDetails& details)
{
    const auto text = details.description.toString();
    const auto reorderId = parseFolderReorderPayload (text);
    if (editingEnabled_ && reorderId.isNotEmpty())
    {
        // The place is worked out again from the drop position, independent of the mark. It refers
        // to the rows as shown, with the dragged folder still among them.
        const int index = reorderInsertIndexAt (details.localPosition);
        // The mark is removed before the callback, which may rebuild the rows.
        setReorderInsertIndex (-1);
        if (onMoveFolder)
            onMoveFolder (reorderId, index);
        return;
    }
    const int row = folderRowAt (details.localPosition);
    setMediaDropRow (-1);
    const auto ids = dragPayloadAssetIds (text, padAssetLookup);
    // A drop on "All Media" or below the last row gives -1 and adds nothing.
    if (row >= 0 && ! ids.isEmpty() && onAddAssetsToFolder)
        onAddAssetsToFolder (rows_[(size_t) row].id, ids);
}

// --- paint --------------------------------------------------------------------

void FolderListView::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::sidebarBackground));
    const int width = getWidth();
    const auto accentBlue = paletteColour (ThemeRole::highlight);
    const auto accentRed = paletteColour (ThemeRole::accent);

    for (int i = 0; i < (int) rows_.size(); ++i)
    {
        const auto& row = rows_[(size_t) i];
        const int y = rowHeight * i;
        // While suspended, no row is drawn as current, although currentFolderId_ keeps its value.
        const bool current = ! currentSuspended_ && row.id == currentFolderId_;

        paintFolderRowBackground (g, { 0, y, width, rowHeight }, accentBlue, current, i == hoverRow_,
                                  selection_.contains (i), i == selection_.last);
        // The drop mark is painted over the row background but under the icon and text, which stay
        // readable.
        if (i == mediaDropRow_)
        {
            g.setColour (accentRed.withAlpha (0.20f));
            g.fillRect (0, y, width, rowHeight);
            g.setColour (accentRed);
            g.drawRect (juce::Rectangle<int> (1, y + 1, juce::jmax (0, width - 2), 22), 2);
        }

        // The folder icon is an outline 13 pixels wide and 9 high, placed relative to the row's
        // top; its left part sits 1.8 pixels lower, which gives the tab shape.
        juce::Path icon;
        const auto fy = (float) y;
        icon.startNewSubPath (10.0f, fy + 9.6f);
        icon.lineTo (15.46f, fy + 9.6f);
        icon.lineTo (17.15f, fy + 7.8f);
        icon.lineTo (23.0f, fy + 7.8f);
        icon.lineTo (23.0f, fy + 16.8f);
        icon.lineTo (10.0f, fy + 16.8f);
        icon.closeSubPath();
        g.setColour (current ? accentBlue : folderColour);
        g.fillPath (icon);

        g.setColour (paletteColour (current ? ThemeRole::textPrimary : ThemeRole::textSecondary));
        g.setFont (uiFont (16.0f, current));
        g.drawText (row.name, juce::Rectangle<int> (30, y, juce::jmax (0, width - 84), rowHeight),
                    juce::Justification::centredLeft, true);

        // On a hovered folder row the remove button takes the place of the member count, since
        // both use the right edge.
        if (editingEnabled_ && i == hoverRow_ && isFolderRow (i))
        {
            const auto button = removeButtonArea (i);
            g.setColour (paletteColour (ThemeRole::buttonBackground));
            g.fillRect (button);
            g.setColour (paletteColour (ThemeRole::subtleOutline));
            g.drawRect (button, 1);
            g.setColour (paletteColour (ThemeRole::textPrimary));
            g.setFont (uiFont (18.666668f));
            g.drawText (juce::String (juce::CharPointer_UTF8 ("\xc3\x97")), button, juce::Justification::centred, false);
        }
        else
        {
            // The clamps keep the box inside a very narrow list. At a width of 200 the count spans
            // 146 to 190, and the name, which ends at width - 54, stops exactly where it begins.
            const int right = juce::jmax (0, width - 10);
            const int slot = juce::jmin (44, right);
            g.setColour (paletteColour (ThemeRole::textFaint));
            g.setFont (uiFont (13.333334f));
            g.drawText ("(" + juce::String (row.memberCount) + ")", juce::Rectangle<int> (right - slot, y, slot, rowHeight),
                        juce::Justification::centredRight, false);
        }
    }

    // Drawn after the loop so that no row background covers it. Index 0 puts the line at y 23, at
    // the bottom of "All Media", matching the result of reorderInsertIndexFor.
    if (reorderInsertIndex_ >= 0)
    {
        g.setColour (accentRed);
        g.fillRect (0, rowHeight * reorderInsertIndex_ + 23, width, 2);
    }
}
} // namespace plinova::library_widget_detail
