/*
 * Draws the list of watched folders and turns mouse and key input into actions on it. A header
 * with two buttons comes first, then the "All files" row, then one row per folder, and painting
 * and hit-testing share that row arithmetic. Two states are kept apart: selectedFolderPath_ is the
 * current entry, reported through onFolderSelected, while selection_ holds the rows a removal acts
 * on. Removing and refreshing go out through callbacks; adding calls the service directly, and its
 * change message leads to a new layout and repaint.
 */
#include "library/WatchedFoldersBlock.h"

#include "library/LibraryDragPayload.h"
#include "library/LibraryRowPainting.h"
#include "library/WatchedFolders.h"
#include "ui/ActivePalette.h"
#include "ui/CustomConfirmDialog.h"
#include "ui/UiFont.h"

namespace plinova::library_widget_detail
{
namespace
{
    const juce::Colour amber (0xfff0a330);

    // The entry argument carries its own verb: "it" with "entry is" ends in "only the watch entry
    // is removed."
    juce::String notDeletedNote (const char* pronoun, const char* entry)
    {
        // The dash is spelled as UTF-8 bytes and needs CharPointer_UTF8, because juce::String
        // expects plain ASCII from a char pointer.
        return juce::String ("\n\nFiles already imported from ") + pronoun
               + juce::String (juce::CharPointer_UTF8 (" will not be deleted \xe2\x80\x94 only the watch ")) + entry + " removed.";
    }

    void fillFolderIcon (juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour)
    {
        // All points are fractions of the box. The left part of the top edge lies a fifth of the
        // height lower than the tab on the right: 2.4 down in a box 12 high.
        juce::Path p;
        const auto x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight();
        p.startNewSubPath (x, y + h * 0.2f);
        p.lineTo (x + w * 0.42f, y + h * 0.2f);
        p.lineTo (x + w * 0.55f, y);
        p.lineTo (x + w, y);
        p.lineTo (x + w, y + h);
        p.lineTo (x, y + h);
        p.closeSubPath();
        g.setColour (colour);
        g.fillPath (p);
    }
} // namespace

void drawFolderOutlineIcon (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour)
{
    juce::Path p;
    p.startNewSubPath (0.0f, 2.0f);
    p.lineTo (4.62f, 2.0f);
    p.lineTo (6.05f, 0.4f);
    p.lineTo (11.0f, 0.4f);
    p.lineTo (11.0f, 8.0f);
    p.lineTo (0.0f, 8.0f);
    p.closeSubPath();
    // The outline has a fixed size, 11 wide, and is moved rather than scaled. Taking off 5.5
    // centres it across; taking off 3 puts its vertical middle, 4.2, at 1.2 below the area's
    // centre.
    p.applyTransform (juce::AffineTransform::translation ((float) area.getX() + (float) area.getWidth() / 2.0f - 5.5f,
                                                          (float) area.getY() + (float) area.getHeight() / 2.0f - 3.0f));
    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (1.2f));
}

WatchedFoldersBlock::WatchedFoldersBlock()
    : selectedFolderPath_ (kAllFilesKey)
{
    // keyPressed() is reached only with keyboard focus, which mouseDown() grabs when a folder row
    // is clicked.
    setWantsKeyboardFocus (true);
}

WatchedFoldersBlock::~WatchedFoldersBlock()
{
    // The service is not owned. It must still exist here, or have been replaced through
    // setWatchedFolders(), and a listener left registered would be called after this component is
    // gone.
    if (service_ != nullptr)
        service_->removeChangeListener (this);
}

void WatchedFoldersBlock::setWatchedFolders (WatchedFolders* service)
{
    if (service_ == service)
        return;
    // Leave the old service before the pointer changes; afterwards there is no way to reach it,
    // and it would go on calling this component.
    if (service_ != nullptr)
        service_->removeChangeListener (this);
    service_ = service;
    if (service_ != nullptr)
        service_->addChangeListener (this);
    // The number of rows may differ now, so the owner gets a chance to change the layout before
    // the repaint.
    if (onLayoutChanged)
        onLayoutChanged();
    repaint();
}

int WatchedFoldersBlock::folderCount() const
{
    return service_ != nullptr ? service_->size() : 0;
}

juce::String WatchedFoldersBlock::folderPathAt (int row) const
{
    // A row out of range gives an empty string, so callers may pass a row that has since
    // disappeared.
    return row >= 0 && row < folderCount() ? (*service_)[row].folder.getFullPathName() : juce::String();
}

juce::String WatchedFoldersBlock::folderNameAt (int row) const
{
    if (row < 0 || row >= folderCount())
        return {};
    const auto& entry = (*service_)[row];
    return entry.displayName.isNotEmpty() ? entry.displayName : entry.folder.getFileName();
}

int WatchedFoldersBlock::rowAt (int y) const
{
    // Needed because integer division rounds toward zero: one pixel above the first folder row, -1
    // / rowHeight would give row 0. The "All files" row therefore also reports -1, and mouseDown()
    // handles it separately.
    if (y < headerHeight + rowHeight)
        return -1;
    const int row = (y - headerHeight - rowHeight) / rowHeight;
    return row < folderCount() ? row : -1;
}

void WatchedFoldersBlock::paint (juce::Graphics& g)
{
    const int width = getWidth();
    g.fillAll (paletteColour (ThemeRole::sidebarBackground));
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (8, 0, juce::jmax (0, width - 16), 1);

    // Eye toggle.
    {
        // Placed from the right edge, so it must stay over eyeToggleArea(), which the mouse code
        // tests. The control points lie 7 above and below the centre, which makes the curves peak
        // at 3.5.
        const juce::Point<float> centre ((float) width - 29.0f, 16.0f);
        const float half = 14.72f / 2.0f;
        juce::Path eye;
        eye.startNewSubPath (centre.x - half, centre.y);
        eye.quadraticTo (centre.x, centre.y - 7.0f, centre.x + half, centre.y);
        eye.quadraticTo (centre.x, centre.y + 7.0f, centre.x - half, centre.y);
        eye.addEllipse (centre.x - 2.24f, centre.y - 2.24f, 4.48f, 4.48f);
        if (collapsed_)
        {
            eye.startNewSubPath (centre.x - half + 1.5f, centre.y + 5.0f);
            eye.lineTo (centre.x + half - 1.5f, centre.y - 5.0f);
        }
        g.setColour (paletteColour (toggleHover_ ? ThemeRole::textSecondary : ThemeRole::textFaint));
        g.strokePath (eye, juce::PathStrokeType (1.6f));
    }
    drawFolderOutlineIcon (g, addButtonArea(), paletteColour (addHover_ ? ThemeRole::textPrimary : ThemeRole::textFaint));
    g.setColour (paletteColour (ThemeRole::textSecondary));
    g.setFont (uiFont (16.0f, true));
    g.drawText ("Watched Folders", juce::Rectangle<int> (8, 0, juce::jmax (0, width - 60), headerHeight),
                juce::Justification::centredLeft, true);

    // The header is already painted at this point, so its buttons remain visible while the rows
    // are hidden.
    if (collapsed_)
        return;

    const auto accent = paletteColour (ThemeRole::highlight);
    const auto countFont = uiFont (13.333334f);
    // The count ends 10 pixels from the right edge in a slot of at most 28. A width of 200 gives
    // 162 to 190, a width of 20 leaves 10 pixels, and from 10 downwards the slot is empty rather
    // than negative.
    const auto countSlot = [width] (int y)
    {
        const int right = width - 10;
        const int slot = juce::jmin (28, juce::jmax (0, right));
        return juce::Rectangle<int> (right - slot, y, slot, rowHeight);
    };

    // "All files".
    {
        const int y = headerHeight;
        const bool selected = selectedFolderPath_ == kAllFilesKey;
        // The hover and selection flags are fixed at false: rowAt() gives no index for this row,
        // so it is neither hovered nor part of selection_.
        paintFolderRowBackground (g, { 0, y, width, rowHeight }, accent, selected, false, false, false);
        fillFolderIcon (g, { 10.0f, (float) y + 5.0f, 13.0f, 12.0f }, selected ? accent : amber);
        g.setColour (paletteColour (selected ? ThemeRole::textPrimary : ThemeRole::textSecondary));
        g.setFont (uiFont (16.0f, selected));
        g.drawText ("All files", juce::Rectangle<int> (30, y, juce::jmax (0, width - 68), rowHeight), juce::Justification::centredLeft, true);
        g.setColour (paletteColour (ThemeRole::textFaint));
        g.setFont (countFont);
        g.drawText (juce::String (service_ != nullptr ? service_->totalFileCount() : 0), countSlot (y),
                    juce::Justification::centredRight, false);
    }

    for (int i = 0; i < folderCount(); ++i)
    {
        // The inverse of rowAt(); showContextMenu() repeats the same sum for its target area, so
        // the three must change together.
        const int y = headerHeight + rowHeight + rowHeight * i;
        // Compared by path because indices shift when a folder is removed, while the highlight
        // should stay with its folder.
        const bool current = selectedFolderPath_ == folderPathAt (i);
        paintFolderRowBackground (g, { 0, y, width, rowHeight }, accent, current, i == hoverRow_,
                                  selection_.contains (i), i == selection_.last);
        fillFolderIcon (g, { 10.0f, (float) y + 6.5f, 13.0f, 9.0f }, current ? accent : amber);
        g.setColour (paletteColour (current ? ThemeRole::textPrimary : ThemeRole::textSecondary));
        g.setFont (uiFont (16.0f, current));
        g.drawText (folderNameAt (i), juce::Rectangle<int> (30, y, juce::jmax (0, width - 84), rowHeight),
                    juce::Justification::centredLeft, true);
        // On the hovered row the two buttons take the place of the count. mouseDown() accepts them
        // on that row only, so what can be clicked is what is painted.
        if (i == hoverRow_)
        {
            g.setColour (paletteColour (ThemeRole::textPrimary));
            g.setFont (uiFont (18.67f));
            g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x86\xbb")), refreshButtonArea (i), juce::Justification::centred, false);
            g.drawText (juce::String (juce::CharPointer_UTF8 ("\xc3\x97")), removeButtonArea (i), juce::Justification::centred, false);
        }
        else
        {
            g.setColour (paletteColour (ThemeRole::textFaint));
            g.setFont (countFont);
            g.drawText (juce::String ((*service_)[i].files.size()), countSlot (y), juce::Justification::centredRight, false);
        }
    }
}

void WatchedFoldersBlock::mouseMove (const juce::MouseEvent& e)
{
    // Hidden rows must not become hovered, or they would show their buttons as soon as the block
    // is expanded.
    const int row = collapsed_ ? -1 : rowAt (e.y);
    const bool add = addButtonArea().contains (e.getPosition());
    const bool toggle = eyeToggleArea().contains (e.getPosition());
    // Mouse moves arrive in quick succession, so a repaint is asked for only when one of the three
    // hover states differs.
    if (row != hoverRow_ || add != addHover_ || toggle != toggleHover_)
    {
        hoverRow_ = row;
        addHover_ = add;
        toggleHover_ = toggle;
        repaint();
    }
}

void WatchedFoldersBlock::mouseExit (const juce::MouseEvent&)
{
    // No mouseMove() follows once the pointer has left, so the last hover state would otherwise
    // stay painted.
    if (hoverRow_ != -1 || addHover_ || toggleHover_)
    {
        hoverRow_ = -1;
        addHover_ = toggleHover_ = false;
        repaint();
    }
}

// Changes the current folder and reports it, but neither touches selection_ nor repaints; both
// callers do that themselves.
void WatchedFoldersBlock::selectCurrent (int row)
{
    selectedFolderPath_ = folderPathAt (row);
    if (onFolderSelected)
        onFolderSelected (selectedFolderPath_);
}

// The first match wins, from the header down to the folder rows. Both header buttons are tested
// before collapsed_, otherwise a collapsed block could not be opened again.
void WatchedFoldersBlock::mouseDown (const juce::MouseEvent& e)
{
    const auto position = e.getPosition();
    if (eyeToggleArea().contains (position))
    {
        collapsed_ = ! collapsed_;
        if (onLayoutChanged)
            onLayoutChanged();
        repaint();
        return;
    }
    if (addButtonArea().contains (position))
    {
        showAddFolderChooser();
        return;
    }
    if (collapsed_)
        return;

    if (position.y >= headerHeight && position.y < headerHeight + rowHeight)
    {
        if (e.mods.isRightButtonDown())
            return;
        // "All files" cannot be part of selection_, so choosing it drops the selected rows, and a
        // Delete key press after it finds nothing to remove.
        selection_.clear();
        selectedFolderPath_ = kAllFilesKey;
        if (onFolderSelected)
            onFolderSelected (selectedFolderPath_);
        repaint();
        return;
    }

    const int row = rowAt (position.y);
    if (row < 0)
        return;
    if (e.mods.isRightButtonDown())
    {
        grabKeyboardFocus();
        // A right click inside a selection keeps it, so that the menu can act on all of its rows;
        // a click elsewhere selects the clicked row alone. The current folder stays as it is in
        // both cases.
        if (! selection_.contains (row))
            selection_.selectOnly (row);
        repaint();
        showContextMenu (row);
        return;
    }
    // With Ctrl or Shift held the buttons are passed over, so such a click changes the selection
    // even on top of them.
    if (! e.mods.isShiftDown() && ! e.mods.isCtrlDown() && row == hoverRow_)
    {
        if (removeButtonArea (row).contains (position))
        {
            // This path shows no confirmation of its own, unlike the menu and the Delete key. It
            // returns right after the callback, since the row may no longer name the same folder.
            if (onRemoveFolder)
                onRemoveFolder (folderPathAt (row));
            return;
        }
        if (refreshButtonArea (row).contains (position))
        {
            if (onRefreshFolder)
                onRefreshFolder (folderPathAt (row));
            return;
        }
    }
    grabKeyboardFocus();
    // Ctrl is tested first and wins when Shift is held as well. Both alter only the selection; a
    // plain click also makes the row current and reports it.
    if (e.mods.isCtrlDown())
        selection_.toggle (row);
    else if (e.mods.isShiftDown())
        selection_.extendTo (row);
    else
    {
        selection_.selectOnly (row);
        selectCurrent (row);
    }
    repaint();
}

bool WatchedFoldersBlock::keyPressed (const juce::KeyPress& key)
{
    const int count = folderCount();
    // Returning false passes the key on to the parent components, so a hidden or empty list does
    // not swallow keys.
    if (service_ == nullptr || collapsed_ || count == 0)
        return false;
    const int code = key.getKeyCode();
    const auto mods = key.getModifiers();
    if (mods.isCtrlDown() && (code == 'A' || code == 'a'))
    {
        selection_.selectAll (count);
        repaint();
        return true;
    }
    if (code == juce::KeyPress::escapeKey)
    {
        // With nothing to clear, Escape is left for a parent to use.
        if (selection_.isEmpty())
            return false;
        selection_.clear();
        repaint();
        return true;
    }
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        selection_.moveBy (code == juce::KeyPress::upKey ? -1 : 1, count, mods.isShiftDown());
        // A plain arrow key also makes the new row current, while with Shift only the selection
        // changes. The range check keeps an empty path from being reported as the current folder.
        if (! mods.isShiftDown() && selection_.last >= 0 && selection_.last < count)
            selectCurrent (selection_.last);
        repaint();
        return true;
    }
    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
    {
        // The key counts as used even when nothing is selected and no dialog appears.
        requestRemoveSelected();
        return true;
    }
    return false;
}

void WatchedFoldersBlock::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The selection holds row numbers, which may name other folders after a change; keeping them
    // could remove the wrong one. A refresh sends the same message and so clears it too.
    // selectedFolderPath_ is a path and can stay.
    selection_.clear();
    if (onLayoutChanged)
        onLayoutChanged();
    repaint();
}

void WatchedFoldersBlock::showAddFolderChooser()
{
    // Held in a member because launchAsync returns at once and the dialog has to outlive this
    // call.
    chooser_ = std::make_unique<FileChooserDialog> ("Add watched folder",
                                                    juce::File::getSpecialLocation (juce::File::userMusicDirectory), juce::String(), this);
    // Becomes null if the component is deleted while the dialog is open, where a captured this
    // would dangle.
    juce::Component::SafePointer<WatchedFoldersBlock> self (this);
    chooser_->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                           [self] (const FileChooserDialog& chooser)
                           {
                               if (self == nullptr)
                                   return;
                               const auto folder = chooser.getResult();
                               // An empty result is no directory and adds nothing. The service is
                               // tested here, not before the dialog, because it can be replaced in
                               // the meantime.
                               if (folder.isDirectory() && self->service_ != nullptr)
                                   self->service_->addFolder (folder);
                           });
}

void WatchedFoldersBlock::showContextMenu (int row)
{
    // Item 3 stands in for items 1 and 2 when the clicked row belongs to a selection of two or
    // more. The numbers are the results tested in the menu callback, where a dismissed menu gives
    // 0 and matches none.
    const bool multi = selection_.contains (row) && selection_.size() > 1;
    juce::PopupMenu menu;
    if (multi)
        menu.addItem (3, "Stop watching " + juce::String (selection_.size()) + " folders...");
    else
    {
        menu.addItem (1, "Stop watching folder...");
        menu.addSeparator();
        menu.addItem (2, "Refresh folder");
    }
    // Paths are collected before the menu opens and travel by value. Rows may shift until the user
    // answers, but a path still names the folder that was meant.
    juce::StringArray selectedPaths;
    for (const auto r : selection_.rows)
        if (r < folderCount())
            selectedPaths.add (folderPathAt (r));
    const auto path = folderPathAt (row);
    const auto name = folderNameAt (row);
    // Local copies keep the callback free of members: naming onRemoveFolder inside the lambda
    // would make [=] capture this, which may be gone by then.
    const auto remove = onRemoveFolder;
    const auto refresh = onRefreshFolder;
    const auto area = localAreaToGlobal (juce::Rectangle<int> (0, headerHeight + rowHeight + rowHeight * row, getWidth(), rowHeight));
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (area),
                        [=] (int result)
                        {
                            // Refreshing runs at once, whereas both removals ask first.
                            if (result == 2 && refresh)
                                refresh (path);
                            else if (result == 1)
                                CustomConfirmDialog::show (nullptr, CustomConfirmDialog::warning, "Stop watching folder?",
                                                           "Remove \"" + name + "\" from the Watched Folders list?"
                                                               + notDeletedNote ("it", "entry is"),
                                                           { "Remove", "Cancel" },
                                                           [remove, path] (int index)
                                                           {
                                                               // Index 0 is the first button in the list above,
                                                               // "Remove"; with any other answer nothing happens.
                                                               if (index == 0 && remove)
                                                                   remove (path);
                                                           });
                            else if (result == 3)
                                CustomConfirmDialog::show (nullptr, CustomConfirmDialog::warning, "Stop watching folders?",
                                                           juce::String (selectedPaths.size()) + " folders will be removed from the Watched Folders list."
                                                               + notDeletedNote ("them", "entries are"),
                                                           { "Remove", "Cancel" },
                                                           [remove, selectedPaths] (int index)
                                                           {
                                                               // Removal goes path by path. With row numbers,
                                                               // taking out row 1 would turn row 2 into row 1 and
                                                               // the next call would miss its target.
                                                               if (index == 0 && remove)
                                                                   for (const auto& p : selectedPaths)
                                                                       remove (p);
                                                           });
                        });
}

void WatchedFoldersBlock::requestRemoveSelected()
{
    // The callback is tested before the dialog, so no question is asked that could not be acted
    // on.
    if (selection_.isEmpty() || service_ == nullptr || ! onRemoveFolder)
        return;
    juce::StringArray paths;
    // The service sends its change message asynchronously, so the list can already be shorter
    // while selection_ still holds old rows; those are dropped.
    for (const auto r : selection_.rows)
        if (r < folderCount())
            paths.add (folderPathAt (r));
    if (paths.isEmpty())
        return;
    const bool one = paths.size() == 1;
    const auto remove = onRemoveFolder;
    CustomConfirmDialog::show (nullptr, CustomConfirmDialog::warning, one ? "Stop watching folder?" : "Stop watching folders?",
                               juce::String (paths.size()) + (one ? " folder" : " folders")
                                   + " will be removed from the Watched Folders list." + notDeletedNote (one ? "it" : "them", "entry is"),
                               { "Remove", "Cancel" },
                               [remove, paths] (int index)
                               {
                                   // No test of remove is needed, as an empty callback has already
                                   // ended the method above.
                                   if (index == 0)
                                       for (const auto& p : paths)
                                           remove (p);
                               });
}
} // namespace plinova::library_widget_detail
