/*
 * Shows the Library settings on three tabs whose controls are all created up front and then shown
 * or hidden. resized() drives this: it hides the controls of every tab, then the current tab's
 * layout method shows and places its own, so a tab switch or a change in the watched folders just
 * calls it again. Chosen folders arrive through an asynchronous chooser and an apply method, which
 * updates the field and tells the host by callback. The watched folders are drawn in a child
 * component inside a viewport, which passes its painting and clicks back to this view.
 */
#include "backup/LibraryOptimisationView.h"

#include "backup/ByteSizeText.h"
#include "library/WatchedFolders.h"
#include "platform/AppDataPaths.h"
#include "residency/SampleCache.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/ThemeApplication.h"
#include "ui/UiFont.h"

#include <string_view>

namespace plinova
{
namespace libraryoptimisationview
{
// One row of the optimisation panel: the toggle's text, the caption at its right and its starting
// state. The views point at string literals, so they stay valid for the whole run.
struct ToggleSpec
{
    std::string_view text; // UTF-8
    std::string_view caption;
    bool on;
};

// Passes the length along because a string_view need not end in a zero, and decodes as UTF-8
// because juce::String's plain char constructor expects ASCII.
juce::String textOf (std::string_view utf8)
{
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

// The order here is the order on screen, and the panel's height follows from the number of
// entries. In these texts a space ends each hex escape; a letter from a to f or a digit directly
// after it would be read as part of the escape.
const ToggleSpec toggleSpecs[] = {
    { "Decode & cache to float32 PCM", "instant first-play", true },
    { "Generate waveform thumbnails", "~1k buckets / min", true },
    { "Extract loudness metadata", "LUFS \xc2\xb7 peak \xc2\xb7 RMS", true },
    { "Detect BPM and musical key", "slower \xc2\xb7 music only", false },
    { "Suggest auto-normalise gain", "from preset target", true },
};

void setText (juce::Label& label, std::string_view utf8)
{
    label.setText (textOf (utf8), juce::dontSendNotification);
}

// Keeps typing out of the path fields, so their text changes only through code, such as the Browse
// and Reset handlers.
void styleReadOnlyField (juce::TextEditor& field)
{
    field.setReadOnly (true);
    field.setCaretVisible (false);
    applyThemeToTextEditor (field);
}

void styleToggle (juce::ToggleButton& toggle)
{
    toggle.setColour (juce::ToggleButton::textColourId, paletteColour (ThemeRole::textPrimary));
    toggle.setColour (juce::ToggleButton::tickColourId, paletteColour (ThemeRole::accent));
    toggle.setColour (juce::ToggleButton::tickDisabledColourId, paletteColour (ThemeRole::outline));
}

// A strip of `height` px (or what is left) off the top of `area`.
juce::Rectangle<int> takeRow (juce::Rectangle<int>& area, int height)
{
    // The strip is also removed from the caller's rectangle, so a run of calls is the layout from
    // top to bottom and a call without a use for its result is a gap. With 10 px left, a request
    // for 24 gives 10 and the next one gives 0.
    return area.removeFromTop (juce::jmin (height, area.getHeight()));
}

// A folder row: Reset at the right, Browse left of it, the field (28 px
// high, centred) on the rest less an 8 px gap.
void layoutFolderRow (juce::Rectangle<int> row, juce::TextEditor& field, juce::Button& browse, juce::Button& reset)
{
    // The field is placed last and so is the first to shrink in a narrow row. At a width of 568
    // the buttons and gaps take 80, 6, 88 and 8 px, which leaves 386 for the field.
    reset.setBounds (row.removeFromRight (juce::jmin (80, row.getWidth())));
    row.removeFromRight (juce::jmin (6, row.getWidth()));
    browse.setBounds (row.removeFromRight (juce::jmin (88, row.getWidth())));
    row.removeFromRight (juce::jmin (8, row.getWidth()));
    field.setBounds (row.withSizeKeepingCentre (row.getWidth(), juce::jmin (28, row.getHeight())));
}
} // namespace libraryoptimisationview

// The scrolled content of the watched folder box. It holds no data; its own coordinates start at
// the top of the whole list, however far the viewport has scrolled, and the view's row arithmetic
// relies on that.
class LibraryOptimisationView::WatchedFolderList final : public juce::Component
{
public:
    explicit WatchedFolderList (LibraryOptimisationView& owner) : owner_ (owner) {}

    void paint (juce::Graphics& g) override { owner_.paintWatchedFolders (g, getLocalBounds()); }

    void mouseDown (const juce::MouseEvent& e) override
    {
        // A press beside the rows gives row -1, for which the menu method returns without opening
        // anything.
        owner_.showWatchedFolderMenu (owner_.watchedFolderRowAtListPoint (e.getPosition()));
    }

private:
    LibraryOptimisationView& owner_;
};

// The two references are kept and must outlive this view. Each callback may be empty and is tested
// before its call; without a cache callback, a cache size provider or an add-folder callback the
// view does that work itself. The current uploads and Sets paths only fill their fields here and
// are not stored, while the default paths are kept for Reset.
LibraryOptimisationView::LibraryOptimisationView (
    WatchedFolders& watchedFolders, SampleCache& sampleCache, std::function<void (const juce::String&)> onCachePathChanged,
    juce::String uploadsFolderPath, juce::String defaultUploadsFolderPath, bool deleteUploadsOnRemove,
    juce::int64 uploadsBytes, std::function<void (const juce::String&)> onUploadsPathChanged,
    std::function<void (bool)> onDeleteUploadsOnRemoveChanged, std::function<void()> onCleanUpUploads,
    std::function<void()> onResetLibrary, std::function<void()> onReanalyzeMedia,
    std::function<juce::int64()> uploadsBytesProvider, juce::String setsFolderPath, juce::String defaultSetsFolderPath,
    std::function<void (const juce::String&)> onSetsFolderChanged, std::function<juce::int64()> cacheBytesProvider,
    std::function<void()> onAddWatchedFolder, std::function<void (const juce::String&)> onRefreshWatchedFolder)
    : watchedFolders_ (watchedFolders),
      sampleCache_ (sampleCache),
      onCachePathChanged_ (std::move (onCachePathChanged)),
      onUploadsPathChanged_ (std::move (onUploadsPathChanged)),
      onDeleteUploadsOnRemoveChanged_ (std::move (onDeleteUploadsOnRemoveChanged)),
      onCleanUpUploads_ (std::move (onCleanUpUploads)),
      onResetLibrary_ (std::move (onResetLibrary)),
      onReanalyzeMedia_ (std::move (onReanalyzeMedia)),
      uploadsBytesProvider_ (std::move (uploadsBytesProvider)),
      uploadsBytes_ (uploadsBytes),
      cacheBytesProvider_ (std::move (cacheBytesProvider)),
      onSetsFolderChanged_ (std::move (onSetsFolderChanged)),
      onAddWatchedFolder_ (std::move (onAddWatchedFolder)),
      onRefreshWatchedFolder_ (std::move (onRefreshWatchedFolder)),
      defaultUploadsFolderPath_ (std::move (defaultUploadsFolderPath)),
      defaultSetsFolderPath_ (std::move (defaultSetsFolderPath))
{
    using namespace libraryoptimisationview;

    setText (title_, "Library");
    form::configurePageTitle (title_);
    addAndMakeVisible (title_);

    // The positions of these names are the tab indexes that resized() tests: 1 is Media
    // Optimisation and 2 is Database. The handler is attached after the first tab is selected, so
    // that selection cannot reach selectTab() while the view is still being built.
    tabs_.setTabs ({ "Media Storage", "Media Optimisation", "Database" });
    tabs_.setEqualWidths (true);
    tabs_.setSelectedIndex (0);
    tabs_.onTabSelected = [this] (int index) { selectTab (index); };
    addAndMakeVisible (tabs_);

    setText (optimisationTitle_, "Media Optimisation");
    form::configureSectionTitle (optimisationTitle_);
    setText (optimisationText_, "Every file added to the library \xe2\x80\x94 by drag, file chooser, or restore \xe2\x80\x94 runs a "
                                "background optimise pass so triggers are instant. Cache survives restarts and dedupes by "
                                "content hash, so the same file copied to two folders only optimises once. Engine lands in "
                                "Phase 8.");
    form::configureDescription (optimisationText_);
    for (const auto& spec : toggleSpecs)
    {
        // Each row is held by pointer because JUCE components cannot be copied or moved, and their
        // addresses must stay the same when toggles_ grows.
        auto row = std::make_unique<OptimisationToggle>();
        row->toggle.setButtonText (textOf (spec.text));
        row->toggle.setToggleState (spec.on, juce::dontSendNotification);
        styleToggle (row->toggle);
        setText (row->caption, spec.caption);
        row->caption.setFont (uiFont (16.0f));
        form::setTextRole (row->caption, 4);
        row->caption.setJustificationType (juce::Justification::centredRight);
        // Added hidden, as are the other tab controls below; a layout method makes them visible
        // when their tab is current.
        addChildComponent (row->toggle);
        addChildComponent (row->caption);
        toggles_.push_back (std::move (row));
    }

    setText (cacheTitle_, "Cache Location");
    form::configureSectionTitle (cacheTitle_);
    styleReadOnlyField (cacheField_);
    // The false argument keeps the editor from reporting this as a text change.
    cacheField_.setText (sampleCache_.getDiskCacheFolder().getFullPathName(), false);
    cacheBrowse_.onClick = [this] { showCacheChooser(); };
    // The size is read again after the clearing, so the button shows what is left on disk.
    clearButton_.onClick = [this] {
        sampleCache_.clearDiskCache();
        refreshCacheSize();
    };
    setText (cacheNote_, "Optimise runs on the message thread \xe2\x80\x94 it never blocks playback. If you fire a pad whose audio "
                         "is still being decoded for the first time, Plinova falls back to a direct decode and writes the "
                         "storage after.");
    form::configureDescription (cacheNote_);

    setText (uploadsTitle_, "Uploads Folder");
    form::configureSectionTitle (uploadsTitle_);
    styleReadOnlyField (uploadsField_);
    // An empty path stands for the default folder, so the field then shows the default's path.
    uploadsField_.setText (uploadsFolderPath.isNotEmpty() ? uploadsFolderPath : defaultUploadsFolderPath_, false);
    uploadsBrowse_.onClick = [this] { showUploadsChooser(); };
    // The field shows the default path but the host is told an empty one, in line with how the
    // constructor reads an empty uploads path.
    uploadsReset_.onClick = [this] {
        uploadsField_.setText (defaultUploadsFolderPath_, false);
        if (onUploadsPathChanged_)
            onUploadsPathChanged_ ({});
    };
    setText (uploadsText_, "Where imported audio is copied. Applies on next app launch; existing assets keep their stored paths.");
    form::configureDescription (uploadsText_);

    setText (setsTitle_, "Default Sets Folder");
    form::configureSectionTitle (setsTitle_);
    styleReadOnlyField (setsField_);
    // Unlike the uploads path, this one is shown just as it was passed in.
    setsField_.setText (setsFolderPath, false);
    setsBrowse_.onClick = [this] { showSetsChooser(); };
    setsReset_.onClick = [this] {
        setsField_.setText (defaultSetsFolderPath_, false);
        if (onSetsFolderChanged_)
            onSetsFolderChanged_ ({});
    };
    setText (setsText_, "The folder used for your Sets. Created if missing. Existing Sets keep their current paths.");
    form::configureDescription (setsText_);

    deleteToggle_.setButtonText ("Delete uploaded copies when removing a folder");
    deleteToggle_.setToggleState (deleteUploadsOnRemove, juce::dontSendNotification);
    styleToggle (deleteToggle_);
    // JUCE flips a toggle button's state before it calls onClick, so the state read here is the
    // new one.
    deleteToggle_.onClick = [this] {
        if (onDeleteUploadsOnRemoveChanged_)
            onDeleteUploadsOnRemoveChanged_ (deleteToggle_.getToggleState());
    };
    cleanUpButton_.onClick = [this] {
        if (onCleanUpUploads_)
            onCleanUpUploads_();
        // Read as soon as the callback returns, so the size reflects the cleaning done by then.
        refreshUploadsSize();
    };

    setText (watchedTitle_, "Watched Folders");
    form::configureSectionTitle (watchedTitle_);
    addWatchedButton_.onClick = [this] {
        // The owner's chooser reports the added folder and records it.
        if (onAddWatchedFolder_)
            onAddWatchedFolder_();
        else
            showAddFolderChooser();
    };

    setText (reanalyzeTitle_, "Re-analyze media files");
    form::configureSectionTitle (reanalyzeTitle_);
    setText (reanalyzeText_, "Refresh stored loudness, trim, waveform, and analysis data. Your audio files are not changed.");
    form::configureDescription (reanalyzeText_);
    // The callback is copied first because closing the window may destroy this view and the member
    // with it. Outside a DialogWindow there is nothing to close and the callback runs straight
    // away.
    reanalyzeButton_.onClick = [this] {
        // The window goes first; the host then asks for confirmation.
        auto run = onReanalyzeMedia_;
        if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState (0);
        if (run)
            run();
    };

    setText (resetTitle_, "Reset Library");
    form::configureSectionTitle (resetTitle_);
    setText (resetText_, "Clear media.db, sets.db, watched folders, uploaded copies, and optimisation cache. Original audio "
                         "files and .plinova Set files are not deleted.");
    form::configureDescription (resetText_);
    resetButton_.onClick = [this] {
        // The reset callback may lead to this view being deleted. The safe pointer turns null in
        // that case, and the sizes are then not refreshed on a dead object.
        juce::Component::SafePointer<LibraryOptimisationView> safe (this);
        if (onResetLibrary_)
            onResetLibrary_();
        if (safe == nullptr)
            return;
        refreshCacheSize();
        refreshUploadsSize();
    };

    autoTagToggle_.setButtonText ("Auto-tag by folder name");
    autoTagToggle_.setToggleState (true, juce::dontSendNotification);
    bpmToggle_.setButtonText ("Compute BPM & key on import");
    bpmToggle_.setToggleState (true, juce::dontSendNotification);
    unusedToggle_.setButtonText (juce::String::fromUTF8 ("Show \xe2\x80\x9cunused\xe2\x80\x9d media in library by default"));
    unusedToggle_.setToggleState (false, juce::dontSendNotification);

    // A new tab control has to be added here to get a parent, in setSectionsVisible() to be hidden
    // again, and in its tab's layout method to be shown and placed.
    for (auto* c : std::initializer_list<juce::Component*> {
             &optimisationTitle_, &optimisationText_, &cacheTitle_, &cacheField_, &cacheBrowse_, &clearButton_, &cacheNote_,
             &uploadsTitle_, &uploadsField_, &uploadsBrowse_, &uploadsReset_, &uploadsText_, &setsTitle_, &setsField_,
             &setsBrowse_, &setsReset_, &setsText_, &deleteToggle_, &cleanUpButton_, &watchedTitle_, &addWatchedButton_,
             &reanalyzeTitle_, &reanalyzeText_, &reanalyzeButton_, &resetTitle_, &resetText_, &resetButton_,
             &autoTagToggle_, &bpmToggle_, &unusedToggle_ })
        addChildComponent (c);
    for (auto* toggle : { &autoTagToggle_, &bpmToggle_, &unusedToggle_ })
        styleToggle (*toggle);

    // The list content belongs to the unique_ptr; the false argument tells the viewport not to
    // delete it. The viewport scrolls only vertically, and layoutWatchedFolderList() subtracts its
    // bar's thickness from the width when the rows overflow.
    watchedListContent_ = std::make_unique<WatchedFolderList> (*this);
    watchedViewport_.setViewedComponent (watchedListContent_.get(), false);
    watchedViewport_.setScrollBarsShown (true, false);
    watchedViewport_.setScrollBarThickness (10);
    addChildComponent (watchedViewport_);

    // No size is known yet, so the button starts without one; refreshCacheSize() adds it.
    updateClearStorageButton (std::nullopt);
    // Comes last because the change callback lays out the controls, which must exist by then.
    watchedFolders_.addChangeListener (this);
}

// The folder model outlives this view and would otherwise go on calling a deleted listener. The
// viewport lets go of the list content here, so it does not matter which of the two members is
// destroyed first.
LibraryOptimisationView::~LibraryOptimisationView()
{
    watchedFolders_.removeChangeListener (this);
    watchedViewport_.setViewedComponent (nullptr, false);
}

void LibraryOptimisationView::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &watchedFolders_)
        return;
    // The box's height depends on the number of folders, so a new layout is needed as well as a
    // repaint. The code in this view that adds or removes a folder does no layout itself and
    // relies on this callback.
    resized();
    repaint();
}

void LibraryOptimisationView::selectTab (int index)
{
    if (index == currentTab_)
        return;
    // Set before the tab bar is told, so that if the bar reports the selection back, the nested
    // call ends at the test above.
    currentTab_ = index;
    tabs_.setSelectedIndex (juce::jlimit (0, 2, index));
    resized();
    repaint();
}

// No value and zero are different cases: without a value the text is plain "Clear storage", zero
// gives "Clear storage (0 B)" and 1572864 bytes gives "Clear storage (1.5 MB)".
void LibraryOptimisationView::updateClearStorageButton (std::optional<juce::int64> bytes)
{
    clearButton_.setButtonText (bytes.has_value() ? "Clear storage (" + formatStorageBytes (*bytes) + ")"
                                                  : juce::String ("Clear storage"));
}

// A size provider from the host takes precedence over the cache's own count.
void LibraryOptimisationView::refreshCacheSize()
{
    updateClearStorageButton (cacheBytesProvider_ ? cacheBytesProvider_()
                                                  : (juce::int64) sampleCache_.diskCacheBytes());
}

void LibraryOptimisationView::refreshUploadsSize()
{
    // Without a provider there is no way to measure the folder, so the last size and the button's
    // text stay as they are.
    if (! uploadsBytesProvider_)
        return;
    uploadsBytes_ = uploadsBytesProvider_();
    cleanUpButton_.setButtonText ("Clean up uploads (" + formatStorageBytes (uploadsBytes_) + ")");
}

// Shared by the four folder choosers. The view is handed to onResult as an argument, so the
// handlers need not capture it and the check that it still exists sits in one place. onResult runs
// whatever the dialog returned, which is why the handlers test the folder themselves.
void LibraryOptimisationView::launchFolderChooser (const juce::String& title, const juce::File& start,
                                                   std::function<void (LibraryOptimisationView&, const juce::File&)> onResult)
{
    // Kept in a member because launchAsync() returns while the dialog is still open and a local
    // object would be gone by then. Opening another chooser replaces the previous one.
    chooser_ = std::make_unique<FileChooserDialog> (title, start, juce::String(), this);
    juce::Component::SafePointer<LibraryOptimisationView> safe (this);
    chooser_->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                           [safe, onResult] (const FileChooserDialog& chooser) {
                               if (safe != nullptr)
                                   onResult (*safe, chooser.getResult());
                           });
}

void LibraryOptimisationView::showCacheChooser()
{
    auto start = sampleCache_.getDiskCacheFolder();
    // The cache folder may not exist, so the chooser then opens at the application's data folder.
    if (! start.isDirectory())
        start = appDataFolder();
    launchFolderChooser ("Choose media cache folder", start,
                         [] (LibraryOptimisationView& view, const juce::File& folder) { view.applyCacheFolder (folder); });
}

void LibraryOptimisationView::applyCacheFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return;
    // A missing folder is created and then looked at again; if it still is not a directory, the
    // cache and the field keep their old folder.
    if (! folder.isDirectory() && (! folder.createDirectory().wasOk() || ! folder.isDirectory()))
        return;
    // When the host supplies a callback, it has to pass the folder on to the cache itself; this
    // method does so only when there is none.
    if (onCachePathChanged_)
        onCachePathChanged_ (folder.getFullPathName());
    else
        sampleCache_.setDiskCacheFolder (folder);
    // Shows the folder the cache now reports rather than the one chosen, so a change that did not
    // take effect is not displayed as if it had.
    cacheField_.setText (sampleCache_.getDiskCacheFolder().getFullPathName(), false);
    refreshCacheSize();
}

void LibraryOptimisationView::showUploadsChooser()
{
    const auto text = uploadsField_.getText();
    const auto start = text.isNotEmpty() ? juce::File (text)
                                         : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    launchFolderChooser ("Choose uploads folder", start,
                         [] (LibraryOptimisationView& view, const juce::File& folder) { view.applyUploadsFolder (folder); });
}

void LibraryOptimisationView::applyUploadsFolder (const juce::File& folder)
{
    // Unlike applyCacheFolder(), this does not create a folder: one that does not exist leaves the
    // field as it is and the host untold.
    if (folder == juce::File() || ! folder.isDirectory())
        return;
    uploadsField_.setText (folder.getFullPathName(), false);
    if (onUploadsPathChanged_)
        onUploadsPathChanged_ (folder.getFullPathName());
}

void LibraryOptimisationView::showSetsChooser()
{
    const juce::File typed (setsField_.getText());
    const juce::File fallback (defaultSetsFolderPath_);
    // The start folder is the one in the field if it exists, else the default Sets folder if that
    // exists, else the user's application data folder. An empty or relative path fails the
    // absolute path test and is passed over.
    juce::File start = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    if (juce::File::isAbsolutePath (setsField_.getText()) && typed.isDirectory())
        start = typed;
    else if (juce::File::isAbsolutePath (defaultSetsFolderPath_) && fallback.isDirectory())
        start = fallback;
    launchFolderChooser ("Choose default Sets folder", start,
                         [] (LibraryOptimisationView& view, const juce::File& folder) { view.applySetsFolder (folder); });
}

void LibraryOptimisationView::applySetsFolder (const juce::File& folder)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return;
    setsField_.setText (folder.getFullPathName(), false);
    if (onSetsFolderChanged_)
        onSetsFolderChanged_ (folder.getFullPathName());
}

// Used when the host gave no callback for adding folders. The result goes straight into the model,
// and the view follows through its change callback.
void LibraryOptimisationView::showAddFolderChooser()
{
    launchFolderChooser ("Add watched folder", juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                         [] (LibraryOptimisationView& view, const juce::File& folder) {
                             if (folder.isDirectory())
                                 view.watchedFolders_.addFolder (folder);
                         });
}

// Has to name each control that belongs to a tab, because resized() uses it to clear the previous
// tab. A control left out would stay on screen over the next one. The title and the tab bar are
// absent because they are always shown.
void LibraryOptimisationView::setSectionsVisible (bool visible)
{
    for (auto* c : std::initializer_list<juce::Component*> {
             &optimisationTitle_, &cacheTitle_, &uploadsTitle_, &setsTitle_, &watchedTitle_, &resetTitle_, &reanalyzeTitle_,
             &optimisationText_, &cacheNote_, &uploadsText_, &setsText_, &resetText_, &reanalyzeText_, &cacheField_,
             &uploadsField_, &setsField_, &cacheBrowse_, &clearButton_, &addWatchedButton_, &uploadsBrowse_, &uploadsReset_,
             &setsBrowse_, &setsReset_, &cleanUpButton_, &resetButton_, &reanalyzeButton_, &autoTagToggle_, &bpmToggle_,
             &unusedToggle_, &deleteToggle_, &watchedViewport_ })
        c->setVisible (visible);
    for (auto& row : toggles_)
    {
        row->toggle.setVisible (visible);
        row->caption.setVisible (visible);
    }
}

void LibraryOptimisationView::resized()
{
    // An empty rectangle means that the box is not on the current tab: paint() skips it, and so
    // does the row lookup for watchedList_. Clearing both before the layout keeps the previous
    // tab's backgrounds from being drawn.
    togglePanel_ = {};
    watchedList_ = {};
    auto area = getLocalBounds().reduced (16);
    title_.setBounds (libraryoptimisationview::takeRow (area, 24));
    libraryoptimisationview::takeRow (area, 10);
    tabs_.setBounds (libraryoptimisationview::takeRow (area, 38));
    libraryoptimisationview::takeRow (area, 12);

    // Everything is hidden first, so each layout method need only show its own controls. The
    // title, tabs and gaps take 84 px below the 16 px margin, so a tab's content starts at y =
    // 100.
    setSectionsVisible (false);
    if (currentTab_ == 1)
        layoutOptimisationTab (area);
    else if (currentTab_ == 2)
        layoutDatabaseTab (area);
    else
        layoutMediaStorageTab (area);
}

// Works on its own copy of the rectangle. Rows come off the top, so w stays the width for all of
// them, and the description texts use it to find their wrapped height, which moves whatever lies
// below.
void LibraryOptimisationView::layoutMediaStorageTab (juce::Rectangle<int> content)
{
    using libraryoptimisationview::takeRow;
    const int w = content.getWidth();
    const auto show = [] (std::initializer_list<juce::Component*> components) {
        for (auto* c : components)
            c->setVisible (true);
    };
    show ({ &setsTitle_, &setsField_, &setsBrowse_, &setsReset_, &setsText_, &uploadsTitle_, &uploadsField_,
            &uploadsBrowse_, &uploadsReset_, &uploadsText_, &cleanUpButton_, &deleteToggle_, &watchedTitle_,
            &addWatchedButton_, &watchedViewport_ });

    setsTitle_.setBounds (takeRow (content, 18));
    takeRow (content, 6);
    libraryoptimisationview::layoutFolderRow (takeRow (content, 30), setsField_, setsBrowse_, setsReset_);
    takeRow (content, 4);
    setsText_.setBounds (takeRow (content, setsText_.getHeightForWidth (w)));

    takeRow (content, 12);
    uploadsTitle_.setBounds (takeRow (content, 18));
    takeRow (content, 6);
    libraryoptimisationview::layoutFolderRow (takeRow (content, 30), uploadsField_, uploadsBrowse_, uploadsReset_);
    takeRow (content, 4);
    uploadsText_.setBounds (takeRow (content, uploadsText_.getHeightForWidth (w)));

    takeRow (content, 10);
    auto row = takeRow (content, 30);
    // The button gets up to 200 px and the toggle the rest after a 12 px gap: 356 px at a content
    // width of 568.
    cleanUpButton_.setBounds (row.removeFromLeft (juce::jmin (w, 200)));
    row.removeFromLeft (juce::jmin (12, row.getWidth()));
    deleteToggle_.setBounds (row);

    // Watched folders, the reusable import sources: a box of up to five rows;
    // more scroll inside it.
    takeRow (content, 18);
    auto titleRow = takeRow (content, 30);
    addWatchedButton_.setBounds (titleRow.removeFromRight (juce::jmin (w, 190)));
    watchedTitle_.setBounds (titleRow.withSizeKeepingCentre (titleRow.getWidth(), 18));
    takeRow (content, 6);
    // Holds 8 px above and below the rows plus 24 px for each: 88 px for three folders and 136 for
    // five or more. With no folders it keeps one row, 40 px, for the hint text. The painting and
    // the row lookup use the same 8 and 24, so these numbers must change together.
    watchedList_ = takeRow (content, 16 + 24 * juce::jlimit (1, 5, watchedFolders_.size()));
    layoutWatchedFolderList();
}

void LibraryOptimisationView::layoutWatchedFolderList()
{
    watchedViewport_.setBounds (watchedList_);
    const int rowsHeight = 16 + 24 * watchedFolders_.size();
    // Worked out here because the content's width must leave room for the bar before the bar
    // appears. Eight folders need 208 px in a box of 136, so the content is made 10 px narrower.
    const bool scrolls = rowsHeight > watchedList_.getHeight();
    const int width = watchedList_.getWidth() - (scrolls ? watchedViewport_.getScrollBarThickness() : 0);
    // The content is at least as high as the box, so a list of few rows still fills it.
    watchedListContent_->setSize (juce::jmax (0, width), juce::jmax (watchedList_.getHeight(), rowsHeight));
    // Needed because setting an unchanged size does not repaint, although the folders' names or
    // file counts may have changed.
    watchedListContent_->repaint();
}

void LibraryOptimisationView::layoutOptimisationTab (juce::Rectangle<int> content)
{
    using libraryoptimisationview::takeRow;
    const int w = content.getWidth();
    for (auto* c : std::initializer_list<juce::Component*> { &optimisationTitle_, &optimisationText_, &cacheTitle_,
                                                             &cacheField_, &cacheBrowse_, &clearButton_, &cacheNote_,
                                                             &autoTagToggle_, &bpmToggle_, &unusedToggle_ })
        c->setVisible (true);

    optimisationTitle_.setBounds (takeRow (content, 18));
    takeRow (content, 6);
    optimisationText_.setBounds (takeRow (content, optimisationText_.getHeightForWidth (w)));
    takeRow (content, 6);

    // Five toggles give 5 * 24 + 8 = 128 px, with 4 px of the extra 8 above the rows and 4 below.
    togglePanel_ = takeRow (content, (int) toggles_.size() * 24 + 8);
    auto inside = togglePanel_.reduced (14, 0).withTrimmedTop (juce::jmin (4, togglePanel_.getHeight()));
    // 180 px, or the panel's inner width (w less 14 px on each side) if that is smaller. The
    // caption is taken first, so the toggle is the one to shrink.
    const int captionWidth = juce::jmax (0, juce::jmin (w - 28, 180));
    for (auto& row : toggles_)
    {
        row->toggle.setVisible (true);
        row->caption.setVisible (true);
        auto line = takeRow (inside, 24);
        row->caption.setBounds (line.removeFromRight (juce::jmin (captionWidth, line.getWidth())));
        row->toggle.setBounds (line);
    }

    takeRow (content, 8);
    auto block = takeRow (content, 52);
    // 236 px is the sum of the two buttons and their gap: 70 + 6 + 160.
    auto buttons = block.removeFromRight (juce::jmin (236, block.getWidth()));
    block.removeFromRight (juce::jmin (8, block.getWidth()));
    cacheTitle_.setBounds (takeRow (block, 18));
    takeRow (block, 6);
    cacheField_.setBounds (takeRow (block, 26));
    // The field beside the buttons runs from 24 to 50 in the 52 px block. Starting at 23, the
    // buttons get the remaining 29 px and so sit level with it.
    buttons.removeFromTop (juce::jmin (23, buttons.getHeight()));
    auto buttonRow = takeRow (buttons, 30);
    cacheBrowse_.setBounds (buttonRow.removeFromLeft (juce::jmin (70, buttonRow.getWidth())));
    buttonRow.removeFromLeft (juce::jmin (6, buttonRow.getWidth()));
    clearButton_.setBounds (buttonRow.removeFromLeft (juce::jmin (160, buttonRow.getWidth())));

    takeRow (content, 6);
    cacheNote_.setBounds (takeRow (content, cacheNote_.getHeightForWidth (w)));
    takeRow (content, 12);
    autoTagToggle_.setBounds (takeRow (content, 24));
    takeRow (content, 2);
    bpmToggle_.setBounds (takeRow (content, 24));
    takeRow (content, 2);
    unusedToggle_.setBounds (takeRow (content, 24));
}

void LibraryOptimisationView::layoutDatabaseTab (juce::Rectangle<int> content)
{
    using libraryoptimisationview::takeRow;
    const int w = content.getWidth();
    for (auto* c : std::initializer_list<juce::Component*> { &reanalyzeTitle_, &reanalyzeText_, &reanalyzeButton_,
                                                             &resetTitle_, &resetText_, &resetButton_ })
        c->setVisible (true);

    reanalyzeTitle_.setBounds (takeRow (content, 18));
    takeRow (content, 6);
    reanalyzeText_.setBounds (takeRow (content, reanalyzeText_.getHeightForWidth (w)));
    takeRow (content, 8);
    // The row is taken at full width and then narrowed, which keeps the button at the left edge.
    reanalyzeButton_.setBounds (takeRow (content, 30).withWidth (juce::jmin (w, 200)));

    takeRow (content, 20);
    resetTitle_.setBounds (takeRow (content, 18));
    takeRow (content, 6);
    resetText_.setBounds (takeRow (content, resetText_.getHeightForWidth (w)));
    takeRow (content, 8);
    resetButton_.setBounds (takeRow (content, 30).withWidth (juce::jmin (w, 160)));
}

void LibraryOptimisationView::paint (juce::Graphics& g)
{
    // The panel is not a component of its own. It is painted here because a parent paints before
    // its children, so the toggles appear on top of it; the 3 px bar at the left lies clear of
    // them, as they start 14 px in.
    if (! togglePanel_.isEmpty())
    {
        g.setColour (paletteColour (ThemeRole::tileBackground));
        g.fillRect (togglePanel_);
        g.setColour (paletteColour (ThemeRole::success));
        g.fillRect (togglePanel_.withWidth (juce::jmin (3, togglePanel_.getWidth())));
    }
    // The box's own background (behind the scroll bar too); the rows are the
    // list's, inside the viewport.
    if (! watchedList_.isEmpty())
    {
        g.setColour (paletteColour (ThemeRole::selectedChoiceBackground));
        g.fillRect (watchedList_);
    }
}

// Takes a point in the coordinates of the list content and gives -1 for the margins and for the
// space below the last row.
int LibraryOptimisationView::watchedFolderRowAtListPoint (juce::Point<int> position) const
{
    const auto inset = watchedListContent_->getLocalBounds().reduced (12, 8);
    if (! inset.contains (position))
        return -1;
    // With the 8 px margin, y = 60 gives 52 / 24 = row 2. The test above rules out points over the
    // margin, so the division never starts from a negative number.
    const int row = (position.y - inset.getY()) / 24;
    return row < watchedFolders_.size() ? row : -1;
}

// Does the same for a point in this view's coordinates, by way of the viewport's position and its
// scroll offset. With the viewport at y = 400 and scrolled by 72, y = 420 is 20 in the viewport
// and 92 in the list, which is row 3.
int LibraryOptimisationView::watchedFolderRowAt (juce::Point<int> position) const
{
    if (watchedList_.isEmpty() || ! watchedViewport_.isVisible())
        return -1;
    const auto inViewport = position - watchedViewport_.getPosition();
    // The maximum visible size leaves out the scroll bar, so a point on the bar is not taken for a
    // row.
    if (! juce::Rectangle<int> (watchedViewport_.getMaximumVisibleWidth(), watchedViewport_.getMaximumVisibleHeight()).contains (inViewport))
        return -1;
    return watchedFolderRowAtListPoint (inViewport + watchedViewport_.getViewPosition());
}

void LibraryOptimisationView::performWatchedFolderItem (int row, int itemId)
{
    if (row < 0 || row >= watchedFolders_.size())
        return;
    // Copied out before the callback runs, so the path does not depend on the list staying as it
    // is. The ids are those given in showWatchedFolderMenu(); 0, which JUCE reports for a
    // dismissed menu, matches neither branch.
    const auto path = watchedFolders_[row].folder.getFullPathName();
    if (itemId == 1 && onRefreshWatchedFolder_)
        onRefreshWatchedFolder_ (path);
    else if (itemId == 2)
        watchedFolders_.removeFolder (row);
}

void LibraryOptimisationView::showWatchedFolderMenu (int row)
{
    if (row < 0 || row >= watchedFolders_.size())
        return;
    juce::PopupMenu menu;
    // Without a refresh callback the item is still listed but cannot be chosen.
    menu.addItem (1, "Refresh folder", (bool) onRefreshWatchedFolder_);
    menu.addItem (2, "Stop watching folder");
    // The path serves as the row's identity when the answer comes. If the menu was opened on the
    // second of two folders and the first is then removed, row 1 no longer exists and the choice
    // is dropped instead of reaching another folder.
    const auto path = watchedFolders_[row].folder.getFullPathName();
    // The menu is asynchronous and can outlast this view, so the callback holds a safe pointer
    // rather than this.
    juce::Component::SafePointer<LibraryOptimisationView> self (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (watchedListContent_.get()).withMousePosition(),
                        [self, row, path] (int result) {
                            // The list may have changed while the menu was open.
                            if (self != nullptr && row < self->watchedFolders_.size()
                                && self->watchedFolders_[row].folder.getFullPathName() == path)
                                self->performWatchedFolderItem (row, result);
                        });
}

// Called from the list content's paint() with its full bounds, so y runs through the whole list
// and the viewport clips what is scrolled away.
void LibraryOptimisationView::paintWatchedFolders (juce::Graphics& g, juce::Rectangle<int> area)
{
    g.setColour (paletteColour (ThemeRole::selectedChoiceBackground));
    g.fillRect (area);
    const auto inset = area.reduced (12, 8);
    if (watchedFolders_.size() == 0)
    {
        g.setColour (paletteColour (ThemeRole::textFaint));
        g.setFont (uiFont (16.0f));
        g.drawText ("No watched folders. Click + Add watched folder above.", inset, juce::Justification::centred, true);
        return;
    }
    int y = inset.getY();
    for (int i = 0; i < watchedFolders_.size(); ++i, y += 24)
    {
        const auto& entry = watchedFolders_[i];
        // The line is drawn at the top of each row but the first, so it appears only between rows.
        if (i > 0)
        {
            g.setColour (paletteColour (ThemeRole::subtleOutline));
            g.fillRect (inset.getX(), y, inset.getWidth(), 1);
        }
        juce::Path folder;
        // The folder symbol is 13 px wide and 9 px high, with its raised part at the right. It
        // starts 10 px into the row and ends at 23, which leaves 7 px before the name at 30.
        const float x0 = (float) inset.getX() + 10.0f, y0 = (float) y + 6.0f;
        folder.startNewSubPath (x0, y0 + 3.6f);
        folder.lineTo (x0 + 5.46f, y0 + 3.6f);
        folder.lineTo (x0 + 7.15f, y0 + 1.8f);
        folder.lineTo (x0 + 13.0f, y0 + 1.8f);
        folder.lineTo (x0 + 13.0f, y0 + 10.8f);
        folder.lineTo (x0, y0 + 10.8f);
        folder.closeSubPath();
        g.setColour (juce::Colour (0xfff0a330));
        g.fillPath (folder);

        g.setColour (paletteColour (ThemeRole::textSecondary));
        g.setFont (uiFont (16.0f));
        // A folder without a display name is shown by the last part of its path.
        const auto name = entry.displayName.isNotEmpty() ? entry.displayName : entry.folder.getFileName();
        // The 78 px left out are the 30 before the name and the 48 kept at the right for the file
        // count, so the two texts cannot overlap; a longer name is cut with an ellipsis.
        g.drawText (name, juce::Rectangle<int> (inset.getX() + 30, y, juce::jmax (0, inset.getWidth() - 78), 24),
                    juce::Justification::centredLeft, true);
        g.setColour (paletteColour (ThemeRole::textFaint));
        g.setFont (uiFont (13.333334f));
        // The count is right-aligned and ends 10 px before the edge, the same distance as the
        // symbol keeps at the left.
        g.drawText (juce::String (entry.files.size()), juce::Rectangle<int> (inset.getRight() - 48, y, 38, 24),
                    juce::Justification::centredRight, true);
    }
}
} // namespace plinova
