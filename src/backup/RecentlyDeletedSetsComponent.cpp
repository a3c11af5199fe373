/*
 * Lists deleted Sets and passes the chosen one on to be restored. New rows and selection changes
 * both end in updateDetails, which sets the explanation and the state of the restore button from
 * the selected row. Whether a Set file exists is not stored but asked of the disk when a row is
 * painted, when the details are updated and again before onRestore is called.
 */
#include "backup/RecentlyDeletedSetsComponent.h"

#include "backup/MaintenanceViewFrame.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"

namespace plinova
{
RecentlyDeletedSetsComponent::RecentlyDeletedSetsComponent()
{
    titleLabel_.setText ("Recently Deleted Sets", juce::dontSendNotification);
    form::configurePageTitle (titleLabel_);
    form::configureHint (countLabel_);
    countLabel_.setJustificationType (juce::Justification::centredRight);
    maintenanceview::styleList (list_, 22, false);
    form::configureDescription (details_);
    restoreButton_.onClick = [this] { restoreSelected(); };
    closeButton_.onClick = [this] { maintenanceview::closeEnclosingDialog (*this); };
    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel_, &countLabel_, &list_, &details_, &restoreButton_,
                                                                 &closeButton_ })
        addAndMakeVisible (child);
    setSize (760, 460);
    updateDetails();
}

// The repaint is needed because a new list of the same length may hold other Sets. updateDetails
// is called directly for a similar reason: the selected row number can stay the same while the
// entry behind it changes, and then the list reports no selection change.
void RecentlyDeletedSetsComponent::setDeletedSets (std::vector<SetsRegistry::Entry> rows)
{
    rows_ = std::move (rows);
    const auto n = (int) rows_.size();
    countLabel_.setText (juce::String (n) + (n == 1 ? " deleted Set" : " deleted Sets"), juce::dontSendNotification);
    list_.updateContent();
    list_.repaint();
    updateDetails();
}

void RecentlyDeletedSetsComponent::updateDetails()
{
    const auto row = list_.getSelectedRow (0);
    // The list gives -1 when nothing is selected; the upper bound covers a row number left over
    // from a longer list.
    if (row < 0 || row >= (int) rows_.size())
    {
        details_.setText ("Select a Set above to see its file path. Restore brings it back to the Set list; media files and "
                          "library entries are left untouched.",
                          juce::dontSendNotification);
        restoreButton_.setEnabled (false);
        return;
    }
    const auto& entry = rows_[(size_t) row];
    const bool exists = entry.file.existsAsFile();
    restoreButton_.setEnabled (exists);
    auto text = "File path: " + entry.file.getFullPathName() + "\n";
    if (exists)
        text << "Stable ID: " << entry.stableSetId;
    else
        text << "File missing: Plinova knows about this deleted Set, but the .plinova file is no longer at the saved location. "
                "You can locate the file manually before restoring.";
    details_.setText (text, juce::dontSendNotification);
}

void RecentlyDeletedSetsComponent::restoreSelected()
{
    const auto row = list_.getSelectedRow (0);
    if (row < 0 || row >= (int) rows_.size())
        return;
    // Taken as a copy, since onRestore may call setDeletedSets, which would replace the row while
    // its values are still in use.
    const auto entry = rows_[(size_t) row];
    // The file may have vanished after the button was enabled.
    if (! entry.file.existsAsFile())
        return;
    if (onRestore)
        onRestore (entry.stableSetId, entry.file);
}

void RecentlyDeletedSetsComponent::RowsModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // A ListBox may ask for rows past the end of the data.
    if (row < 0 || row >= (int) owner_.rows_.size())
        return;
    const auto& entry = owner_.rows_[(size_t) row];
    maintenanceview::paintRowBackground (g, row, selected);

    // Tested at every paint: a file that goes or comes back shows at once.
    const bool exists = entry.file.existsAsFile();
    g.setFont (uiFont (16.0f, exists));
    g.setColour (paletteColour (exists ? ThemeRole::textPrimary : ThemeRole::textFaint));
    maintenanceview::drawCell (g, entry.displayName, 8, 200, height);

    g.setFont (uiFont (16.0f));
    g.setColour (paletteColour (ThemeRole::textSecondary));
    // Nineteen characters hold an ISO 8601 date and time down to the second; a shorter text is
    // drawn whole.
    maintenanceview::drawCell (g, entry.deletedAt.substring (0, 19), 212, 170, height);
    maintenanceview::drawCell (g, entry.lastOpenedAt.substring (0, 19), 386, 170, height);

    g.setColour (paletteColour (exists ? ThemeRole::textSecondary : ThemeRole::accent));
    // The last column takes the rest of the row less 8 pixels, but at least 90: a width of 732
    // gives 164, a width of 600 gives 90 instead of 32.
    maintenanceview::drawCell (g, exists ? "OK" : "File missing", 560, std::max (width - 568, 90), height);
}

void RecentlyDeletedSetsComponent::paint (juce::Graphics& g) { g.fillAll (paletteColour (ThemeRole::barBackground)); }

// Header and footer are cut off first, then the details at the height their text needs for this
// width, and the list gets what remains. Each slice is capped at the height left, so a very small
// window gives empty areas rather than negative ones.
void RecentlyDeletedSetsComponent::resized()
{
    auto area = getLocalBounds().reduced (14);
    auto header = area.removeFromTop (std::min (28, area.getHeight()));
    countLabel_.setBounds (header.removeFromRight (200));
    titleLabel_.setBounds (header);
    area.removeFromTop (std::min (8, area.getHeight()));

    auto footer = area.removeFromBottom (std::min (32, area.getHeight()));
    // Taking 4 pixels off the 32 leaves the buttons 28 high.
    footer.removeFromTop (4);
    closeButton_.setBounds (footer.removeFromRight (90));
    footer.removeFromRight (8);
    restoreButton_.setBounds (footer.removeFromRight (120));
    area.removeFromBottom (std::min (8, area.getHeight()));

    details_.setBounds (area.removeFromBottom (std::min (details_.getHeightForWidth (area.getWidth()), area.getHeight())));
    area.removeFromBottom (std::min (6, area.getHeight()));
    list_.setBounds (area);
}
} // namespace plinova
