/*
 * Shows the files an import rejected and lets the user send a selection back for another try. The
 * entries are fixed at construction, so the title, the list and the button state are set up once
 * there. Selected rows are turned back into entries by their index and handed to onReimport, after
 * which the dialog closes.
 */
#include "backup/RejectedMediaReviewComponent.h"

#include "backup/MaintenanceViewFrame.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"

namespace plinova
{
RejectedMediaReviewComponent::RejectedMediaReviewComponent (std::vector<RejectedMediaEntry> entries)
    : entries_ (std::move (entries))
{
    form::configurePageTitle (titleLabel_);
    form::configureDescription (description_);
    selectAllButton_.onClick = [this] {
        // With no entries the last row would be -1, which is no range to select.
        if (! entries_.empty())
            list_.selectRangeOfRows (0, (int) entries_.size() - 1);
    };
    maintenanceview::styleList (list_, 26, true);
    reimportButton_.onClick = [this] { reimportSelected(); };
    openFolderButton_.onClick = [this] {
        if (onOpenFolder)
            onOpenFolder();
    };
    closeButton_.onClick = [this] { maintenanceview::closeEnclosingDialog (*this); };

    // Counted from the member, because the parameter `entries` has already been moved from.
    const auto n = (int) entries_.size();
    titleLabel_.setText (juce::String (n) + (n == 1 ? " file couldn't be imported" : " files couldn't be imported"),
                         juce::dontSendNotification);
    // The dash is made from its code point, U+2014, which keeps the source text plain ASCII.
    description_.setText ("Plinova couldn't read or analyse these files, so they weren't added. A copy of each was set aside in "
                          "the bad media folder. Fix a file (a supported, non-corrupt audio format), select it, then Re-import "
                          + juce::String::charToString ((juce::juce_wchar) 0x2014) + " a still-bad file simply reappears here.",
                          juce::dontSendNotification);
    // This follows the number of files, not the selection; a click with nothing selected is turned
    // away in reimportSelected.
    reimportButton_.setEnabled (n > 0);

    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel_, &description_, &selectAllButton_, &list_,
                                                                 &reimportButton_, &openFolderButton_, &closeButton_ })
        addAndMakeVisible (child);
    list_.updateContent();
    list_.repaint();
    setSize (720, 440);
}

// The entries are copied out first, the callback runs next and the close comes last, so no member
// is used once the dialog has been told to close. The dialog also closes when no onReimport is
// set.
void RejectedMediaReviewComponent::reimportSelected()
{
    std::vector<RejectedMediaEntry> selected;
    const auto rows = list_.getSelectedRows();
    for (int i = 0; i < rows.size(); ++i) // the ranges are kept sorted, so rows come in ascending order
        if (const auto row = rows[i]; row >= 0 && row < (int) entries_.size())
            selected.push_back (entries_[(size_t) row]);
    // The dialog stays open here, so the user can still pick a file.
    if (selected.empty())
        return;
    if (onReimport)
        onReimport (selected);
    maintenanceview::closeEnclosingDialog (*this);
}

void RejectedMediaReviewComponent::RowModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // The list may ask to paint a row beyond the last entry.
    if (row < 0 || row >= (int) owner_.entries_.size())
        return;
    maintenanceview::paintRowBackground (g, row, selected);
    g.setFont (uiFont (16.0f));
    g.setColour (paletteColour (ThemeRole::textPrimary));
    maintenanceview::drawCell (g, owner_.entries_[(size_t) row].fileName, 10, width - 20, height);
}

void RejectedMediaReviewComponent::paint (juce::Graphics& g) { g.fillAll (paletteColour (ThemeRole::barBackground)); }

// The list gets the height left between the description and the footer. Footer buttons are placed
// from the right: at the initial width of 720, Close spans 616 to 706, Open Folder 490 to 610 and
// Re-import 334 to 484.
void RejectedMediaReviewComponent::resized()
{
    auto area = getLocalBounds().reduced (14);
    auto header = area.removeFromTop (std::min (28, area.getHeight()));
    selectAllButton_.setBounds (header.removeFromRight (90));
    header.removeFromRight (12);
    titleLabel_.setBounds (header);

    // The text wraps, so its height is measured for the current width and then capped at the space
    // left.
    description_.setBounds (area.removeFromTop (std::min (description_.getHeightForWidth (area.getWidth()), area.getHeight())));
    area.removeFromTop (std::min (6, area.getHeight()));

    auto footer = area.removeFromBottom (std::min (32, area.getHeight()));
    closeButton_.setBounds (footer.removeFromRight (90));
    footer.removeFromRight (6);
    openFolderButton_.setBounds (footer.removeFromRight (120));
    footer.removeFromRight (6);
    reimportButton_.setBounds (footer.removeFromRight (150));

    area.removeFromBottom (std::min (8, area.getHeight()));
    list_.setBounds (area);
}
} // namespace plinova
