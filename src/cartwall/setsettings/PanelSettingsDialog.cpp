/*
 * Builds the pages of a Bank's settings dialog, holds the user's edits in them and passes the
 * results to callbacks on Save. The constructor creates the pages from the Bank's current values,
 * selectTab shows one at a time, and saveAndClose reads the pages back. A staged deletion replaces
 * those applies with the delete callback. Grid changes also go out at once as a preview, which the
 * destructor asks to have reverted unless saved_ was set. The routing and cue pad pages resolve
 * the Bank's values against the Set's.
 */
#include "cartwall/setsettings/PanelSettingsDialog.h"

#include "cartwall/setsettings/SettingsPageParts.h"
#include "settings/OutputRoutingSelector.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"

namespace plinova
{
// The callbacks are moved into public members and tested for empty before each call, so a caller
// may pass an empty function for an action it does not need.
PanelSettingsDialog::PanelSettingsDialog (
    int rows, int columns, int routingMode, int outputBus, bool cueToHeadphones, int setOutputBus, bool setCueToHeadphones,
    AutoColourMode mode, juce::uint32 colour, BankCartSettings bankSettings, SetCartDefaults setDefaults,
    std::function<void (int, int)> gridPreview, std::function<void (int, int)> gridApply,
    std::function<void (int, int, bool)> routingApply, std::function<void (AutoColourMode, juce::uint32)> colourApply,
    std::function<void (BankCartSettings)> cuePadDefaultsApply, ScaffoldActions scaffold, PackageActions packages,
    std::function<void()> deleteBank, std::function<void()> revertGridPreview, std::function<void()> saved,
    std::vector<GridPreviewCell> cells, juce::String mainDeviceName, juce::String phoneDeviceName, int bankPosition,
    int midiNote, int midiChannel, int keyCode, std::function<void (int, int, int)> triggersApply, NoteBindAccess noteBind,
    std::function<bool()> canEditCallback)
    : onGridPreview (std::move (gridPreview)), onGridApply (std::move (gridApply)), onRoutingApply (std::move (routingApply)),
      onColourApply (std::move (colourApply)), onCuePadDefaultsApply (std::move (cuePadDefaultsApply)),
      onTriggersApply (std::move (triggersApply)), onDeleteBank (std::move (deleteBank)),
      onRevertGridPreview (std::move (revertGridPreview)), onSaved (std::move (saved)), canEdit (std::move (canEditCallback)),
      tabNames_ ({ "General", "Cue Pads", "Grid", "Audio", "Triggers", "Import / Export" }), tabList_ (tabNames_, 16)
{
    auto generalPage = std::make_unique<GeneralPage> (mode, colour, std::move (scaffold));
    auto cuePadsPage = std::make_unique<BankCuePadDefaultsPage> (bankSettings, setDefaults);
    // The lambda looks up onGridPreview when the grid changes, not now, so replacing that public
    // member later takes effect. Capturing this is sound because the dialog owns the page.
    auto gridPageOwned = std::make_unique<GridPage> (rows, columns, std::move (cells), [this] (int r, int c) {
        if (onGridPreview)
            onGridPreview (r, c);
    });
    auto routingPage = std::make_unique<RoutingPage> (routingMode, outputBus, cueToHeadphones, setOutputBus, setCueToHeadphones,
                                                      mainDeviceName, phoneDeviceName);
    auto triggersPage = std::make_unique<BankTriggersPage> (bankPosition, midiNote, midiChannel, keyCode, std::move (noteBind));
    // The typed pointers have to be taken before the moves below: pages_ keeps its entries as
    // plain components, and the unique_ptrs here are null once moved from.
    general_ = generalPage.get();
    cuePads_ = cuePadsPage.get();
    grid_ = gridPageOwned.get();
    routing_ = routingPage.get();
    triggers_ = triggersPage.get();
    // The push order must match tabNames_, because a row of the tab list is used directly as an
    // index into pages_. For example, "Audio" is row 3 and the routing page is the fourth one
    // pushed.
    pages_.push_back (std::move (generalPage));
    pages_.push_back (std::move (cuePadsPage));
    pages_.push_back (std::move (gridPageOwned));
    pages_.push_back (std::move (routingPage));
    pages_.push_back (std::move (triggersPage));
    pages_.push_back (std::make_unique<ImportExportPage> (std::move (packages)));
    // Pages are added hidden, and selectTab (0) at the end of the constructor reveals the first.
    for (auto& p : pages_)
        addChildComponent (*p);

    tabList_.onSelect = [this] (int row) { selectTab (row); };
    addAndMakeVisible (tabList_);
    saveButton_.onClick = [this] { saveAndClose(); };
    // Cancel leaves saved_ false, so the destructor reverts the grid preview. Outside a
    // DialogWindow the click does nothing.
    cancelButton_.onClick = [this] {
        if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState (0);
    };
    deleteButton_.setTooltip ("Stage this Bank to be deleted when you click Save.");
    deleteButton_.onClick = [this] { toggleDeleteStaged(); };
    form::configureValueLabel (hintLabel_, "Changes apply on Save");
    for (juce::Component* c : { (juce::Component*) &saveButton_, (juce::Component*) &cancelButton_,
                                (juce::Component*) &deleteButton_, (juce::Component*) &hintLabel_ })
        addAndMakeVisible (c);
    // setSize calls resized() straight away, so the pages and buttons must already exist to
    // receive their bounds.
    setSize (740, 430);
    selectTab (0);
}

PanelSettingsDialog::~PanelSettingsDialog()
{
    // The Triggers page cancels a running note capture as it goes.
    pages_.clear();
    // This runs after the pages are destroyed, so the callback must not use the page accessors,
    // whose pointers are dangling by now.
    if (! saved_ && onRevertGridPreview)
        onRevertGridPreview();
}

juce::Component* PanelSettingsDialog::page (int index) const
{
    // The lower bound is tested before the cast to size_t, where a negative index would turn into
    // a huge one.
    return index >= 0 && index < (int) pages_.size() ? pages_[(size_t) index].get() : nullptr;
}

void PanelSettingsDialog::selectTab (int index)
{
    // An index out of range is ignored and the current tab stays as it is.
    if (index < 0 || index >= (int) pages_.size())
        return;
    for (size_t i = 0; i < pages_.size(); ++i)
        pages_[i]->setVisible ((int) i == index);
    tabList_.setSelectedIndex (index);
}

// Flips a flag and the button text, nothing more. The Bank is untouched until saveAndClose sees
// the flag, so a second click takes the deletion back.
void PanelSettingsDialog::toggleDeleteStaged()
{
    deleteStaged_ = ! deleteStaged_;
    deleteButton_.setButtonText (deleteStaged_ ? "Undo Delete Bank" : "Delete Bank");
    repaint();
}

void PanelSettingsDialog::saveAndClose()
{
    // A refusal returns before any callback has run: the dialog stays open with its edits and
    // saved_ stays false. With no canEdit callback, saving is allowed.
    if (canEdit && ! canEdit())
        return;
    if (deleteStaged_)
    {
        // Deletion takes the place of the applies below, so edits staged on the pages are not
        // handed over.
        if (onDeleteBank)
            onDeleteBank();
    }
    else
    {
        if (onGridApply)
            onGridApply (grid_->rows(), grid_->columns());
        // Every Save rewrites the Bank's routing and cue pad defaults, which
        // puts every pad of the Bank back to inheriting them.
        const auto routing = routing_->result();
        if (onRoutingApply)
            onRoutingApply (routing[0], routing[1], routing[2] != 0);
        if (onColourApply)
            onColourApply (general_->mode(), general_->colour());
        if (onCuePadDefaultsApply)
            onCuePadDefaultsApply (cuePads_->settings);
        if (onTriggersApply)
            onTriggersApply (triggers_->note(), triggers_->channel(), triggers_->focusKey());
    }
    // Must be set before the dialog is destroyed, or the destructor would revert the grid that was
    // just applied. It is set after a deletion as well.
    saved_ = true;
    if (onSaved)
        onSaved();
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
}

void PanelSettingsDialog::paint (juce::Graphics& g)
{
    paintSettingsFrame (g, getWidth(), getHeight());
}

void PanelSettingsDialog::resized()
{
    auto area = getLocalBounds();
    // The footer strip is 52 high: 10 above the buttons, 32 for them and 10 below. At the initial
    // size of 740 by 430 the buttons start at y 388.
    auto footer = area.removeFromBottom (52).withTrimmedTop (10).withHeight (32);
    saveButton_.setBounds (footer.getRight() - 16 - 90, footer.getY(), 90, 32);
    cancelButton_.setBounds (saveButton_.getX() - 8 - 90, footer.getY(), 90, 32);
    deleteButton_.setBounds (16, footer.getY(), 140, 32);
    // The hint gets what is left between Delete and Cancel, with 16 on each side. At width 740
    // Cancel starts at 536 and Delete ends at 156, which leaves 536 - 16 - 172 = 348. The max
    // keeps the width from going negative in a narrow dialog.
    hintLabel_.setBounds (deleteButton_.getRight() + 16, footer.getY(),
                          std::max (0, cancelButton_.getX() - 16 - (deleteButton_.getRight() + 16)), 32);
    tabList_.setBounds (area.removeFromLeft (170));
    area.removeFromLeft (1);
    for (auto& p : pages_)
        p->setBounds (area);
}

// --- Audio tab ------------------------------------------------------------------------

PanelSettingsDialog::RoutingPage::RoutingPage (int routingMode, int bus, bool cue, int setBus, bool setCue,
                                               const juce::String& mainDeviceName, const juce::String& phoneDeviceName)
    : selector_ (std::make_unique<OutputRoutingSelector> ("bank"))
{
    addStyledLabel (*this, title_, "Audio", form::configurePageTitle);
    addStyledLabel (*this, section_, "Audio Output", form::configureSectionTitle);
    addStyledLabel (*this, status_, {}, form::configureSectionTitle);
    status_.setJustificationType (juce::Justification::centredRight);
    // Any stored mode other than 1 counts as inheriting, so the rest of the page deals with 0 and
    // 1 alone.
    mode = routingMode == 1 ? 1 : 0;
    busIsPhone = bus == OutputBus::phone;
    // The cue flag has meaning only while the output is not the phone bus, so it is cleared for
    // phone. The Set's pair gets the same treatment, which lets the two be compared field by
    // field.
    cueToHeadphones = ! busIsPhone && cue;
    setBusIsPhone = setBus == OutputBus::phone;
    setCueToHeadphones = ! setBusIsPhone && setCue;
    selector_->setIdPrefix ("bank");
    selector_->masterCard().setComponentID ("bank-routing-master");
    selector_->phoneCard().setComponentID ("bank-routing-phone");
    selector_->setDeviceLabels (mainDeviceName, phoneDeviceName);
    selector_->onRouteAndCueChanged = [this] (int route, bool flag) {
        busIsPhone = route == 1;
        cueToHeadphones = ! busIsPhone && flag;
        // The mode follows from comparing the choice with the Set. If the Set uses the main output
        // without cue, picking phone gives mode 1, and picking main again without cue gives mode
        // 0, so the Bank inherits once more.
        mode = (busIsPhone != setBusIsPhone || cueToHeadphones != setCueToHeadphones) ? 1 : 0;
        refresh();
    };
    addAndMakeVisible (*selector_);
    refresh();
}

PanelSettingsDialog::RoutingPage::~RoutingPage() = default;

// Brings the selector and the status text in line with the fields. What is shown is the Bank's
// choice in mode 1 and the Set's in mode 0.
void PanelSettingsDialog::RoutingPage::refresh()
{
    // An override equal to the Set's routing is turned into inheritance. This also covers values
    // given to the constructor, so such a Bank shows "Inherited from Set" and is saved with mode
    // 0.
    if (mode == 1 && busIsPhone == setBusIsPhone && cueToHeadphones == setCueToHeadphones)
        mode = 0;
    const bool phone = mode == 1 ? busIsPhone : setBusIsPhone;
    const bool cue = ! phone && (mode == 1 ? cueToHeadphones : setCueToHeadphones);
    const int route = phone ? 1 : 0;
    if (selector_->route != route || selector_->cueToHeadphones != cue)
    {
        selector_->route = route;
        selector_->cueToHeadphones = cue;
        selector_->refreshSelection();
    }
    status_.setText (mode == 1 ? "Bank override" : "Inherited from Set", juce::dontSendNotification);
    status_.setColour (juce::Label::textColourId, paletteColour (mode == 1 ? ThemeRole::accent : ThemeRole::textSecondary));
}

// In mode 0 the triple still carries the Set's bus and cue flag, not the Bank's own fields, which
// may hold an older choice. With the Set on phone, an inheriting Bank returns { 0, 1, 0 }.
std::array<int, 3> PanelSettingsDialog::RoutingPage::result() const
{
    if (mode == 1)
        return { 1, busIsPhone ? 1 : 0, cueToHeadphones ? 1 : 0 };
    return { 0, setBusIsPhone ? 1 : 0, setCueToHeadphones ? 1 : 0 };
}

void PanelSettingsDialog::RoutingPage::resized()
{
    layoutRoutingPage (getLocalBounds().reduced (16), title_, section_, status_, *selector_);
}

// --- Cue Pads tab ---------------------------------------------------------------------

PanelSettingsDialog::BankCuePadDefaultsPage::BankCuePadDefaultsPage (BankCartSettings bankSettings, SetCartDefaults setDefaults)
    : CuePadChoiceCards ("Cue Pad Defaults", {}, true), setDefaults_ (setDefaults)
{
    auto resolve = [] (int state, int overrideValue, int setValue) {
        return state == SettingState::override ? overrideValue : setValue;
    };
    // All three states become override, and the lines below fill in the value in force. If the
    // Bank inherits its play mode and the Set's is 1, playModeOverride becomes 1, and Save hands
    // over that explicit value.
    settings.playModeState = settings.behaviorState = settings.concurrencyState = SettingState::override;
    settings.playModeOverride = resolve (bankSettings.playModeState, bankSettings.playModeOverride, setDefaults.playMode);
    settings.behaviorOverride = resolve (bankSettings.behaviorState, bankSettings.behaviorOverride, setDefaults.behavior);
    settings.concurrencyOverride = resolve (bankSettings.concurrencyState, bankSettings.concurrencyOverride, setDefaults.concurrency);
    // A click changes one override value in settings, which Save reads later. Groups 0 and 1 are
    // play mode and behaviour; any other group lands on concurrency.
    onCardClicked = [this] (int group, int value) {
        (group == 0 ? settings.playModeOverride : group == 1 ? settings.behaviorOverride : settings.concurrencyOverride) = value;
        refreshCards();
        refreshSummary();
    };
    refreshCards();
    refreshSummary();
}

// Chooses between override and Set value separately for each group. The constructor sets every
// state to override, but settings is public, so a state changed from outside is still honoured.
CuePadChoiceCards::Values PanelSettingsDialog::BankCuePadDefaultsPage::effective() const
{
    auto pick = [] (int state, int overrideValue, int setValue) {
        return state == SettingState::override ? overrideValue : setValue;
    };
    return { pick (settings.playModeState, settings.playModeOverride, setDefaults_.playMode),
             pick (settings.behaviorState, settings.behaviorOverride, setDefaults_.behavior),
             pick (settings.concurrencyState, settings.concurrencyOverride, setDefaults_.concurrency) };
}

// Passes the summary's present text back in, because showValues takes cards and summary together.
// The text can therefore lag behind the cards until refreshSummary runs.
void PanelSettingsDialog::BankCuePadDefaultsPage::refreshCards()
{
    showValues (effective(), summaryLabel().getText());
}

void PanelSettingsDialog::BankCuePadDefaultsPage::refreshSummary()
{
    const auto values = effective();
    showValues (values, summaryOf ("Effective Bank Default: ", values));
}

// --- Import / Export tab --------------------------------------------------------------

PanelSettingsDialog::ImportExportPage::ImportExportPage (PackageActions actions) : actions_ (std::move (actions))
{
    addStyledLabel (*this, title_, "Import / Export", form::configurePageTitle);
    addStyledLabel (*this, section_, "Bank Packages", form::configureSectionTitle);
    addStyledLabel (*this, description_, "Move this Bank, or the full Bank collection, between Plinova workspaces.",
                     form::configureDescription);
    // These actions run on the click and do not wait for Save. An empty one makes its button do
    // nothing.
    import_.onClick = [this] { if (actions_.importPackage) actions_.importPackage(); };
    exportBank_.onClick = [this] { if (actions_.exportBank) actions_.exportBank(); };
    exportCollection_.onClick = [this] { if (actions_.exportCollection) actions_.exportCollection(); };
    for (auto* b : { &import_, &exportBank_, &exportCollection_ })
        addAndMakeVisible (b);
}

void PanelSettingsDialog::ImportExportPage::resized()
{
    // The buttons are cut from the left of one row, each capped at the width still left. In a row
    // 537 wide, the first two and their gaps take 356, so the last gets 181 instead of 190.
    auto row = layoutPackagePageTexts (getLocalBounds().reduced (16), title_, section_, description_).removeFromTop (32);
    import_.setBounds (row.removeFromLeft (std::min (170, row.getWidth())));
    row.removeFromLeft (8);
    exportBank_.setBounds (row.removeFromLeft (std::min (170, std::max (0, row.getWidth()))));
    row.removeFromLeft (8);
    exportCollection_.setBounds (row.removeFromLeft (std::min (190, std::max (0, row.getWidth()))));
}
} // namespace plinova
