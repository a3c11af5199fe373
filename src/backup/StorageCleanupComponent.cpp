/*
 * Shows a list of folders with their size, file count and state, lets the user tick the removable
 * ones, and hands the ticked folders to its opener. The opener fills the view through
 * setCandidates(), which rebuilds the ticks, the summary line and the details text. Clicks come
 * back through the list's model to clickRow(), and a changed selection to updateDetails(). ticks_
 * runs parallel to rows_, index for index, so the two must change size together. Nothing is
 * deleted here: the buttons end in the onCleanUp and onRefresh callbacks.
 */
#include "backup/StorageCleanupComponent.h"

#include "backup/MaintenanceViewFrame.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"

namespace plinova
{
juce::String formatCleanupBytes (int64_t bytes)
{
    // Each limit is exclusive and is tested on the exact byte count, before rounding: 1536 gives
    // "1.5 KB", while 1048575 is still below the MB limit and gives "1024.0 KB". Zero and negative
    // counts share the first answer.
    if (bytes <= 0)
        return "0 bytes";
    if (bytes < 1024)
        return juce::String (bytes) + " bytes";
    if (bytes < 1048576)
        return juce::String ((double) bytes / 1024.0, 1) + " KB";
    if (bytes < 1073741824)
        return juce::String ((double) bytes / 1048576.0, 1) + " MB";
    return juce::String ((double) bytes / 1073741824.0, 2) + " GB";
}

juce::String StorageCleanupComponent::statusText (int32_t state)
{
    switch (state)
    {
        case 0: return "Safe to remove";
        case 1: return "Kept (still used)";
        case 2: return "Skipped";
        default: return {};
    }
}

StorageCleanupComponent::StorageCleanupComponent()
{
    titleLabel_.setText ("Plinova Storage Cleanup", juce::dontSendNotification);
    form::configurePageTitle (titleLabel_);
    descriptionLabel_.setText ("Plinova found old imported media folders that appear unused. Files still referenced by Sets "
                               "or the Media Library will be kept. Cleanup never touches your watched folders or source "
                               "media outside Plinova's app data.",
                               juce::dontSendNotification);
    form::configureDescription (descriptionLabel_);
    form::configureHint (summaryLabel_);
    form::configureDescription (details_);
    maintenanceview::styleList (list_, 24, false);
    cleanUpButton_.onClick = [this] { cleanUpSelected(); };
    // The callback is looked up at the click, so the opener may set it after construction; calling
    // an empty std::function would throw.
    refreshButton_.onClick = [this] {
        if (onRefresh)
            onRefresh();
    };
    closeButton_.onClick = [this] { maintenanceview::closeEnclosingDialog (*this); };
    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel_, &descriptionLabel_, &summaryLabel_, &details_,
                                                                 &list_, &cleanUpButton_, &refreshButton_, &closeButton_ })
        addAndMakeVisible (child);
    setSize (820, 500);
    updateDetails();
}

void StorageCleanupComponent::setCandidates (std::vector<StorageCleanupFolderSummary> rows)
{
    rows_ = std::move (rows);
    // Both vectors are replaced before anything reads them, since the painting and the summary
    // index ticks_ by row. Ticks the user had set on the previous rows are dropped.
    ticks_.assign (rows_.size(), false);
    for (size_t i = 0; i < rows_.size(); ++i)
        ticks_[i] = rows_[i].state == StorageCleanupFolderSummary::safeToRemove;
    updateSummary();
    list_.updateContent();
    list_.repaint();
    // The list can keep the same row number selected while another folder now sits there, and then
    // it reports no selection change, so the details are renewed by hand.
    updateDetails();
}

void StorageCleanupComponent::updateSummary()
{
    int safe = 0, kept = 0, skipped = 0;
    int64_t bytes = 0;
    for (size_t i = 0; i < rows_.size(); ++i)
    {
        const auto state = rows_[i].state;
        if (state == 0)
        {
            ++safe;
            // The byte total covers ticked rows only, whereas the three counts cover the whole
            // list: ticked 2 MB and unticked 3 MB folders in state 0 give "2.0 MB selected" and "2
            // safe".
            if (ticks_[i])
                bytes += rows_[i].totalBytes;
        }
        else if (state == 1)
            ++kept;
        else
            ++skipped;
    }
    summaryLabel_.setText (formatCleanupBytes (bytes) + " selected for cleanup  " + juce::String::charToString ((juce::juce_wchar) 0x00b7)
                               + "  " + juce::String (safe) + " safe, " + juce::String (kept) + " kept, "
                               + juce::String (skipped) + " skipped",
                           juce::dontSendNotification);
    cleanUpButton_.setEnabled (bytes > 0);
}

void StorageCleanupComponent::updateDetails()
{
    const auto row = list_.getSelectedRow (0);
    // The row is -1 with no selection and may also lie past the end after the list has shrunk;
    // both cases show the hint instead.
    if (row < 0 || row >= (int) rows_.size())
    {
        details_.setText ("Select a folder above to see its full path and cleanup status. Safe rows are pre-ticked; click to toggle.",
                          juce::dontSendNotification);
        return;
    }
    const auto& summary = rows_[(size_t) row];
    auto text = "Folder: " + summary.folder.getFullPathName() + "\nStatus: " + statusText (summary.state);
    if (summary.reason.isNotEmpty())
        text << "  " << juce::String::charToString ((juce::juce_wchar) 0x2014) << "  " << summary.reason;
    details_.setText (text, juce::dontSendNotification);
}

void StorageCleanupComponent::clickRow (int row)
{
    // Kept and skipped rows ignore the click, so a tick can only ever stand on a row in the
    // safeToRemove state.
    if (row < 0 || row >= (int) rows_.size() || rows_[(size_t) row].state != StorageCleanupFolderSummary::safeToRemove)
        return;
    ticks_[(size_t) row] = ! ticks_[(size_t) row];
    updateSummary();
    list_.repaint();
}

void StorageCleanupComponent::cleanUpSelected()
{
    std::vector<juce::File> folders;
    // The state is tested again beside the tick, so a folder in another state is not handed on
    // even if its tick were set. The rows stay as they are afterwards; the list changes when
    // setCandidates() is called next.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (ticks_[i] && rows_[i].state == StorageCleanupFolderSummary::safeToRemove)
            folders.push_back (rows_[i].folder);
    if (! folders.empty() && onCleanUp)
        onCleanUp (std::move (folders));
}

void StorageCleanupComponent::RowsModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= (int) owner_.rows_.size())
        return;
    const auto& summary = owner_.rows_[(size_t) row];
    maintenanceview::paintRowBackground (g, row, selected);
    maintenanceview::paintTickBox (g, height, owner_.ticks_[(size_t) row] && summary.state == 0);
    const bool safe = summary.state == StorageCleanupFolderSummary::safeToRemove;
    g.setFont (uiFont (16.0f));
    g.setColour (paletteColour (safe ? ThemeRole::textPrimary : ThemeRole::textSecondary));
    // The name column takes what the fixed columns leave: they end 350 px after it, plus a 12 px
    // margin. A row 792 px wide gives a name column of 430 and a status cell starting at 630.
    // Below 582 px the name stays at 220 and the cells to its right run past the row's edge.
    const int w1 = std::max (width - 362, 220);
    maintenanceview::drawCell (g, summary.folder.getFileName(), 30, w1, height);
    maintenanceview::drawCell (g, formatCleanupBytes (summary.totalBytes), 34 + w1, 88, height);
    maintenanceview::drawCell (g, juce::String (summary.fileCount) + " files", 126 + w1, 70, height);
    g.setColour (paletteColour (safe ? ThemeRole::accent : ThemeRole::textFaint));
    maintenanceview::drawCell (g, statusText (summary.state), 200 + w1, 150, height);
}

void StorageCleanupComponent::paint (juce::Graphics& g) { g.fillAll (paletteColour (ThemeRole::barBackground)); }

void StorageCleanupComponent::resized()
{
    auto area = getLocalBounds().reduced (14);
    titleLabel_.setBounds (area.removeFromTop (24));
    area.removeFromTop (6);
    descriptionLabel_.setBounds (area.removeFromTop (44));
    area.removeFromTop (8);
    // The rest is cut from the bottom upwards, so the order of these calls is the order on screen
    // reversed, and the list gets whatever height remains.
    auto footer = area.removeFromBottom (32);
    footer.removeFromTop (4);
    closeButton_.setBounds (footer.removeFromRight (90));
    footer.removeFromRight (8);
    refreshButton_.setBounds (footer.removeFromRight (90));
    footer.removeFromRight (8);
    cleanUpButton_.setBounds (footer.removeFromRight (160));
    area.removeFromBottom (8);
    summaryLabel_.setBounds (area.removeFromBottom (20));
    area.removeFromBottom (4);
    // The details text takes the height it needs at this width, but no more than is left, so a
    // long path shrinks the list rather than overlapping the summary.
    details_.setBounds (area.removeFromBottom (std::min (details_.getHeightForWidth (area.getWidth()), area.getHeight())));
    area.removeFromBottom (6);
    list_.setBounds (area);
}
} // namespace plinova
