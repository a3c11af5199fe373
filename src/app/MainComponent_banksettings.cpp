// MainComponent: the Bank settings dialog — built from the open Set for the
// Bank a bank panel shows, with the callbacks that apply its Save, preview
// its grid on the cart wall and answer its conflict texts.

#include "app/MainComponent.h"

#include "cartwall/setsettings/PanelSettingsDialog.h"
#include "settings/BankKeyConflict.h"
#include "ui/ModalDialogLauncher.h"
#include "ui/ThemeApplication.h"

namespace plinova
{
// Both routes end in showGridConfigDialog: a panel hands over its own index, a Bank tab a Bank
// position that must first be matched to a panel. The callback is set on each panel object, so the
// panels must exist before this runs.
void MainComponent::wireBankSettingsDialog()
{
    for (auto& panel : cartwall_.panels())
        panel->onConfigurePanel = [this] (int panelIndex) { showGridConfigDialog (panelIndex); };
    bankTabs_.onBankSettings = [this] (int position) { showBankSettingsForPosition (position); };
}

// Prefers a shown panel that already displays the Bank, so opening its settings does not change
// what the wall shows. Otherwise panel 0 is switched to the Bank.
void MainComponent::showBankSettingsForPosition (int bankPosition)
{
    const auto& panels = cartwall_.panels();
    // Two bounds apply: getPanelCount() leaves out panels that exist but are not in use, and the
    // vector's size guards the index.
    for (int i = 0; i < cartwall_.getPanelCount() && i < (int) panels.size(); ++i)
        if (panels[(size_t) i]->bankIndex() == bankPosition)
        {
            showGridConfigDialog (i);
            return;
        }
    if (panels.empty() || setModel_.findBank (bankPosition) == nullptr)
        return;
    // The dialog takes a panel index and reads the Bank back from that panel, so the panel must be
    // switched first. With panels on Banks 0 and 1, asking for Bank 4 puts Bank 4 in panel 0 and
    // opens the dialog for panel 0.
    panels[0]->setBankIndex (bankPosition);
    showGridConfigDialog (0);
}

// Changes the panels and leaves the model's rows and columns alone, which is what lets the dialog
// try a size and go back by calling this again with the old one. The rebuilt pads get their cues
// and labels from refreshPadButtons.
void MainComponent::previewBankGrid (int bankPosition, int rows, int columns)
{
    // Each side is at least 1, so a request for 0 by 5 builds a single row of five pads.
    for (auto& panel : cartwall_.panels())
        if (panel->bankIndex() == bankPosition)
            panel->rebuildPads (std::max (1, rows), std::max (1, columns));
    refreshPadButtons();
}

// Returns the first reason found, with Set triggers checked before Banks and pad keys. An empty
// string means that no conflict was found.
juce::String MainComponent::describeBankKeyConflict (int keyCode, int bankPosition) const
{
    // A key code alone gives a KeyPress without modifiers, so a Set trigger stored with Ctrl or
    // Shift does not match it.
    const juce::KeyPress pressed (keyCode);
    for (const auto& trigger : setTriggers_)
        if (trigger.key.isNotEmpty() && juce::KeyPress::createFromDescription (trigger.key) == pressed)
            return "Loads a Set, so this key won't focus this Bank.";

    // Each Bank adds an entry, with or without a key, so an index in this list is also the Bank's
    // index in the model.
    std::vector<int> keys;
    for (const auto& bank : setModel_.banks)
        keys.push_back (bank.keyboardKey);
    const auto conflict = classifyBankKeyConflict (keys, bankPosition, keyCode, activeHotkeyLayout());
    if (conflict.kind == BankKeyConflict::focus)
    {
        const auto* bank = setModel_.findBank (conflict.bankPosition);
        const auto name = bank != nullptr && bank->name.isNotEmpty() ? bank->name : "Bank " + juce::String (conflict.bankPosition + 1);
        return "Also focuses \"" + name + "\".";
    }
    if (conflict.kind == BankKeyConflict::positional)
        return "Shadows a pad key in the positional layout.";
    return {};
}

// Goes from panel to position to Bank, then copies what the dialog needs. The callbacks hold the
// position or the stable id, not the Bank pointer, and look the Bank up again on each call,
// because the Bank may be gone by then.
void MainComponent::showGridConfigDialog (int panelIndex)
{
    const auto& panels = cartwall_.panels();
    if (panelIndex < 0 || panelIndex > 3 || panelIndex >= (int) panels.size())
        return;
    const int position = panels[(size_t) panelIndex]->bankIndex();
    auto* bank = setModel_.findBank (position);
    if (bank == nullptr)
        return;
    // The window finds its Bank again by the stable id. A Bank added since
    // the last save has none yet (the save gives it one): it gets its own now,
    // so a save while the window is open cannot lose the Bank, and two new
    // Banks are never taken for one another.
    if (bank->stableBankId.isEmpty())
        bank->stableBankId = juce::Uuid().toDashedString();

    const auto displayName = bank->name.isNotEmpty() ? bank->name : "Bank " + juce::String (position + 1);
    std::vector<PanelSettingsDialog::GridPreviewCell> cells;
    // Slots run from 0 to rows times columns minus 1, so a 4 by 5 grid checks 0 to 19. Empty slots
    // add no cell, which is why each cell carries its slot number.
    for (int slot = 0; slot < bank->gridRows * bank->gridCols; ++slot)
        if (const auto* cart = setModel_.findCart (position, slot))
            cells.push_back ({ slot, cart->colour });
    const auto mainDevice = engine_.getDeviceName();
    const auto phoneDevice = phoneDeviceText();
    const juce::String stableBankId = bank->stableBankId;
    // Copied now because gridApply overwrites the Bank's own values, and revert needs the size the
    // window opened with.
    const int openedRows = bank->gridRows, openedColumns = bank->gridCols;
    const juce::WeakReference<MainComponent> safe (this);
    auto* self = this;

    auto gridPreview = [safe, position] (int rows, int columns) {
        if (safe != nullptr)
            safe->previewBankGrid (position, rows, columns);
    };
    // Unlike the preview, this writes the size into the Bank before it rebuilds the panels, and
    // marks the Set as changed.
    auto gridApply = [safe, position] (int rows, int columns) {
        if (safe == nullptr)
            return;
        if (auto* b = safe->setModel_.findBank (position))
        {
            b->gridRows = rows;
            b->gridCols = columns;
        }
        safe->previewBankGrid (position, rows, columns);
        safe->markDirty();
    };
    // The pads are refreshed and the Set marked changed only when the model reports that it took
    // the routing.
    auto routingApply = [self, position] (int mode, int bus, bool cue) {
        if (self->setModel_.setBankOutputRouting (position, mode, bus, cue))
        {
            self->refreshPadButtons();
            self->markDirty();
        }
    };
    auto colourApply = [self, position] (AutoColourMode mode, juce::uint32 colour) {
        if (auto* b = self->setModel_.findBank (position))
        {
            // The comparison must come before the two assignments below. Applying the same mode
            // and colour again keeps the automatic colour index where it was; a change of either
            // starts it again at 0.
            if (b->autoColourMode != (int32_t) mode || b->colour != colour)
                b->autoColourIdx = 0;
            b->autoColourMode = (int32_t) mode;
            b->colour = colour;
            self->setModel_.sendChangeMessage();
        }
        self->refreshPadButtons();
        self->markDirty();
    };
    // Besides the pads, the planner keeps loop flags of its own, so they are brought in line here
    // when the Bank's cue settings change.
    auto cuePadsApply = [self, position] (BankCartSettings settings) {
        if (self->setModel_.setBankCartSettings (position, settings))
        {
            self->refreshPadButtons();
            self->resyncPlannerLoopFlags();
            self->markDirty();
        }
    };
    PanelSettingsDialog::ScaffoldActions scaffold;
    scaffold.recolourAll = [self, position] (AutoColourMode mode, juce::uint32 colour) {
        self->recolourBank (position, (int) mode, colour);
    };
    scaffold.fillEmpty = [self, position] (AutoColourMode mode, juce::uint32 colour) {
        self->fillEmptyBankPads (position, (int) mode, colour);
    };
    scaffold.clearAll = [self, position] { self->confirmClearBank (position); };
    PanelSettingsDialog::PackageActions packages;
    packages.importPackage = [self] { self->importSetPackage(); };
    // The position of the Bank this window shows, found by its stable id
    // (positions can move while the window is open); -1 when it is gone.
    auto shownBankPosition = [self, stableBankId] {
        for (int p = 0; p < (int) self->setModel_.banks.size(); ++p)
            if (const auto* b = self->setModel_.findBank (p); b != nullptr && b->stableBankId == stableBankId)
                return p;
        return -1;
    };
    packages.exportBank = [self, shownBankPosition] { self->exportBankPackageAt (shownBankPosition()); };
    packages.exportCollection = [self] { self->exportBankCollectionPackage(); };
    // The position is looked up when the button is used: a Bank that has moved from position 2 to
    // 1 is deleted at 1, and one already gone deletes nothing.
    auto deleteBankCallback = [self, shownBankPosition] {
        if (const auto p = shownBankPosition(); p >= 0)
            self->deleteBank (p);
    };
    // Puts the panels back to the opening size; the Bank's stored rows and columns are not
    // touched.
    auto revert = [safe, position, openedRows, openedColumns] {
        if (safe != nullptr)
            safe->previewBankGrid (position, openedRows, openedColumns);
    };
    // The countdown is stopped first so that it does not fire a second save after this immediate
    // one.
    auto saved = [self] {
        self->editState_.stopAutoSaveCountdown();
        self->autoSaveNow();
    };
    auto triggersApply = [self, position] (int note, int channel, int keyCode) {
        if (auto* b = self->setModel_.findBank (position))
        {
            b->midiNote = note;
            b->midiChannel = channel;
            b->keyboardKey = keyCode;
            self->setModel_.sendChangeMessage();
        }
        self->markDirty();
    };
    NoteBindAccess noteBind;
    noteBind.beginCapture = [safe] (std::function<void (int, int)> callback) {
        if (safe != nullptr)
            safe->beginTriggerCapture (std::move (callback));
    };
    noteBind.cancelCapture = [safe] {
        if (safe != nullptr)
            safe->cancelTriggerCapture();
    };
    // The -1 stands where describeNoteUse passes the cart to leave out, so no cart is left out
    // here. The Bank's position goes in the next argument instead.
    noteBind.describeNoteUse = [safe] (int note, int channel, int bankPosition) {
        return safe != nullptr ? safe->describeNoteOwner (note, channel, -1, bankPosition, CcAction::None, {}) : juce::String();
    };
    noteBind.describeKeyUse = [safe] (int keyCode, int bankPosition) {
        return safe != nullptr ? safe->describeBankKeyConflict (keyCode, bankPosition) : juce::String();
    };
    // Asked anew on each call, so a Set that becomes read-only while the window is open is
    // noticed. It also answers no once the main component is gone.
    auto canEdit = [safe] { return safe != nullptr && ! safe->blockIfNotWritable ("bank.settings"); };

    auto dialog = std::make_unique<PanelSettingsDialog> (
        bank->gridRows, bank->gridCols, bank->defaultRoutingMode, bank->defaultOutputBus, bank->defaultCueToHeadphones,
        setModel_.routing.outputBus, setModel_.routing.cueToHeadphones, (AutoColourMode) bank->autoColourMode, bank->colour,
        bank->cartDefaults, setModel_.cartDefaults, gridPreview, gridApply, routingApply, colourApply, cuePadsApply, scaffold,
        packages, deleteBankCallback, revert, saved, std::move (cells), mainDevice, phoneDevice, position, bank->midiNote,
        bank->midiChannel, bank->keyboardKey, triggersApply, noteBind, canEdit);
    // The dialog sits in a window of its own, and key presses there do not travel up to the main
    // component, so the save shortcut has to listen on the dialog too.
    dialog->addKeyListener (&saveShortcutListener_);
    applyThemeRecursively (*dialog);
    // Centred on the screen, as the Set settings window is.
    launchModalDialogWindowOnScreen (
        juce::String ("Bank Settings ") + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")) + " " + displayName, std::move (dialog));
}
} // namespace plinova
