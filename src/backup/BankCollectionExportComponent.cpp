/*
 * Lets an operator pick Banks for export by keeping one tick per row and deriving the summary line
 * and the Export button's state from those ticks. Rows come in through setBanks(); after that a
 * row click, Select All or Clear changes the ticks, repaints the list and calls updateSummary().
 * Export turns the ticked rows into Bank indexes and hands them to onExport with the media flag
 * and the name. The list's model keeps no data of its own but reads rows_ and ticks_ through its
 * owner, so the two vectors must have the same length.
 */
#include "backup/BankCollectionExportComponent.h"

#include "backup/MaintenanceViewFrame.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/ThemeApplication.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace
{
// Gives the singular for exactly 1, so a count of 0 reads "0 cue pads". The summary line and the
// list rows share it and so word their counts alike.
juce::String bankPickerCuePads (int count)
{
    return juce::String (count) + (count == 1 ? " cue pad" : " cue pads");
}
} // namespace

BankCollectionExportComponent::BankCollectionExportComponent()
{
    titleLabel_.setText ("Export Bank Collection Package", juce::dontSendNotification);
    form::configurePageTitle (titleLabel_);
    description_.setText ("Pick the Banks to include. The package can be imported into any other Set as a batch of new "
                          "Banks (with copy suffixes if needed). Watched folders and unused MediaLibrary files are "
                          "never copied.",
                          juce::dontSendNotification);
    form::configureDescription (description_);
    nameLabel_.setText ("Collection name", juce::dontSendNotification);
    form::configureSectionTitle (nameLabel_);
    applyThemeToTextEditor (nameField_);
    nameField_.setTextToShowWhenEmpty ("e.g. Worship Pack, SFX Pack", paletteColour (ThemeRole::textFaint));
    selectAllButton_.onClick = [this] { setAllTicks (true); };
    clearButton_.onClick = [this] { setAllTicks (false); };
    maintenanceview::styleList (list_, 22, false);
    includeMedia_.setToggleState (true, juce::dontSendNotification);
    form::configureHint (summaryLabel_);
    exportButton_.onClick = [this] { exportSelected(); };
    cancelButton_.onClick = [this] { maintenanceview::closeEnclosingDialog (*this); };
    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel_, &description_, &nameLabel_, &nameField_,
                                                                 &selectAllButton_, &clearButton_, &list_,
                                                                 &includeMedia_, &summaryLabel_, &exportButton_,
                                                                 &cancelButton_ })
        addAndMakeVisible (child);
    // setSize() runs resized() at once, and the description's height depends on its text, so the
    // texts are set before this. The updateSummary() call below finds no rows yet and leaves
    // Export disabled until setBanks() brings some.
    setSize (560, 480);
    updateSummary();
}

void BankCollectionExportComponent::setBanks (std::vector<BankEntry> banks, const juce::String& setName)
{
    rows_ = std::move (banks);
    // Sizes the ticks to the new rows and sets them in one step; it must follow the move, as it
    // reads the new row count.
    ticks_.assign (rows_.size(), true);
    // A name that is already in the field survives a later call. With an empty field, the Set name
    // "Friday" proposes "Friday collection", and an empty Set name leaves the hint text showing.
    if (nameField_.isEmpty() && setName.isNotEmpty())
        nameField_.setText (setName + " collection", juce::dontSendNotification);
    // updateContent() makes the list ask for the row count again; the repaint also covers new rows
    // that happen to be as many as the old ones.
    list_.updateContent();
    list_.repaint();
    updateSummary();
}

void BankCollectionExportComponent::setAllTicks (bool ticked)
{
    ticks_.assign (rows_.size(), ticked);
    list_.repaint();
    updateSummary();
}

// Has to run after each change to rows_ or ticks_, as the text and the button are not updated
// elsewhere. The noun follows the total, not the ticked count: with Banks of 4, 1 and 0 pads and
// the first two ticked, the line reads "2 of 3 Banks selected", a middle dot, then "5 cue pads".
void BankCollectionExportComponent::updateSummary()
{
    int ticked = 0, pads = 0;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (ticks_[i])
        {
            ++ticked;
            pads += rows_[i].cuePadCount;
        }
    const auto total = (int) rows_.size();
    if (ticked > 0)
    {
        summaryLabel_.setText (juce::String (ticked) + " of " + juce::String (total) + (total == 1 ? " Bank" : " Banks")
                                   + " selected  " + juce::String::charToString ((juce::juce_wchar) 0x00b7) + "  "
                                   + bankPickerCuePads (pads),
                               juce::dontSendNotification);
        summaryLabel_.setColour (juce::Label::textColourId, paletteColour (ThemeRole::textPrimary));
    }
    else
    {
        summaryLabel_.setText ("Select at least one Bank to export.", juce::dontSendNotification);
        summaryLabel_.setColour (juce::Label::textColourId, paletteColour (ThemeRole::accent));
    }
    exportButton_.setEnabled (ticked > 0);
}

void BankCollectionExportComponent::exportSelected()
{
    std::vector<int> indexes;
    // Passes on each entry's bankIndex, not its row number: rows with indexes 0, 2 and 5, the
    // first and last ticked, give 0 and 5.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (ticks_[i])
            indexes.push_back (rows_[i].bankIndex);
    if (! indexes.empty() && onExport)
        onExport (std::move (indexes), includeMedia_.getToggleState(), nameField_.getText());
}

void BankCollectionExportComponent::clickRow (int row)
{
    // Tested while still signed, since a negative row cast to size_t would become a huge index.
    if (row < 0 || row >= (int) rows_.size())
        return;
    ticks_[(size_t) row] = ! ticks_[(size_t) row];
    list_.repaint();
    updateSummary();
}

void BankCollectionExportComponent::ListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height,
                                                                 bool selected)
{
    // JUCE may ask to paint rows past the end of the list, so the row is checked before it indexes
    // the vectors.
    if (row < 0 || row >= (int) owner_->rows_.size())
        return;
    const auto& entry = owner_->rows_[(size_t) row];
    maintenanceview::paintRowBackground (g, row, selected);
    maintenanceview::paintTickBox (g, height, owner_->ticks_[(size_t) row]);
    g.setFont (uiFont (16.0f));
    // The pad count starts 4 px after the name and is 100 px wide, so it ends 16 px before the
    // row's right edge: at a width of 532 the name gets 382 and the count runs from 416 to 516.
    // Below a width of 310 the name stays at 160.
    const int w1 = std::max (width - 150, 160);
    g.setColour (paletteColour (ThemeRole::textPrimary));
    maintenanceview::drawCell (g, entry.name, 30, w1, height);
    g.setColour (paletteColour (ThemeRole::textSecondary));
    maintenanceview::drawCell (g, bankPickerCuePads (entry.cuePadCount), 34 + w1, 100, height);
}

void BankCollectionExportComponent::paint (juce::Graphics& g) { g.fillAll (paletteColour (ThemeRole::dialogBackground)); }

void BankCollectionExportComponent::resized()
{
    auto area = getLocalBounds().reduced (14);
    // Both helpers give out at most the height that is left, so in a very low window the later
    // controls get a height of zero.
    const auto take = [&area] (int height) { return area.removeFromTop (std::min (height, area.getHeight())); };
    const auto takeBottom = [&area] (int height) { return area.removeFromBottom (std::min (height, area.getHeight())); };

    titleLabel_.setBounds (take (24));
    take (6);
    description_.setBounds (take (description_.getHeightForWidth (area.getWidth())));
    take (12);
    nameLabel_.setBounds (take (18));
    take (6);
    nameField_.setBounds (take (28));
    take (12);
    auto buttonRow = take (26);
    selectAllButton_.setBounds (buttonRow.removeFromLeft (88));
    buttonRow.removeFromLeft (6);
    clearButton_.setBounds (buttonRow.removeFromLeft (60));
    take (6);

    // The lower controls are taken from the bottom up, the reverse of their order on screen, and
    // the list gets what remains. At the constructor's 560 x 480 that is 220 px less the
    // description's height.
    auto footer = takeBottom (32);
    footer.removeFromTop (4);
    cancelButton_.setBounds (footer.removeFromRight (90));
    footer.removeFromRight (8);
    exportButton_.setBounds (footer.removeFromRight (110));
    takeBottom (8);
    summaryLabel_.setBounds (takeBottom (20));
    takeBottom (4);
    includeMedia_.setBounds (takeBottom (24));
    takeBottom (6);
    list_.setBounds (area);
}
} // namespace plinova
