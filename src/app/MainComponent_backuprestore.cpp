// MainComponent: restoring a backup, in place or staged for the next start,
// and applying a staged restore before the media library opens.

#include "app/MainComponent.h"

#include "backup/BackupRestoreApply.h"
#include "backup/BackupRestoreRestart.h"
#include "backup/PendingRestoreAttempt.h"
#include "backup/PendingRestoreGuard.h"
#include "backup/PendingRestoreJob.h"
#include "backup/RestoreApplyJournal.h"
#include "packages/RelaunchWait.h"
#include "platform/AppDataPaths.h"
#include "platform/CancelToken.h"
#include "platform/ChildFileWithin.h"
#include "residency/MediaCache.h"
#include "ui/LambdaTimer.h"

#include <unistd.h>

#include <utility>

namespace plinova
{
namespace backuprestore
{
constexpr const char* registryUpsertSql =
    "INSERT INTO sets     (stable_set_id, file_path, display_name, content_fingerprint,      source_kind, "
    "last_opened_at, last_known_exists_at,      deleted_at, removed_from_sidebar, removed_from_sidebar_at,      "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'backup_restore', ?5, ?5,         NULL, 0, NULL, ?5, ?5) ON "
    "CONFLICT(stable_set_id) DO UPDATE SET     file_path               = excluded.file_path,     display_name      "
    "      = excluded.display_name,     content_fingerprint     = excluded.content_fingerprint,     source_kind    "
    "         = 'backup_restore',     last_opened_at          = excluded.last_opened_at,     last_known_exists_at  "
    "  = excluded.last_known_exists_at,     deleted_at              = NULL,     removed_from_sidebar    = 0,     "
    "removed_from_sidebar_at = NULL,     updated_at              = excluded.updated_at;";

juce::String countsText (const BackupBundlePackage::ImportResult& result)
{
    return juce::String (result.setsRestored) + " sets, " + juce::String (result.mediaFilesRestored) + " media files, "
           + juce::String ((juce::int64) result.settingsKeysRestored) + " settings keys.";
}

bool isCanceledOutcome (const BackupBundlePackage::ImportResult& result, const juce::String& error)
{
    return result.canceled || error.containsIgnoreCase ("canceled");
}

juce::String startupStatusFor (const juce::String& stage)
{
    if (stage.containsIgnoreCase ("verifying"))
        return "verifying_checksums";
    if (stage.containsIgnoreCase ("staging"))
        return "extracting";
    if (stage.containsIgnoreCase ("restoring"))
        return "committing";
    return "validating";
}

// Writes restored settings under the key spelled in the payload, in one batch.
std::function<bool (const juce::StringPairArray&)> settingsWriterFor (AppSettingsStore& settings)
{
    return [&settings] (const juce::StringPairArray& pairs) {
        return settings.applyBatch ([pairs] (juce::PropertiesFile& file) {
            for (int i = 0; i < pairs.size(); ++i)
                file.setValue (pairs.getAllKeys()[i], pairs.getAllValues()[i]);
        });
    };
}
juce::File settingsFileOf (const AppSettingsStore& settings)
{
    return settings.settingsFilePath();
}
} // namespace backuprestore

BackupBundlePackage::RestoreTargets MainComponent::buildBackupRestoreTargets()
{
    BackupBundlePackage::RestoreTargets targets;
    targets.setsFolder = defaultSetsFolder_.isNotEmpty() && juce::File::isAbsolutePath (defaultSetsFolder_)
                             ? juce::File (defaultSetsFolder_)
                             : appDataFolder().getChildFile ("sets");
    targets.mediaDatabase = mediaLibrary_.getDatabaseFile();
    targets.mediaUploadsFolder = mediaLibrary_.getMediaRoot();
    targets.optimisationCacheFolder = sampleCache_.getDiskCacheFolder();
    targets.applySettings = backuprestore::settingsWriterFor (settings_);
    targets.applyJournal = backupRestoreJournalFile();
    targets.settingsFile = backuprestore::settingsFileOf (settings_);
    // A library or cache that never opened in this run has no folder yet:
    // take the ones the next start would use.
    const auto atStart = buildBackupRestoreTargetsForAppDataRoot (appDataFolder());
    if (targets.mediaUploadsFolder == juce::File())
        targets.mediaUploadsFolder = atStart.mediaUploadsFolder;
    if (targets.optimisationCacheFolder == juce::File())
        targets.optimisationCacheFolder = atStart.optimisationCacheFolder;
    return targets;
}

BackupBundlePackage::RestoreTargets MainComponent::buildBackupRestoreTargetsForAppDataRoot (const juce::File& profileRoot)
{
    BackupBundlePackage::RestoreTargets targets;
    targets.setsFolder = defaultSetsFolder_.isNotEmpty() && juce::File::isAbsolutePath (defaultSetsFolder_)
                             ? juce::File (defaultSetsFolder_)
                             : appDataFolder().getChildFile ("sets");
    targets.mediaDatabase = profileRoot.getChildFile ("media.db");
    targets.mediaUploadsFolder = mediaUploadsPath_.isNotEmpty() && juce::File::isAbsolutePath (mediaUploadsPath_)
                                     ? juce::File (mediaUploadsPath_)
                                     : profileRoot.getChildFile ("uploads").getChildFile ("media");
    targets.optimisationCacheFolder = diskCacheFolderFromSettings (settings_);
    targets.applySettings = backuprestore::settingsWriterFor (settings_);
    targets.applyJournal = profileRoot.getChildFile (RestoreApplyJournal::fileName);
    targets.settingsFile = backuprestore::settingsFileOf (settings_);
    return targets;
}

juce::File MainComponent::backupRestoreJournalFile() const
{
    return appDataFolder().getChildFile (RestoreApplyJournal::fileName);
}

juce::File MainComponent::backupRestorePreparationJournalFile() const
{
    return appDataFolder().getChildFile (RestoreApplyJournal::preparationFileName);
}

void MainComponent::applyBackupBundleImport (std::shared_ptr<BackupBundlePackage::ImportPlan> plan,
                                             juce::String operationId)
{
    if (plan == nullptr)
    {
        showStatusMessage ("Backup import failed: no import plan.");
        packageOperationJournal_.fail (operationId, "no import plan");
        return;
    }

    // Another package job runs (one started while the preview was up): this
    // import is refused before it touches anything that job or the operator
    // holds - the shared cancel flag, the progress card, the open Set.
    if (packageWorker_.isBusy())
    {
        plan->discardStaging();
        packageOperationJournal_.fail (operationId, "worker busy");
        showStatusMessage ("Another package operation is already running.");
        return;
    }

    // The media and cache a scheduled restore placed keep their originals
    // until that restore has run at a start; another restore would mix them.
    if (backupRestorePreparationJournalFile().existsAsFile())
    {
        plan->discardStaging();
        packageOperationJournal_.fail (operationId, "an earlier restore is pending");
        showStatusMessage ("Backup import failed: an earlier backup restore waits for Plinova to restart; "
                           "restart Plinova to finish it first.");
        return;
    }

    packageCancelFlag_ = std::make_shared<std::atomic<bool>> (false);
    packageOperationJournal_.updateStage (operationId, "committing", "committing");
    beginPackageProgress ("Importing Backup Package", "Restoring backup contents...", std::make_shared<double> (-1.0),
                          0.03, {});
    showStatusMessage ("Restoring backup contents...");

    if (plan->mediaDatabaseStaged && mediaLibrary_.getDatabaseFile() != juce::File())
        applyBackupBundleImportWithRelaunch (std::move (plan), operationId);
    else
        applyBackupBundleImportInPlace (std::move (plan), operationId);
}

void MainComponent::finishFailedBackupImport (BackupBundlePackage::ImportPlan& plan, const juce::String& operationId,
                                              bool canceled, const juce::String& error)
{
    endPackageProgress();
    plan.discardStaging();
    if (canceled)
    {
        packageOperationJournal_.cancel (operationId);
        showStatusMessage ("Backup import canceled");
        return;
    }
    packageOperationJournal_.fail (operationId, error);
    showStatusMessage ("Backup import failed: " + error);
}

void MainComponent::applyBackupBundleImportInPlace (std::shared_ptr<BackupBundlePackage::ImportPlan> plan,
                                                    const juce::String& operationId)
{
    auto targets = buildBackupRestoreTargets();
    // This import's own flag: a job started while the open Set is saved
    // below puts its own in packageCancelFlag_.
    const auto cancelFlag = packageCancelFlag_;

    // A Set is never replaced under a live connection: one that another
    // instance holds refuses the restore before anything is touched, and the
    // Set open here is saved and closed first.
    bool replacesOpenSet = false;
    for (const auto& file : plannedRestoredSetFiles (*plan, targets.setsFolder))
    {
        if (! file.existsAsFile())
            continue;
        const auto lock = instanceLayer_.locks.readLock (file);
        if (lock.instanceId.isNotEmpty() && lock.instanceId != instanceLayer_.identity.instanceId()
            && ! instanceLayer_.locks.isStale (lock))
        {
            finishFailedBackupImport (*plan, operationId, false,
                                      "the Set \"" + file.getFileName() + "\" is open in another Plinova instance.");
            return;
        }
        if (setStore_.isOpen() && setStore_.file() == file)
            replacesOpenSet = true;
    }

    // `closedSet`: the open Set, closed so it could be replaced; a restore
    // that fails (and so leaves it as it was) opens it again. The files are
    // copied on the package worker, so the window stays live meanwhile; the
    // Sets it writes are not opened and nothing is auto-saved until it ends.
    const auto plannedSets = plannedRestoredSetFiles (*plan, targets.setsFolder);
    auto apply = [safe = juce::WeakReference<MainComponent> (this), plan, operationId, targets, plannedSets,
                  cancelFlag] (juce::File closedSet) {
        if (safe == nullptr)
            return;
        struct JobState
        {
            bool ok = false;
            juce::String error;
            BackupBundlePackage::ImportResult result;
        };
        auto state = std::make_shared<JobState>();
        auto job = [state, plan, targets, cancelFlag] {
            state->ok = BackupBundlePackage::applyImportPlan (*plan, targets, state->result, state->error,
                                                              CancelToken::fromFlag (cancelFlag), {});
        };
        // Gone before the end: the apply's journal stays, and the next start
        // finishes the restore (committed) or puts the old files back.
        auto complete = [safe, state, plan, operationId, targets, closedSet, cancelFlag] {
            if (safe == nullptr)
                return;
            auto& self = *safe;
            self.setFilesBeingRestored_.clear();
            self.autoSaveHold_ = false;
            if (! state->ok)
            {
                self.finishFailedBackupImport (*plan, operationId,
                                               backuprestore::isCanceledOutcome (state->result, state->error)
                                                   || cancelFlag->load(),
                                               state->error);
                if (closedSet != juce::File())
                    self.reopenSetAfterFailedRestore (closedSet);
                return;
            }
            const auto& result = state->result;
            self.endPackageProgress();
            plan->discardStaging();
            self.packageOperationJournal_.complete (operationId);
            self.reapplyAppSettings();
            self.registerRestoredSets (result.restoredSets);
            RestoreApplyJournal::complete (targets.applyJournal, {}, backupImportStagingRoot());
            const auto summary = "Backup imported: " + backuprestore::countsText (result);
            self.showStatusMessage (summary);
            for (const auto& row : result.restoredSets)
                if (row.file.existsAsFile())
                {
                    self.loadSetFile (row.file, true, nullptr, SetLoadRecovery::Normal);
                    self.showStatusAfterRestoredSetLoads (row.file, summary);
                    break;
                }
            self.sidebar_.setsList().refresh();
            self.rightSidebar_.deckPanel().reloadPlaylist();
        };
        // The completion runs on this thread, after these are set.
        if (safe->startPackageJob ("Restoring backup contents...", std::move (job), std::move (complete), cancelFlag))
        {
            safe->setFilesBeingRestored_ = plannedSets;
            safe->autoSaveHold_ = true;
        }
        else
        {
            // A job started while the open Set was saved: its progress card
            // and autosave hold stay as they are.
            if (safe->packageCancelFlag_ == cancelFlag)
                safe->endPackageProgress();
            plan->discardStaging();
            safe->packageOperationJournal_.fail (operationId, "worker busy");
            safe->showStatusMessage ("Another package operation is already running.");
            if (closedSet != juce::File())
                safe->reopenSetAfterFailedRestore (closedSet);
        }
    };

    if (! replacesOpenSet)
    {
        apply ({});
        return;
    }
    saveSetThen ([safe = juce::WeakReference<MainComponent> (this), plan, operationId, apply] (bool saved) {
        if (safe == nullptr)
            return;
        if (! saved)
        {
            safe->finishFailedBackupImport (*plan, operationId, false,
                                            "the open Set could not be saved before it is replaced.");
            return;
        }
        const auto file = safe->setStore_.file();
        safe->flushCueUsageToSetStore();
        safe->setHistoryLog_.connection = nullptr;
        safe->setStore_.reset();
        safe->instanceLayer_.locks.release (file);
        if (safe->lockedSetFile_ == file)
            safe->lockedSetFile_ = juce::File();
        apply (file);
    });
}

void MainComponent::reopenSetAfterFailedRestore (const juce::File& setFile)
{
    auto store = std::make_unique<SQLiteSetStore>();
    if (! store->open (setFile, SQLiteSetStore::ReadWrite))
    {
        juce::Logger::writeToLog ("Backup restore: could not reopen the Set " + setFile.getFullPathName() + ": "
                                  + store->lastErrorMessage);
        showStatusMessage ("Backup import failed, and the open Set could not be reopened: " + store->lastErrorMessage);
        return;
    }
    setHistoryLog_.connection = nullptr;
    setStore_.reset();
    setStore_.store = std::move (store);
    setHistoryLog_.connection = &setStore_.store->db;
    currentSetFile_ = setFile.getFullPathName();
    juce::Logger::writeToLog ("Backup restore: reopened the Set " + setFile.getFullPathName()
                              + " after the failed restore");
    // The lock went with the store; another instance may have taken it meanwhile.
    SetLockService::AcquireResult lock;
    if (! acquireLockForSavedSet (setFile, setModel_.stableSetId, lock))
    {
        disableEditingOfUnlockedSave (setFile, lock);
        showStatusMessage ("Backup import failed, and the open Set's lock could not be taken back - editing is disabled");
    }
}

void MainComponent::applyBackupBundleImportWithRelaunch (std::shared_ptr<BackupBundlePackage::ImportPlan> plan,
                                                         const juce::String& operationId)
{
    setPackageProgressStage ("Preparing media and cache before restart...");
    showStatusMessage ("Preparing backup contents before restart...");

    struct JobState
    {
        bool applied = false; // the media and cache are in place (their journal still open)
        bool ok = false;
        juce::String error;
        BackupBundlePackage::ImportResult result;
        std::vector<BackupBundlePackage::StageManifestEntry> stageManifest;
    };
    auto state = std::make_shared<JobState>();
    // What the next start restores; its files are hashed here on the worker.
    const BackupBundlePackage::PendingRestoreWriteOptions atRestart { true, true, false, false, true };
    auto targets = buildBackupRestoreTargets();
    targets.applyJournal = backupRestorePreparationJournalFile();
    const auto cancelFlag = packageCancelFlag_;

    // The media and cache go in with a journal of their own, which keeps the
    // files they replace until the start that applies the rest has committed
    // it: a program stopped before the marker is written, and a restore given
    // up at that start, put them back.
    auto job = [state, plan, targets, cancelFlag, atRestart] {
        BackupBundlePackage::ApplyOptions mediaAndCache { false, false, true, true, false };
        mediaAndCache.preparesScheduledRestore = true;
        state->applied = BackupBundlePackage::applyImportPlan (*plan, targets, state->result, state->error,
                                                               CancelToken::fromFlag (cancelFlag), mediaAndCache);
        state->ok = state->applied && plan->buildStageManifest (atRestart, state->stageManifest, state->error);
    };
    auto complete = [safe = juce::WeakReference<MainComponent> (this), state, plan, operationId, cancelFlag, atRestart,
                     journal = targets.applyJournal] {
        // Gone before the marker is written: the journal stays, and the next
        // start puts the media and cache back.
        if (safe == nullptr)
            return;
        if (! state->ok)
        {
            if (state->applied)
                RestoreApplyJournal::undo (journal, {});
            safe->finishFailedBackupImport (*plan, operationId,
                                            backuprestore::isCanceledOutcome (state->result, state->error)
                                                || cancelFlag->load(),
                                            state->error);
            return;
        }
        safe->setPackageProgressFraction (-1.0);
        safe->setPackageProgressStage ("Restarting Plinova to finish backup restore...");
        safe->showStatusMessage ("Backup contents prepared. Restarting Plinova to finish restore...");
        auto options = atRestart;
        options.mediaFilesPrepared = state->result.mediaFilesRestored;
        options.optimisationCacheFilesPrepared = state->result.optimisationCacheFilesRestored;
        // With the marker written the preparation belongs to the scheduled
        // restore; without it, the old media and cache go back.
        if (! safe->scheduleBackupBundleImportOnRestart (*plan, operationId, options, &state->stageManifest))
        {
            RestoreApplyJournal::undo (journal, {});
            safe->endPackageProgress();
            plan->discardStaging();
        }
    };

    if (! startPackageJob ("Preparing media and cache before restart...", std::move (job), std::move (complete),
                           cancelFlag))
    {
        endPackageProgress();
        plan->discardStaging();
        packageOperationJournal_.fail (operationId, "worker busy");
        showStatusMessage ("Another package operation is already running.");
    }
}

bool MainComponent::scheduleBackupBundleImportOnRestart (
    const BackupBundlePackage::ImportPlan& plan, juce::String operationId,
    BackupBundlePackage::PendingRestoreWriteOptions options,
    const std::vector<BackupBundlePackage::StageManifestEntry>* stageManifest)
{
    juce::String error;
    const bool written = stageManifest != nullptr
                             ? BackupBundlePackage::writePendingRestoreJobWithManifest (pendingRestoreMarkerFile(), plan,
                                                                                      *stageManifest, error, options)
                             : BackupBundlePackage::writePendingRestoreJob (pendingRestoreMarkerFile(), plan, error,
                                                                            options);
    if (! written)
    {
        packageOperationJournal_.fail (operationId, error);
        showStatusMessage ("Backup import failed: " + error);
        return false;
    }
    if (operationId.isNotEmpty())
    {
        packageOperationJournal_.updateStage (operationId, "awaiting_restart", "committing");
        packageOperationJournal_.complete (operationId);
    }
    showStatusMessage ("Backup restore scheduled. Plinova will restart to apply the restore.");

    juce::Timer::callAfterDelay (50, [safe = juce::WeakReference<MainComponent> (this)] {
        if (safe == nullptr)
            return;
        const auto quit = [safe] {
            if (safe != nullptr)
                safe->quitAfterCloseConfirmed();
        };
        const bool started = safe->backupRestartRequester ? safe->backupRestartRequester (quit)
                                                          : backupRestoreRestart::requestCurrentExecutableRestart (quit, orderlyEndBoundMs);
        if (! started && safe != nullptr)
        {
            juce::Logger::writeToLog ("Backup restore: failed to relaunch current executable");
            safe->endPackageProgress();
            safe->showStatusMessage ("Backup restore scheduled. Please reopen Plinova to apply the restore.");
        }
    });
    return true;
}

void MainComponent::giveUpPendingBackupRestore (const juce::String& reason, const juce::StringArray& notPutBack)
{
    const auto marker = pendingRestoreMarkerFile();
    const auto stagingRoot = backupImportStagingRoot();

    // Nothing of the restore stays: the media and cache it placed before the
    // relaunch make way for the files they replaced, and its staged files go.
    auto kept = notPutBack;
    kept.addArray (RestoreApplyJournal::undo (backupRestorePreparationJournalFile(), stagingRoot));
    PendingRestoreJob job;
    juce::String unreadable;
    if (BackupBundlePackage::readPendingRestoreJob (marker, job, unreadable)
        && job.stagingFolder.getFileName().startsWith ("backup-import-") && isRemovableBackupStaging (job.stagingFolder, stagingRoot))
        removeBackupStagingFolder (job.stagingFolder);

    marker.moveFileTo (siblingFileWithin (marker, "backup-restore-pending.failed-"
                                                  + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S") + ".json"));
    // A marker that cannot be set aside is removed: read again, it would
    // fail again at every start.
    if (marker.existsAsFile() && ! marker.deleteFile())
        juce::Logger::writeToLog ("Backup pending restore: could not set aside the marker " + marker.getFullPathName());
    // With the marker still there, the record stays too: the next start
    // gives up again instead of applying it.
    if (! marker.existsAsFile())
        PendingRestoreAttempt::end (marker);

    auto text = reason.trimEnd();
    if (! text.endsWithChar ('.'))
        text << ".";
    if (! kept.isEmpty())
        text << " " << kept.size() << " file(s) could not be put back (kept as " << kept.joinIntoString (", ") << ").";
    else if (! reason.contains ("could not be put back"))
        text << " The profile is as it was before.";
    if (! reason.containsIgnoreCase ("import the backup again"))
        text << " Import the backup again to retry.";
    juce::Logger::writeToLog ("Backup pending restore failed: " + text);
    postStartupNotice ("Backup import failed on restart: " + text);
}

void MainComponent::postStartupNotice (const juce::String& text)
{
    // Kept whole at the window's top; in the status line once the window is
    // up, and again once the Set the start opens has loaded, so that the
    // load's own status does not replace it.
    keepStartupNotice (text);
    juce::MessageManager::callAsync ([safe = juce::WeakReference<MainComponent> (this), text] {
        if (safe == nullptr)
            return;
        safe->showStatusMessage (text);
        safe->showStatusAfterRestoredSetLoads ({}, text);
    });
}

bool MainComponent::applyPendingBackupRestoreBeforeMediaLibraryOpen()
{
    const auto marker = pendingRestoreMarkerFile();
    if (! marker.existsAsFile() && ! backupRestoreJournalFile().existsAsFile()
        && ! backupRestorePreparationJournalFile().existsAsFile())
        return false;

    // Files still open in another process would be renamed from under it.
    const auto arguments = juce::JUCEApplicationBase::getCommandLineParameterArray();
    if (const auto who = livePlinovaBlockingRestore (appDataFolder().getChildFile ("instances"),
                                                     relaunchOldProcessId (arguments), (juce::int64) ::getpid());
        who.isNotEmpty())
    {
        juce::Logger::writeToLog ("Backup pending restore: waiting, another Plinova still runs (" + who + ")");
        keepStartupNotice (restoreWaitsForOtherPlinovaText);
        juce::MessageManager::callAsync ([safe = juce::WeakReference<MainComponent> (this)] {
            if (safe != nullptr)
                safe->showStatusMessage (restoreWaitsForOtherPlinovaText);
        });
        return false;
    }

    // A restore cut short by a crash first: undone, or (committed) finished.
    // Another marker than the finished restore's own waits for the next start.
    juce::StringArray notPutBack;
    if (recoverInterruptedBackupRestore (notPutBack))
        return true;
    // An ending start applies nothing: the next start finds everything as it was.
    if (terminationRequested())
        return false;
    if (! marker.existsAsFile())
    {
        PendingRestoreAttempt::end (marker);
        return false;
    }

    // A start that began this restore and ended before it finished (stopped,
    // hung or crashed in it) had its files put back above. It is tried once
    // more; a restore that stopped a start twice is given up, or it would
    // stop every start.
    const auto attempt = PendingRestoreAttempt::check (marker);
    if (attempt.stillRunning)
    {
        juce::Logger::writeToLog ("Backup pending restore: another Plinova is applying it now");
        return false;
    }
    if (attempt.stale)
        juce::Logger::writeToLog ("Backup pending restore: the attempt record of another restore does not count");
    if (attempt.unfinished >= PendingRestoreAttempt::maxAttempts)
    {
        giveUpPendingBackupRestore ("the restore did not finish when Plinova last started, so it is not tried again",
                                    notPutBack);
        return false;
    }
    // Unrecorded, a restore that stops the program would be tried at every start.
    if (juce::String reason; ! PendingRestoreAttempt::begin (marker, attempt.unfinished + 1, reason))
    {
        giveUpPendingBackupRestore ("its attempt could not be recorded (" + reason + "), so it was not applied",
                                    notPutBack);
        return false;
    }

    PendingRestoreJob job;
    juce::String error;
    if (! BackupBundlePackage::readPendingRestoreJob (marker, job, error))
    {
        giveUpPendingBackupRestore (error, notPutBack);
        return false;
    }
    for (const auto& entry : job.stageManifest)
        if ((job.restoreMediaFiles && entry.path.startsWith (BackupBundlePackage::mediaFilesPrefix))
            || (job.restoreOptimisationCache && entry.path.startsWith (BackupBundlePackage::cachePrefix)))
        {
            giveUpPendingBackupRestore ("Backup restore marker still contains bulk media/cache work. Please import the "
                                        "backup again so Plinova can prepare those files before restart.",
                                        notPutBack);
            return false;
        }

    const auto operationId = packageOperationJournal_.begin (PackageOperationJournal::OperationType::backupImport,
                                                             job.packageFile.getFullPathName(),
                                                             BackupBundlePackage::packageType);
    const auto onStage = [this, operationId] (const juce::String& stage) {
        packageOperationJournal_.updateStage (operationId, stage, backuprestore::startupStatusFor (stage));
        juce::Logger::writeToLog ("Backup pending restore stage: " + stage);
    };
    onStage (job.stagingFolder != juce::File() ? "Restoring backup contents..." : "Verifying backup package...");

    const auto targets = buildBackupRestoreTargetsForAppDataRoot (appDataFolder());
    double progress = 0.0;
    BackupBundlePackage::ImportResult result;
    if (! BackupBundlePackage::applyPendingRestoreJob (job, backupImportStagingRoot(), targets, result, error,
                                                       CancelToken::makeNew(), &progress, onStage))
    {
        packageOperationJournal_.fail (operationId, error);
        giveUpPendingBackupRestore (error, notPutBack);
        return false;
    }

    acceptBackupRestoredAtStartup (result);
    packageOperationJournal_.complete (operationId);
    juce::Logger::writeToLog ("Backup pending restore applied: " + backuprestore::countsText (result)
                              + " paths_rewritten=" + juce::String (result.pathsRewritten)
                              + " media_missing=" + juce::String (result.missingMediaPaths.size()));
    postBackupRestoredSummary ("Backup restored: " + backuprestore::countsText (result));
    return true;
}

void MainComponent::postBackupRestoredSummary (const juce::String& summary)
{
    // Kept at the window's top (the restart was the program's own); in the
    // status line once the window is up, and again after the restored Set's
    // load has shown its own texts.
    keepStartupNotice (summary);
    juce::MessageManager::callAsync ([safe = juce::WeakReference<MainComponent> (this), summary,
                                      opened = restoredSetToOpen_] {
        if (safe == nullptr)
            return;
        safe->showStatusMessage (summary);
        if (opened != juce::File())
            safe->showStatusAfterRestoredSetLoads (opened, summary);
    });
}

void MainComponent::acceptBackupRestoredAtStartup (const BackupBundlePackage::ImportResult& result)
{
    backupRestoreToComplete_ = true;
    pendingRestoredSets_ = result.restoredSets;
    restoredSetToOpen_ = juce::File();
    for (const auto& row : result.restoredSets)
        if (row.file.existsAsFile())
        {
            restoredSetToOpen_ = row.file;
            break;
        }
    // The start-up route opens this Set in place of the most recent one.
    if (restoredSetToOpen_ != juce::File())
        restoredSets_ = { restoredSetToOpen_ };
    reapplyAppSettings();
}

void MainComponent::completeBackupRestoreAtStartup()
{
    backupRestoreToComplete_ = false;
    // The media and cache placed before the relaunch belong to the committed
    // restore now: the files they replaced go. Before the marker goes, so a
    // start after a crash here never takes them for an abandoned preparation.
    RestoreApplyJournal::release (backupRestorePreparationJournalFile());
    const auto marker = pendingRestoreMarkerFile();
    if (! RestoreApplyJournal::complete (backupRestoreJournalFile(), marker, backupImportStagingRoot()))
        juce::Logger::writeToLog ("Backup pending restore: could not delete marker " + marker.getFullPathName());
    else if (! marker.existsAsFile())
        PendingRestoreAttempt::end (marker);
}

bool MainComponent::recoverInterruptedBackupRestore (juce::StringArray& notPutBack)
{
    using Outcome = RestoreApplyJournal::Recovery::Outcome;
    const auto marker = pendingRestoreMarkerFile();
    // A restore stopped while it applied, or while the running program
    // prepared the media and cache of one scheduled for the next start (it
    // never got as far as its marker: the operator has to import it again).
    const auto reportUndone = [&] (const RestoreApplyJournal::Recovery& recovery, bool preparation) {
        juce::String text (preparation ? "Backup import failed on restart: Plinova was stopped while it was preparing "
                                         "media and cache before restart. The interrupted backup restore was undone"
                                       : "The interrupted backup restore was undone");
        if (recovery.keptRollbackFiles.isEmpty())
            text << "; the previous files are back.";
        else
            text << ", but " << juce::String (recovery.keptRollbackFiles.size()) << " file(s) could not be put back (kept as "
                 << recovery.keptRollbackFiles.joinIntoString (", ") << ").";
        if (preparation)
            text << " Import the backup again to restore it.";
        notPutBack.addArray (recovery.keptRollbackFiles);
        juce::Logger::writeToLog ("Backup restore: " + text);
        // A scheduled restore runs again right after: its outcome is what the operator sees.
        if (! marker.existsAsFile())
            postStartupNotice (text);
    };
    // Not acted on: what it names is left as it is, and the operator is told
    // what to look for and how to restore again.
    const auto reportUnreadable = [&] (const juce::File& journal, const RestoreApplyJournal::Recovery& recovery) {
        auto text = "An interrupted backup restore could be neither undone nor finished: its journal "
                    + journal.getFullPathName() + " cannot be read (" + recovery.problem + ").";
        if (recovery.setAsideAs != juce::File())
            text << " It was set aside as " << recovery.setAsideAs.getFullPathName()
                 << ". Files the restore replaced may be left beside their targets with \".rollback-\" in their "
                    "names; import the backup again to restore it whole.";
        else
            text << " It could not be set aside either, and no backup can be restored while it is there: move "
                    "or delete it, then import the backup again.";
        juce::Logger::writeToLog ("Backup restore: " + text);
        postStartupNotice (text);
    };
    const auto stop = terminationRequestedToken();
    const auto stopped = [] (const juce::File& journal) {
        juce::Logger::writeToLog ("Backup restore: the journal " + journal.getFullPathName()
                                  + " was left for the next start: Plinova is ending");
    };

    const auto recovery = RestoreApplyJournal::recover (backupRestoreJournalFile(), marker, stop);
    switch (recovery.outcome)
    {
        case Outcome::none:
            break;
        case Outcome::preparationKept:
            // Left by a version that kept the preparation in this journal.
            RestoreApplyJournal::release (backupRestoreJournalFile());
            break;
        case Outcome::heldByLiveProcess:
            juce::Logger::writeToLog ("Backup restore: another Plinova is still applying a restore to this profile");
            return false;
        case Outcome::stopped:
            stopped (backupRestoreJournalFile());
            return false;
        case Outcome::unreadable:
            reportUnreadable (backupRestoreJournalFile(), recovery);
            break;
        case Outcome::rolledBack:
        case Outcome::rollBackIncomplete:
            reportUndone (recovery, false);
            break;
        case Outcome::committed:
            // The media and cache placed before it go with it once it is finished.
            acceptBackupRestoredAtStartup (recovery.result);
            juce::Logger::writeToLog ("Backup restore finished after an interruption: "
                                      + backuprestore::countsText (recovery.result));
            postBackupRestoredSummary ("Backup restored: " + backuprestore::countsText (recovery.result));
            return true;
    }

    // The media and cache a relaunch placed: kept while their marker waits,
    // put back when the program stopped before it wrote the marker.
    const auto prepared = RestoreApplyJournal::recover (backupRestorePreparationJournalFile(), marker, stop);
    if (prepared.outcome == Outcome::rolledBack || prepared.outcome == Outcome::rollBackIncomplete)
        reportUndone (prepared, true);
    else if (prepared.outcome == Outcome::unreadable)
        reportUnreadable (backupRestorePreparationJournalFile(), prepared);
    else if (prepared.outcome == Outcome::stopped)
        stopped (backupRestorePreparationJournalFile());
    return false;
}

void MainComponent::registerRestoredSets (const std::vector<BackupBundlePackage::RestoredSet>& rows)
{
    for (const auto& row : rows)
    {
        if (! row.file.existsAsFile() || row.stableSetId.isEmpty())
            continue;
        if (setsRegistry_.isOpen())
        {
            auto statement = setsRegistry_.database().prepare (backuprestore::registryUpsertSql);
            const auto now = juce::Time::getCurrentTime().toISO8601 (true);
            statement.bindText (1, row.stableSetId);
            statement.bindText (2, row.file.getFullPathName());
            statement.bindText (3, row.displayName);
            statement.bindText (4, row.contentFingerprint);
            statement.bindText (5, now);
            if (! statement.failed())
            {
                statement.step();
                if (! statement.failed())
                    continue;
            }
        }
        juce::Logger::writeToLog ("Backup restore: could not update Sets registry for restored Set "
                                  + row.file.getFullPathName() + ": "
                                  + (setsRegistry_.isOpen() ? setsRegistry_.database().lastErrorMessage()
                                                            : juce::String ("database not open")));
    }
}

bool MainComponent::isSetFileBeingRestored (const juce::File& setFile) const
{
    for (const auto& file : setFilesBeingRestored_)
        if (file == setFile)
            return true;
    return false;
}

void MainComponent::showStatusAfterRestoredSetLoads (const juce::File& setFile, const juce::String& text)
{
    // The load shows its own texts as it opens the Set (and, at start, a
    // "Loaded" note a moment after it was asked for); the summary comes
    // after them. A Set that does not open in time still gets it shown.
    constexpr int checkEveryMs = 50;
    constexpr double settleMs = loadedCheckDelayMs + 100.0;
    constexpr double giveUpMs = 30000.0;
    statusAfterRestoredSetLoad_ = text;
    const auto askedAt = juce::Time::getMillisecondCounterHiRes();
    auto loadedAt = std::make_shared<double> (-1.0);
    restoredSetLoadWatch_ = std::make_unique<LambdaTimer> ([this, setFile, askedAt, loadedAt] {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const bool opened = setFile == juce::File() ? setStore_.isOpen() : isOpenSetFile (setFile);
        const bool loaded = opened && ! setLoadInProgress_ && ! setSwitchInProgress_
                            && pendingTailFile_ == juce::File() && pendingAsyncLoadGeneration_ == 0;
        if (loaded && *loadedAt < 0.0)
            *loadedAt = now;
        if (! (loaded && now - *loadedAt >= settleMs) && now - askedAt < giveUpMs)
            return;
        restoredSetLoadWatch_->stopTimer();
        const auto summary = std::exchange (statusAfterRestoredSetLoad_, juce::String());
        if (summary.isNotEmpty() && statusMessage_ != summary)
            showStatusMessage (summary);
        juce::MessageManager::callAsync ([safe = juce::WeakReference<MainComponent> (this)] {
            if (safe != nullptr && safe->restoredSetLoadWatch_ != nullptr && ! safe->restoredSetLoadWatch_->isTimerRunning())
                safe->restoredSetLoadWatch_.reset();
        });
    });
    restoredSetLoadWatch_->startTimer (checkEveryMs);
}
} // namespace plinova
