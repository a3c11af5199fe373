/*
 * Joins the folder list, the search box and the file list into one panel. Picking a library folder
 * points the file list at it and drops the watched-folder choice; showing a watched folder does
 * the reverse and suspends the folder list's current row, so one source feeds the files at a time.
 * Folder edits go to the media library, whose change message then refreshes both lists, while
 * imports and asset removals leave through the owner's callbacks. The library is held by plain
 * pointer, with this widget registered as its listener.
 */
#include "library/LibraryWidgetComponent.h"

#include "library/LibraryDragPayload.h"
#include "library/LibraryFolderNameDialog.h"
#include "library/MediaLibrary.h"
#include "library/WatchedFolders.h"
#include "ui/ActivePalette.h"
#include "ui/ThemeApplication.h"
#include "ui/UiFont.h"

namespace plinova
{
using namespace library_widget_detail;

LibraryWidgetComponent::LibraryWidgetComponent()
{
    applyThemeToTextEditor (searchBox_);
    searchBox_.setTextToShowWhenEmpty ("Search files...", paletteColour (ThemeRole::textFaint));
    searchBox_.onTextChange = [this] { applySearch(); };
    addAndMakeVisible (searchBox_);

    // The lists are members, so their callbacks can capture this directly. The steps here undo
    // what showWatchedFolder() set up: the file list gets the folder, and both the stored path and
    // the block's own selection are emptied.
    folderList_.onFolderSelected = [this] (const juce::String& folderId)
    {
        fileList_.setLibraryFolder (folderId);
        selectedWatchedFolderPath_.clear();
        if (watchedFoldersBlock_.getSelectedFolderPath().isNotEmpty())
        {
            watchedFoldersBlock_.setSelectedFolderPath ({});
            watchedFoldersBlock_.clearSelection();
            watchedFoldersBlock_.repaint();
        }
        resized();
    };
    folderList_.onDeleteFolder = [this] (const juce::String& folderId)
    {
        if (mediaLibrary_ != nullptr)
            mediaLibrary_->deleteLibraryFolder (folderId);
    };
    folderList_.onRenameFolder = [this] (const juce::String& folderId, const juce::String& name)
    { showRenameLibraryFolderDialog (folderId, name); };
    folderList_.onAddAssetsToFolder = [this] (const juce::String& folderId, const juce::StringArray& ids)
    {
        if (mediaLibrary_ != nullptr)
            mediaLibrary_->addAssetToLibraryFolder (folderId, ids);
    };
    folderList_.onMoveFolder = [this] (const juce::String& folderId, int index) { moveLibraryFolder (folderId, index); };
    folderList_.onStateChanged = [this] { folderList_.repaint(); };
    folderList_.setEditingEnabled (true);
    // False leaves ownership with this class: the list is a member, and a viewport that deleted it
    // would free it twice.
    folderViewport_.setViewedComponent (&folderList_, false);
    folderViewport_.setScrollBarsShown (true, false);
    addAndMakeVisible (folderViewport_);

    fileList_.onStateChanged = [this] { fileList_.repaint(); };
    fileList_.onRemoveFromFolder = [this] (const juce::String& folderId, const juce::StringArray& ids)
    {
        if (mediaLibrary_ != nullptr)
            mediaLibrary_->removeAssetFromLibraryFolder (folderId, ids);
    };
    // The owner's callbacks are looked up at the time of the call, so they may be set after
    // construction. Without one the file list gets an empty menu.
    fileList_.onBuildUsedInMenu = [this] (const juce::String& assetId)
    { return onBuildUsedInMenu ? onBuildUsedInMenu (assetId) : juce::PopupMenu(); };
    fileList_.onRemoveFromLibrary = [this] (const juce::StringArray& ids)
    {
        if (onRemoveAssets)
            onRemoveAssets (ids);
    };
    fileList_.onPreviewAsset = [this] (const juce::String& assetId, const juce::String& title)
    {
        if (onPreviewAsset)
            onPreviewAsset (assetId, title);
    };
    fileList_.onRefreshSourceFolder = [this] (const juce::String& folderPath)
    {
        if (onRefreshFolder)
            onRefreshFolder (folderPath);
    };
    fileList_.onRemoveSourceFolder = [this] (const juce::String& folderPath)
    {
        if (onRemoveFolder)
            onRemoveFolder (folderPath);
    };
    fileViewport_.setViewedComponent (&fileList_, false);
    fileViewport_.setScrollBarsShown (true, false);
    addAndMakeVisible (fileViewport_);

    watchedFoldersBlock_.onLayoutChanged = [this]
    {
        resized();
        repaint();
    };
    watchedFoldersBlock_.onRefreshFolder = [this] (const juce::String& path)
    {
        if (onRefreshWatchedFolder)
            onRefreshWatchedFolder (path);
    };
    watchedFoldersBlock_.onRemoveFolder = [this] (const juce::String& path)
    {
        if (watchedFolders_ == nullptr)
            return;
        // The list removes by index, so the path is first looked up. Returning at once also keeps
        // the loop from going on over a list that has just changed.
        for (int i = 0; i < watchedFolders_->size(); ++i)
            if ((*watchedFolders_)[i].folder.getFullPathName() == path)
            {
                watchedFolders_->removeFolder (i);
                return;
            }
    };
    watchedFoldersBlock_.onFolderSelected = [this] (const juce::String& path) { showWatchedFolder (path); };
    // The block is part of the panel but not shown in it.
    addChildComponent (watchedFoldersBlock_);
    watchedFoldersBlock_.clearSelection();

    folderList_.refreshFromLibrary();
    fileList_.refreshFromLibrary();
}

LibraryWidgetComponent::~LibraryWidgetComponent()
{
    // The library must still exist here, unless setMediaLibrary (nullptr) was called before it
    // went away.
    if (mediaLibrary_ != nullptr)
        mediaLibrary_->removeChangeListener (this);
}

// Accepts null to let go of the library. The listener moves from the old library to the new one,
// and the folder list refreshes before the file list asks it for the current folder.
void LibraryWidgetComponent::setMediaLibrary (MediaLibrary* library)
{
    if (mediaLibrary_ != nullptr)
        mediaLibrary_->removeChangeListener (this);
    mediaLibrary_ = library;
    if (mediaLibrary_ != nullptr)
        mediaLibrary_->addChangeListener (this);
    selectedWatchedFolderPath_.clear();
    folderList_.setMediaLibrary (library);
    folderList_.refreshFromLibrary();
    fileList_.setMediaLibrary (library);
    fileList_.setLibraryFolder (folderList_.getCurrentFolderId());
    resized();
    repaint();
}

void LibraryWidgetComponent::setWatchedFolders (WatchedFolders* watchedFolders)
{
    watchedFolders_ = watchedFolders;
    if (watchedFolders_ == nullptr)
        selectedWatchedFolderPath_.clear();
    watchedFoldersBlock_.setWatchedFolders (watchedFolders);
    repaint();
}

// The text reaches the file list trimmed and in lower case: "  Jingle " is passed on as "jingle".
void LibraryWidgetComponent::applySearch()
{
    fileList_.setSearchText (searchBox_.getText().trim().toLowerCase());
    fileList_.refreshFromLibrary();
}

// An empty path and the all-files key both show all files and leave no watched path stored. In
// either case the folder list's current row is suspended, which also stops drops from going to
// that folder.
void LibraryWidgetComponent::showWatchedFolder (const juce::String& folderPath)
{
    const bool watched = folderPath.isNotEmpty() && folderPath != kAllFilesKey;
    if (watched)
    {
        fileList_.setWatchedFolderSource (folderPath);
        fileList_.refreshFromLibrary();
    }
    else
    {
        fileList_.setLibraryFolder (kAllFilesKey);
    }
    selectedWatchedFolderPath_ = watched ? folderPath : juce::String();
    folderList_.suspendCurrent();
    resized();
}

// --- layout and paint ---------------------------------------------------------

void LibraryWidgetComponent::resized()
{
    const auto bounds = getLocalBounds();
    const int x = bounds.getX() + 8;
    const int width = juce::jmax (0, bounds.getWidth() - 16);
    int remaining = juce::jmax (0, bounds.getHeight() - 12);
    int y = bounds.getY() + 6;

    const auto take = [&] (int height)
    {
        // Clamped to what is left, so in a short panel the lower parts shrink to nothing instead
        // of running past the edge.
        height = juce::jlimit (0, remaining, height);
        const juce::Rectangle<int> area (x, y, width, height);
        remaining -= height;
        y += height;
        return area;
    };

    headerArea_ = take (24);
    const int folderRows = (int) folderList_.getRows().size();
    // The folder list is as tall as its rows, up to two fifths of the remaining height or 60 px,
    // whichever is more. With 564 px left the cap is 225: five rows take 120, twenty rows would
    // need 480 and scroll within 225.
    folderViewport_.setBounds (take (juce::jmin (juce::jmax (60, 2 * remaining / 5), juce::jmax (1, 24 * folderRows), remaining)));
    take (4);
    if (watchedFoldersBlock_.isVisible())
    {
        const int count = watchedFolders_ != nullptr ? watchedFolders_->size() : 0;
        watchedFoldersBlock_.setBounds (take (watchedFoldersBlock_.isCollapsed() ? 24 : 54 + 22 * count));
    }
    take (2);
    searchBox_.setBounds (take (28));
    take (3);
    dividerY_ = y + 4;
    take (8);
    fileViewport_.setBounds (take (remaining));

    // Horizontal scroll bars are off, so each list is made exactly as wide as its viewport shows.
    // The heights stay as the lists have set them.
    folderList_.setSize (folderViewport_.getMaximumVisibleWidth(), folderList_.getHeight());
    fileList_.setSize (fileViewport_.getMaximumVisibleWidth(), fileList_.getHeight());
}

void LibraryWidgetComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::sidebarBackground));

    if (headerArea_.getWidth() > 0 && headerArea_.getHeight() > 0)
    {
        // The mouse handlers test against the rectangle stored here, so the button's clickable
        // area is the one last painted. In a 24 px header it starts 2 px below the top.
        newFolderButtonArea_ = { headerArea_.getRight() - 18, headerArea_.getY() + (headerArea_.getHeight() - 16) / 2 - 2, 18, 16 };
        drawFolderOutlineIcon (g, newFolderButtonArea_,
                               paletteColour (newFolderButtonHover_ ? ThemeRole::textPrimary : ThemeRole::textFaint));
        g.setColour (paletteColour (ThemeRole::textSecondary));
        g.setFont (uiFont (16.0f, true));
        g.drawText ("Library Folders",
                    juce::Rectangle<int> (headerArea_.getX() + 8, headerArea_.getY(), juce::jmax (0, headerArea_.getWidth() - 34),
                                          headerArea_.getHeight()),
                    juce::Justification::centredLeft, true);
    }

    if (dividerY_ > 0)
    {
        g.setColour (paletteColour (ThemeRole::subtleOutline));
        g.fillRect (8, dividerY_, getWidth() - 16, 1);
    }

    if (fileDragOver_)
    {
        const auto accentRed = paletteColour (ThemeRole::accent);
        g.setColour (accentRed.withAlpha (0.12f));
        g.fillAll();
        g.setColour (accentRed);
        g.drawRect (juce::Rectangle<int> (1, 1, juce::jmax (0, getWidth() - 2), juce::jmax (0, getHeight() - 2)), 2);
    }
}

// --- mouse on the widget itself ----------------------------------------------

void LibraryWidgetComponent::mouseMove (const juce::MouseEvent& e)
{
    const bool hover = newFolderButtonArea_.contains (e.getPosition());
    // Repaints only when the hover state flips, not on every mouse move.
    if (hover != newFolderButtonHover_)
    {
        newFolderButtonHover_ = hover;
        repaint();
    }
}

void LibraryWidgetComponent::mouseExit (const juce::MouseEvent&)
{
    if (newFolderButtonHover_)
    {
        newFolderButtonHover_ = false;
        repaint();
    }
}

void LibraryWidgetComponent::mouseDown (const juce::MouseEvent& e)
{
    // Tested before the menu because the button lies inside the header: a right click on it opens
    // the dialog too.
    if (newFolderButtonArea_.contains (e.getPosition()))
    {
        showCreateLibraryFolderDialog();
        return;
    }
    if (e.mods.isPopupMenu() && headerArea_.contains (e.getPosition()) && (onAddFiles || onAddFolder))
    {
        juce::PopupMenu menu;
        // The menu answers later, when the widget may be gone or the callback cleared, so both are
        // checked again. A command without a callback is shown disabled.
        menu.addItem ("Add Files...", (bool) onAddFiles, false, [weak = juce::WeakReference<LibraryWidgetComponent> (this)] {
            if (weak != nullptr && weak->onAddFiles)
                weak->onAddFiles();
        });
        menu.addItem ("Add Folder...", (bool) onAddFolder, false, [weak = juce::WeakReference<LibraryWidgetComponent> (this)] {
            if (weak != nullptr && weak->onAddFolder)
                weak->onAddFolder();
        });
        // The menu opens where the header was clicked, as any context menu does.
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (
            juce::Rectangle<int> (e.getScreenX(), e.getScreenY(), 1, 1)));
    }
}

// --- folder flows -------------------------------------------------------------

bool LibraryWidgetComponent::isLibraryFolderNameAvailable (const juce::String& name, const juce::String& folderIdToLeaveOut) const
{
    if (mediaLibrary_ == nullptr)
        return false;
    const auto trimmed = name.trim();
    if (trimmed.isEmpty())
        return false;
    for (const auto& folder : mediaLibrary_->listLibraryFolders())
        if (folder.id != folderIdToLeaveOut && folder.folderName.equalsIgnoreCase (trimmed))
            return false;
    return true;
}

void LibraryWidgetComponent::showCreateLibraryFolderDialog()
{
    if (mediaLibrary_ == nullptr)
        return;
    // The dialog runs asynchronously and can outlast this widget or its library, so both functions
    // hold a weak reference. Once the widget is gone the validator refuses every name and the
    // result is ignored.
    juce::WeakReference<LibraryWidgetComponent> weak (this);
    showLibraryFolderNameDialog (
        this, "New Library Folder", "Create", {},
        [weak] (const juce::String& name) { return weak != nullptr && weak->isLibraryFolderNameAvailable (name, {}); },
        [weak] (const juce::String& name)
        {
            if (name.isNotEmpty() && weak != nullptr && weak->mediaLibrary_ != nullptr)
                weak->mediaLibrary_->createLibraryFolder (name);
        });
}

void LibraryWidgetComponent::showRenameLibraryFolderDialog (const juce::String& folderId, const juce::String& currentName)
{
    if (mediaLibrary_ == nullptr || folderId.isEmpty())
        return;
    juce::WeakReference<LibraryWidgetComponent> weak (this);
    showLibraryFolderNameDialog (
        this, "Rename Library Folder", "Rename", currentName,
        [weak, folderId] (const juce::String& name) { return weak != nullptr && weak->isLibraryFolderNameAvailable (name, folderId); },
        [weak, folderId] (const juce::String& name)
        {
            if (name.isNotEmpty() && weak != nullptr && weak->mediaLibrary_ != nullptr)
                weak->mediaLibrary_->renameLibraryFolder (folderId, name);
        });
}

// newIndex counts slots in the list as it stands before the move. Taking the folder out shifts the
// later slots down by one: in A B C D, moving A to slot 3 gives index 2 and the order B C A D.
// Slots 0 and 1 both leave A where it is, so nothing is stored.
void LibraryWidgetComponent::moveLibraryFolder (const juce::String& folderId, int newIndex)
{
    if (mediaLibrary_ == nullptr)
        return;
    const auto folders = mediaLibrary_->listLibraryFolders();
    if (folders.empty())
        return;
    juce::StringArray ids;
    for (const auto& folder : folders)
        ids.add (folder.id);
    const int from = ids.indexOf (folderId);
    if (from < 0)
        return;
    ids.remove (from);
    const int to = juce::jlimit (0, ids.size(), from < newIndex ? newIndex - 1 : newIndex);
    if (to == from)
        return;
    ids.insert (to, folderId);
    // Every folder is renumbered from 0, which also closes gaps or duplicates in the stored
    // positions.
    for (int i = 0; i < ids.size(); ++i)
        mediaLibrary_->setLibraryFolderPosition (ids[i], i);
}

// --- drops --------------------------------------------------------------------

bool LibraryWidgetComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    return ! files.isEmpty();
}

void LibraryWidgetComponent::fileDragEnter (const juce::StringArray&, int, int)
{
    fileDragOver_ = true;
    repaint();
}

void LibraryWidgetComponent::fileDragExit (const juce::StringArray&)
{
    fileDragOver_ = false;
    repaint();
}

// Works out where the files go and leaves the import to the owner. A row under the mouse decides
// first; outside the folder list the current library folder is used. A drop that contains a
// directory never gets a library folder as its target.
void LibraryWidgetComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    fileDragOver_ = false;
    repaint();

    bool anyFolder = false, anyNonFolder = false;
    for (const auto& path : files)
    {
        if (juce::File (path).isDirectory())
            anyFolder = true;
        else
            anyNonFolder = true;
    }

    juce::String targetFolder;
    bool onAllMedia = false;
    if (folderViewport_.getBounds().contains (x, y))
    {
        // Converting to the list's own coordinates takes its scroll offset into account, so the
        // division finds the row actually under the mouse.
        const auto local = folderList_.getLocalPoint (this, juce::Point<int> (x, y));
        // Integer division rounds towards zero, so without this check a point just above the list
        // would count as row 0.
        if (local.y >= 0)
        {
            const int row = local.y / FolderListView::rowHeight;
            const auto& rows = folderList_.getRows();
            if (row < (int) rows.size())
            {
                const auto& id = rows[(size_t) row].id;
                if (id.isEmpty() || id == kAllFilesKey)
                    onAllMedia = true;
                else if (! anyFolder)
                    targetFolder = id;
            }
        }
    }
    else if (! anyFolder)
    {
        targetFolder = currentDropTargetFolder();
    }

    // The shown watched folder is the fallback, used when no library folder was found and at least
    // one dropped item is not a directory. A drop on the all-files row rules it out.
    juce::String watchedPath;
    if (! onAllMedia && targetFolder.isEmpty() && anyNonFolder && selectedWatchedFolderPath_.isNotEmpty()
        && selectedWatchedFolderPath_ != kAllFilesKey)
        watchedPath = selectedWatchedFolderPath_;

    if (onLibraryDrop)
        onLibraryDrop (files, watchedPath, targetFolder);
}

// Empty means there is no folder to add to: all files are shown, or a watched folder has suspended
// the current row.
juce::String LibraryWidgetComponent::currentDropTargetFolder() const
{
    const auto& id = folderList_.getCurrentFolderId();
    if (folderList_.isCurrentSuspended() || id.isEmpty() || id == kAllFilesKey)
        return {};
    return id;
}

void LibraryWidgetComponent::setPadAssetLookup (PadAssetLookup lookup)
{
    // The folder list gets its copy first; after the move below, the parameter no longer holds the
    // lookup.
    folderList_.padAssetLookup = lookup;
    padAssetLookup_ = std::move (lookup);
}

bool LibraryWidgetComponent::isInterestedInDragSource (const SourceDetails& details)
{
    return currentDropTargetFolder().isNotEmpty()
           && ! dragPayloadAssetIds (details.description.toString(), padAssetLookup_).isEmpty();
}

// Target and ids are worked out afresh at the drop, then go through the folder list's own
// callback, so both ways of adding assets end in the same library call.
void LibraryWidgetComponent::itemDropped (const SourceDetails& details)
{
    const auto target = currentDropTargetFolder();
    const auto ids = dragPayloadAssetIds (details.description.toString(), padAssetLookup_);
    if (target.isNotEmpty() && ! ids.isEmpty() && folderList_.onAddAssetsToFolder)
        folderList_.onAddAssetsToFolder (target, ids);
}

void LibraryWidgetComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The folder list refreshes first because the file list takes its current folder from it.
    // While that folder is suspended the file list only reloads, which keeps a watched folder on
    // show.
    folderList_.refreshFromLibrary();
    if (folderList_.isCurrentSuspended())
        fileList_.refreshFromLibrary();
    else
        fileList_.setLibraryFolder (folderList_.getCurrentFolderId());
    // The number of folders may have changed, and the folder viewport's height depends on it.
    resized();
    repaint();
}
} // namespace plinova
