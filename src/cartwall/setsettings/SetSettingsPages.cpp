/*
 * Builds the General, Audio and Import / Export pages of the Set settings. The name, Bank
 * deletions and routing are written into the view's staged fields, and each such edit calls
 * refreshSaveButton so that Save follows it; nothing is applied until the view's saveEdits runs.
 * The duplicate, import and export buttons are different: they call their action at once. The Bank
 * list rebuilds itself from the bankRows action and hides the Banks whose deletion is staged.
 */
#include "cartwall/setsettings/SetSettingsView.h"

#include "cartwall/setsettings/SettingsPageParts.h"
#include "settings/OutputRoutingSelector.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"

namespace plinova
{
// --- General page ----------------------------------------------------------------

SetSettingsView::GeneralPage::BanksListView::BanksListView (SetSettingsView& view) : view_ (view)
{
}

// Fetches the Banks anew, leaves out those staged for deletion and creates matching delete
// buttons, so that buttons_[i] belongs to rows_[i]. It does not call onRowsChanged; a caller that
// changes the number of rows must have the list resized.
void SetSettingsView::GeneralPage::BanksListView::rebuildRows()
{
    buttons_.clear();
    rows_.clear();
    if (view_.actions().bankRows)
        for (const auto& row : view_.actions().bankRows())
            if (view_.pendingBankDeletes_.count (row.bankId) == 0)
                rows_.push_back (row);
    // Deleting is offered only while more than four Banks remain, counted after the staged
    // deletions. With six Banks two can be staged; then four are left and the whole column
    // disappears.
    deleteColumn_ = view_.actions().deleteBanks && rows_.size() > 4;
    if (deleteColumn_)
        for (const auto& row : rows_)
        {
            auto button = std::make_unique<juce::TextButton> ("Delete");
            button->setColour (juce::TextButton::buttonColourId, juce::Colour (0x40D84444));
            button->setColour (juce::TextButton::textColourOffId, juce::Colour (0xFFE48080));
            // The id is copied because rows_ is refilled by the next rebuild, which would leave a
            // reference to the row dangling.
            const int bankId = row.bankId;
            button->onClick = [this, bankId] {
                view_.pendingBankDeletes_.insert (bankId);
                view_.bankDeletesChanged_ = true;
                view_.refreshSaveButton();
                // This button goes with the rebuild; finish after the click.
                juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<BanksListView> (this)] {
                    // The page may be destroyed before the message is delivered, for example when
                    // the window closes; the safe pointer is null then.
                    if (safe != nullptr)
                    {
                        // The rows come first, since the listener measures the list by their new
                        // number.
                        safe->rebuildRows();
                        if (safe->onRowsChanged)
                            safe->onRowsChanged();
                    }
                });
            };
            addAndMakeVisible (*button);
            buttons_.push_back (std::move (button));
        }
    resized();
    repaint();
}

// Returns null for a row out of range and for every row when there is no delete column.
juce::TextButton* SetSettingsView::GeneralPage::BanksListView::deleteButtonForRow (int row) const
{
    return row >= 0 && row < (int) buttons_.size() ? buttons_[(size_t) row].get() : nullptr;
}

// At least as tall as the viewport, so the background fills it: three rows need 84 pixels, but a
// viewport of 200 gives 200.
int SetSettingsView::GeneralPage::BanksListView::preferredHeight (int viewportHeight) const
{
    return std::max ((int) rows_.size() * rowHeight, viewportHeight);
}

void SetSettingsView::GeneralPage::BanksListView::resized()
{
    const int w = getWidth();
    const int buttonWidth = std::min (w, deleteColumnWidth);
    // Leaves a margin of 4 on each side: in a column of 80 and a row of 28 the button is 72 by 20.
    for (size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setBounds (w - buttonWidth + 4, rowHeight * (int) i + 4, std::max (0, buttonWidth - 8), 20);
}

void SetSettingsView::GeneralPage::BanksListView::paint (juce::Graphics& g)
{
    const int w = getWidth();
    // The outline ends at the last row, although the background fills the full height. An empty
    // list is outlined as a whole.
    const int rowsHeight = rows_.empty() ? getHeight() : (int) rows_.size() * rowHeight;
    g.setColour (paletteColour (ThemeRole::controlBackground).withMultipliedAlpha (0.35f));
    g.fillRect (0, 0, w, getHeight());
    g.setColour (paletteColour (ThemeRole::outline));
    g.drawRect (0, 0, w, rowsHeight, 1);
    if (rows_.empty())
    {
        g.setColour (paletteColour (ThemeRole::textFaint));
        g.setFont (uiFont (16.0f));
        g.drawText ("No banks. Add one from the cartwall.", juce::Rectangle<int> (8, 6, std::max (0, w - 16), std::max (0, getHeight() - 12)),
                    juce::Justification::topLeft, true);
        return;
    }
    const auto lineColour = paletteColour (ThemeRole::outline).withMultipliedAlpha (0.75f);
    for (size_t i = 0; i < rows_.size(); ++i)
    {
        const int y = rowHeight * (int) i;
        // Tints every second row, one pixel in from the sides so the outline stays visible.
        if (i % 2 == 1)
        {
            g.setColour (juce::Colour (0x10FFFFFF));
            g.fillRect (1, y, std::max (0, w - 2), rowHeight);
        }
        g.setColour (lineColour);
        if (deleteColumn_)
            g.fillRect (w - deleteColumnWidth, y, 1, rowHeight);
        // The last row needs no separator, as the bottom edge of the outline runs there.
        if (i + 1 < rows_.size())
            g.fillRect (0, y + rowHeight - 1, w, 1);
        const auto& row = rows_[i];
        g.setColour (paletteColour (row.active ? ThemeRole::accent : ThemeRole::textPrimary));
        g.setFont (uiFont (17.333334f, row.active));
        // Takes off 8 pixels on each side and the delete column if there is one, so long names are
        // shortened before they reach the button.
        const int textWidth = w - 16 - (deleteColumn_ ? deleteColumnWidth : 0);
        g.drawText (row.name, 8, y, std::max (0, textWidth), rowHeight, juce::Justification::centredLeft, true);
    }
}

SetSettingsView::GeneralPage::GeneralPage (SetSettingsView& view) : view_ (view), banksList_ (view)
{
    addStyledLabel (*this, title_, "General", form::configurePageTitle);
    addStyledLabel (*this, nameSection_, "Set Name", form::configureSectionTitle);
    addStyledLabel (*this, banksSection_, "Banks", form::configureSectionTitle);
    addStyledLabel (*this, actionsSection_, "Set Actions", form::configureSectionTitle);
    form::configureTextEditor (nameEditor_);
    // The text is set without a change message, so showing the current name does not count as an
    // edit.
    nameEditor_.setText (view_.name_, false);
    nameEditor_.onTextChange = [this] {
        // Trimmed before staging, so spaces around the name alone make no change. A blank name is
        // staged too, but isNameChanged does not count it.
        view_.name_ = nameEditor_.getText().trim();
        view_.refreshSaveButton();
    };
    addAndMakeVisible (nameEditor_);

    viewport_.setScrollBarsShown (true, false);
    // The false keeps ownership here: banksList_ is a member and must not be deleted by the
    // viewport.
    viewport_.setViewedComponent (&banksList_, false);
    addAndMakeVisible (viewport_);
    banksList_.onRowsChanged = [this] { sizeList(); };
    // Only fills the rows; the list gets its size from sizeList once resized has placed the
    // viewport.
    banksList_.rebuildRows();

    const auto& actions = view_.actions();
    // An action that is not available leaves its button visible but disabled.
    duplicateButton_.setEnabled (static_cast<bool> (actions.duplicateSet));
    importButton_.setEnabled (static_cast<bool> (actions.importPackage));
    exportButton_.setEnabled (static_cast<bool> (actions.exportPackage));
    duplicateButton_.onClick = [this] { if (view_.actions().duplicateSet) view_.actions().duplicateSet(); };
    importButton_.onClick = [this] { if (view_.actions().importPackage) view_.actions().importPackage(); };
    exportButton_.onClick = [this] { if (view_.actions().exportPackage) view_.actions().exportPackage(); };
    for (auto* b : { &duplicateButton_, &importButton_, &exportButton_ })
        addAndMakeVisible (b);
}

// Gives up the width of the scroll bar only when the rows overflow, so the bar does not cover the
// delete column. Ten rows need 280 pixels: in a viewport of 200 the list is narrowed, in one of
// 300 it keeps the full width.
void SetSettingsView::GeneralPage::sizeList()
{
    const int viewHeight = viewport_.getHeight();
    const int rowsHeight = (int) banksList_.rows().size() * BanksListView::rowHeight;
    const int width = viewport_.getWidth() - (rowsHeight > viewHeight ? viewport_.getScrollBarThickness() : 0);
    banksList_.setSize (std::max (0, width), banksList_.preferredHeight (viewHeight));
    banksList_.repaint();
}

void SetSettingsView::GeneralPage::resized()
{
    auto area = getLocalBounds().reduced (16);
    title_.setBounds (area.removeFromTop (24));
    area.removeFromTop (8);
    nameSection_.setBounds (area.removeFromTop (18));
    area.removeFromTop (6);
    nameEditor_.setBounds (area.removeFromTop (28));
    area.removeFromTop (14);
    banksSection_.setBounds (area.removeFromTop (18));
    area.removeFromTop (6);
    // The list takes what is left above the actions. The 72 pixels held back cover the gap of 12,
    // the heading of 18, the gap of 6 and the buttons of 28, with 8 to spare.
    viewport_.setBounds (area.removeFromTop (std::max (0, area.getHeight() - 72)));
    area.removeFromTop (12);
    actionsSection_.setBounds (area.removeFromTop (18));
    area.removeFromTop (6);
    auto row = area.removeFromTop (28);
    duplicateButton_.setBounds (row.removeFromLeft (std::min (140, row.getWidth())));
    row.removeFromLeft (8);
    importButton_.setBounds (row.removeFromLeft (std::min (170, std::max (0, row.getWidth()))));
    row.removeFromLeft (8);
    exportButton_.setBounds (row.removeFromLeft (std::min (180, std::max (0, row.getWidth()))));
    // Must come after the viewport has its bounds, which sizeList reads.
    sizeList();
}

// --- Audio page ---------------------------------------------------------------------

SetSettingsView::RoutingPage::RoutingPage (SetSettingsView& view)
    : view_ (view), selector_ (std::make_unique<OutputRoutingSelector> ("set"))
{
    addStyledLabel (*this, title_, "Audio", form::configurePageTitle);
    addStyledLabel (*this, section_, "Audio Output", form::configureSectionTitle);
    addStyledLabel (*this, setDefault_, "Set default", form::configureSectionTitle);
    setDefault_.setJustificationType (juce::Justification::centredRight);
    selector_->setIdPrefix ("set");
    selector_->masterCard().setComponentID ("set-routing-master");
    selector_->phoneCard().setComponentID ("set-routing-phone");
    selector_->setDeviceLabels (view_.deviceName_, view_.phoneDeviceName_);
    selector_->onRouteAndCueChanged = [this] (int route, bool cue) {
        view_.routing_.outputBus = route;
        // Cueing to the headphones is kept only with route 0; any other route stages it as false,
        // whatever the selector reports.
        view_.routing_.cueToHeadphones = route == 0 && cue;
        view_.routingChanged_ = true;
        view_.refreshSaveButton();
    };
    addAndMakeVisible (*selector_);
    // The selector starts with its own values, so the staged routing is copied in last.
    showRouting();
}

// Defined here because the header only forward-declares OutputRoutingSelector, and the unique_ptr
// needs the full type to delete it.
SetSettingsView::RoutingPage::~RoutingPage() = default;

// Maps the staged bus to the selector's two routes: phone is 1 and everything else is 0. The cue
// is shown as off for phone. The selector is refreshed only if something differs.
void SetSettingsView::RoutingPage::showRouting()
{
    const bool phone = view_.routing_.outputBus == OutputBus::phone;
    const int route = phone ? 1 : 0;
    const bool cue = ! phone && view_.routing_.cueToHeadphones;
    if (selector_->route != route || selector_->cueToHeadphones != cue)
    {
        selector_->route = route;
        selector_->cueToHeadphones = cue;
        selector_->refreshSelection();
    }
}

void SetSettingsView::RoutingPage::resized()
{
    layoutRoutingPage (getLocalBounds().reduced (16), title_, section_, setDefault_, *selector_);
}

// --- Import / Export page -------------------------------------------------------------

SetSettingsView::ImportExportPage::ImportExportPage (const Actions& actions) : actions_ (actions)
{
    addStyledLabel (*this, title_, "Import / Export", form::configurePageTitle);
    addStyledLabel (*this, section_, "Set Packages", form::configureSectionTitle);
    addStyledLabel (*this, description_, "Move this Set between Plinova workspaces or import package content into it.",
                      form::configureDescription);
    // These buttons act at once and stage nothing, so they work independently of Save.
    importButton_.setEnabled (static_cast<bool> (actions_.importPackage));
    exportButton_.setEnabled (static_cast<bool> (actions_.exportPackage));
    importButton_.onClick = [this] { if (actions_.importPackage) actions_.importPackage(); };
    exportButton_.onClick = [this] { if (actions_.exportPackage) actions_.exportPackage(); };
    addAndMakeVisible (importButton_);
    addAndMakeVisible (exportButton_);
}

void SetSettingsView::ImportExportPage::resized()
{
    // The text layout returns the area left below the description; the buttons use its top 32
    // pixels.
    auto row = layoutPackagePageTexts (getLocalBounds().reduced (16), title_, section_, description_).removeFromTop (32);
    importButton_.setBounds (row.removeFromLeft (std::min (170, row.getWidth())));
    row.removeFromLeft (8);
    exportButton_.setBounds (row.removeFromLeft (std::min (180, std::max (0, row.getWidth()))));
}
} // namespace plinova
