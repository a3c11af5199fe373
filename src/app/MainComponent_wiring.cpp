// MainComponent: every view's callbacks, filled once by the constructor with
// closures that capture only MainComponent.

#include "app/MainComponent.h"

#include "platform/PathLength.h"
#include "ui/CustomConfirmDialog.h"

namespace plinova
{
// Fills the callback members of the bars, the preview player, the deck panel, the bank tabs and
// the bank panels, so that a click or drop in a view ends in a method of the component. The
// general views come first, then wireCartwall sets up the tabs and goes through the panels.
// Closures look up carts and Banks when they run, so they follow the Set that is open then.
// Renaming a Bank and moving a pad keep one order: write guard, model change, change message,
// dirty mark, history event, refresh.
void MainComponent::wireCallbacks()
{
    // Library maintenance: removal from the library panel, purge after a deck track ends.
    wireLibraryMaintenance();

    // The auto-save countdown is stopped first, so that no automatic save follows on the heels of
    // this one. The title bar and the toolbar each get a copy of the closure, which holds only the
    // component's pointer and so may outlive this local variable.
    auto save = [this] {
        editState_.stopAutoSaveCountdown();
        saveSetThen ({});
    };
    auto saveAs = [this] { saveSetAsThen ({}); };

    // Title bar.
    titleBar_.onSettingsClicked = [this] { showSettingsMenu(); };
    titleBar_.onMinimiseClicked = [this] { minimiseWindow(); };
    titleBar_.onMaximiseClicked = [this] { toggleMaximiseWindow(); };
    titleBar_.onCloseClicked = [this] { requestQuit(); };
    titleBar_.onNewSet = [this] { newSet(); };
    titleBar_.onOpenSet = [this] { openSet(); };
    titleBar_.onSave = save;
    titleBar_.onSaveAs = saveAs;
    titleBar_.onImportPackage = [this] { importSetPackage(); };
    titleBar_.onExportSetPackage = [this] { exportSetPackage(); };
    titleBar_.onExportBankPackage = [this] { exportBankPackage(); };
    titleBar_.onExportBankCollection = [this] { exportBankCollectionPackage(); };
    titleBar_.onViewSetHistory = [this] { showSetHistoryView(); };
    titleBar_.onRecentlyDeletedSets = [this] { showRecentlyDeletedSetsView(); };
    titleBar_.onStorageCleanup = [this] { showStorageCleanupView(); };
    titleBar_.onRepairMissingMedia = [this] { showMissingMediaRepairView(); };

    // Status bar.
    statusBar_.onMissingMediaClicked = [this] { showMissingMediaRepairView(); };
    // The audio device's state ("Audio: OK | ...") in its own place on the
    // status bar, highlighted while the device is not running normally.
    audioSession_.onStatusText = [this] (const juce::String& text) {
        // The highlight follows the coordinator's state, read at the moment of the call, and not
        // the wording of the text. Every state but Running turns it on.
        statusBar_.setAudioStatus (text, audioSession_.coordinator().status().state != AudioDeviceState::Running);
        repaint();
    };
    // From the start, before any device has reported ("Audio: --").
    audioSession_.onStatusText (audioSession_.statusText());

    // Toolbar.
    toolbar_.onStopAll = [this] { stopAllCuePads(); };
    toolbar_.onPanic = [this] { panic(); };
    toolbar_.onNewSet = [this] { newSet(); };
    toolbar_.onOpenSet = [this] { openSet(); };
    toolbar_.onSave = save;
    toolbar_.onSaveAs = saveAs;
    toolbar_.onImportSet = [this] { importSetPackage(); };
    toolbar_.onExportSet = [this] { exportSetPackage(); };
    toolbar_.onImportBank = [this] { importSetPackage(); }; // the chooser takes every package kind
    toolbar_.onExportBank = [this] { exportBankPackage(); };
    toolbar_.onExportBankCollection = [this] { exportBankCollectionPackage(); };
    toolbar_.onImportStingerBank = [this] { importRurStingerBank(); };
    toolbar_.onViewSetHistory = [this] { showSetHistoryView(); };
    toolbar_.onRecentlyDeletedSets = [this] { showRecentlyDeletedSetsView(); };
    toolbar_.onStorageCleanup = [this] { showStorageCleanupView(); };
    toolbar_.onRepairMissingMedia = [this] { showMissingMediaRepairView(); };
    toolbar_.onOpenSettings = [this] { showSettingsMenu(); };
    toolbar_.onExit = [this] { requestQuit(); };
    toolbar_.onMasterVolumeChanged = [this] (float value) { setMasterVolume (value, true); };
    toolbar_.onPhoneVolumeChanged = [this] (float value) { setPhoneVolume (value, true); };
    toolbar_.onPanelCountChanged = [this] (int count) { handlePanelCountChanged (count); };
    toolbar_.onRightClickStopToggled = [this] (bool enabled) { setRightClickStopEnabled (enabled); };

    // Both sidebars and the Sets list (MainComponent_sidebar.cpp).
    wireSidebars();

    // Preview player: the library's previews go on through the playlist.
    previewPlayer_.onPlaybackFinished = [this] { previewPlaylistController_.onPlaybackFinished(); };
    previewPlayer_.onDurationKnown = [this] (const juce::File& file, double seconds) {
        previewPlaylistController_.onDurationKnown (file, seconds);
    };
    previewPlayer_.onLoadRefused = [this] (const juce::File&, const juce::String& reason) { showStatusMessage (reason); };

    // Deck panel.
    auto& deckPanel = rightSidebar_.deckPanel();
    deckPanel.onListenOnHeadphonesChanged = [this] (bool on) { setDeckListenOnHeadphones (on); };
    deckPanel.onStatusMessage = [this] (const juce::String& text) { showStatusMessage (text); };
    deckPanel.onQueueAddFailed = [this] (int count) {
        // The brackets round the choice of word are needed, since + binds tighter than == and ?:.
        // A count of 1 gives "1 track", and 3 gives "3 tracks".
        showStatusMessage ("Couldn't add " + juce::String (count) + (count == 1 ? " track" : " tracks")
                           + " to the Deck Playlist - please try again.");
    };
    // Only assets whose parent folder equals the key are taken, so those in its subfolders are
    // left out. A key that matches nothing gives an empty list, and the log line then shows
    // assets=0.
    deckPanel.onFolderAssetsLookup = [this] (const juce::String& folderKey) {
        juce::StringArray ids;
        for (const auto& asset : mediaLibrary_.getAssets())
            if (asset.parent_folder_path == folderKey)
                ids.add (asset.id);
        juce::Logger::writeToLog ("[deck.drop] library-folder key=\"" + folderKey + "\" assets=" + juce::String (ids.size()));
        return ids;
    };
    // The asset of a cart dragged from the cart wall onto the deck.
    deckPanel.onCartAssetLookup = [this] (int bankPosition, int slot) -> juce::String {
        // An empty id stands for three cases: no cart on the pad, a cart without a file, and a
        // path that is too long. The length is tested before a juce::File is made from the path or
        // the asset is looked up.
        if (const auto* cart = setModel_.findCart (bankPosition, slot))
            return cart->filePath.isNotEmpty() && fitsPathLength (cart->filePath) ? assetIdForFile (juce::File (cart->filePath))
                                                                                   : juce::String();
        return {};
    };

    // Library folder actions and desktop drops on the deck (MainComponent_libraryfolders.cpp).
    wireLibraryFolderActions();

    wireCartwall();

    // Bank settings dialog from the panels and the bank tabs (MainComponent_banksettings.cpp).
    wireBankSettingsDialog();
}

void MainComponent::wireCartwall()
{
    // Bank tabs.
    bankTabs_.onSelectBank = [this] (int index) { selectBank (index); };
    // A negative index from addBank means that no Bank was added, so nothing is refreshed or
    // selected. Otherwise the panels take in the changed model before the new Bank is selected.
    bankTabs_.onAddBank = [this] {
        const int index = addBank();
        if (index < 0)
            return;
        refreshBankPanelsAfterModelChange();
        selectBank (index);
    };
    bankTabs_.onRenameBank = [this] (int index, juce::String name) {
        // The old name and the stable id are copied before the rename, because the history event
        // needs the name as it was and the model is about to change it. An index without a Bank
        // leaves both empty.
        const auto* bank = setModel_.findBank (index);
        const auto oldName = bank != nullptr ? bank->name : juce::String();
        const auto stableId = bank != nullptr ? bank->stableBankId : juce::String();
        // The order of the tests matters. An unchanged name returns before the write guard is
        // asked, and the guard is asked before renameBank can change the model. A rename that the
        // model refuses leaves no dirty mark and no history event.
        if (name == oldName || blockIfNotWritable ("bank.rename") || ! setModel_.renameBank (index, name))
            return;
        setModel_.sendChangeMessage();
        markDirty();
        juce::NamedValueSet details;
        details.set ("bank_index", index);
        details.set ("stable_bank_id", stableId);
        details.set ("old_name", oldName);
        details.set ("new_name", name);
        setHistoryLog_.append ("bank.renamed", name, historyDetailsJson (details));
        refreshBankPanelsAfterModelChange();
    };
    // The package commands take no index, so the Bank of the clicked tab is selected first. The
    // two exports below do the same.
    bankTabs_.onImportIntoBank = [this] (int index) {
        selectBank (index);
        importSetPackage();
    };
    bankTabs_.onExportBank = [this] (int index) {
        selectBank (index);
        exportBankPackage();
    };
    bankTabs_.onExportBankCollection = [this] (int index) {
        selectBank (index);
        exportBankCollectionPackage();
    };
    bankTabs_.onDeleteBank = [this] (int index) { deleteBank (index); };

    // Bank panels: every panel is wired, shown or not.
    for (auto& panelPtr : cartwall_.panels())
    {
        auto* panel = panelPtr.get();
        const int panelIndex = panel->panelIndex();
        panel->onPanelActivated = [this] (int index) { focusPanel (index); };
        // The Bank and the slot arrive with each call and are not captured, so these closures need
        // no new wiring when the panel shows another Bank.
        panel->onPadPressed = [this] (int bankIndex, int slot) { triggerSlot (bankIndex, slot); };
        panel->onEditPad = [this] (int bankIndex, int slot) { editSlot (bankIndex, slot); };
        panel->onAssignPad = [this] (int bankIndex, int slot) { assignSlot (bankIndex, slot); };
        panel->onPadReleased = [this] (int bankIndex, int slot) { releaseSlot (bankIndex, slot); };
        panel->onStopPad = [this] (int bankIndex, int slot) {
            if (const auto* cart = setModel_.findCart (bankIndex, slot); cart != nullptr && cart->filePath.isNotEmpty())
            {
                // The waiting press is canceled before the voice is stopped, so that a cue still
                // waiting for its start does not begin to sound after the stop.
                cancelPendingPress (cart->id, "stopped");
                engine_.stopCart (cart->id);
            }
        };
        panel->onRemovePad = [this] (int bankIndex, int slot) {
            const auto* cart = setModel_.findCart (bankIndex, slot);
            if (cart == nullptr || cart->filePath.isEmpty())
                return;
            // The answer comes later: by then another Set may be open or the
            // pad moved, and then whatever sits here now is not what was asked.
            auto clear = [this, bankIndex, slot, cartId = cart->id, setKey = openSetKey()] {
                // The pad is looked up afresh and compared with the copies taken at the request,
                // because the earlier cart pointer may no longer be valid. If cart 12 was asked
                // about and cart 15 sits there now, nothing is cleared.
                const auto* now = setModel_.findCart (bankIndex, slot);
                if (now == nullptr || now->id != cartId || openSetKey() != setKey)
                    return;
                clearSlot (bankIndex, slot, true);
                refreshPadButtons();
            };
            // A cue that is not playing is removed at once, without a question. Only a playing one
            // needs the dialog, since its removal stops the sound.
            if (! engine_.core().isCartPlaying (cart->id))
            {
                clear();
                return;
            }
            const auto name = cart->name.isNotEmpty() ? cart->name : juce::String ("(unnamed cue)");
            CustomConfirmDialog::show (this, CustomConfirmDialog::warning, "Remove Cue Pad",
                                       "\"" + name + "\" is currently playing.\n\nRemove it from this Bank? Playback will stop.",
                                       { CustomConfirmDialog::Button ("Remove"), CustomConfirmDialog::Button ("Cancel") },
                                       [safe = juce::WeakReference<MainComponent> (this), clear] (int result) {
                                           // Result 0 is the first button, "Remove"; every other
                                           // result keeps the pad. The weak reference is tested
                                           // before clear runs, because clear uses the component,
                                           // which may be gone when the answer comes.
                                           if (safe != nullptr && result == 0)
                                               clear();
                                       });
        };
        // Both arguments are ignored: the steps below take no Bank from the call and work from the
        // component's own state.
        panel->onBankChosen = [this] (int, int) {
            updatePanelHighlights();
            refreshPadButtons();
            schedulePreloads();
            resyncPlannerTopology(); // the planner's tiers follow the panels
        };
        panel->banksShownElsewhere = [this, panelIndex] {
            std::set<int> shown;
            // The first limit leaves out panels that are not shown, and the second keeps the index
            // inside the list. With two of four panels shown, panel 0 gets only the Bank of panel
            // 1. This relies on panelIndex() being the panel's position in panels().
            for (int i = 0; i < cartwall_.getPanelCount() && i < (int) cartwall_.panels().size(); ++i)
                if (i != panelIndex)
                    shown.insert (cartwall_.panels()[(size_t) i]->bankIndex());
            return shown;
        };
        // The captured panel pointer stays valid because the closure is stored in that same panel.
        // The new Bank opens in the panel that asked for it, while the add button of the bank tabs
        // goes through selectBank.
        panel->onAddNewBank = [this, panel] {
            const int index = addBank();
            if (index < 0)
                return;
            panel->setBankIndex (index);
            // The tabs and the chrome are laid out again because there is now one more Bank to
            // show.
            bankTabs_.resized();
            bankTabs_.repaint();
            layoutChrome();
            updatePanelHighlights();
            refreshPadButtons();
            schedulePreloads();
        };
        // A move changes the Set: it asks the write guard, marks the Set
        // modified and leaves a history event, like every other edit.
        panel->onPadMoved = [this] (int fromBank, int fromSlot, int toBank, int toSlot) {
            if (blockIfNotWritable ("cart.move"))
                return;
            // A move that the model refuses ends here, so the Set is not marked modified and the
            // history gets no event for something that did not happen.
            if (! setModel_.moveCart (fromBank, fromSlot, toBank, toSlot))
                return;
            setModel_.sendChangeMessage();
            markDirty();
            juce::NamedValueSet details;
            details.set ("from_bank_index", fromBank);
            details.set ("from_slot", fromSlot);
            details.set ("to_bank_index", toBank);
            details.set ("to_slot", toSlot);
            setHistoryLog_.append ("cart.moved", "Cue pad moved", historyDetailsJson (details));
            refreshPadButtons();
        };
    }
    // Drops of files and library assets onto the panels' pads.
    wirePadDrops();
}
} // namespace plinova
