/*
 * Shows a filtered list of library assets and turns mouse, keyboard and menu input into callbacks
 * for the owner. A refresh walks the library's assets, copies those that pass the source and
 * search filters into rows_, and sizes the component to fit them. Hover, pending press and
 * selection are held as indices into rows_, so they are valid just until the next refresh, which
 * resets them. A press is first recorded and then resolved by a later drag or release, which lets
 * a multi-selection be dragged whole. Menus work on a copied context, because their answer arrives
 * after the call that opened them has returned.
 */
#include "library/FileListView.h"

#include "library/LibraryDragPayload.h"
#include "library/MediaLibrary.h"
#include "library/MediaLibraryHelpers.h"
#include "platform/PathLength.h"
#include "platform/RevealInFileManager.h"
#include "ui/ActivePalette.h"
#include "ui/DurationText.h"
#include "ui/UiFont.h"

#include <set>

namespace plinova::library_widget_detail
{
namespace
{
    // Ids start at 1 because JUCE reports 0 for a dismissed menu. The folder entries take 100 plus
    // their index, so a new fixed id has to stay below 100.
    enum FileMenuItem
    {
        revealItem = 1,
        removeFromLibraryItem = 2,
        removeFromFolderItem = 3,
        previewItem = 4,
        refreshSourceFolderItem = 5,
        removeSourceFolderItem = 6,
        firstFolderItem = 100
    };
} // namespace

FileListView::FileListView()
{
    // Without this the component would not take the focus that mouseDown asks for, and keyPressed
    // would get no keys.
    setWantsKeyboardFocus (true);
    setSize (1, 1);
}

void FileListView::setLibraryFolder (const juce::String& folderId)
{
    if (folderId.isEmpty() || folderId == kAllFilesKey)
    {
        sourceMode_ = FileListSource::AllMedia;
        sourceKey_.clear();
    }
    else
    {
        sourceMode_ = FileListSource::LibraryFolder;
        sourceKey_ = folderId;
    }
    refreshFromLibrary();
}

void FileListView::setWatchedFolderSource (const juce::String& folderPath)
{
    // rows_ still belongs to the previous source until refreshFromLibrary() runs, while the menu
    // and the empty-list text already follow the new mode. Call the refresh soon after this.
    sourceMode_ = FileListSource::WatchedFolder;
    sourceKey_ = folderPath;
}

void FileListView::report()
{
    // This asks for no repaint, so a handler that needs one at once calls repaint() itself.
    if (onStateChanged)
        onStateChanged();
}

void FileListView::refreshFromLibrary()
{
    rows_.clear();
    // These are indices into the old rows and would point at different assets after the rebuild.
    // For the same reason the selection does not survive a refresh.
    hoverRow_ = pendingDragRow_ = pendingClickRow_ = -1;
    selection_.clear();

    if (mediaLibrary_ == nullptr)
    {
        setSize (getWidth(), 1);
        report();
        return;
    }

    // The member ids go into a set so that the loop below does a tree look-up per asset instead of
    // scanning the folder's list each time.
    std::set<juce::String> members;
    if (sourceMode_ == FileListSource::LibraryFolder)
        for (const auto& id : mediaLibrary_->listLibraryFolderMembers (sourceKey_))
            members.insert (id);

    const auto& assets = mediaLibrary_->getAssets();
    // Space is reserved just for the unfiltered case, where every asset becomes a row. A filtered
    // list may be far shorter, so it grows as needed.
    rows_.reserve (searchText_.isEmpty() && sourceMode_ == FileListSource::AllMedia ? assets.size() : 0);
    for (const auto& asset : assets)
    {
        if (sourceMode_ == FileListSource::LibraryFolder && members.count (asset.id) == 0)
            continue;
        if (sourceMode_ == FileListSource::WatchedFolder && asset.parent_folder_path != sourceKey_)
            continue;
        // The search text must already be in lower case, since just the asset's side is converted
        // here. A match in either field is enough: "kick" keeps a file titled "Intro" whose
        // original name is "Kick_01.wav".
        if (searchText_.isNotEmpty() && ! asset.title.toLowerCase().contains (searchText_)
            && ! asset.original_filename.toLowerCase().contains (searchText_))
            continue;
        rows_.push_back ({ asset.id, asset.title, asset.codec, asset.duration_ms });
    }

    // The height follows the content, so ten rows make 240 pixels, while the width is left as it
    // was. An empty list keeps a height of 1.
    setSize (getWidth(), juce::jmax (1, rowHeight * (int) rows_.size()));
    report();
}

juce::StringArray FileListView::selectedAssetIds() const
{
    juce::StringArray ids;
    for (const auto row : selection_.rows)
        if (row >= 0 && row < (int) rows_.size())
            ids.add (rows_[(size_t) row].assetId);
    return ids;
}

int FileListView::rowAt (juce::Point<int> position) const
{
    // Integer division rounds towards zero, so without this test a y of -5 would land on row 0. A
    // y of 47 gives row 1 and 48 gives row 2.
    if (position.y < 0)
        return -1;
    const int row = position.y / rowHeight;
    return row < (int) rows_.size() ? row : -1;
}

// --- mouse --------------------------------------------------------------------

void FileListView::mouseMove (const juce::MouseEvent& e)
{
    const int row = rowAt (e.getPosition());
    // Movement within one row is ignored, which keeps the owner from being called for every pixel.
    if (row != hoverRow_)
    {
        hoverRow_ = row;
        report();
    }
}

void FileListView::mouseExit (const juce::MouseEvent&)
{
    if (hoverRow_ != -1)
    {
        hoverRow_ = -1;
        report();
    }
}

void FileListView::mouseDown (const juce::MouseEvent& e)
{
    const int row = rowAt (e.getPosition());
    if (e.mods.isRightButtonDown())
    {
        // A right press must neither start a drag nor count as a click on release.
        pendingDragRow_ = pendingClickRow_ = -1;
        if (row < 0)
            return;
        // A right-click inside the selection leaves it alone, so that the menu can act on the
        // whole of it. Outside the selection, the clicked row replaces it.
        if (! selection_.contains (row))
        {
            selection_.selectOnly (row);
            repaint();
            report();
        }
        showContextMenu (row);
        return;
    }

    if (row >= 0)
    {
        grabKeyboardFocus();
        // A plain press on a row that is already selected is just noted here, and mouseUp reduces
        // the selection to that row. Reducing it now would break up a multi-selection before it
        // could be dragged.
        pendingClickRow_ = -1;
        if (e.mods.isCtrlDown())
            selection_.toggle (row);
        else if (e.mods.isShiftDown())
            selection_.extendTo (row);
        else if (selection_.contains (row))
            pendingClickRow_ = row;
        else
            selection_.selectOnly (row);
        report();
    }
    // A press below the last row stores -1, which makes mouseDrag return at once. A Ctrl or Shift
    // press on a row arms a drag as well.
    pendingDragRow_ = row;
    mouseDownPosition_ = e.getPosition();
}

void FileListView::mouseDrag (const juce::MouseEvent& e)
{
    if (pendingDragRow_ < 0)
        return;
    const auto moved = e.getPosition() - mouseDownPosition_;
    // Reaching 4 pixels on one axis is enough: a move of (4, 0) starts the drag, (3, 3) does not.
    if (std::abs (moved.x) < dragThreshold && std::abs (moved.y) < dragThreshold)
        return;
    const int row = pendingDragRow_;
    // Cleared before the drag starts, so that further drag events of the same press do not start
    // another one and the release does not reduce the selection.
    pendingDragRow_ = pendingClickRow_ = -1;
    startDragFromRow (row);
}

void FileListView::mouseUp (const juce::MouseEvent& e)
{
    // The release must be on the pressed row with no drag begun in between; a started drag has set
    // both pending values to -1, which fails the first test.
    if (pendingClickRow_ >= 0 && pendingClickRow_ == pendingDragRow_ && rowAt (e.getPosition()) == pendingClickRow_)
    {
        selection_.selectOnly (pendingClickRow_);
        repaint();
        report();
    }
    pendingDragRow_ = pendingClickRow_ = -1;
}

void FileListView::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int row = rowAt (e.getPosition());
    // Double-clicks with Ctrl or Shift are left out because those keys edit the selection.
    if (row < 0 || ! e.mods.isLeftButtonDown() || e.mods.isCtrlDown() || e.mods.isShiftDown())
        return;
    if (onPreviewAsset)
        onPreviewAsset (rows_[(size_t) row].assetId, rows_[(size_t) row].title);
}

// --- drag ---------------------------------------------------------------------

juce::String FileListView::dragDescriptionForRow (int row)
{
    if (row < 0 || row >= (int) rows_.size())
        return {};
    // With assets a1 and b2 selected, dragging either row yields the multi prefix followed by
    // "a1,b2". The ids are joined with commas, so an id must not contain one.
    if (selection_.contains (row) && selection_.size() >= 2)
        return juce::String (kMediaMultiPayloadPrefix) + selectedAssetIds().joinIntoString (",");
    // This changes the selection as a side effect without reporting it; startDragFromRow calls
    // report() afterwards. It also covers a row that a Ctrl press has just taken out of the
    // selection.
    selection_.selectOnly (row);
    return juce::String (kMediaPayloadPrefix) + rows_[(size_t) row].assetId;
}

juce::Image FileListView::createDragImage (const juce::String& title)
{
    juce::Image image (juce::Image::ARGB, 220, 22, true);
    juce::Graphics g (image);
    g.setColour (paletteColour (ThemeRole::selectedChoiceBackground).withAlpha (0.95f));
    g.fillAll();
    g.setColour (paletteColour (ThemeRole::accent));
    g.fillRect (0, 0, 3, 22);
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (16.0f));
    // The text box runs from 8 to 212, leaving 8 pixels free on both sides of the 220 pixel image.
    g.drawText (title, juce::Rectangle<int> (8, 0, 204, 22), juce::Justification::centredLeft, true);
    return image;
}

void FileListView::startDragFromRow (int row)
{
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    // No drag is possible unless some parent component is a DragAndDropContainer.
    if (container == nullptr || row < 0 || row >= (int) rows_.size())
        return;
    const auto description = dragDescriptionForRow (row);
    report();
    // Top-left corner at the pointer, centred on it vertically.
    const juce::Point<int> offset (0, -11);
    container->startDragging (description, this, juce::ScaledImage (createDragImage (rows_[(size_t) row].title), 1.0),
                              true, &offset, nullptr);
}

// --- keys ---------------------------------------------------------------------

bool FileListView::keyPressed (const juce::KeyPress& key)
{
    // Returning false hands the key on to the parent component, here for every key while the list
    // is empty.
    if (rows_.empty())
        return false;
    const int count = (int) rows_.size();
    const auto mods = key.getModifiers();
    // KeyPress equality includes the modifiers, so Ctrl+Shift+A does not match.
    if (key == juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0) || key == juce::KeyPress ('A', juce::ModifierKeys::ctrlModifier, 0))
    {
        selection_.selectAll (count);
        repaint();
        report();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        // With nothing to clear, Escape is passed on so that a parent can use it.
        if (selection_.isEmpty())
            return false;
        selection_.clear();
        repaint();
        report();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::upKey || key.getKeyCode() == juce::KeyPress::downKey)
    {
        selection_.moveBy (key.getKeyCode() == juce::KeyPress::upKey ? -1 : 1, count, mods.isShiftDown());
        repaint();
        report();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::deleteKey || key.getKeyCode() == juce::KeyPress::backspaceKey)
    {
        // The key counts as handled even when nothing is selected and no request is made.
        requestRemoveSelected();
        return true;
    }
    return false;
}

void FileListView::requestRemoveSelected()
{
    if (mediaLibrary_ == nullptr || selection_.isEmpty())
        return;
    // The ids are copied out first, so the callback may refresh this list while it still reads
    // them.
    const auto ids = selectedAssetIds();
    if (onRemoveFromLibrary)
        onRemoveFromLibrary (ids);
}

// --- context menu -------------------------------------------------------------

FileListView::MenuContext FileListView::makeMenuContext (int row) const
{
    // Callers check the row's range first, because rows_ is indexed here without a test.
    // Everything the menu needs is copied, so its answer applies to the asset that was clicked
    // even if rows_ has been rebuilt meanwhile.
    MenuContext context;
    context.assetId = rows_[(size_t) row].assetId;
    context.title = rows_[(size_t) row].title;
    context.multi = selection_.contains (row) && selection_.size() >= 2;
    context.selectedIds = selectedAssetIds();
    if (sourceMode_ == FileListSource::LibraryFolder)
        context.folderId = sourceKey_;

    // The source folder and the folder memberships describe one asset, so a multi-selection leaves
    // them empty and buildMenu then omits their sections.
    if (! context.multi && mediaLibrary_ != nullptr)
    {
        if (const auto* asset = mediaLibrary_->findAsset (context.assetId))
        {
            // Set even when the path is empty: the flag says the asset was found, and an empty
            // path stands for files imported on their own.
            context.hasSourceFolder = true;
            context.sourceFolder = asset->parent_folder_path;
        }
        const auto folders = mediaLibrary_->listLibraryFolders();
        for (const auto& folderId : mediaLibrary_->listFoldersOfAsset (context.assetId))
        {
            // The folder being shown already has its own "Remove from this folder" entry.
            if (sourceMode_ == FileListSource::LibraryFolder && folderId == sourceKey_)
                continue;
            // The id stands in as the name if the folder list has no entry for it.
            juce::String name = folderId;
            for (const auto& folder : folders)
                if (folder.id == folderId)
                    name = folder.folderName;
            context.folders.emplace_back (folderId, name);
        }
    }
    return context;
}

juce::PopupMenu FileListView::buildMenu (const MenuContext& context) const
{
    const int count = context.selectedIds.size();
    juce::PopupMenu menu;
    // "Preview" and "Used in" appear only when their callbacks are set. The removal and refresh
    // entries are added without that test, and handleMenuResult checks their callbacks instead.
    if (! context.multi && onPreviewAsset)
    {
        menu.addItem (previewItem, "Preview");
        menu.addSeparator();
    }
    menu.addItem (revealItem, "Reveal in File Manager");
    if (! context.multi && onBuildUsedInMenu)
        menu.addSubMenu ("Used in", onBuildUsedInMenu (context.assetId));
    menu.addSeparator();
    if (sourceMode_ == FileListSource::LibraryFolder)
        menu.addItem (removeFromFolderItem, context.multi ? "Remove " + juce::String (count) + " from this folder"
                                                          : juce::String ("Remove from this folder"));
    menu.addItem (removeFromLibraryItem, context.multi ? "Remove " + juce::String (count) + " from library..."
                                                       : juce::String ("Remove from library..."));
    if (! context.multi && ! context.folders.empty())
    {
        menu.addSeparator();
        menu.addSectionHeader ("In folders");
        // The id encodes the position in context.folders: the third folder gets 102, and
        // handleMenuResult subtracts 100 to find it again. The list must therefore be the same one
        // in both places.
        for (size_t k = 0; k < context.folders.size(); ++k)
            menu.addItem (firstFolderItem + (int) k, "Remove from \"" + context.folders[k].second + "\"");
    }
    // The folder the asset was imported from (none for loose files).
    if (context.hasSourceFolder)
    {
        menu.addSeparator();
        menu.addSectionHeader ("Source folder: " + libraryFolderDisplayName (context.sourceFolder));
        // Refreshing needs a real folder path, whereas removal is also offered for the empty path
        // of loose files.
        if (context.sourceFolder.isNotEmpty())
            menu.addItem (refreshSourceFolderItem, "Refresh source folder");
        menu.addItem (removeSourceFolderItem, "Remove source folder from library...");
    }
    return menu;
}

juce::PopupMenu FileListView::buildContextMenu (int row)
{
    if (row < 0 || row >= (int) rows_.size())
        return {};
    return buildMenu (makeMenuContext (row));
}

void FileListView::showContextMenu (int row)
{
    if (row < 0 || row >= (int) rows_.size())
        return;
    const auto context = makeMenuContext (row);
    const auto area = localAreaToGlobal (juce::Rectangle<int> (0, row * rowHeight, getWidth(), rowHeight));
    // The menu is asynchronous and may outlive this component; the SafePointer turns null when the
    // component is deleted, and the answer is then dropped.
    juce::Component::SafePointer<FileListView> self (this);
    buildMenu (context).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (area),
                                       [self, context] (int result)
                                       {
                                           if (self != nullptr)
                                               self->handleMenuResult (result, context);
                                       });
}

void FileListView::performContextMenuItem (int row, int itemId)
{
    if (row >= 0 && row < (int) rows_.size())
        handleMenuResult (itemId, makeMenuContext (row));
}

void FileListView::handleMenuResult (int result, const MenuContext& context)
{
    // A dismissed menu arrives as 0, matches none of the branches below and does nothing.
    const auto ids = context.multi ? context.selectedIds : juce::StringArray (context.assetId);
    if (result == previewItem)
    {
        if (onPreviewAsset)
            onPreviewAsset (context.assetId, context.title);
    }
    else if (result == revealItem)
    {
        if (mediaLibrary_ == nullptr)
            return;
        juce::String path;
        // The original file is preferred while it still exists on disk. Otherwise the library's
        // playable path is used, and an empty one reveals nothing.
        if (const auto* asset = mediaLibrary_->findAsset (context.assetId);
            asset != nullptr && fileAtPath (asset->original_source_path).existsAsFile())
            path = asset->original_source_path;
        else
            path = mediaLibrary_->getPlayableFilePath (context.assetId);
        if (path.isNotEmpty())
            revealInFileManager (juce::File (path));
    }
    else if (result == removeFromFolderItem)
    {
        // folderId was filled when the menu was made, and only for a library folder source, so a
        // later change of source does not redirect the removal.
        if (context.folderId.isNotEmpty() && onRemoveFromFolder)
            onRemoveFromFolder (context.folderId, ids);
    }
    else if (result == removeFromLibraryItem)
    {
        if (onRemoveFromLibrary)
            onRemoveFromLibrary (ids);
    }
    else if (result == refreshSourceFolderItem)
    {
        if (context.hasSourceFolder && context.sourceFolder.isNotEmpty() && onRefreshSourceFolder)
            onRefreshSourceFolder (context.sourceFolder);
    }
    else if (result == removeSourceFolderItem)
    {
        // An empty path is passed on here, unlike for the refresh above.
        if (context.hasSourceFolder && onRemoveSourceFolder)
            onRemoveSourceFolder (context.sourceFolder);
    }
    else if (result >= firstFolderItem && result - firstFolderItem < (int) context.folders.size())
    {
        // These entries exist only in the menu of a single asset, so that one id is passed. The
        // range test above guards the index: 102 needs at least three folders.
        if (onRemoveFromFolder)
            onRemoveFromFolder (context.folders[(size_t) (result - firstFolderItem)].first, juce::StringArray (context.assetId));
    }
}

// --- paint --------------------------------------------------------------------

juce::String FileListView::codecBadgeLabel (const juce::String& codec)
{
    return codec.isEmpty() ? juce::String ("---") : codec.toUpperCase();
}

juce::Colour FileListView::codecBadgeColour (const juce::String& label)
{
    // The comparison is case-sensitive and expects the upper-case text from codecBadgeLabel. Other
    // labels, "---" among them, get the grey at the end.
    if (label == "MP3")
        return juce::Colour (0xff8a2929);
    if (label == "WAV")
        return juce::Colour (0xff2e5e8a);
    if (label == "FLAC")
        return juce::Colour (0xff8a6a29);
    if (label == "OGG")
        return juce::Colour (0xff2e8a5e);
    if (label == "AIFF" || label == "AIF")
        return juce::Colour (0xff5e2e8a);
    return juce::Colour (0xff404048);
}

juce::String FileListView::formatDuration (int32_t durationMs)
{
    if (durationMs <= 0)
        return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94"));
    return minutesSecondsText ((juce::int64) durationMs);
}

void FileListView::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::sidebarBackground));
    const int width = getWidth();

    if (rows_.empty())
    {
        juce::String text;
        // An empty library is tested first, so its text wins over the folder text even while a
        // folder is shown.
        if (mediaLibrary_ == nullptr || mediaLibrary_->getAssets().empty())
            text = "No media imported yet.";
        else if (sourceMode_ == FileListSource::LibraryFolder)
            text = "This folder is empty.\nDrag media here to add it.";
        else
            text = "No matches.";
        g.setColour (paletteColour (ThemeRole::textFaint));
        g.setFont (uiFont (16.0f));
        g.drawFittedText (text, juce::Rectangle<int> (16, 12, juce::jmax (0, width - 32), juce::jmax (0, getHeight() - 12)),
                          juce::Justification::centredTop, 2);
        return;
    }

    // Only the rows inside the clip are drawn: a viewport shows a few dozen of
    // possibly tens of thousands.
    const auto clip = g.getClipBounds();
    // A clip from y 240 to 480 gives rows 10 to 20. Row 20 starts right at the lower edge, so at
    // most one row too many is drawn, and the clamps keep both ends inside rows_.
    const int first = juce::jmax (0, clip.getY() / rowHeight);
    const int last = juce::jmin ((int) rows_.size() - 1, clip.getBottom() / rowHeight);

    const auto badgeFont = uiFont (8.0f);
    const auto durationFont = uiFont (14.0f);
    const auto titleFont = uiFont (16.0f);
    const auto accentBlue = paletteColour (ThemeRole::highlight);

    for (int i = first; i <= last; ++i)
    {
        const auto& row = rows_[(size_t) i];
        const int y = i * rowHeight;
        // The marks are layered: the faint hover tint, the translucent selection over it, then a
        // solid 3 pixel bar for the row in selection_.last. Badge and text follow, so the tints do
        // not cover them.
        if (i == hoverRow_)
        {
            g.setColour (juce::Colour (0x08ffffff));
            g.fillRect (0, y, width, rowHeight);
        }
        if (selection_.contains (i))
        {
            g.setColour (accentBlue.withAlpha (0.3f));
            g.fillRect (0, y, width, rowHeight);
        }
        if (i == selection_.last)
        {
            g.setColour (accentBlue);
            g.fillRect (0, y, 3, rowHeight);
        }

        const auto label = codecBadgeLabel (row.codec);
        g.setColour (codecBadgeColour (label));
        g.fillRect (8, y + 6, 18, 12);
        g.setColour (juce::Colours::white);
        g.setFont (badgeFont);
        g.drawText (label, juce::Rectangle<int> (8, y + 6, 18, 12), juce::Justification::centred, true);

        g.setColour (paletteColour (ThemeRole::textFaint));
        g.setFont (durationFont);
        g.drawText (formatDuration (row.durationMs), juce::Rectangle<int> (width - 40, y, 32, rowHeight),
                    juce::Justification::centredRight, false);

        g.setColour (paletteColour (ThemeRole::textPrimary));
        g.setFont (titleFont);
        // The title spans from 34 to width - 44 and so ends 4 pixels before the duration box,
        // which starts at width - 40. Changing one of these numbers means adjusting the others.
        g.drawText (row.title, juce::Rectangle<int> (34, y, width - 78, rowHeight), juce::Justification::centredLeft, true);
    }
}
} // namespace plinova::library_widget_detail
