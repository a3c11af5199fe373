// MainComponent: the Set settings window — opening it for the open Set or
// another Set file, the actions its Save and buttons call, the queued close,
// and the save of the open Set after its edits.

#include "app/MainComponent.h"

#include "cartwall/setsettings/SetSettingsHostWindow.h"
#include "cartwall/setsettings/SetSettingsView.h"
#include "setlifecycle/DraftSetFiles.h"
#include "settings/KeyChords.h"
#include "ui/ThemeApplication.h"
#include "ui/WindowFirstShow.h"

namespace plinova
{
namespace
{
// Builds one window for two kinds of target. For the open Set, the actions given to the view
// change the live model and mark it dirty, and saveSetNow later writes the file; for another Set,
// edits go straight into that file. setSettingsWindow_ and setSettingsFile_ are set and cleared as
// a pair, so the file tells which Set the window shows. setSettingsGeneration_ ties a queued close
// to the state it was asked for, so opening again cancels it.
const char* const setSettingsListSuffix = ", but the Set list couldn't be updated (it refreshes when the Set is next opened).";

// Turns an optional error into the tail of a status message: "disk full" becomes " (disk full)",
// while an empty error adds nothing, so no empty brackets appear.
juce::String setSettingsErrorDetail (const juce::String& error)
{
    return error.isNotEmpty() ? " (" + error + ")" : juce::String();
}

// The Sets registry row of a closed Set after a write into its file.
bool upsertRegistryFromIdentity (SetsRegistry& registry, const juce::File& file, const SetFileIdentity& identity)
{
    // The registry takes a SetModel, so a temporary one carries the four identity fields and keeps
    // its defaults elsewhere.
    SetModel model;
    model.stableSetId = identity.stableSetId;
    model.contentFingerprint = identity.contentFingerprint;
    model.sourcePackageId = identity.sourcePackageId;
    model.displayName = identity.displayName;
    return registry.upsertFromModel (model, file.getFullPathName(), false);
}
} // namespace

// Reuses, replaces or creates the window. The same file brings the existing window to the front; a
// different file drops the old window first, as there is one member to hold it. After that the
// actions are filled for one of the two cases, the starting values are gathered, and the view
// receives both.
void MainComponent::openSetSettingsDialog (const juce::File& setFile)
{
    if (setSettingsWindow_ != nullptr)
    {
        if (setSettingsFile_ == setFile)
        {
            // Cancels a close that is already queued: if it was asked for at generation 4 and this
            // step makes it 5, the queued callback sees the difference and leaves the window up.
            ++setSettingsGeneration_;
            setSettingsWindow_->toFront (true);
            return;
        }
        // The file is cleared with the window because the early return below can leave without
        // opening a new one.
        setSettingsWindow_.reset();
        setSettingsFile_ = juce::File();
    }
    // A close still queued for the previous window carries the old number, so it can't destroy the
    // window built below.
    ++setSettingsGeneration_;

    // Decided once per opening; the actions built below keep this choice and don't test it again.
    const bool isOpenSet = setStore_.isOpen() && setStore_.file() == setFile;
    // The && skips the probe for the open Set. For another file, a result of 2 leads to the delete
    // confirmation in place of the settings window.
    if (! isOpenSet && SQLiteSetStore::probeFileDeletedState (setFile) == 2)
    {
        confirmDeleteSetFile (setFile);
        return;
    }

    // The view and the window keep these callbacks after this method returns, so those that need
    // the component test the weak reference before using it.
    const juce::WeakReference<MainComponent> safe (this);
    SetSettingsView::Actions actions;

    // The same for both cases.
    actions.saveTrigger = [safe] (SetTriggerBinding binding) {
        return safe != nullptr && safe->takeSetTriggerChord (binding);
    };
    // The id serves the conflict texts and the trigger lookup below. For another Set it comes from
    // its file; fingerprint and fileName are there because the call has to fill them, and aren't
    // used.
    juce::String stableSetId;
    if (isOpenSet)
        stableSetId = setModel_.stableSetId;
    else
    {
        juce::String fingerprint, fileName;
        SQLiteSetStore::readFileIdentity (setFile, stableSetId, fingerprint, fileName);
    }
    actions.noteBind.beginCapture = [safe] (std::function<void (int, int)> callback) {
        if (safe != nullptr)
            safe->beginTriggerCapture (std::move (callback));
    };
    actions.noteBind.cancelCapture = [safe] {
        if (safe != nullptr)
            safe->cancelTriggerCapture();
    };
    // The id is captured by value, since this local is gone by the time the view asks. The view's
    // third argument is ignored.
    actions.noteBind.describeNoteUse = [safe, stableSetId] (int note, int channel, int) {
        return safe != nullptr ? safe->describeNoteOwner (note, channel, -1, -1, CcAction::None, stableSetId) : juce::String();
    };
    actions.noteBind.isReservedKey = [safe] (const juce::String& keyText) {
        return safe != nullptr && MainComponent::isReservedKeyChord (keyText);
    };
    actions.keyConflictText = [safe, stableSetId] (const juce::String& keyText) {
        return safe != nullptr ? safe->describeSetTriggerKeyConflict (keyText, stableSetId) : juce::String();
    };
    actions.deleteSet = [safe, setFile] {
        if (safe != nullptr)
            safe->confirmDeleteSetFile (setFile);
    };
    actions.closeWindow = [safe] {
        if (safe != nullptr)
            safe->closeSetSettingsWindowSoon();
    };

    // Starting values for both cases: the open Set replaces them from its model, and another Set
    // has them passed to the file readers.
    SetCartDefaults cartDefaults;
    cartDefaults.playMode = CartPlayMode::restart;
    cartDefaults.behavior = CartBehavior::normal;
    cartDefaults.concurrency = CartConcurrency::single;
    SetOutputRoutingDefaults routing;
    SetKeyboardOverride keyboard;

    if (isOpenSet)
    {
        // Writability is tested at each call, not at opening, because it can change while the
        // window is up. For another Set this action stays unset, as do save, duplicate, import,
        // export and bank deletion.
        actions.canSave = [safe] { return safe != nullptr && ! safe->blockIfNotWritable ("set.settings.save"); };
        actions.renameSet = [safe] (const juce::String& name) {
            if (safe == nullptr || name.isEmpty())
                return;
            // This changes the model in memory; markDirty leaves the file to a later save. An
            // empty name has already been turned away above, so the old one stays.
            safe->setModel_.setDisplayName (name);
            safe->setModel_.sendChangeMessage();
            safe->markDirty();
        };
        actions.saveCartDefaults = [safe] (SetCartDefaults d) {
            if (safe == nullptr)
                return;
            // The pads and the planner's loop flags follow the new defaults at once, without
            // waiting for a save. The routing and keyboard edits below refresh the pads but not
            // the loop flags.
            safe->setModel_.setCartDefaults (d);
            safe->refreshPadButtons();
            safe->resyncPlannerLoopFlags();
            safe->markDirty();
        };
        actions.saveOutputRoutingDefaults = [safe] (SetOutputRoutingDefaults r) {
            if (safe == nullptr)
                return;
            safe->setModel_.setOutputRoutingDefaults (r);
            safe->refreshPadButtons();
            safe->markDirty();
        };
        actions.saveKeyboardOverride = [safe] (SetKeyboardOverride k) {
            if (safe == nullptr)
                return;
            safe->setModel_.keyboard = k;
            safe->refreshPadButtons();
            safe->markDirty();
        };
        actions.saveSetNow = [safe] {
            if (safe != nullptr)
                safe->saveSetNow();
        };
        actions.duplicateSet = [safe] {
            if (safe != nullptr)
                safe->saveSetAsThen ({});
        };
        actions.importPackage = [safe] {
            if (safe != nullptr)
                safe->importSetPackage();
        };
        actions.exportPackage = [safe] {
            if (safe != nullptr)
                safe->exportSetPackage();
        };
        actions.deleteBanks = [safe] (std::vector<int> ids) {
            if (safe != nullptr)
                safe->deleteBanksById (ids);
        };
        // Rows come from the live model at each call, so a call after a deletion gives the new
        // positions. A row carries both position and id, because positions shift while
        // deleteBanksById looks banks up by id.
        actions.bankRows = [safe] {
            std::vector<SetSettingsView::BankRow> rows;
            if (safe == nullptr)
                return rows;
            for (int position = 0; position < (int) safe->setModel_.banks.size(); ++position)
                if (const auto* bank = safe->setModel_.findBank (position))
                    rows.push_back ({ position, bank->id, bank->name, position == safe->activeBankIndex_ });
            return rows;
        };
        cartDefaults = setModel_.cartDefaults;
        routing = setModel_.routing;
        keyboard = setModel_.keyboard;
    }
    else
    {
        // Every write into another Set's file first checks that no other live
        // instance holds that Set: its next save would overwrite the change.
        actions.renameSet = [safe, setFile] (const juce::String& name) {
            if (safe == nullptr || name.isEmpty())
                return;
            auto& self = *safe;
            // A non-empty answer is both the reason to refuse and the text to show: the || below
            // then skips the write. With an empty answer the write runs and can put its own
            // failure into the same string.
            juce::String error = self.otherInstanceHoldingSetFile (setFile);
            juce::String id;
            if (error.isNotEmpty() || ! SQLiteSetStore::writeDisplayNameToFile (setFile, name, error, &id))
            {
                self.showStatusMessage ("Could not rename " + self.displayNameForSetFile (setFile) + setSettingsErrorDetail (error));
                juce::Logger::writeToLog ("set_settings_dialog.rename_failed " + setFile.getFileName() + " " + error);
                return;
            }
            juce::Logger::writeToLog ("set_settings_dialog.renamed_inactive " + setFile.getFileName());
            // Evaluated left to right: a file that gave no id, or a draft, skips the registry and
            // counts as updated; otherwise the result of rename decides. By now the file has its
            // new name, so a registry failure changes the message but undoes nothing.
            const bool registryUpdated = id.isEmpty() || isDraftSetFile (setFile) || self.setsRegistry_.rename (id, name);
            self.sidebar_.setsList().refresh();
            self.showStatusMessage (registryUpdated ? "Renamed to \"" + name + "\""
                                                    : juce::String ("Renamed, but the Set list couldn't be updated (it refreshes when the Set is next opened)."));
        };
        actions.saveCartDefaults = [safe, setFile] (SetCartDefaults d) {
            if (safe == nullptr)
                return;
            auto& self = *safe;
            juce::String error = self.otherInstanceHoldingSetFile (setFile);
            // The write fills this in. It is needed for the registry row because no model of the
            // other Set is loaded here.
            SetFileIdentity identity;
            if (error.isNotEmpty() || ! SQLiteSetStore::writeCartDefaultsToFile (setFile, d, error, &identity))
            {
                self.showStatusMessage ("Could not save Cue Pad defaults to " + setFile.getFileName() + setSettingsErrorDetail (error));
                juce::Logger::writeToLog ("set_settings_dialog.cue_pad_defaults_save_failed " + setFile.getFileName() + " " + error);
                return;
            }
            juce::Logger::writeToLog ("set_settings_dialog.cue_pad_defaults_saved_inactive " + setFile.getFileName());
            // The registry is touched after a successful write, so a failed one leaves the row as
            // it was. Files without an id and drafts are passed over and not reported as a list
            // problem.
            const bool registryUpdated = identity.stableSetId.isEmpty() || isDraftSetFile (setFile)
                                         || upsertRegistryFromIdentity (self.setsRegistry_, setFile, identity);
            self.showStatusMessage ("Saved Cue Pad defaults to " + self.displayNameForSetFile (setFile)
                                    + (registryUpdated ? juce::String() : juce::String (setSettingsListSuffix)));
        };
        actions.saveOutputRoutingDefaults = [safe, setFile] (SetOutputRoutingDefaults r) {
            if (safe == nullptr)
                return;
            auto& self = *safe;
            juce::String error = self.otherInstanceHoldingSetFile (setFile);
            SetFileIdentity identity;
            // Follows the order used for the Cue Pad defaults: instance check, file write, then
            // registry.
            if (error.isNotEmpty() || ! SQLiteSetStore::writeOutputRoutingDefaultsToFile (setFile, r, error, &identity))
            {
                self.showStatusMessage ("Could not save Audio output defaults to " + setFile.getFileName() + setSettingsErrorDetail (error));
                juce::Logger::writeToLog ("set_settings_dialog.routing_defaults_save_failed " + setFile.getFileName() + " " + error);
                return;
            }
            juce::Logger::writeToLog ("set_settings_dialog.routing_defaults_saved_inactive " + setFile.getFileName());
            const bool registryUpdated = identity.stableSetId.isEmpty() || isDraftSetFile (setFile)
                                         || upsertRegistryFromIdentity (self.setsRegistry_, setFile, identity);
            self.showStatusMessage ("Saved Audio output defaults to " + self.displayNameForSetFile (setFile)
                                    + (registryUpdated ? juce::String() : juce::String (setSettingsListSuffix)));
        };
        actions.saveKeyboardOverride = [safe, setFile] (SetKeyboardOverride k) {
            if (safe == nullptr)
                return;
            juce::String error = safe->otherInstanceHoldingSetFile (setFile);
            // This write returns no identity, so no registry step follows. If another instance
            // holds the Set, the && keeps the write from running and the else branch shows the
            // reason.
            if (error.isEmpty() && SQLiteSetStore::writeKeyboardOverrideToFile (setFile, k, error))
                safe->showStatusMessage ("Saved keyboard layout to " + safe->displayNameForSetFile (setFile));
            else
                safe->showStatusMessage ("Could not save keyboard layout to " + setFile.getFileName() + setSettingsErrorDetail (error));
        };
        // setModel_ holds the banks of the open Set, so listing them here would show the wrong
        // Set's banks.
        actions.bankRows = [] { return std::vector<SetSettingsView::BankRow>(); };

        juce::String error;
        // A failed read is logged and the window still opens; the three reads don't depend on each
        // other.
        if (! SQLiteSetStore::readCartDefaultsFromFile (setFile, cartDefaults, error))
            juce::Logger::writeToLog ("set_settings_dialog.cue_pad_defaults_read_failed " + setFile.getFileName() + " " + error);
        if (! SQLiteSetStore::readOutputRoutingDefaultsFromFile (setFile, routing, error))
            juce::Logger::writeToLog ("set_settings_dialog.routing_defaults_read_failed " + setFile.getFileName() + " " + error);
        if (! SQLiteSetStore::readKeyboardOverrideFromFile (setFile, keyboard, error))
            juce::Logger::writeToLog ("set_settings_dialog.keyboard_override_read_failed " + setFile.getFileName() + " " + error);
    }

    SetTriggerBinding trigger;
    // The id is set even if no binding is found, so a chord chosen later in the window already
    // belongs to this Set.
    trigger.setId = stableSetId;
    // The first binding with this id wins. The test for an empty id matters: without it, a Set
    // with no id would pick up a binding whose id is empty too.
    for (const auto& binding : setTriggers_)
        if (stableSetId.isNotEmpty() && binding.setId == stableSetId)
        {
            trigger.key = binding.key;
            trigger.channel = binding.channel;
            trigger.note = binding.note;
            break;
        }

    auto deviceName = engine_.getDeviceName();
    if (deviceName.isEmpty())
        deviceName = "No device";
    const auto phoneDeviceName = phoneDeviceText();
    const auto name = displayNameForSetFile (setFile);

    // The actions are moved into the view, so the local must not be used after this.
    auto view = std::make_unique<SetSettingsView> (name, cartDefaults, routing, std::move (actions), deviceName, phoneDeviceName,
                                                   keyboard, trigger);
    applyThemeRecursively (*view);

    auto window = std::make_unique<SetSettingsHostWindow> (juce::String ("Set Settings ") + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94"))
                                                           + " " + name);
    window->setUsingNativeTitleBar (true);
    // release hands the view to the window, which deletes it from then on. The true sizes the
    // window to the view, so the view must have its size by now.
    window->setContentOwned (view.release(), true);
    window->setResizable (false, false);
    // The window's own close takes the same queued route as the view's close action, so the window
    // isn't deleted while its callback is running.
    window->onClose = [safe] {
        if (safe != nullptr)
            safe->closeSetSettingsWindowSoon();
    };
    showWindowPlaced (*window);
    setSettingsWindow_ = std::move (window);
    setSettingsFile_ = setFile;
}

// Closes by way of the message queue, because the request comes from code inside the window, and
// deleting it there would destroy the callback being run. The generation is copied at the request;
// if an opening or an immediate close raises the member before the message arrives, the callback
// does nothing.
void MainComponent::closeSetSettingsWindowSoon()
{
    juce::MessageManager::callAsync ([safe = juce::WeakReference<MainComponent> (this), generation = setSettingsGeneration_] {
        if (safe == nullptr || safe->setSettingsGeneration_ != generation)
            return;
        safe->setSettingsWindow_.reset();
        safe->setSettingsFile_ = juce::File();
    });
}

// Closes at once, so it must not be called from the window's own callbacks. Raising the generation
// makes a queued close harmless to a window opened afterwards. With no window open, the reset does
// nothing.
void MainComponent::closeSetSettingsWindowNow()
{
    ++setSettingsGeneration_;
    setSettingsWindow_.reset();
    setSettingsFile_ = juce::File();
}

// Saves the open Set, then updates the label, list, media index, registry and history. It returns
// without a message when no Set is open or the Set can't be written. If the save fails, it stops
// before clearDirty and the reset of nameChanged, so the edits still count as unsaved.
void MainComponent::saveSetNow()
{
    if (! setStore_.isOpen() || setStore_.store->openMode == SQLiteSetStore::ReadOnly || ! isSetWritable())
        return;
    const auto file = setStore_.file();
    // The countdown is stopped and the hold raised before the save, to keep an automatic save from
    // coming in between. The hold is released before the result is tested, so a failure can't
    // leave it on.
    editState_.stopAutoSaveCountdown();
    autoSaveHold_ = true;
    showStatusMessage ("Saving...");
    saveSessionStateToSet();
    const bool ok = setStore_.store->save (setModel_);
    autoSaveHold_ = false;
    if (! ok)
    {
        // The store's own message comes first; the database's last error is used when that is
        // empty.
        const auto error = setStore_.store->lastErrorMessage.isNotEmpty() ? setStore_.store->lastErrorMessage
                                                                          : setStore_.store->db.lastErrorMessage();
        showStatusMessage ("Save failed: " + error);
        return;
    }
    setModel_.nameChanged = false;
    clearDirty();
    refreshCurrentSetLabel();
    sidebar_.setsList().refresh();
    reindexSetMediaUsage();
    // A draft skips the registry and counts as updated. For other files a failed row just adds the
    // suffix, since the Set itself is already saved.
    const bool registryUpdated = isDraftSetFile (file) || setsRegistry_.upsertFromModel (setModel_, file.getFullPathName(), false);
    setHistoryLog_.append ("set.saved", file.getFileName(), {});
    showStatusMessage ("Saved " + displayNameForSetFile (file) + (registryUpdated ? juce::String() : juce::String (setSettingsListSuffix)));
}

// Turns ids into current positions before deleting anything, as deleteBank takes a position. An id
// that matches no bank is skipped.
void MainComponent::deleteBanksById (const std::vector<int>& bankIds)
{
    std::vector<int> positions;
    for (const int id : bankIds)
        for (int position = 0; position < (int) setModel_.banks.size(); ++position)
            if (const auto* bank = setModel_.findBank (position); bank != nullptr && bank->id == id)
            {
                positions.push_back (position);
                break;
            }
    // Highest position first, so a deletion doesn't shift those still to come. With bank ids 7, 3,
    // 9 and a request for 7 and 9, the positions 0 and 2 are deleted as 2, 0; starting with 0
    // would move bank 9 to position 1.
    std::sort (positions.begin(), positions.end(), std::greater<int>());
    for (const int position : positions)
        deleteBank (position);
}
} // namespace plinova
