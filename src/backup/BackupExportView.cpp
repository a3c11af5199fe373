/*
 * Shows the backup page as two tabs, one that gathers the choices for a new bundle and one that
 * lists existing bundles. Work on files goes out through the callbacks in access_, and
 * refreshSummary brings the results back into captions, destination and rows. The children are
 * created once and stay; a tab change alters their visibility and lays out the tab now showing.
 * Placeholder texts stand until refreshSummary first runs. Callbacks that may finish later hold a
 * SafePointer, since the dialog can be gone by then.
 */
#include "backup/BackupExportView.h"

#include "backup/ByteSizeText.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/ThemeApplication.h"
#include "ui/UiFont.h"

#include <string_view>

namespace plinova
{
namespace backupexportview
{
// One include toggle: its button text, its first caption and the export flag it controls. The
// constructor creates toggles in the order of this table, and readExportOptions relies on the same
// order.
struct IncludeSpec
{
    const char* text;
    std::string_view caption; // UTF-8
    // A pointer to member, so one loop can write whichever flag the entry names.
    bool BackupBundlePackage::ExportOptions::*field;
};

// Display order; each toggle feeds the option it names, not the one at its position.
const IncludeSpec includeSpecs[] = {
    { "Sets", "\xe2\x80\x94", &BackupBundlePackage::ExportOptions::includeSets },
    { "Media Library database", "\xe2\x80\x94", &BackupBundlePackage::ExportOptions::includeMediaDatabase },
    { "Audio files", "\xe2\x80\x94", &BackupBundlePackage::ExportOptions::includeMediaFiles },
    { "Processing preset", "current preset", &BackupBundlePackage::ExportOptions::includeProcessingPreset },
    { "App settings", "allowlisted keys", &BackupBundlePackage::ExportOptions::includeAppSettings },
    { "MIDI bindings", "CC + note maps", &BackupBundlePackage::ExportOptions::includeMidiBindings },
    { "Optimisation cache", "disk media cache", &BackupBundlePackage::ExportOptions::includeOptimisationCache },
};
// Taken from the array, so a new entry is counted by itself. refreshSummary, however, addresses
// captions by fixed position.
constexpr int includeCount = (int) (sizeof (includeSpecs) / sizeof (includeSpecs[0]));

void styleSmallLabel (juce::Label& label, int role, juce::Justification justification)
{
    label.setFont (uiFont (16.0f));
    form::setTextRole (label, role);
    label.setJustificationType (justification);
}
} // namespace backupexportview

// Children of a single tab are added with addChildComponent, which leaves them hidden, and
// updateTabVisibility at the end shows the right set. Title, description and tab bar belong to
// both tabs and are made visible at once.
BackupExportView::BackupExportView (BackupExportAccess access) : access_ (std::move (access))
{
    using namespace backupexportview;
    title_.setText ("Bundle your library into one portable package", juce::dontSendNotification);
    form::configurePageTitle (title_);
    addAndMakeVisible (title_);

    description_.setText (juce::String::fromUTF8 ("Sets, watched-folder audio, MIDI bindings, processing presets \xe2\x80\x94 "
                                                  "packed into a single Plinova package. Restore on another machine after "
                                                  "previewing exactly what will be applied."),
                          juce::dontSendNotification);
    form::configureDescription (description_);
    description_.setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (description_);

    tabs_.setTabs ({ "Create New Backup", "Existing Backups" });
    tabs_.setEqualWidths (true);
    // Selected before onTabSelected is assigned, so this first selection cannot call selectTab on
    // a half-built page.
    tabs_.setSelectedIndex (0);
    tabs_.onTabSelected = [this] (int index) { selectTab (index); };
    addAndMakeVisible (tabs_);

    includeTitle_.setText ("Include", juce::dontSendNotification);
    form::configureSectionTitle (includeTitle_);
    addChildComponent (includeTitle_);

    for (const auto& spec : includeSpecs)
    {
        // Held by pointer because the parent keeps the addresses of toggle and caption: toggles_
        // may grow and move its pointers while the components stay where they are.
        auto row = std::make_unique<IncludeToggle>();
        row->toggle.setButtonText (spec.text);
        // Everything starts switched on, which matches the defaults of ExportOptions.
        row->toggle.setToggleState (true, juce::dontSendNotification);
        row->caption.setText (juce::String::fromUTF8 (spec.caption.data(), (int) spec.caption.size()),
                              juce::dontSendNotification);
        styleSmallLabel (row->caption, 4, juce::Justification::centredRight);
        addChildComponent (row->toggle);
        addChildComponent (row->caption);
        toggles_.push_back (std::move (row));
    }

    summaryLine_.setText ("Open Backup to calculate source media and cache size", juce::dontSendNotification);
    form::configureHint (summaryLine_);
    addChildComponent (summaryLine_);

    nameTitle_.setText ("Name", juce::dontSendNotification);
    formatTitle_.setText ("Format", juce::dontSendNotification);
    form::configureSectionTitle (nameTitle_);
    form::configureSectionTitle (formatTitle_);
    addChildComponent (nameTitle_);
    addChildComponent (formatTitle_);

    applyThemeToTextEditor (nameEditor_); // its font first: the text takes the font in force
    nameEditor_.setText ("Plinova Backup - " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d"), false);
    addChildComponent (nameEditor_);

    // Item ids start at 1, since JUCE uses 0 for no selection. With a single format there is
    // nothing to choose, so the box is disabled and merely shows it.
    formatBox_.addItem (".plinovapkg", 1);
    formatBox_.setSelectedId (1, juce::dontSendNotification);
    formatBox_.setEnabled (false);
    addChildComponent (formatBox_);

    destinationTitle_.setText ("Destination", juce::dontSendNotification);
    form::configureSectionTitle (destinationTitle_);
    addChildComponent (destinationTitle_);

    destinationField_.setTextToShowWhenEmpty ("Choose where backup packages are saved", paletteColour (ThemeRole::textFaint));
    // Typing is blocked, so the shown path changes through the folder chooser, the reset button or
    // a summary, and stays in step with chosenDestination_.
    destinationField_.setReadOnly (true);
    destinationField_.setCaretVisible (false);
    applyThemeToTextEditor (destinationField_);
    addChildComponent (destinationField_);

    browseButton_.onClick = [this] { chooseDestinationFolder(); };
    resetButton_.onClick = [this] { resetDestination(); };
    addChildComponent (browseButton_);
    addChildComponent (resetButton_);

    dedupeNote_.setText (juce::String::fromUTF8 ("Audio files are de-duplicated by content hash \xe2\x80\x94 the same clip "
                                                 "referenced twice only stores once."),
                         juce::dontSendNotification);
    form::configureDescription (dedupeNote_);
    dedupeNote_.setJustificationType (juce::Justification::centredLeft);
    addChildComponent (dedupeNote_);

    // Toggles and name are read at the moment of the click. The destination is an empty File if no
    // summary or choice has supplied one yet.
    createButton_.onClick = [this] {
        if (access_.createBackup)
            access_.createBackup (readExportOptions(), nameEditor_.getText().trim(), chosenDestination_, guardedClose());
    };
    // Leaves with result 0, while closeHostDialog leaves with 1, so whoever opened the dialog can
    // tell a cancel from a finished action.
    cancelButton_.onClick = [this] {
        if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState (0);
    };
    addChildComponent (createButton_);
    addChildComponent (cancelButton_);

    existingDescription_.setText ("Restore, reveal in the file manager, remove prior backups, or import another package. Plinova "
                                  "will verify imports and ask you to confirm before restoring.",
                                  juce::dontSendNotification);
    form::configureDescription (existingDescription_);
    addChildComponent (existingDescription_);

    countLine_.setText ("Open Backup to list existing backups", juce::dontSendNotification);
    form::configureHint (countLine_);
    addChildComponent (countLine_);

    importButton_.onClick = [this] {
        if (access_.importBackup)
            access_.importBackup (guardedClose());
    };
    addChildComponent (importButton_);

    // The false keeps the viewport from deleting listContent_, which is a member of this view.
    viewport_.setViewedComponent (&listContent_, false);
    viewport_.setScrollBarsShown (true, false);
    addChildComponent (viewport_);

    // Comes last because it walks over the children added above and settles which of them are
    // seen.
    updateTabVisibility();
}

// The rows are detached and destroyed first, while listContent_ still exists, and then the chooser
// is let go.
BackupExportView::~BackupExportView()
{
    setBackupRows ({});
    chooser_.reset();
}

// Gives the program a callback it may keep beyond the life of this view. The SafePointer turns
// null when the view is deleted, and the call then does nothing.
std::function<void()> BackupExportView::guardedClose()
{
    juce::Component::SafePointer<BackupExportView> safe (this);
    return [safe] {
        if (safe != nullptr)
            safe->closeHostDialog();
    };
}

// Without a DialogWindow among the parents there is nothing to close and the call has no effect.
void BackupExportView::closeHostDialog()
{
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (1);
}

void BackupExportView::selectTab (int index)
{
    // Besides ignoring indexes outside 0 and 1, this stops a loop: currentTab_ is set before
    // setSelectedIndex, so if the tab bar reports that change, the nested call returns here.
    if (index == currentTab_ || index < 0 || index > 1)
        return;
    currentTab_ = index;
    tabs_.setSelectedIndex (index);
    updateTabVisibility();
    // Needed on a change of tab because resized() gives bounds to the children of the current tab
    // alone.
    resized();
    repaint();
}

void BackupExportView::updateTabVisibility()
{
    const bool create = currentTab_ == 0;
    for (auto* c : std::initializer_list<juce::Component*> { &includeTitle_, &summaryLine_, &nameTitle_, &formatTitle_,
                                                             &nameEditor_, &formatBox_, &destinationTitle_,
                                                             &destinationField_, &browseButton_, &resetButton_,
                                                             &dedupeNote_, &createButton_ })
        c->setVisible (create);
    for (auto& row : toggles_)
    {
        row->toggle.setVisible (create);
        row->caption.setVisible (create);
    }
    // Cancel needs both conditions: the create tab and a host that wants the footer buttons.
    cancelButton_.setVisible (create && access_.showActionButtons);

    for (auto* c : std::initializer_list<juce::Component*> { &existingDescription_, &countLine_, &importButton_, &viewport_,
                                                             &listContent_ })
        c->setVisible (! create);
    for (auto& row : rows_)
        for (auto* c : std::initializer_list<juce::Component*> { &row->name, &row->date, &row->size, &row->restore,
                                                                 &row->reveal, &row->remove })
            c->setVisible (! create);
}

BackupBundlePackage::ExportOptions BackupExportView::readExportOptions() const
{
    using namespace backupexportview;
    BackupBundlePackage::ExportOptions options; // every flag on, no notes
    // With fewer toggles than table entries the indexes below would run past the end, so the
    // defaults are returned instead.
    if ((int) toggles_.size() < includeCount)
        return options;
    // Position i is the same entry in both lists: toggles_[2], "Audio files", sets
    // includeMediaFiles.
    for (int i = 0; i < includeCount; ++i)
        options.*(includeSpecs[i].field) = toggles_[(size_t) i]->toggle.getToggleState();
    return options;
}

// Reads the program's state afresh and overwrites what the page shows. It also destroys the
// present rows, so it must not run inside a row button's click handler; deleteRow defers it for
// that reason.
void BackupExportView::refreshSummary()
{
    if (! access_.loadSummary)
        return;
    const auto summary = access_.loadSummary();
    summaryLoaded_ = true;

    // Without a default folder, the folder in use takes its place, so that a reset has somewhere
    // to go.
    defaultDestination_ = summary.defaultLocation != juce::File() ? summary.defaultLocation : summary.location;
    // An empty location leaves the earlier choice and its text untouched.
    if (summary.location != juce::File())
    {
        chosenDestination_ = summary.location;
        destinationField_.setText (summary.location.getFullPathName(), false);
    }

    // These indexes are positions in includeSpecs: 0 Sets, 1 Media Library database, 2 Audio
    // files, 6 Optimisation cache. Reordering that table means changing them too. The other three
    // captions are fixed texts.
    if (toggles_.size() >= 7)
    {
        toggles_[0]->caption.setText (juce::String (summary.setCount) + " sets", juce::dontSendNotification);
        toggles_[1]->caption.setText (juce::String (summary.assetCount) + " assets", juce::dontSendNotification);
        toggles_[2]->caption.setText (formatByteSize (summary.sourceMediaBytes), juce::dontSendNotification);
        toggles_[6]->caption.setText (formatByteSize (summary.cacheBytes), juce::dontSendNotification);
    }

    summaryLine_.setText ("Estimated source media " + formatByteSize (summary.sourceMediaBytes) + " + cache "
                              + formatByteSize (summary.cacheBytes),
                          juce::dontSendNotification);
    // The new rows have no bounds yet; layoutExistingTab gives them some at the next resized()
    // with that tab open.
    setBackupRows (summary.backups);

    auto count = juce::String ((int) summary.backups.size()) + " backups";
    if (summary.location != juce::File())
        count << "       Location: " << summary.location.getFullPathName();
    countLine_.setText (count, juce::dontSendNotification);
}

void BackupExportView::setBackupRows (const std::vector<BackupExportAccess::BackupRow>& rows)
{
    // Old rows leave listContent_ before rows_.clear() destroys them, so the list holds no pointer
    // to a dead component. An empty `rows` therefore just empties the list.
    for (auto& row : rows_)
        for (auto* c : std::initializer_list<juce::Component*> { &row->name, &row->date, &row->size, &row->restore,
                                                                 &row->reveal, &row->remove })
            listContent_.removeChildComponent (c);
    rows_.clear();

    const bool visible = currentTab_ == 1;
    for (const auto& source : rows)
    {
        auto row = std::make_unique<BackupRowView>();
        row->file = source.file;
        row->name.setText (source.automatic ? source.title + "  [AUTO]" : source.title, juce::dontSendNotification);
        backupexportview::styleSmallLabel (row->name, 3, juce::Justification::centredLeft);
        row->date.setText (source.modifiedText, juce::dontSendNotification);
        backupexportview::styleSmallLabel (row->date, 4, juce::Justification::centredLeft);
        row->size.setText (source.sizeText, juce::dontSendNotification);
        backupexportview::styleSmallLabel (row->size, 4, juce::Justification::centredRight);

        // Copied because `source` refers into the caller's vector, which may be gone by the time a
        // button is clicked.
        const auto file = source.file;
        row->restore.onClick = [this, file] {
            if (access_.restoreBackup)
                access_.restoreBackup (file, guardedClose());
        };
        row->reveal.onClick = [this, file] {
            if (access_.revealBackup)
                access_.revealBackup (file);
        };
        row->remove.onClick = [this, file] { deleteRow (file); };

        for (auto* c : std::initializer_list<juce::Component*> { &row->name, &row->date, &row->size, &row->restore,
                                                                 &row->reveal, &row->remove })
        {
            listContent_.addChildComponent (c);
            // Rows built while the create tab is open stay hidden until updateTabVisibility shows
            // them.
            c->setVisible (visible);
        }
        rows_.push_back (std::move (row));
    }
}

// `file` refers to the copy held by the remove button's click handler, so it is valid during this
// call but not after the rebuild; the deferred step does not use it.
void BackupExportView::deleteRow (const juce::File& file)
{
    if (access_.deleteBackup)
        access_.deleteBackup (file);
    // The list is rebuilt after this click handler has returned: the row's
    // own button is among what the rebuild deletes.
    juce::Component::SafePointer<BackupExportView> safe (this);
    juce::MessageManager::callAsync ([safe] {
        // The view may be closed between the click and the delivery of this message.
        if (safe == nullptr)
            return;
        safe->refreshSummary();
        // Places the freshly built rows and fits the list height to their new number.
        safe->resized();
        safe->repaint();
    });
}

void BackupExportView::chooseDestinationFolder()
{
    // Starts in the chosen folder, or in the default one while nothing has been chosen.
    const auto start = chosenDestination_ != juce::File() ? chosenDestination_ : defaultDestination_;
    // launchAsync returns at once, so the dialog must outlive this method; the member keeps it
    // alive, and a further call replaces the earlier one.
    chooser_ = std::make_unique<FileChooserDialog> ("Choose Backup Destination", start, juce::String(), this);
    juce::Component::SafePointer<BackupExportView> safe (this);
    chooser_->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                           [safe] (const FileChooserDialog& chooser) {
                               if (safe != nullptr)
                                   safe->applyChosenDestination (chooser.getResult());
                           });
}

void BackupExportView::applyChosenDestination (const juce::File& folder)
{
    // An empty File counts as no choice and changes nothing.
    if (folder == juce::File())
        return;
    // The program is asked before the page adopts the folder. If it refuses, refreshSummary shows
    // the folder still in use; with no callback set, the choice is simply taken over.
    if (access_.setBackupFolder && ! access_.setBackupFolder (folder))
    {
        refreshSummary();
        return;
    }
    chosenDestination_ = folder;
    destinationField_.setText (folder.getFullPathName(), false);
    // A location in the fresh summary replaces the folder just stored, so the program has the last
    // word. Without loadSummary the values set above remain.
    refreshSummary();
    resized();
    repaint();
}

// An empty File asks the program to return to its default folder. The steps then mirror
// applyChosenDestination, with defaultDestination_ as the new choice.
void BackupExportView::resetDestination()
{
    if (access_.setBackupFolder && ! access_.setBackupFolder (juce::File()))
    {
        refreshSummary();
        return;
    }
    chosenDestination_ = defaultDestination_;
    destinationField_.setText (defaultDestination_.getFullPathName(), false);
    refreshSummary();
    resized();
    repaint();
}

void BackupExportView::resized()
{
    // Pieces are cut from the top of this rectangle in display order. Heights are capped at what
    // is left, so a window that is too small gives flat pieces instead of overlapping ones.
    auto area = getLocalBounds().reduced (16);
    if (access_.showActionButtons)
        layoutFooterButtons (area, { &createButton_, &cancelButton_ });

    title_.setBounds (area.removeFromTop (juce::jmin (18, area.getHeight())));
    area.removeFromTop (juce::jmin (4, area.getHeight()));
    // The height depends on the width, because a narrower page wraps the text onto more lines.
    description_.setBounds (area.removeFromTop (juce::jmin (description_.getHeightForWidth (area.getWidth()), area.getHeight())));
    area.removeFromTop (juce::jmin (14, area.getHeight()));
    tabs_.setBounds (area.removeFromTop (juce::jmin (38, area.getHeight())));
    area.removeFromTop (juce::jmin (8, area.getHeight()));

    if (currentTab_ == 1)
        layoutExistingTab (area);
    else
        layoutCreateTab (area);
}

void BackupExportView::layoutCreateTab (juce::Rectangle<int> content)
{
    // Cuts a strip off the top of `content` and shortens it. Calls whose result is dropped are the
    // gaps. With seven toggles the tab needs 364 pixels when the footer is used and 380 otherwise.
    const auto take = [&content] (int height) { return content.removeFromTop (juce::jmin (height, content.getHeight())); };
    const int w = content.getWidth();

    includeTitle_.setBounds (take (18));
    take (6);
    const int captionWidth = juce::jmin (w, 220);
    for (auto& row : toggles_)
    {
        auto line = take (22);
        row->caption.setBounds (line.removeFromRight (captionWidth));
        row->toggle.setBounds (line);
    }
    take (4);
    summaryLine_.setBounds (take (18));
    take (12);

    // The 52 pixels are a title of 18, a gap of 6 and a field of 28. At a width of 600 the format
    // column takes 170 and the gap 8, which leaves 422 for the name.
    auto block = take (52);
    auto formatColumn = block.removeFromRight (juce::jmin (w, 170));
    block.removeFromRight (juce::jmin (8, block.getWidth()));
    nameTitle_.setBounds (block.removeFromTop (juce::jmin (18, block.getHeight())));
    block.removeFromTop (juce::jmin (6, block.getHeight()));
    nameEditor_.setBounds (block.removeFromTop (juce::jmin (28, block.getHeight())));
    formatTitle_.setBounds (formatColumn.removeFromTop (juce::jmin (18, formatColumn.getHeight())));
    formatColumn.removeFromTop (juce::jmin (6, formatColumn.getHeight()));
    formatBox_.setBounds (formatColumn.removeFromTop (juce::jmin (28, formatColumn.getHeight())));

    take (12);
    destinationTitle_.setBounds (take (18));
    take (6);
    // Cut from the right, so the path field gets the remainder: 600 - 72 - 8 - 96 - 8 = 416.
    auto destination = take (28);
    resetButton_.setBounds (destination.removeFromRight (juce::jmin (72, destination.getWidth())));
    destination.removeFromRight (juce::jmin (8, destination.getWidth()));
    browseButton_.setBounds (destination.removeFromRight (juce::jmin (96, destination.getWidth())));
    destination.removeFromRight (juce::jmin (8, destination.getWidth()));
    destinationField_.setBounds (destination);

    take (12);
    // With a footer, resized() has already dealt with the create button, so the note gets the full
    // width.
    if (access_.showActionButtons)
    {
        dedupeNote_.setBounds (take (24));
        return;
    }
    auto row = take (40);
    // The button is centred in a strip at the right edge, and the note ends 12 pixels before it.
    // In a row 600 wide starting at 0, the strip begins at 470 and the note ends at 458; jmax
    // keeps its width from going negative.
    auto strip = row.withLeft (row.getRight() - juce::jmin (130, row.getWidth()));
    createButton_.setBounds (juce::Rectangle<int> (130, 30).withCentre (strip.getCentre()));
    dedupeNote_.setBounds (row.withRight (juce::jmax (row.getX(), strip.getX() - 12)));
}

void BackupExportView::layoutExistingTab (juce::Rectangle<int> content)
{
    auto rest = content;
    // Import button and count line are taken from the bottom and the description from the top, so
    // the list gets what remains: of 300 pixels, 190.
    auto importRow = rest.removeFromBottom (juce::jmin (30, rest.getHeight()));
    importButton_.setBounds (importRow.withWidth (juce::jmin (importRow.getWidth(), 140)));
    rest.removeFromBottom (juce::jmin (12, rest.getHeight()));
    if (rest.getHeight() > 0)
        countLine_.setBounds (rest.removeFromBottom (juce::jmin (18, rest.getHeight())));
    rest.removeFromBottom (juce::jmin (8, rest.getHeight()));
    existingDescription_.setBounds (rest.removeFromTop (juce::jmin (36, rest.getHeight())));
    rest.removeFromTop (juce::jmin (6, rest.getHeight()));
    viewport_.setBounds (rest);

    const int rowCount = (int) rows_.size();
    // Rows are 30 high with 8 between them, and the last has no gap below: five rows need 5 * 38 -
    // 8 = 182, six need 220.
    const int needed = rowCount > 0 ? rowCount * 38 - 8 : 0;
    const int viewHeight = viewport_.getHeight();
    // Room for the scroll bar is given up only when the rows do not fit, so the buttons at the
    // right edge are not covered by it. In a viewport 190 high, five rows fit and six scroll.
    const int width = needed > viewHeight ? juce::jmax (0, viewport_.getWidth() - viewport_.getScrollBarThickness())
                                          : viewport_.getWidth();
    listContent_.setSize (width, juce::jmax (viewHeight, needed));

    int y = 0;
    for (auto& row : rows_)
    {
        // Columns are cut from the right and the name takes the rest. At a width of 600 they use
        // 424 with their gaps, which leaves 176 for the name; in a narrow list the name is the
        // first to shrink.
        auto line = juce::Rectangle<int> (0, y, width, 30);
        // This step must match the 38 used for `needed`, or the last row would be cut off or
        // followed by empty space.
        y += 38;
        line.removeFromRight (juce::jmin (4, line.getWidth()));
        row->remove.setBounds (line.removeFromRight (juce::jmin (64, line.getWidth())));
        line.removeFromRight (juce::jmin (10, line.getWidth()));
        row->reveal.setBounds (line.removeFromRight (juce::jmin (64, line.getWidth())));
        line.removeFromRight (juce::jmin (10, line.getWidth()));
        row->restore.setBounds (line.removeFromRight (juce::jmin (64, line.getWidth())));
        line.removeFromRight (juce::jmin (8, line.getWidth()));
        row->size.setBounds (line.removeFromRight (juce::jmin (70, line.getWidth())));
        row->date.setBounds (line.removeFromRight (juce::jmin (130, line.getWidth())));
        row->name.setBounds (line);
    }
}
} // namespace plinova
