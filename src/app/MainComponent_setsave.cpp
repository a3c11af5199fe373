// MainComponent: keeping the open Set on disk — Save, Save As, auto-save
// after edits, draft promotion, the re-home of a Set whose file vanished,
// the orphan-draft report — and the New Set and Open Set commands with the
// duplicate check and the adoption of outside Set files.

#include "app/MainComponent.h"

#include "diagnostics/MtSpanScope.h"
#include "model/SetDisplayName.h"
#include "model/SetDuplicateMatch.h"
#include "platform/AppDataPaths.h"
#include "platform/ChildFileWithin.h"
#include "platform/PathKey.h"
#include "setlifecycle/DraftCreation.h"
#include "setlifecycle/DraftSetFiles.h"
#include "setlifecycle/OrphanDraftScan.h"
#include "setlifecycle/SetFileCopies.h"
#include "setlifecycle/SetNaming.h"
#include "setlifecycle/WriteGuard.h"
#include "ui/CustomConfirmDialog.h"
#include "ui/ModalDialogLauncher.h"
#include "ui/SaveSetAsDialog.h"

namespace plinova
{
namespace
{
// Both tick counts serve as divisors in tickSetFileSafety: the file-loss check runs on ticks
// divisible by 30, and the orphan-draft scan on the first tick divisible by 150 that it sees.
// Changing one of them shifts only its own job.
constexpr int fileLossWatchEveryTicks = 30;
constexpr int firstHeartbeatTick = 150;
constexpr int rehomeNoticeDelayMs = 700;
constexpr int historyAfterLoadPollMs = 100;
// Together with the poll delay this bounds the wait for a load: 300 further polls, 100 ms apart,
// come to about 30 seconds, after which the history entry is dropped.
constexpr int historyAfterLoadMaxPolls = 300;

const char* const setListSuffix = ", but the Set list couldn't be updated (it refreshes when the Set is next opened).";

// A failed registry write does not undo a save, as the Set file is already written by then. The
// message therefore still reports success and gets the suffix added.
juce::String withSetListWarning (const juce::String& text, bool registryUpdated)
{
    return registryUpdated ? text : text + setListSuffix;
}

// Falls back in steps from the name to the number to a general phrase: an unnamed holder with
// number 3 gives "Instance 3", and one with number 0 gives "another instance".
juce::String holderName (const SetLockService::LockInfo& holder)
{
    if (holder.instanceName.isNotEmpty())
        return holder.instanceName;
    return holder.instanceNumber > 0 ? "Instance " + juce::String (holder.instanceNumber) : juce::String ("another instance");
}

juce::File documentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

// The store's own message goes first and the database's last message fills in when the store has
// none, so the result may still be empty. Callers that close the store after a failure fetch this
// text before they close it.
juce::String storeError (const SQLiteSetStore& store)
{
    return store.lastErrorMessage.isNotEmpty() ? store.lastErrorMessage : store.db.lastErrorMessage();
}

// What a Set file holds, as a fingerprint worked out from its Banks and pads
// (not the one it stores, which a file changed by another program may not
// have kept up to date). Empty when the file cannot be read.
juce::String contentFingerprintOfFile (const juce::File& file)
{
    // A store and a model of its own, opened read-only, so that comparing files touches neither
    // the open Set's connection nor its pads. The work covers the whole Set, not just its header,
    // so callers use it where the stored fingerprint would not be good enough.
    SQLiteSetStore store;
    SetModel model;
    if (! store.open (file, SQLiteSetStore::ReadOnly) || ! store.loadInto (model))
        return {};
    return model.computeContentFingerprint();
}

// ": " and why a store could not open the file, when that says more than the
// failure itself.
juce::String openFailureReason (const SQLiteSetStore& store, const juce::File& file)
{
    // The plain text "Could not open x.plinova" is dropped because callers already begin their
    // message with those words or similar ones; repeating it would give "Could not open x.plinova:
    // Could not open x.plinova".
    const auto reason = storeError (store);
    return reason.isEmpty() || reason == "Could not open " + file.getFileName() ? juce::String() : ": " + reason;
}
} // namespace

void MainComponent::wireSetSaving()
{
    // The callback reads the instance status each time it is asked, so a change to or from
    // playback-only counts at once, without anyone having to tell editState_.
    editState_.isPlaybackOnly = [this] {
        return instanceStatus_.getStatus().mode == (int) InstanceMode::PlaybackOnly;
    };
    assetUsedInMenuBuilder = [this] (const juce::String& assetId) { return buildAssetUsedInMenu (assetId); };
    sidebar_.onBuildUsedInMenu = assetUsedInMenuBuilder;
}

// --- Modified flag and auto-save ------------------------------------------------

void MainComponent::markDirty()
{
    // Read before the flag is set, or the change from clean to modified could not be seen. Only
    // that change refreshes the label, so a run of edits does not redraw it each time.
    const bool wasClean = ! isSetModified();
    editState_.markDirty();
    if (wasClean)
        refreshCurrentSetLabel(); // the Sets list marks the open Set modified
    // An edit keeps the open Set: a handed-over file's lock question, whose
    // answers would replace it without asking about the edit, is answered
    // Cancel, as the edit drops a Set read still pending.
    if (handOverPromptSwitchesSet_)
        dismissHandOverPrompt();
}

void MainComponent::clearDirty()
{
    editState_.clearDirty();
}

bool MainComponent::openSetLockTakenByAnother()
{
    // Only a lock this instance holds can be lost (a read-only open never had it).
    const auto ownership = instanceStatus_.getStatus().ownership;
    // Recovering a stale lock and taking a lock over both count as ownership, just like a plain
    // acquire. A new owner state in InstanceStatusRecord has to be added here, or a lost lock
    // would go unnoticed in that state.
    const bool owns = ownership == InstanceStatusRecord::owner || ownership == InstanceStatusRecord::ownerAfterStaleRecovery
                      || ownership == InstanceStatusRecord::ownerAfterTakeOver;
    if (! setStore_.isOpen() || ! owns)
        return false;
    const auto file = setStore_.file();
    const auto lock = instanceLayer_.locks.readLock (file);
    // A lock that names no instance is not treated as taken: the answer is true only when the lock
    // carries another instance's id. A caller may then go on to write.
    if (lock.instanceId.isEmpty() || lock.instanceId == instanceLayer_.identity.instanceId())
        return false;

    juce::Logger::writeToLog ("[save] lock of " + file.getFileName() + " now names " + holderName (lock)
                              + "; nothing written");
    // The handler runs before the caller hears of the loss. autoSaveNow stops on the returned
    // true, while saveSetThen ignores the result and reads the instance status afterwards.
    handleSetLockLost (file, lock);
    return true;
}

void MainComponent::autoSaveNow()
{
    const auto status = instanceStatus_.getStatus();
    // Each of these conditions skips this auto-save without clearing the modified flag, so the
    // edits still count as unsaved and a later attempt can write them. Choosers, the import badge,
    // the settings window and a running load hold it off for a time; a lost lock and the read-only
    // and playback-only modes hold it off for as long as they last.
    if (! setStore_.isOpen() || setStore_.store->openMode == SQLiteSetStore::ReadOnly || ! editState_.isDirty()
        || autoSaveHold_ || fileChooser_ != nullptr || importBadge_.isVisible() || setSettingsWindow_ != nullptr
        || setLoadInProgress_ || status.ownership == InstanceStatusRecord::lost
        || status.mode == (int) InstanceMode::ReadOnly || status.mode == (int) InstanceMode::PlaybackOnly)
        return;

    // Checked after the cheap conditions and before anything is written, because another instance
    // may have taken the lock since the status was last updated. Writing then would put two
    // writers on one file.
    if (openSetLockTakenByAnother())
        return;

    // The modified flag says that an edit happened, not that the content differs. An edit that was
    // later undone gives the same fingerprint as the last one recorded, so the flag is cleared and
    // nothing is written.
    if (setModel_.computeContentFingerprint() == setModel_.contentFingerprint)
    {
        clearDirty();
        return;
    }

    const auto file = setStore_.file();
    // Null when diagnostics are off; the spans below are built either way, so the save path is the
    // same with and without measuring.
    auto* diagnostics = mainThreadDiagnostics_.isEnabled() ? &mainThreadDiagnostics_ : nullptr;
    // Held for the length of the write. It keeps a second auto-save from starting inside this one
    // and makes tickSetFileSafety treat the Set as busy, so a file being written is not taken for
    // a lost one.
    autoSaveHold_ = true;
    showStatusMessage ("Auto-saving...");
    bool saved = false;
    {
        MtSpanScope span (diagnostics, "db.set_save");
        saveSessionStateToSet();
        saved = setStore_.store->save (setModel_);
        span.setResult (saved ? "ok" : "failed");
    }
    autoSaveHold_ = false;

    // The modified flag stays set on this path, so the edits are still known to be unsaved and
    // neither the history nor the registry claims a save.
    if (! saved)
    {
        showStatusMessage ("Auto-save failed: " + storeError (*setStore_.store));
        return;
    }

    clearDirty();
    {
        MtSpanScope span (diagnostics, "db.usage_reindex");
        reindexSetMediaUsage();
    }
    setHistoryLog_.append ("set.auto_saved", file.getFileName(), {});

    // Starts as true so that a draft, which is kept out of the registry, does not bring up the Set
    // list warning.
    bool registryUpdated = true;
    if (! isDraftSetFile (file))
    {
        MtSpanScope span (diagnostics, "db.registry_touch");
        registryUpdated = setsRegistry_.upsertFromModel (setModel_, file.getFullPathName(), false);
        span.setResult (registryUpdated ? "ok" : "failed");
    }
    showStatusMessage (withSetListWarning ("Auto-saved " + plinova::displayNameForSetFile (file, file, setModel_.displayName), registryUpdated));
}

void MainComponent::reindexSetMediaUsage()
{
    // Drafts are left out of the media usage index, as they are left out of the registry. A Set
    // without a stable id is left out too, because that id is the key its usage entries are filed
    // under.
    if (! setStore_.isOpen() || isDraftSetFile (setStore_.file()) || setModel_.stableSetId.isEmpty()
        || ! mediaLibrary_.isOpen())
        return;

    mediaLibrary_.replaceSetMediaUsage (setModel_.stableSetId, setModel_.displayName,
                                        setStore_.file().getFullPathName(), buildSetMediaUsageEntries (setModel_));
}

void MainComponent::releaseFileChooserSoon (const FileChooserDialog* which)
{
    // Deferred to a later message because the callers run inside the chooser's own callback, and
    // deleting it there would destroy an object still in use. The pointer is only compared, never
    // followed, so a chooser that has meanwhile taken the place of this one is left alone.
    juce::MessageManager::callAsync ([safe = juce::WeakReference<MainComponent> (this), which] {
        if (safe != nullptr && safe->fileChooser_.get() == which)
            safe->fileChooser_.reset();
    });
}

void MainComponent::launchSetFileChooser (const juce::String& title, const juce::File& start,
                                          const juce::String& patterns, int flags,
                                          std::function<void (juce::File)> onChosen)
{
    // While this member is set, autoSaveNow also does nothing, so each way out of the chooser has
    // to lead to releaseFileChooserSoon, or auto-save would stay off.
    fileChooser_ = std::make_unique<FileChooserDialog> (title, start, patterns, this);
    auto* chooser = fileChooser_.get();
    juce::WeakReference<MainComponent> safe (this);

    // With an answer function set, no dialog is launched and the function supplies the file for
    // this title. The answer still comes through the message queue, so callers see the same order
    // as with a real chooser: launchSetFileChooser returns first, onChosen runs later.
    if (fileChooserAnswer)
    {
        juce::MessageManager::callAsync ([safe, chooser, title, onChosen] {
            if (safe == nullptr)
                return;
            safe->releaseFileChooserSoon (chooser);
            // The function is looked up again because it may have been removed between the post
            // and this message. An empty file then stands for a cancelled chooser, which onChosen
            // has to handle anyway.
            const auto chosen = safe->fileChooserAnswer ? safe->fileChooserAnswer (title) : juce::File();
            if (onChosen)
                onChosen (chosen);
        });
        return;
    }

    chooser->launchAsync (flags, [safe, onChosen] (const FileChooserDialog& finished) {
        if (safe == nullptr)
            return;
        safe->releaseFileChooserSoon (&finished);
        if (onChosen)
            onChosen (finished.getResult());
    });
}

AssetUsageSummary MainComponent::collectAssetUsage (const juce::String& assetId) const
{
    return plinova::collectAssetUsage (setModel_, setStore_.isOpen(), mediaLibrary_, assetId);
}

juce::PopupMenu MainComponent::buildAssetUsedInMenu (const juce::String& assetId) const
{
    juce::PopupMenu menu;
    // Item ids start at 1 because JUCE uses 0 for a menu closed without a choice. The items are
    // added disabled, as they are there to be read and not picked.
    int id = 1;
    for (const auto& text : assetUsedInMenuItems (collectAssetUsage (assetId)))
        menu.addItem (id++, text, false);
    return menu;
}

// --- Save -------------------------------------------------------------------------

void MainComponent::saveSetFromShortcut()
{
    // The user is saving now, so a countdown still running would only lead to a second save just
    // after this one.
    editState_.stopAutoSaveCountdown();
    saveSetThen ({});
}

void MainComponent::saveSetThen (std::function<void (bool)> done)
{
    // Holds done by reference, so it may be used only before this method returns. The file chooser
    // path below outlives the call and therefore copies done into its own callbacks.
    auto finish = [&done] (bool ok) {
        if (done)
            done (ok);
    };

    // A draft has no place chosen by the user yet, so Save on it becomes Save As, which promotes
    // the draft. This comes before the lock and mode checks, since writing to a new file does not
    // depend on them. done is moved away here, so finish must not be called after it.
    if (setStore_.isOpen() && isDraftSetFile (setStore_.file()))
    {
        saveSetAsThen (std::move (done));
        return;
    }

    // Another instance may have taken the lock since the last heartbeat.
    openSetLockTakenByAnother();

    // Read after the lock check above, so that a change of ownership made while handling a lost
    // lock is already seen by the tests below.
    const auto status = instanceStatus_.getStatus();
    if (status.ownership == InstanceStatusRecord::lost)
    {
        const auto owner = status.otherOwnerName.isNotEmpty() ? status.otherOwnerName
                                                              : "Instance " + juce::String (status.otherOwnerNumber);
        showWarningBoxAsync ("Save Disabled",
                             "This instance no longer owns the Set lock (it was taken over by " + owner
                                 + "). Save is disabled.\n\nUse Save As to write the current state to a new Set file.");
        finish (false);
        return;
    }
    // Save is refused in both modes, but the model stays as it is and Save As remains open to the
    // user, because that writes to another file with a lock of its own.
    if (status.mode == (int) InstanceMode::ReadOnly || status.mode == (int) InstanceMode::PlaybackOnly)
    {
        const bool readOnly = status.mode == (int) InstanceMode::ReadOnly;
        const auto path = setStore_.isOpen() ? setStore_.file() : juce::File();
        if (readOnly)
            instanceLayer_.log.logSaveBlockedReadOnly (path);
        else
            instanceLayer_.log.logSaveBlockedPlaybackOnly (path);
        // Read-only because its lock could not be taken: that is the cause named.
        const auto why = ! readOnly                       ? juce::String ("This instance is playback-only.")
                         : status.lockFailure.isNotEmpty() ? "This Set is open read-only because its lock could not be taken:\n\n"
                                                                 + status.lockFailure
                                                           : juce::String ("This Set is open read-only because another Plinova "
                                                                           "instance owns the read-write lock.");
        showWarningBoxAsync ("Save Disabled", why + "\n\nUse Save As to write the current state to a new Set file.");
        finish (false);
        return;
    }

    // With no store open there is no file to write to, so a file is asked for first. The caller's
    // done waits for the chooser and the commit: it gets false on a cancelled chooser and
    // otherwise the result of commitSaveAs.
    if (! setStore_.isOpen())
    {
        launchSetFileChooser ("Save Plinova set", documentsFolder().getChildFile ("Plinova.plinova"), "*.plinova",
                              juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [safe = juce::WeakReference<MainComponent> (this), done] (juce::File chosen) {
                                  if (safe == nullptr || chosen == juce::File())
                                  {
                                      if (done)
                                          done (false);
                                      return;
                                  }
                                  safe->commitSaveAs (chosen, {}, [safe, done] (bool ok) {
                                      if (ok && safe != nullptr)
                                      {
                                          // A file another live instance holds is written but not
                                          // edited on here: two writers would undo each other's work.
                                          SetLockService::AcquireResult result;
                                          if (! safe->acquireLockForSavedSet (safe->setStore_.file(),
                                                                              safe->setModel_.stableSetId, result)
                                              && result.status == SetLockService::AcquireStatus::HeldByOther)
                                              safe->disableEditingOfUnlockedSave (safe->setStore_.file(), result);
                                      }
                                      if (done)
                                          done (ok);
                                  });
                              });
        return;
    }

    const auto file = setStore_.file();
    // Content and name are tracked apart, which gives three cases: neither changed ends here, a
    // new name alone writes just the name, and changed content takes the full save further down.
    const bool contentUnchanged = setModel_.computeContentFingerprint() == setModel_.contentFingerprint;
    if (contentUnchanged && ! setModel_.nameChanged)
    {
        clearDirty();
        showStatusMessage ("No changes to save");
        finish (true);
        return;
    }

    // Only the name differs, so the Banks and pads are not written again. The flag nameChanged is
    // cleared only after the store accepts the name; after a failure the next Save comes back to
    // this branch and tries again.
    if (contentUnchanged)
    {
        juce::String error;
        const bool ok = setStore_.store->setDisplayName (setModel_.setId, setModel_.displayName, error);
        if (ok)
        {
            setModel_.nameChanged = false;
            saveSessionStateToSet();
            clearDirty();
            reindexSetMediaUsage();
            const bool registryUpdated = setsRegistry_.rename (setModel_.stableSetId, setModel_.displayName);
            if (! registryUpdated)
                juce::Logger::writeToLog ("[rename] registry display-name mirror failed for " + file.getFileName());
            showStatusMessage (withSetListWarning ("Saved " + plinova::displayNameForSetFile (file, file, setModel_.displayName), registryUpdated));
        }
        else
        {
            showStatusMessage ("Could not save Set name" + (error.isNotEmpty() ? " (" + error + ")" : juce::String()));
        }
        finish (ok);
        return;
    }

    // The hold spans both the session state and the Set itself, so an auto-save cannot start
    // between the two writes.
    autoSaveHold_ = true;
    saveSessionStateToSet();
    const bool ok = setStore_.store->save (setModel_);
    autoSaveHold_ = false;
    if (ok)
    {
        // The follow-up steps run only after the store reports success, and a registry failure
        // among them is logged and added to the message without changing the result: done still
        // gets true, because the file holds the Set.
        clearDirty();
        reindexSetMediaUsage();
        setHistoryLog_.append ("set.saved", file.getFileName(), {});
        const bool registryUpdated = setsRegistry_.upsertFromModel (setModel_, file.getFullPathName(), false);
        if (! registryUpdated)
            juce::Logger::writeToLog ("[save] registry touchOnSave mirror failed for " + file.getFileName());
        showStatusMessage (withSetListWarning ("Saved " + plinova::displayNameForSetFile (file, file, setModel_.displayName), registryUpdated));
    }
    else
    {
        showStatusMessage ("Could not save " + plinova::displayNameForSetFile (file, file, setModel_.displayName) + " (the changes are still unsaved).");
    }
    finish (ok);
}

// --- Save As ----------------------------------------------------------------------

void MainComponent::saveSetAsThen (std::function<void (bool)> done)
{
    // An auto-save falling due while the dialog is open would write into the file that the user is
    // about to leave.
    editState_.stopAutoSaveCountdown();

    // State shared by the dialog, the duplicate question and the commit, which run one after
    // another long after this method has returned. The completed flag makes finish pass on the
    // first result only, so done runs at most once whichever path reports.
    struct Flow
    {
        bool completed = false;
        std::function<void (bool)> done;
        juce::File draftFile;
        juce::File previousFile;

        void finish (bool ok)
        {
            if (completed)
                return;
            completed = true;
            if (done)
                done (ok);
        }
    };
    auto flow = std::make_shared<Flow>();
    flow->done = std::move (done);
    // Recorded now because commitSaveAs replaces the store: afterwards setStore_.file() names the
    // new file, and the old one could no longer be found to release its lock.
    flow->previousFile = setStore_.isOpen() ? setStore_.file() : juce::File();
    // Left empty for a Set that is not a draft. The dialog's answer tests this to choose between
    // promoting a draft and an ordinary Save As.
    flow->draftFile = isDraftSetFile (flow->previousFile) ? flow->previousFile : juce::File();

    juce::String initialName;
    juce::File initialFolder;
    if (flow->draftFile != juce::File())
    {
        initialName = setModel_.displayName.isNotEmpty() ? setModel_.displayName : juce::String ("Untitled");
        initialFolder = documentsFolder();
    }
    else if (flow->previousFile != juce::File())
    {
        // A Set shown as "Evening" is offered as "Evening copy" in its own folder, so accepting
        // the suggestion does not point back at the open Set.
        initialName = plinova::displayNameForSetFile (flow->previousFile, flow->previousFile, setModel_.displayName) + " copy";
        initialFolder = flow->previousFile.getParentDirectory();
    }
    else
    {
        initialName = "Untitled Set";
        initialFolder = documentsFolder();
    }

    juce::WeakReference<MainComponent> safe (this);

    auto commit = [safe, flow] (const juce::File& file, const juce::String& name) {
        if (safe == nullptr)
            return;
        safe->commitSaveAs (file, name, [safe, flow] (bool ok) {
            if (safe != nullptr && ok)
            {
                // The new file's lock is asked for before the old one is let go. Here a lock that
                // is held elsewhere and a lock that could not be written both end in disabled
                // editing; the saved file stays in either case, and the caller is still told that
                // the save succeeded.
                SetLockService::AcquireResult result;
                const auto newFile = safe->setStore_.file();
                if (! safe->acquireLockForSavedSet (newFile, safe->setModel_.stableSetId, result))
                    safe->disableEditingOfUnlockedSave (newFile, result);
                // The previous Set is open here no more, whether or not the new
                // file's lock was taken: its lock goes, or every other instance
                // would see that Set held until this one exits.
                if (flow->previousFile != juce::File() && flow->previousFile != newFile)
                    safe->releaseSetLock (flow->previousFile);
            }
            flow->finish (ok);
        });
    };

    auto onDialog = [safe, flow, commit] (juce::File file, juce::String name) {
        if (safe == nullptr)
            return;
        // Cleaned before the test, so a name with nothing left after cleaning counts as no name
        // and cancels the save, just as a missing file does.
        name = cleanSetDisplayName (name);
        if (file == juce::File() || name.isEmpty())
        {
            safe->showStatusMessage ("Save canceled");
            flow->finish (false);
            return;
        }
        // Drafts skip the duplicate-name question and go through promotion, which can fall back to
        // the draft and removes its file at the end.
        if (flow->draftFile != juce::File())
        {
            safe->promoteDraftViaCommit (file, name, flow->draftFile, [flow] (bool ok) { flow->finish (ok); });
            return;
        }

        // Neither a stable id nor a fingerprint is passed, as the new file will get an identity of
        // its own; what can matter here is the name. A match on the chosen file itself is no
        // clash, because saving there replaces that same entry's file.
        const auto match = safe->setsRegistry_.findDuplicate (file, {}, {}, name);
        if (match.kind == SetDuplicateMatch::Kind::LikelyName && match.entry.file != file)
        {
            CustomConfirmDialog::show (safe.get(), CustomConfirmDialog::warning, "Duplicate Set Name",
                                       "A Set named \"" + match.entry.displayName
                                           + "\" already exists. You can still save this as a new Set copy, but "
                                             "Plinova will keep them as separate Sets.",
                                       { CustomConfirmDialog::Button ("Save as New Copy"), CustomConfirmDialog::Button ("Cancel") },
                                       [safe, flow, commit, file, name] (int result) {
                                           if (safe == nullptr)
                                               return;
                                           // The result is the index of the button in the list
                                           // above: 0 saves the copy, and any other value is
                                           // treated as Cancel.
                                           if (result == 0)
                                           {
                                               commit (file, name);
                                               return;
                                           }
                                           safe->showStatusMessage ("Save canceled");
                                           flow->finish (false);
                                       });
            return;
        }
        commit (file, name);
    };

    launchModalDialog (this, "Save Set As", std::make_unique<SaveSetAsDialog> (initialName, initialFolder, std::move (onDialog)));
}

void MainComponent::commitSaveAs (juce::File destination, juce::String setName, std::function<void (bool)> completion)
{
    auto finish = [&completion] (bool ok) {
        if (completion)
            completion (ok);
    };

    // Done before anything else uses the path, so the existence test, the open, the registry and
    // the profile all work with the final file name.
    if (! destination.hasFileExtension ("plinova"))
        destination = withFileExtensionWithin (destination, ".plinova");

    showStatusMessage ("Saving Set As...");
    // A background load that finished during the commit would replace the model whose identity is
    // being changed and written here.
    if (setLoader_ != nullptr)
        setLoader_->cancelPending();

    // What a failure gives back to the Set, which stays the open one.
    const auto keptStableSetId = setModel_.stableSetId;
    // The name and its changed flag are kept as a pair: giving back the name alone would make the
    // Set look renamed, or hide a rename that has not been saved yet.
    const auto keptName = setModel_.displayName;
    const bool keptNameChanged = setModel_.nameChanged;
    std::vector<juce::String> keptBankIds;
    for (const auto& bank : setModel_.banks)
        keptBankIds.push_back (bank.stableBankId);
    // Banks are matched by position, which holds because nothing between the copy and a failure
    // adds or reorders them. The size checks on both lists keep the loop within bounds even so.
    // Every failure path has to call this before it reports.
    auto giveIdentityBack = [&] {
        setModel_.stableSetId = keptStableSetId;
        setModel_.displayName = keptName;
        setModel_.nameChanged = keptNameChanged;
        for (size_t i = 0; i < setModel_.banks.size() && i < keptBankIds.size(); ++i)
            setModel_.banks[i].stableBankId = keptBankIds[i];
    };

    setName = cleanSetDisplayName (setName);
    // The flag is only ever raised here. A name that stays the same leaves it alone, so an earlier
    // rename not yet saved is not forgotten.
    if (setName != setModel_.displayName)
        setModel_.nameChanged = true;
    setModel_.displayName = setName;

    // The new file never shares an identity with the file it came from.
    setModel_.stableSetId = {};
    for (auto& bank : setModel_.banks)
        bank.stableBankId = {};

    // The new file is opened and written beside the open one, which is let go
    // only once the Set is in the new file: a failure leaves the program on
    // the Set it had, with its file, identity and lock.
    autoSaveHold_ = true;
    // Asked before the open, because opening for read and write creates a missing file. Afterwards
    // a file made by this call could not be told from one the user already had, and the cleanup
    // after a failed save must not delete the latter.
    const bool destinationExisted = destination.exists();
    auto newStore = std::make_unique<SQLiteSetStore>();
    if (! newStore->open (destination, SQLiteSetStore::ReadWrite))
    {
        autoSaveHold_ = false;
        giveIdentityBack();
        showSaveAsFailure ("Could not create " + destination.getFileName() + openFailureReason (*newStore, destination));
        finish (false);
        return;
    }

    const bool ok = newStore->save (setModel_);
    autoSaveHold_ = false;
    if (! ok)
    {
        // Fetched before the store is closed, while the error of the failed save is still the
        // latest one.
        const auto reason = storeError (*newStore);
        newStore->close();
        // A file this Save As made holds nothing of the Set.
        if (! destinationExisted && ! newStore->isOpen())
            destination.deleteFile();
        giveIdentityBack();
        showSaveAsFailure ("Save failed: " + reason);
        finish (false);
        return;
    }

    // The history log points at the database inside the outgoing store. It is detached before that
    // store is closed and destroyed, or the pointer would be left dangling.
    setHistoryLog_.connection = nullptr;
    auto outgoing = std::move (setStore_.store);
    // Taken while the old store is still open; an empty file means that no Set was open. The
    // settings window test below compares against it.
    const auto previousFile = outgoing != nullptr && outgoing->isOpen() ? outgoing->file : juce::File();
    setStore_.store = std::move (newStore);
    if (outgoing != nullptr)
        outgoing->close();
    outgoing.reset();
    currentSetFile_ = destination.getFullPathName();
    // A Set settings window open on the Set that was open names that Set, and
    // its Save would apply the edits staged for it to the copy: it closes, as
    // its Cancel closes it.
    if (setSettingsWindow_ != nullptr && setSettingsFile_ == previousFile)
        closeSetSettingsWindowSoon();
    // From here on history entries go into the new file, and the log is loaded from it first, so
    // the two entries below are added to the destination's own history.
    setHistoryLog_.connection = &setStore_.store->db;
    setHistoryLog_.loadLatest();

    setHistoryLog_.append ("set.created", destination.getFileName(), {});
    setHistoryLog_.append ("set.saved", destination.getFileName(), {});
    // For a draft destination the registry call is skipped and the result counts as updated, so no
    // Set list warning appears for a list that drafts are not part of.
    const bool registryUpdated = isDraftSetFile (destination)
                                 || setsRegistry_.upsertFromModel (setModel_, destination.getFullPathName(), true);
    if (! isDraftSetFile (destination))
        rememberLastSetPathInProfile (destination.getFullPathName());
    // Runs after the stores are swapped, so the session state goes into the new file and not into
    // the one just left.
    saveSessionStateToSet();
    refreshBankPanelsAfterModelChange();
    clearDirty();
    refreshCurrentSetLabel();
    reindexSetMediaUsage();
    // Save on a Set without a file passes no name to this method, so the file name stands in for
    // an empty display name in the message.
    const auto shownName = setModel_.displayName.isNotEmpty() ? setModel_.displayName : destination.getFileName();
    showStatusMessage (withSetListWarning ("Saved Set \"" + shownName + "\"", registryUpdated));
    // Comes last because the completion reads setStore_.file() and the model's stable id to take
    // the new file's lock, and both must already describe the new Set.
    finish (true);
}

void MainComponent::showSaveAsFailure (const juce::String& text)
{
    // A path and a database's reason rarely fit the status line: the whole
    // text is shown in a box as well, and the next action's status replaces
    // it in the line.
    showStatusMessage (text);
    setLoadDialogs.warning ("Save As Failed", text);
}

void MainComponent::disableEditingOfUnlockedSave (const juce::File& savedFile, const SetLockService::AcquireResult& result,
                                                 const juce::String& outcome)
{
    // A lock held by another instance and a lock that could not be written end in the same
    // read-only state but are recorded differently: the first fills in the other owner, the second
    // the lock failure text. saveSetThen picks the reason it shows from that text.
    const bool heldByOther = result.status == SetLockService::AcquireStatus::HeldByOther;
    auto record = instanceStatus_.getStatus();
    record.mode = (int) InstanceMode::ReadOnly;
    record.lockMode = (int) SetLockService::LockMode::None;
    record.ownership = InstanceStatusRecord::none;
    record.otherOwnerName = heldByOther ? result.holder.instanceName : juce::String();
    record.otherOwnerNumber = heldByOther ? result.holder.instanceNumber : 0;
    record.otherOwnerPid = 0;
    record.staleRecovered = false;
    record.lockFailure = heldByOther ? juce::String() : result.message;
    instanceStatus_.setStatus (record);
    // The mode in the status does not by itself redraw the editor, so its writable state is
    // brought into line right after the record is stored.
    refreshCartEditorWritableState();

    const auto owner = result.holder.instanceName.isNotEmpty() ? result.holder.instanceName : juce::String ("another instance");
    const auto reason = heldByOther ? "owned by " + owner : "io: " + result.message;
    if (outcome.isEmpty())
        juce::Logger::writeToLog ("P/O-FIX-3 Save As: destination lock not acquired (" + reason + ") - file saved, editing disabled");
    else
        juce::Logger::writeToLog ("[set-lock] " + outcome + ": lock not acquired (" + reason + ") - editing disabled");
    // Without an outcome this is a Save As, and the line reads, for example: Saved "Evening" but
    // Studio owns it - editing is disabled. Other callers pass their own opening words, such as
    // the one for a registered copy.
    const auto lead = outcome.isNotEmpty() ? outcome : "Saved \"" + savedFile.getFileNameWithoutExtension() + "\"";
    showStatusMessage (lead + (heldByOther ? " but " + owner + " owns it - editing is disabled"
                                           : juce::String (" but its lock could not be written - editing is disabled")));
}

bool MainComponent::acquireLockForSavedSet (const juce::File& setFile, const juce::String& stableSetId,
                                            SetLockService::AcquireResult& result)
{
    // Success is whatever is neither held by another nor failed, so recovering a stale lock counts
    // too. On false nothing is published: the status and lockedSetFile_ still describe the
    // previous Set, and the caller decides what follows.
    result = instanceLayer_.locks.acquire (setFile, stableSetId, SetLockService::LockMode::ReadWrite);
    if (result.status == SetLockService::AcquireStatus::HeldByOther || result.status == SetLockService::AcquireStatus::Failed)
        return false;

    publishExclusiveOpen (setFile, stableSetId, InstanceStatusRecord::owner);
    // Remembers which file's lock this instance must release later. Any path that opens another
    // Set has to update it, or the wrong lock would be let go.
    lockedSetFile_ = setFile;
    return true;
}

void MainComponent::publishExclusiveOpen (const juce::File& setFile, const juce::String& stableSetId, int ownership)
{
    instanceLayer_.session.setOpenSet (setFile, stableSetId, InstanceMode::Normal);
    // Starts from the current record and overwrites the lock fields one by one. The other owner
    // and the lock failure must be emptied here, or a later refused Save would name a cause left
    // over from an earlier Set.
    auto record = instanceStatus_.getStatus();
    record.mode = (int) InstanceMode::Normal;
    // An ownership of none gives lock mode None while the instance mode stays Normal: the Set is
    // then open for editing without a lock on record.
    record.lockMode = (int) (ownership == InstanceStatusRecord::none ? SetLockService::LockMode::None
                                                                     : SetLockService::LockMode::ReadWrite);
    record.ownership = ownership;
    record.otherOwnerName = {};
    record.otherOwnerNumber = 0;
    record.otherOwnerPid = 0;
    record.staleRecovered = ownership == InstanceStatusRecord::ownerAfterStaleRecovery;
    record.lockFailure = {};
    instanceStatus_.setStatus (record);
}

// --- Drafts -------------------------------------------------------------------------

void MainComponent::promoteDraftViaCommit (const juce::File& destination, const juce::String& name,
                                           const juce::File& draftFile, std::function<void (bool)> onDone)
{
    // The draft is brought up to date before the promotion starts, because the fallback reads it
    // back from disk and edits held only in memory would be gone. If this write fails, the
    // promotion does not begin and the draft stays open.
    if (setStore_.isOpen() && setStore_.file() == draftFile)
    {
        if (! setStore_.store->save (setModel_))
        {
            showStatusMessage ("Could not save the draft before promoting: " + storeError (*setStore_.store));
            if (onDone)
                onDone (false);
            return;
        }
        // The draft file then holds everything, should the promotion fall back to it.
        setStore_.store->db.exec ("PRAGMA wal_checkpoint(TRUNCATE);");
    }

    // onDone is told true only if the file was written and the promotion was finished with its
    // lock. It is also called when the component is gone by then, with false, so a waiting caller
    // is not left hanging.
    commitSaveAs (destination, name, [safe = juce::WeakReference<MainComponent> (this), draftFile, onDone] (bool ok) {
        bool promoted = false;
        if (safe != nullptr)
        {
            if (ok)
                promoted = safe->finishDraftPromotion (draftFile);
            else
                safe->restoreDraftAsActive (draftFile);
        }
        if (onDone)
            onDone (promoted);
    });
}

bool MainComponent::finishDraftPromotion (const juce::File& draftFile)
{
    const auto destination = setStore_.file();
    SetLockService::AcquireResult result;
    // The destination is already written and open at this point. Without its lock it must not be
    // edited, so the draft is made the open Set again and the written file simply stays on disk.
    if (! acquireLockForSavedSet (destination, setModel_.stableSetId, result))
    {
        juce::Logger::writeToLog (juce::String (juce::CharPointer_UTF8 ("NS2D.1 promote: destination lock not acquired ("))
                                  + result.message
                                  + juce::String (juce::CharPointer_UTF8 (
                                      ") \xe2\x80\x94 restoring the draft as active; dest kept on disk, not owned")));
        // restoreDraftAsActive sets a status line of its own. It is replaced only if the draft did
        // come back; otherwise the message naming the draft's path has to stay visible.
        if (restoreDraftAsActive (draftFile))
            showStatusMessage ("Saved \"" + destination.getFileNameWithoutExtension() + "\""
                               + juce::String (juce::CharPointer_UTF8 (
                                   " but it is locked by another instance \xe2\x80\x94 kept editing the draft")));
        return false;
    }

    // Let go only after the destination's lock is held. Until then the draft is the fallback, and
    // restoreDraftAsActive publishes it as owned without acquiring its lock again.
    instanceLayer_.locks.release (draftFile);
    setHistoryLog_.append ("set.promoted_from_draft", draftFile.getFileName(), {});

    // Two conditions before anything is deleted: the file must be a draft, and it must not be the
    // file that is open now, as it would be if the user saved onto the draft itself.
    if (isDraftSetFile (draftFile) && draftFile != setStore_.file())
    {
        // The draft's connection closed when the store moved on, and SQLite
        // folds and removes the -wal and -shm siblings as the last connection
        // closes. Siblings still there were left by an earlier writer: one
        // more open and close lets SQLite take them. If they stay, someone
        // else still has the draft open, and it is kept.
        const auto wal = siblingFileWithin (draftFile, draftFile.getFileName() + "-wal");
        const auto shm = siblingFileWithin (draftFile, draftFile.getFileName() + "-shm");
        if (wal.exists() || shm.exists())
        {
            SQLiteDatabase draftDb;
            if (draftDb.open (draftFile))
                draftDb.exec ("PRAGMA wal_checkpoint(TRUNCATE);");
            draftDb.close();
        }
        // Looked up on disk a second time, after the extra open and close. Deleting the main file
        // while a -wal file remains could discard changes that had not yet been folded into it.
        if (wal.exists() || shm.exists())
            juce::Logger::writeToLog ("[drafts] promoted draft kept, its database is still in use: "
                                      + draftFile.getFullPathName());
        else
            draftFile.deleteFile();
    }

    showStatusMessage ("Promoted draft to \"" + plinova::displayNameForSetFile (destination, destination, setModel_.displayName) + "\"");
    return true;
}

bool MainComponent::restoreDraftAsActive (const juce::File& draftFile)
{
    // The store is created if there is none, and otherwise used again: opening the draft on it
    // also moves it away from the destination file after a promotion that failed at the lock.
    if (setStore_.store == nullptr)
        setStore_.store = std::make_unique<SQLiteSetStore>();
    auto& store = *setStore_.store;
    // Detached before the store is pointed at another file, and attached again below only once the
    // draft has been opened.
    setHistoryLog_.connection = nullptr;
    if (! store.open (draftFile, SQLiteSetStore::ReadWrite))
    {
        // With the draft out of reach there is no current file, so the path is cleared and any
        // lock still on record is released. The history log stays detached, as it has no database
        // to write to.
        currentSetFile_ = {};
        // No Set is open now: none keeps its lock.
        if (lockedSetFile_ != juce::File())
            releaseSetLock (lockedSetFile_);
        showStatusMessage (juce::String (juce::CharPointer_UTF8 ("Promote failed and the draft could not be reopened \xe2\x80\x94 see "))
                           + draftFile.getFullPathName());
        return false;
    }
    currentSetFile_ = draftFile.getFullPathName();
    setHistoryLog_.connection = &store.db;
    setHistoryLog_.loadLatest();
    if (setLoader_ != nullptr)
        setLoader_->cancelPending();

    if (store.loadInto (setModel_))
    {
        // Recomputed from what was just loaded, so that later comparisons in Save and auto-save
        // measure edits made after the restore.
        setModel_.contentFingerprint = setModel_.computeContentFingerprint();
        // The lock is not acquired here because promotion releases the draft's lock only once it
        // has succeeded, which has not happened on any path that leads here.
        publishExclusiveOpen (draftFile, setModel_.stableSetId, InstanceStatusRecord::owner);
        activeBankIndex_ = 0;
        refreshBankPanelsAfterModelChange();
        clearDirty();
        refreshCurrentSetLabel();
        showStatusMessage (juce::String (juce::CharPointer_UTF8 ("Promote failed \xe2\x80\x94 draft kept")));
        return true;
    }

    // The draft opened but its content could not be read. The program goes to having no Set open
    // at all, with store, lock and model all emptied; keeping the old model would leave pads on
    // screen that belong to no file. The draft file itself is not deleted.
    editState_.stopAutoSaveCountdown();
    setHistoryLog_.connection = nullptr;
    setStore_.reset();
    currentSetFile_ = {};
    if (lockedSetFile_ != juce::File())
        releaseSetLock (lockedSetFile_);
    setModel_.reset();
    activeBankIndex_ = 0;
    refreshBankPanelsAfterModelChange();
    clearDirty();
    refreshCurrentSetLabel();
    showStatusMessage (juce::String (juce::CharPointer_UTF8 ("Promote failed and the draft could not be read \xe2\x80\x94 see "))
                       + draftFile.getFullPathName());
    return false;
}

void MainComponent::newSetAsDraft()
{
    // After the question has been answered the method runs from the top and tests the flag again,
    // so it goes on only if the Set no longer counts as modified.
    if (editState_.isDirty())
    {
        confirmDiscardCurrent ([safe = juce::WeakReference<MainComponent> (this)] {
            if (safe != nullptr)
                safe->newSetAsDraft();
        });
        return;
    }

    juce::String error;
    auto result = createDraftSet (draftsFolder(), error);
    if (result.store == nullptr)
    {
        showStatusMessage (error.isNotEmpty() ? error : juce::String ("Could not create draft"));
        return;
    }

    // The draft is created and locked before the open Set is touched. A failure up to this point
    // leaves that Set open, with its file and lock as they were.
    const auto lock = instanceLayer_.locks.acquire (result.file, result.stableSetId, SetLockService::LockMode::ReadWrite);
    if (lock.status != SetLockService::AcquireStatus::Acquired && lock.status != SetLockService::AcquireStatus::RecoveredStale)
    {
        // The store is closed before its file is deleted, as Windows refuses to delete a file that
        // is still open. No empty draft is then left behind for the orphan scan to find.
        result.store->close();
        result.file.deleteFile();
        showStatusMessage ("Could not lock the new draft: " + lock.message);
        return;
    }

    closeCueEditorForSetSwitch();
    flushCueUsageToSetStore();
    setHistoryLog_.connection = &result.store->db;
    setHistoryLog_.loadLatest();
    resetPlaybackStateForSetSwitch();

    // Read before the store is reset, since the old Set's lock can be released only by its file
    // and that happens after the new store is in place.
    const auto oldFile = setStore_.file();
    setHistoryLog_.connection = nullptr;
    setStore_.reset();
    setStore_.store = std::move (result.store);
    setHistoryLog_.connection = &setStore_.store->db;
    currentSetFile_ = result.file.getFullPathName();
    if (oldFile != juce::File() && oldFile != result.file)
        instanceLayer_.locks.release (oldFile);
    lockedSetFile_ = result.file;

    setModel_.reset();
    setModel_.stableSetId = result.stableSetId;
    setModel_.setDisplayName (result.name);
    // Records the empty Set as the point of comparison. Without it the first auto-save or Save
    // would measure against a fingerprint from before the reset.
    setModel_.contentFingerprint = setModel_.computeContentFingerprint();

    publishExclusiveOpen (result.file, result.stableSetId, InstanceStatusRecord::owner);

    activeBankIndex_ = 0;
    refreshBankPanelsAfterModelChange();
    clearDirty();
    refreshCurrentSetLabel();
    schedulePreloads();
    showStatusMessage ("New draft");
}

void MainComponent::runOrphanDraftScan()
{
    // The open Set's file is handed over along with the lock service, as a draft in use here or in
    // another instance is not an orphan. An empty file is passed when no Set is open.
    scanOrphanDrafts (draftsFolder(), setStore_.isOpen() ? setStore_.file() : juce::File(), instanceLayer_.locks,
                      juce::Time::getCurrentTime());
}

// --- Re-home ------------------------------------------------------------------------

void MainComponent::tickSetFileSafety (int tick)
{
    if (tick % fileLossWatchEveryTicks == 0)
    {
        // While a Set is loading, switching or being saved, its file and the model may not belong
        // together, so the watch is told that the program is busy and a missing file is not acted
        // upon.
        const bool busy = setLoadInProgress_ || setSwitchInProgress_ || autoSaveHold_ || ! setStore_.isOpen();
        if (fileLossWatch_.check (busy, setStore_.file()))
            rehomeAfterExternalFileLoss();
    }
    if (tick % firstHeartbeatTick == 0 && ! orphanDraftScanDone_)
    {
        // Set before the scan starts, so the scan runs once in the life of this component,
        // whatever it finds.
        orphanDraftScanDone_ = true;
        runOrphanDraftScan();
    }
}

juce::File MainComponent::defaultSetsFolder() const
{
    // A blank or relative setting is ignored in favour of the sets folder in the application data,
    // because a relative path would depend on the working directory of the process.
    const auto configured = settings_.getString ("sets.defaultFolder", {}).trim();
    if (configured.isNotEmpty() && juce::File::isAbsolutePath (configured))
        return juce::File (configured);
    return appDataFolder().getChildFile ("sets");
}

void MainComponent::rehomeAfterExternalFileLoss()
{
    // Raised for the whole re-home and cleared on both ways out. A new early return has to clear
    // it as well, or the watch would go on believing that a re-home is running.
    fileLossWatch_.rehomeInProgress = true;
    const auto lost = setStore_.file();
    // Noted before the new file is written, so a loss whose re-home fails is on record too.
    fileLossWatch_.noteRehomed (lost);
    // Read now because the load further down replaces the model. It decides whether the user is
    // told about the move.
    const bool hadCarts = ! setModel_.carts.empty();
    juce::Logger::writeToLog ("[set-recover] external file-loss detected: " + lost.getFileName()
                              + (hadCarts ? juce::String() : juce::String (" (empty model)")));

    const auto folder = defaultSetsFolder();
    if (! folder.isDirectory())
        folder.createDirectory();

    // Written from the model in memory, which still holds the Set including unsaved edits; the
    // lost file is not needed for it. On failure that model stays open, which is why the message
    // can point to Save As.
    const auto newFile = writeModelToNewSetFile (folder, setModel_);
    if (newFile == juce::File())
    {
        juce::Logger::writeToLog ("[set-recover] external file-loss re-home FAILED to write a new file for " + lost.getFileName());
        showStatusMessage ("This Set's file is missing and your work couldn't be auto-saved - use Save As to keep it.");
        fileLossWatch_.rehomeInProgress = false;
        return;
    }

    juce::Logger::writeToLog ("[set-recover] external file-loss re-home: " + lost.getFileName() + " -> " + newFile.getFileName());
    // At once, not through the loader thread: an edit meanwhile must not
    // cancel the switch and leave the Set writing into the lost file.
    loadSetFile (newFile, false, nullptr, SetLoadRecovery::Normal);
    fileLossWatch_.rehomeInProgress = false;
    // A Set without pads moves without a notice, as no work was at stake. The delay lets the
    // load's own status text pass first, and the component may be gone by then, hence the weak
    // reference.
    if (hadCarts)
        juce::Timer::callAfterDelay (rehomeNoticeDelayMs, [safe = juce::WeakReference<MainComponent> (this)] {
            if (safe != nullptr)
                safe->showStatusMessage ("This Set's file was moved or deleted - your work was saved to a new Set.");
        });
}

// --- New Set and Open Set -------------------------------------------------------------

void MainComponent::newSet()
{
    // The Set is created in the callback, so nothing about the current one changes until the
    // question about unsaved edits has been settled.
    confirmDiscardCurrent ([safe = juce::WeakReference<MainComponent> (this)] {
        if (safe != nullptr)
            safe->openCommittedUntitledSet (false);
    });
}

void MainComponent::openSet()
{
    confirmDiscardCurrent ([safe = juce::WeakReference<MainComponent> (this)] {
        if (safe == nullptr)
            return;
        safe->launchSetFileChooser ("Open Plinova set", documentsFolder(), "*.plinova",
                                    juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                    [safe] (juce::File chosen) {
                                        if (safe != nullptr && chosen != juce::File())
                                            safe->openOrAdoptSetFile (chosen);
                                    });
    });
}

void MainComponent::openTriggeredSetFile (const juce::File& file)
{
    loadSetFile (file, true, nullptr, SetLoadRecovery::Normal);
}

void MainComponent::appendHistoryAfterLoad (const juce::File& setFile, const juce::String& eventType,
                                            const juce::String& message)
{
    // Into the history of the Set being opened, once its load has committed.
    struct Poll
    {
        // Writes only if the load is over and the open file is the wanted one. If the load fails
        // or the user opens something else, the condition stays false, the count runs down and
        // nothing is written, so the entry cannot land in another Set's history.
        static void run (juce::WeakReference<MainComponent> safe, juce::File wanted, juce::String type, juce::String text,
                         int left)
        {
            if (safe == nullptr)
                return;
            if (! safe->setLoadInProgress_ && safe->setStore_.isOpen() && safe->setStore_.file() == wanted)
            {
                safe->setHistoryLog_.append (type, text, {});
                return;
            }
            if (left > 0)
                juce::Timer::callAfterDelay (historyAfterLoadPollMs,
                                             [safe, wanted, type, text, left] { run (safe, wanted, type, text, left - 1); });
        }
    };
    // The first look is posted as well, not made on the spot, so that the load requested by the
    // caller just before has a chance to begin.
    juce::MessageManager::callAsync ([safe = juce::WeakReference<MainComponent> (this), setFile, eventType, message] {
        Poll::run (safe, setFile, eventType, message, historyAfterLoadMaxPolls);
    });
}

void MainComponent::openWithDuplicateCheck (const juce::File& file)
{
    if (file == juce::File())
        return;

    // Remembered before the load is started, so the file's own folder is already on the list when
    // the load asks where else to look for media.
    rememberMediaSearchFolders (file, { file.getParentDirectory() });

    juce::String stableId, fingerprint, name;
    // Without a readable identity there is nothing to compare, so the file goes straight to the
    // loader, which deals with a file that cannot be opened.
    if (! SQLiteSetStore::readFileIdentity (file, stableId, fingerprint, name))
    {
        loadSetFile (file, true, nullptr, SetLoadRecovery::Normal);
        return;
    }

    const auto match = setsRegistry_.findDuplicate (file, stableId, fingerprint, name);
    using Kind = SetDuplicateMatch::Kind;
    switch (match.kind)
    {
        // An equal name is too weak a sign to stop the user with a question: two different Sets
        // may share one. The file opens as chosen, and the likeness is noted in its history.
        case Kind::LikelyName:
            loadSetFile (file, true, nullptr, SetLoadRecovery::Normal);
            appendHistoryAfterLoad (file, "set.duplicate_detected", "likely_name_match: " + match.entry.displayName);
            return;

        case Kind::ExactIdentity:
        case Kind::ExactContent:
        case Kind::DeletedIdentity:
        case Kind::DeletedContent:
            break;

        // An unknown file and the registered file itself both open directly. Any kind added later
        // lands here too, and would open without a question until it gets a case of its own.
        case Kind::None:
        case Kind::SamePath:
        default:
            loadSetFile (file, true, nullptr, SetLoadRecovery::Normal);
            return;
    }

    const bool deleted = match.kind == Kind::DeletedIdentity || match.kind == Kind::DeletedContent;
    juce::String title, message;
    if (match.kind == Kind::ExactIdentity)
    {
        title = "Duplicate Set Identity Found";
        // A copy changed elsewhere keeps the identity: Open Existing would
        // then leave what this file holds unopened, which the question says.
        const auto chosenContent = contentFingerprintOfFile (file);
        const auto registeredContent = contentFingerprintOfFile (match.entry.file);
        // Both files must have been readable for the contents to be called different. If either
        // fingerprint is empty the milder text is shown, as nothing certain can be said.
        if (chosenContent.isNotEmpty() && registeredContent.isNotEmpty() && chosenContent != registeredContent)
            message = "This file has the identity of the registered Set:\n\n  " + match.entry.displayName
                      + "\n\nbut its content differs from the registered Set. Open Existing opens the registered Set, "
                        "not what this file holds.\n\nOpen the existing registered Set, or register this file as a new copy?";
        else
            message = "This file appears to be the same Set as:\n\n  " + match.entry.displayName
                      + "\n\nOpen the existing registered Set, or register this file as a new copy?";
    }
    else if (match.kind == Kind::ExactContent)
    {
        title = "Similar Set Found";
        message = "This Set has the same content as:\n\n  " + match.entry.displayName
                  + "\n\nOpen the existing Set, or register this file as a new copy?";
    }
    else
    {
        title = "Deleted Set Found";
        message = "A matching Set exists but is currently deleted:\n\n  " + match.entry.displayName
                  + "\n\nRestore the existing Set, or register this file as a new copy?";
    }

    std::vector<CustomConfirmDialog::Button> buttons { CustomConfirmDialog::Button (deleted ? "Restore Existing" : "Open Existing"),
                                                       CustomConfirmDialog::Button ("Register as Copy"),
                                                       CustomConfirmDialog::Button ("Cancel") };
    // The answer comes after this method has returned, so the callback copies all it needs: the
    // chosen file, the registered file, its name and row id. References to match or file would no
    // longer be valid by then.
    CustomConfirmDialog::show (
        this, CustomConfirmDialog::warning, title, message, std::move (buttons),
        [safe = juce::WeakReference<MainComponent> (this), chosen = file, existing = match.entry.file,
         existingName = match.entry.displayName, rowId = match.entry.stableSetId, kind = match.kind, deleted] (int result) {
            if (safe == nullptr)
                return;
            // The results follow the order of the buttons: 1 registers a copy, 0 opens or restores
            // the existing Set, and anything else leaves the current Set as it is.
            if (result == 1)
            {
                safe->registerOpenedFileAsCopy (chosen);
                return;
            }
            if (result != 0)
                return;

            if (! deleted)
            {
                // Both folders are remembered: media missing beside the registered Set may be
                // lying next to the file the user actually picked.
                safe->rememberMediaSearchFolders (existing, { chosen.getParentDirectory(), existing.getParentDirectory() });
                safe->loadSetFile (existing, true, nullptr, SetLoadRecovery::Normal);
                safe->appendHistoryAfterLoad (existing, "set.duplicate_detected",
                                              (kind == Kind::ExactIdentity ? "exact_identity_match: " : "exact_content_match: ")
                                                  + existingName);
                return;
            }

            juce::String error, idFromFile;
            // The deleted mark lives in two places, the Set file and the registry. The file goes
            // first; if that fails, the registry has not been touched and there is nothing to
            // undo.
            if (! SQLiteSetStore::restoreDeletedFile (existing, error, idFromFile))
            {
                safe->showStatusMessage ("Restore failed: " + error);
                return;
            }
            // The id stored in the file is preferred, and the id of the registry row serves only
            // when the file gives none.
            const auto id = idFromFile.isNotEmpty() ? idFromFile : rowId;
            if (safe->setsRegistry_.restoreDeleted (id))
            {
                safe->rememberMediaSearchFolders (existing, { chosen.getParentDirectory(), existing.getParentDirectory() });
                safe->loadSetFile (existing, true, nullptr, SetLoadRecovery::Normal);
                safe->sidebar_.setsList().refresh();
                return;
            }
            juce::String undoError, undoId;
            // The registry refused, so the file is marked deleted again to keep the two in
            // agreement. Only if that fails as well do they differ, and the message says so.
            if (SQLiteSetStore::markFileDeleted (existing, undoError, undoId))
                safe->showStatusMessage ("Couldn't update the Set list (registry write failed). The Set was NOT restored. Try again.");
            else
                safe->showStatusMessage ("Couldn't update the Set list, and couldn't roll back the restore. The list may be out "
                                         "of sync until restart.");
            safe->sidebar_.setsList().refresh();
        });
}

void MainComponent::registerOpenedFileAsCopy (const juce::File& file)
{
    // The chosen file becomes this instance's open Set: take its lock first.
    const auto lock = instanceLayer_.locks.acquire (file, {}, SetLockService::LockMode::ReadWrite);
    if (lock.status == SetLockService::AcquireStatus::HeldByOther)
    {
        showStatusMessage ("Could not register copy: " + file.getFileName() + " is open in " + holderName (lock.holder));
        return;
    }
    // A lock that could not be written does not stop the registration, unlike one held by another
    // instance. The copy is then opened with editing disabled at the end.
    const bool locked = lock.status == SetLockService::AcquireStatus::Acquired
                        || lock.status == SetLockService::AcquireStatus::RecoveredStale;
    if (! locked)
        juce::Logger::writeToLog ("[set-lock] acquire failed path=" + file.getFullPathName() + " " + lock.message);
    // If the chosen file is the one already open here, its lock belongs to the open Set. Giving
    // that up after a failure would leave that Set open without its lock, so it is skipped.
    auto releaseNewLock = [this, &file, locked] {
        if (locked && file != lockedSetFile_)
            instanceLayer_.locks.release (file);
    };

    // The copy is opened, written and read back beside the open Set, which
    // stays as it is (file, pads, lock) until the copy is whole.
    auto newStore = std::make_unique<SQLiteSetStore>();
    if (! newStore->open (file, SQLiteSetStore::ReadWrite))
    {
        releaseNewLock();
        showStatusMessage ("Could not open " + file.getFileName() + openFailureReason (*newStore, file));
        return;
    }
    // Shared by the steps that fail once the copy's store is open: the reason is read first, then
    // the store is closed, and the lock is released after that, so no other instance gets the file
    // while it is still open here.
    auto failCopy = [&] {
        const auto reason = storeError (*newStore);
        newStore->close();
        releaseNewLock();
        showStatusMessage ("Could not register copy: " + reason);
    };
    {
        SetModel copy;
        // Uses the id of the model in memory, because the copy is read back under that same id
        // below and then applied to that model.
        copy.setId = setModel_.setId;
        if (! newStore->loadInto (copy))
            copy.reset();
        copy.stableSetId = {};
        if (! newStore->save (copy))
        {
            failCopy();
            return;
        }
    }
    SetSnapshot content;
    // Read back from the file, so that what opens is what was really stored, including the
    // identity the copy now has. Both the return value and content.ok have to agree before the
    // open Set is given up.
    if (! newStore->loadSet (content, setModel_.setId, {}) || ! content.ok)
    {
        failCopy();
        return;
    }

    // From here on the copy is whole and the old Set is let go. The cue editor is closed and the
    // cue usage flushed while setStore_ is still the old Set's store; after the reset below that
    // usage would go to the copy.
    editState_.stopAutoSaveCountdown();
    closeCueEditorForSetSwitch();
    flushCueUsageToSetStore();
    resetPlaybackStateForSetSwitch();

    // The log is detached before the reset destroys the database it points at, and attached again
    // once the copy's store has taken its place.
    setHistoryLog_.connection = nullptr;
    setStore_.reset();
    setStore_.store = std::move (newStore);
    currentSetFile_ = file.getFullPathName();
    setHistoryLog_.connection = &setStore_.store->db;
    setHistoryLog_.loadLatest();
    setStore_.store->applyLoadedContent (setModel_, std::move (content));

    // The previous Set's lock goes only now; status and session as an exclusive
    // open, or, without a lock, read-only as after a Save As in that case.
    if (lockedSetFile_ != juce::File() && lockedSetFile_ != file)
        instanceLayer_.locks.release (lockedSetFile_);
    // Left empty when no lock was obtained, so later code does not release a lock that this
    // instance does not hold.
    lockedSetFile_ = locked ? file : juce::File();
    if (locked)
        publishExclusiveOpen (file, setModel_.stableSetId,
                              lock.status == SetLockService::AcquireStatus::RecoveredStale
                                  ? InstanceStatusRecord::ownerAfterStaleRecovery
                                  : InstanceStatusRecord::owner);
    else
        instanceLayer_.session.setOpenSet (file, setModel_.stableSetId, InstanceMode::ReadOnly);

    setHistoryLog_.append ("set.registered_as_copy", file.getFileName(), {});
    activeBankIndex_ = 0;
    refreshBankPanelsAfterModelChange();
    restoreSessionStateFromSet();
    reattachCurrentSetVoices();
    parkAndRebuildPlannerHost (false);
    clearDirty();
    const bool registryUpdated = setsRegistry_.upsertFromModel (setModel_, file.getFullPathName(), true);
    const auto registered = "Registered " + file.getFileName() + " as new copy";
    if (locked)
        showStatusMessage (registered + (registryUpdated ? "" : setListSuffix));
    else
        disableEditingOfUnlockedSave (file, lock, registered);
    rememberLastSetPathInProfile (file.getFullPathName());
    startOpenSetMediaResolutionIfNeeded (file, switchSequence_);
    schedulePreloads();
    // The list shows the copy's registry row, written just above.
    refreshCurrentSetLabel();
}

bool MainComponent::isInSetsFolder (const juce::File& file) const
{
    const auto folder = defaultSetsFolder();
    // True at any depth below the Sets folder, not just directly inside it. The folder itself does
    // not count as being in it.
    return folder != juce::File() && file.isAChildOf (folder);
}

juce::File MainComponent::adoptSetFileIntoSetsFolder (const juce::File& source, juce::String& error)
{
    error = {};
    const auto folder = defaultSetsFolder();
    if (! folder.isDirectory())
        folder.createDirectory();
    // Tested again because the result of createDirectory is not looked at: what matters is that
    // the folder exists now, whoever made it.
    if (! folder.isDirectory())
    {
        error = "Could not create the Default Sets folder";
        return {};
    }

    const auto copy = copySetFileIntoFolder (source, folder);
    if (copy.file == juce::File())
    {
        error = copy.error;
        // A file that does not open is told as an open of it from the Sets
        // folder tells it.
        if (copy.unreadable)
            setLoadDialogs.warning ("Plinova", "Could not open the set file:\n" + copy.error);
        return {};
    }

    // The registry gets the identity and fingerprint that the copy reports, along with the source
    // it came from, so the row matches the file in the Sets folder.
    setsRegistry_.recordAdoptedCopy (copy.stableSetId, copy.file, copy.displayName, copy.contentFingerprint, source);
    const auto shownName = copy.displayName.isNotEmpty() ? copy.displayName : source.getFileNameWithoutExtension();
    showStatusMessage ("Adopted \"" + shownName + "\" into your Sets");
    return copy.file;
}

void MainComponent::openOrAdoptSetFile (const juce::File& file)
{
    juce::String stableId, fingerprint, name;
    // A file that reads well but has an empty stable id counts as having no identity, as it could
    // not be looked up in the registry or recorded there as a known Set.
    const bool hasIdentity = SQLiteSetStore::readFileIdentity (file, stableId, fingerprint, name) && stableId.isNotEmpty();
    if (isInSetsFolder (file) || ! hasIdentity)
    {
        openWithDuplicateCheck (file);
        return;
    }

    const auto registered = setsRegistry_.lookup (stableId);
    // All of this must hold before the registered Set may stand in for the chosen file: its row is
    // not deleted, and its file lies in the Sets folder and still exists. Otherwise the code goes
    // on to the deleted case or to adoption.
    if (registered.found && ! registered.deleted && isInSetsFolder (registered.file) && registered.file.existsAsFile())
    {
        // The registered Set opens in the chosen file's place only when it
        // holds what the chosen file holds; a copy changed elsewhere asks
        // first, as any other file with a known identity does.
        const auto chosenContent = contentFingerprintOfFile (file);
        // An unreadable chosen file gives an empty fingerprint and asks, so two empty results
        // cannot pass for equal content. An unreadable registered file also asks, as its empty
        // result differs from the chosen one.
        if (chosenContent.isEmpty() || chosenContent != contentFingerprintOfFile (registered.file))
        {
            openWithDuplicateCheck (file);
            return;
        }
        rememberMediaSearchFolders (registered.file, { file.getParentDirectory(), registered.file.getParentDirectory() });
        loadSetFile (registered.file, true, nullptr, SetLoadRecovery::Normal);
        return;
    }
    // A deleted Set is not adopted afresh, which would pass over the user's deletion; the
    // duplicate check offers to restore it or to register a copy instead.
    if (registered.found && registered.deleted)
    {
        openWithDuplicateCheck (file);
        return;
    }

    juce::String error;
    // Reached by files with an unknown identity, and by those whose registered file lies outside
    // the Sets folder or is gone. The copy in the Sets folder is what opens, and the chosen file's
    // own folder is remembered for media lying next to it.
    const auto adopted = adoptSetFileIntoSetsFolder (file, error);
    if (adopted == juce::File())
    {
        showStatusMessage (error.isNotEmpty() ? error : "Could not open " + file.getFileName());
        return;
    }
    rememberMediaSearchFolders (adopted, { file.getParentDirectory(), adopted.getParentDirectory() });
    loadSetFile (adopted, true, nullptr, SetLoadRecovery::Normal);
}

void MainComponent::rememberMediaSearchFolders (const juce::File& setFile, const juce::Array<juce::File>& folders)
{
    if (setFile == juce::File())
        return;
    const auto key = canonicalisePathKey (setFile.getFullPathName());
    // The subscript creates an empty entry for a new key. If no folder passes the tests below,
    // that entry is erased at the end, so the map does not collect Sets without folders.
    auto& list = mediaSearchFolders_[key];
    for (const auto& folder : folders)
    {
        if (! folder.isDirectory())
            continue;
        const auto folderKey = canonicalisePathKey (folder.getFullPathName());
        // Compared by path key and not by the text of the path, so that one folder is not searched
        // twice. The folders keep the order in which they were first added, and repeated calls for
        // a Set add to its list.
        const bool known = std::any_of (list.begin(), list.end(), [&] (const juce::File& f) {
            return canonicalisePathKey (f.getFullPathName()) == folderKey;
        });
        if (! known)
            list.add (folder);
    }
    if (list.isEmpty())
        mediaSearchFolders_.erase (key);
}

juce::Array<juce::File> MainComponent::takeMediaSearchFolders (const juce::File& setFile)
{
    if (setFile == juce::File())
        return {};
    const auto it = mediaSearchFolders_.find (canonicalisePathKey (setFile.getFullPathName()));
    if (it == mediaSearchFolders_.end())
        return {};
    // The list is moved out and its entry erased, so the folders serve one open of the Set: a
    // second call gives an empty list unless they have been remembered again.
    auto list = std::move (it->second);
    mediaSearchFolders_.erase (it);
    return list;
}
} // namespace plinova
