// MainComponent: the Set lifecycle (start-up route, open, new, save,
// auto-save, recovery drafts, write guard) and this instance's status.
//
// These bodies are the least the shell needs: Sets open and save on the
// message thread through the Set store. The Set lifecycle's own work (the
// loader thread, drafts, Save As dialog) replaces them. Set locks and the
// instance status live in MainComponent_instances.cpp.

#include "app/MainComponent.h"
#include "platform/PathKey.h"

#include "app/LaunchFile.h"
#include "ui/ModalDialogLauncher.h"
#include "ui/SaveSetAsDialog.h"
#include "model/CueUsageRow.h"
#include "platform/AppDataPaths.h"
#include "setlifecycle/DraftSetFiles.h"
#include "setlifecycle/WriteGuard.h"
#include "ui/CustomConfirmDialog.h"

namespace plinova
{
namespace
{
juce::File setsFolder() { return appDataFolder().getChildFile ("sets"); }

juce::String setNameFor (const SetModel& model, const juce::File& file)
{
    return model.displayName.isNotEmpty() ? model.displayName : file.getFileNameWithoutExtension();
}
} // namespace

void MainComponent::runStartupRoute()
{
    if (launchFile_ != juce::File())
    {
        handleLaunchFile (launchFile_);
        return;
    }

    juce::Array<juce::File> candidates;
    for (const auto& restored : restoredSets_)
        candidates.add (restored);
    if (const auto profileSet = InstanceProfileStore::load (profileStore_.directory(), activeProfileId_).lastSetPath;
        juce::File::isAbsolutePath (profileSet))
        candidates.add (juce::File (profileSet));
    if (setsRegistry_.isOpen())
    {
        auto entries = setsRegistry_.listActive();
        std::stable_sort (entries.begin(), entries.end(), [] (const auto& a, const auto& b) {
            return a.lastOpenedAt > b.lastOpenedAt;
        });
        for (const auto& entry : entries)
            candidates.add (entry.file);
    }
    {
        auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                             .findChildFiles (juce::File::findFiles, false, "*.plinova");
        std::sort (documents.begin(), documents.end(), [] (const juce::File& a, const juce::File& b) {
            return a.getLastModificationTime() > b.getLastModificationTime();
        });
        if (! documents.isEmpty())
            candidates.add (documents.getFirst());
    }

    for (const auto& candidate : candidates)
    {
        if (! candidate.existsAsFile() || isDraftSetFile (candidate) || SQLiteSetStore::isFileMarkedDeleted (candidate))
            continue;
        if (loadSetFile (candidate, false, nullptr, 0))
        {
            juce::Timer::callAfterDelay (loadedCheckDelayMs,
                                         [safe = juce::WeakReference<MainComponent> (this), candidate] {
                                             if (safe == nullptr || ! safe->setStore_.isOpen()
                                                 || safe->setStore_.file() != candidate)
                                                 return;
                                             const auto name = safe->setModel_.displayName.isNotEmpty()
                                                                   ? safe->setModel_.displayName
                                                                   : candidate.getFileNameWithoutExtension();
                                             safe->showStatusMessage ("Loaded \"" + name + "\"");
                                         });
            return;
        }
    }

    startNewUntitledSet();
}

void MainComponent::handleLaunchFile (const juce::File& file)
{
    if (! file.existsAsFile())
    {
        showStatusMessage ("Could not open launch file; started empty.");
        return;
    }

    const auto quotedName = "\"" + file.getFileName() + "\"";
    if (file.hasFileExtension (".plinova"))
    {
        confirmDiscardCurrent ([safe = juce::WeakReference<MainComponent> (this), file] {
            if (safe == nullptr)
                return;
            safe->loadSetFile (file, true, nullptr, 0);
            juce::Timer::callAfterDelay (loadedCheckDelayMs, [safe, file] {
                if (safe == nullptr || ! safe->setStore_.isOpen() || safe->setStore_.file() != file)
                    return;
                safe->showStatusMessage ("Loaded Set \"" + setNameFor (safe->setModel_, file) + "\"");
            });
        });
        return;
    }
    if (file.hasFileExtension (".plinovabankpkg"))
    {
        previewImportBankPackage (file);
        showStatusMessage ("Ready to import package " + quotedName);
        return;
    }
    if (file.hasFileExtension (".plinovapkg;.plinovaset"))
    {
        if (readLaunchPackageType (file) == "plinova.package.bank_collection")
            previewImportBankCollectionPackage (file);
        else
            previewImportPackage (file, file.getParentDirectory());
        showStatusMessage ("Ready to import package " + quotedName);
        return;
    }
    showStatusMessage ("Unsupported Plinova launch file type.");
}

bool MainComponent::loadSetFile (const juce::File& file, bool, LoadedSet*, int)
{
    closeCueEditorForSetSwitch();
    setLoadInProgress_ = true;
    // The outgoing Set's usage goes into its own file while the model still holds it.
    flushCueUsageToSetStore();
    resetPlaybackStateForSetSwitch();
    auto store = std::make_unique<SQLiteSetStore>();
    if (! store->open (file, SQLiteSetStore::ReadWrite) || ! store->loadInto (setModel_))
    {
        juce::Logger::writeToLog ("[set-load] failed path=" + file.getFullPathName() + " error=" + store->lastErrorMessage);
        showStatusMessage ("Could not open " + file.getFileName() + ": " + store->lastErrorMessage);
        setLoadInProgress_ = false;
        return false;
    }

    adoptOpenSetStore (std::move (store));
    ++switchSequence_;
    setHistoryLog_.loadLatest();

    padResidency_.cueUsage().clear();
    std::vector<CueUsageRow> usage;
    if (setStore_.store->loadCueUsage (usage))
        for (const auto& row : usage)
            for (const auto& bank : setModel_.banks)
                if (bank.stableBankId == row.stableBankId)
                    if (const auto* cart = setModel_.findCart (bank.index, row.slot))
                        padResidency_.cueUsage().setRecord (cart->id, { row.score, juce::Time::fromISO8601 (row.lastPlayedIso).toMilliseconds(), row.playCount });

    activeBankIndex_ = 0;
    refreshBankPanelsAfterModelChange();
    reattachCurrentSetVoices();
    refreshCurrentSetLabel();
    schedulePreloads();
    parkAndRebuildPlannerHost (false);
    juce::Logger::writeToLog ("[set-load] opened path=" + currentSetFile_ + " banks=" + juce::String ((int) setModel_.banks.size())
                              + " carts=" + juce::String ((int) setModel_.carts.size()));
    setLoadInProgress_ = false;
    // A Set from outside the Sets folder brings the folder it lies in as the
    // place to look for its media.
    if (! file.isAChildOf (setsFolder()))
        mediaSearchFolders_[canonicalisePathKey (file.getFullPathName())] = { file.getParentDirectory() };
    startOpenSetMediaResolutionIfNeeded (file, switchSequence_);
    return true;
}

void MainComponent::adoptOpenSetStore (std::unique_ptr<SQLiteSetStore> store)
{
    setHistoryLog_.connection = nullptr;
    setStore_.reset();
    setStore_.store = std::move (store);
    currentSetFile_ = setStore_.store->file.getFullPathName();
    setHistoryLog_.connection = &setStore_.store->db;
    if (setsRegistry_.isOpen())
        setsRegistry_.upsertFromModel (setModel_, currentSetFile_, true);
    lockOpenSet (juce::File (currentSetFile_), setModel_.stableSetId);
    rememberLastSetPathInProfile (currentSetFile_);
    editState_.clearDirty();
}

void MainComponent::startNewUntitledSet()
{
    closeCueEditorForSetSwitch();
    flushCueUsageToSetStore();
    resetPlaybackStateForSetSwitch();
    setModel_.reset();
    setModel_.stableSetId = {};
    setModel_.contentFingerprint = {};
    setModel_.setDisplayName ("Untitled Set");

    setsFolder().createDirectory();
    const auto file = setsFolder().getNonexistentChildFile ("Untitled Set", ".plinova", false);
    auto store = std::make_unique<SQLiteSetStore>();
    if (! store->open (file, SQLiteSetStore::ReadWrite) || ! store->save (setModel_))
    {
        juce::Logger::writeToLog ("[set-new] could not create path=" + file.getFullPathName() + " error=" + store->lastErrorMessage);
        showStatusMessage ("Could not create a new Set: " + store->lastErrorMessage);
        return;
    }

    adoptOpenSetStore (std::move (store));
    setHistoryLog_.append ("set.created", "Set created", {});
    padResidency_.cueUsage().clear();
    activeBankIndex_ = 0;
    refreshBankPanelsAfterModelChange();
    reattachCurrentSetVoices();
    refreshCurrentSetLabel();
    juce::Logger::writeToLog ("[set-new] created path=" + currentSetFile_);
}

void MainComponent::newSet()
{
    confirmDiscardCurrent ([this] { startNewUntitledSet(); });
}

void MainComponent::openSet()
{
    confirmDiscardCurrent ([this] {
        fileChooser_ = std::make_unique<juce::FileChooser> ("Open Set", setsFolder(), "*.plinova");
        fileChooser_->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                   [this] (const juce::FileChooser& chooser) {
                                       const auto file = chooser.getResult();
                                       if (file.existsAsFile())
                                           loadSetFile (file, false, nullptr, 0);
                                   });
    });
}

void MainComponent::saveSetThen (std::function<void (bool)> continuation)
{
    if (instanceStatus_.getStatus().ownership == InstanceStatusRecord::lost)
    {
        CustomConfirmDialog::show (this, CustomConfirmDialog::warning, "Save Disabled",
                                   "This instance no longer owns the Set lock. Use Save As to keep your changes.",
                                   { CustomConfirmDialog::Button ("OK") }, {});
        if (continuation)
            continuation (false);
        return;
    }
    if (! setStore_.isOpen())
    {
        saveSetAsThen (std::move (continuation));
        return;
    }
    if (! isSetModified())
    {
        showStatusMessage ("No changes to save");
        if (continuation)
            continuation (true);
        return;
    }

    saveInProgress_ = true;
    const bool ok = isSetWritable() && setStore_.store->save (setModel_);
    saveInProgress_ = false;
    if (ok)
    {
        editState_.clearDirty();
        setHistoryLog_.append ("set.saved", "Set saved", {});
        if (setsRegistry_.isOpen())
            setsRegistry_.upsertFromModel (setModel_, currentSetFile_, false);
        showStatusMessage ("Saved " + setNameFor (setModel_, juce::File (currentSetFile_)));
    }
    else
    {
        showStatusMessage ("Could not save the Set: " + setStore_.store->lastErrorMessage);
    }
    if (continuation)
        continuation (ok);
}

void MainComponent::saveSetAsThen (std::function<void (bool)> continuation)
{
    const auto initialName = setModel_.displayName.isNotEmpty() ? setModel_.displayName : juce::String ("Untitled Set");
    const auto initialFolder = currentSetFile_.isNotEmpty() && ! isDraftSetFile (juce::File (currentSetFile_))
                                   ? juce::File (currentSetFile_).getParentDirectory()
                                   : setsFolder();
    auto onSave = [safe = juce::WeakReference<MainComponent> (this), continuation] (juce::File file, juce::String name) {
        if (safe == nullptr)
            return;
        bool ok = false;
        if (file != juce::File())
        {
            auto store = std::make_unique<SQLiteSetStore>();
            safe->setModel_.stableSetId = {};
            safe->setModel_.setDisplayName (name);
            ok = store->open (file, SQLiteSetStore::ReadWrite) && store->save (safe->setModel_);
            if (ok)
            {
                safe->adoptOpenSetStore (std::move (store));
                safe->refreshCurrentSetLabel();
                safe->showStatusMessage ("Saved " + name);
            }
            else
            {
                safe->showStatusMessage ("Could not save " + file.getFileName() + ": " + store->lastErrorMessage);
            }
        }
        if (continuation)
            continuation (ok);
    };
    launchModalDialog (this, "Save Set As", std::make_unique<SaveSetAsDialog> (initialName, initialFolder, std::move (onSave)));
}

void MainComponent::autoSaveNow()
{
    if (! isSetModified() || ! setStore_.isOpen() || ! isSetWritable() || setLoadInProgress_ || saveInProgress_)
        return;

    saveInProgress_ = true;
    const bool ok = setStore_.store->save (setModel_);
    saveInProgress_ = false;
    if (ok)
    {
        editState_.clearDirty();
        setHistoryLog_.append ("set.auto_saved", "Set auto-saved", {});
        juce::Logger::writeToLog ("[autosave] saved path=" + currentSetFile_);
    }
    else
    {
        juce::Logger::writeToLog ("[autosave] failed path=" + currentSetFile_ + " error=" + setStore_.store->lastErrorMessage);
    }
}

void MainComponent::markDirty()
{
    const bool wasClean = ! isSetModified();
    editState_.markDirty();
    if (wasClean)
        refreshCurrentSetLabel();
}

bool MainComponent::isSetWritable() const
{
    return plinova::isSetWritable (instanceStatus_.getStatus());
}

bool MainComponent::blockIfNotWritable (const juce::String& dottedOperation)
{
    return plinova::blockIfNotWritable (instanceStatus_.getStatus(), juce::File (currentSetFile_), instanceLayer_.log,
                                        dottedOperation, showWarningBoxAsync);
}

juce::File MainComponent::keepRecoveryDraft()
{
    draftsFolder().createDirectory();
    const auto stem = juce::File::createLegalFileName (setNameFor (setModel_, juce::File (currentSetFile_)))
                      + "-recovery-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    const auto file = draftsFolder().getNonexistentChildFile (stem, ".plinova", false);
    SQLiteSetStore draft;
    if (! draft.open (file, SQLiteSetStore::ReadWrite) || ! draft.save (setModel_))
    {
        juce::Logger::writeToLog ("[app.quit] recovery draft failed error=" + draft.lastErrorMessage);
        return {};
    }
    draft.setMeta ("recovery_of", currentSetFile_);
    draft.close();
    return file;
}

void MainComponent::rememberLastSetPathInProfile (const juce::String& path)
{
    plinova::rememberLastSetPathInProfile (profileStore_.directory(), activeProfileId_, coordination_,
                                           path.isNotEmpty() ? juce::File (path) : juce::File());
}

void MainComponent::flushCueUsageToSetStore()
{
    if (! setStore_.isOpen() || padResidency_.cueUsage().records().empty())
        return;

    std::vector<CueUsageRow> rows;
    setStore_.store->loadCueUsage (rows);
    for (const auto& [cartId, record] : padResidency_.cueUsage().records())
    {
        const auto* cart = setModel_.findCartById (cartId);
        const auto* bank = cart != nullptr ? setModel_.findBankById (cart->bankId) : nullptr;
        if (bank == nullptr)
            continue;
        auto it = std::find_if (rows.begin(), rows.end(), [&] (const CueUsageRow& row) {
            return row.stableBankId == bank->stableBankId && row.slot == cart->slot;
        });
        if (it == rows.end())
            it = rows.insert (rows.end(), CueUsageRow { bank->stableBankId, cart->slot, cart->name, 0, 0.0, {} });
        it->title = cart->name;
        it->score = record.score;
        it->playCount = record.playCount;
        it->lastPlayedIso = juce::Time (record.lastPressMs).toISO8601 (false);
    }
    if (! setStore_.store->saveCueUsage (rows))
        juce::Logger::writeToLog ("[cue-usage] flush failed error=" + setStore_.store->lastErrorMessage);
}

void MainComponent::refreshCurrentSetLabel()
{
    auto& list = sidebar_.setsList();
    list.setCurrentSetFile (currentSetFile_.isNotEmpty() ? juce::File (currentSetFile_) : juce::File());
    // While a new Set's content is being committed the list waits for the load's own refresh.
    if (! setSwitchInProgress_)
        list.refresh();
}

} // namespace plinova
