// MainComponent: the Set package import — planning and preview, the two-stage
// commit, the carts' asset remap and the validation failure dialog.
#include "app/MainComponent.h"
#include "app/PackageMediaStaging.h"
#include "import/pipeline/StagedImportDisposers.h"
#include "model/SQLiteDatabase.h"
#include "model/SQLiteSetStore.h"
#include "model/SQLiteStatement.h"
#include "model/SetDuplicateMatch.h"
#include "packages/PackageJson.h"
#include "packages/PackageLayout.h"
#include "packages/PackagePerfLog.h"
#include "packages/PackageValidationReportText.h"
#include "packages/RoutingCompatReport.h"
#include "packages/SetPackageImportPreview.h"
#include "platform/ChildFileWithin.h"
#include "platform/FolderWritable.h"
#include "platform/PathKey.h"
#include "platform/Utf8Text.h"
#include "ui/CustomConfirmDialog.h"

namespace plinova
{
namespace
{
const char* const importBusyText = "A package operation is already running.";
const char* const importCanceledText = "Set package import canceled";
const char* const importDamagedText = "This package appears incomplete or damaged and cannot be imported safely.";

// endImportWithoutSet looks again every 100 ms, at most 300 times after the first look, so it
// gives up after about 30 seconds (300 x 100 ms = 30000 ms).
constexpr int importEndPollMs = 100;
constexpr int importEndMaxPolls = 300;

juce::String unwritableTargetText (const juce::String& reason)
{
    return "This Set cannot be imported here: " + reason;
}

// Only differences between two readings mean anything, so this serves for durations and not for
// clock times.
double importFlowNowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// startMs must come from importFlowNowMs, as the duration is taken against the same counter: a
// start of 1000.0 logged at 1250.5 is reported as 250.5 ms.
void logSetImportPerf (const juce::String& phase, double startMs, const juce::String& detail)
{
    logPackagePerf ("set_import", phase, importFlowNowMs() - startMs, detail);
}

// Whole database removal of a Set file this import created.
void deleteCreatedSetFile (const juce::File& file)
{
    // SQLite's write-ahead log keeps its companions under the full file name, so Show.plinova has
    // Show.plinova-wal and Show.plinova-shm. Left behind, they would lie beside a later Set made
    // under the same name. The results are not read, so a companion that does not exist is no
    // obstacle.
    file.deleteFile();
    siblingFileWithin (file, file.getFileName() + "-wal").deleteFile();
    siblingFileWithin (file, file.getFileName() + "-shm").deleteFile();
}
} // namespace

// The folder that commitImportFromPackage gives the extraction as its media root. getChildFile
// only builds the path and does not create the folder.
juce::File MainComponent::packageMediaRoot() const
{
    return importedMediaFolder().getChildFile ("by-key");
}

// --- planning and preview --------------------------------------------------------------

void MainComponent::previewImportPackage (const juce::File& package, const juce::File& targetFolder)
{
    if (packageWorker_.isBusy())
    {
        showStatusMessage (importBusyText);
        return;
    }

    // The planning job fills the plan and the completion reads it, so it is shared between the
    // two. It matters after a failure as well, since the validation report shown to the operator
    // is taken from it.
    auto plan = std::make_shared<SetPackage::ImportPlan>();
    startPackagePlanning (
        "Canceling package verification...", "Package verification canceled",
        [package, plan] (const juce::File& mediaRoot, const PackageLocalMediaMap& localMedia, double* progress,
                         const CancelToken& cancel) {
            juce::String error;
            return SetPackage::buildImportPlanWithLocalMedia (package, mediaRoot, &localMedia, *plan, error, progress,
                                                              &cancel);
        },
        [this, plan, targetFolder] (bool ok) {
            // A Set is made sure of before the failure is shown, because the import may have begun
            // with none open. The progress display is ended by the dialog method itself.
            if (! ok)
            {
                ensureSomeSetOpen();
                showPackageValidationFailureDialog (plan->validationReport);
                return;
            }
            showStatusMessage ("Checking existing Sets...");
            // The search for a duplicate waits until planning is done, because it needs the id,
            // fingerprint and name read from the package. Kind 0 means there is no match, and the
            // existing-Set fields stay as they were. Any other kind fills them, since the
            // preview's open and restore choices work from them.
            const auto match = setsRegistry_.findDuplicate (juce::File(), plan->stableSetId, plan->contentFingerprint,
                                                             plan->displayName);
            plan->duplicateKind = planDuplicateKindForRegistryKind ((int) match.kind);
            if (plan->duplicateKind != 0)
            {
                plan->existingSetName = match.entry.displayName;
                plan->existingSetFile = match.entry.file;
                plan->existingStableSetId = match.entry.stableSetId;
            }
            showStatusMessage ("Ready to import");
            showImportPreview (*plan, targetFolder);
        });
}

void MainComponent::showImportPreview (const SetPackage::ImportPlan& plan, const juce::File& targetFolder)
{
    // State 2 is handled as a failed validation even though planning reported success, so the
    // operator is never offered a button that commits such a package.
    if (plan.integrityState == 2)
    {
        showPackageValidationFailureDialog (plan.validationReport);
        return;
    }

    const bool mediaUnavailable =
        packageMediaUnavailable (plan.mediaIncluded, plan.mediaReferencesUnreadable, plan.mediaReferences);

    // The audit compares the package's routes with the engine's present routing. A package without
    // routes gets no report, and the dialog composer receives a null pointer instead.
    std::optional<RoutingCompatReport> routing;
    if (plan.routing.hasRoutes())
        routing = auditImportRouting (plan.routing, engine_.routing());

    const auto dialog = composeImportPreviewDialog (plan, mediaUnavailable, routing ? &*routing : nullptr);
    // previewImportPackage leaves the progress display up when planning succeeds. It comes down
    // here, just before the question is shown.
    endPackageProgress();

    std::vector<CustomConfirmDialog::Button> buttons;
    for (const auto& text : dialog.buttons)
        buttons.emplace_back (text);
    CustomConfirmDialog::showNonModal (
        this, dialog.warning ? CustomConfirmDialog::warning : CustomConfirmDialog::information, dialog.title,
        dialog.message, std::move (buttons),
        [safe = juce::WeakReference<MainComponent> (this), plan, targetFolder, mediaUnavailable] (int choice) {
            if (safe == nullptr)
                return;
            // The button number alone does not decide the action, because its meaning depends on
            // whether media is unavailable and on the duplicate kind. Both are captured with the
            // plan, so the answer is read against the same facts the dialog was composed from. A
            // change to the buttons in composeImportPreviewDialog needs a matching change in
            // previewChoiceForButton.
            switch (previewChoiceForButton (mediaUnavailable, plan.duplicateKind, choice))
            {
                case SetPackagePreviewChoice::openExisting: safe->openExistingFromPreview (plan); break;
                case SetPackagePreviewChoice::restoreExisting: safe->restoreExistingFromPreview (plan); break;
                case SetPackagePreviewChoice::commit: safe->commitImportFromPackage (plan, targetFolder, false); break;
                case SetPackagePreviewChoice::commitAsNewCopy: safe->commitImportFromPackage (plan, targetFolder, true); break;
                case SetPackagePreviewChoice::blocked:
                    safe->endImportWithoutSet ("Import blocked: media not found in your uploads folder");
                    break;
                case SetPackagePreviewChoice::canceled: safe->endImportWithoutSet ("Import canceled"); break;
            }
        });
}

void MainComponent::openExistingFromPreview (const SetPackage::ImportPlan& plan)
{
    // The load sits inside the callback so that the current Set is not replaced before the user
    // has been asked about it. File and name are copied, because the caller's plan may be gone by
    // the time the answer comes.
    confirmDiscardCurrent ([safe = juce::WeakReference<MainComponent> (this), file = plan.existingSetFile,
                            name = plan.existingSetName] {
        if (safe == nullptr)
            return;
        safe->loadSetFile (file, true, nullptr, SetLoadRecovery::Normal);
        safe->showStatusMessage ("Opened " + name);
    });
}

void MainComponent::restoreExistingFromPreview (const SetPackage::ImportPlan& plan)
{
    confirmDiscardCurrent ([safe = juce::WeakReference<MainComponent> (this), plan] {
        if (safe == nullptr)
            return;
        auto& self = *safe;
        const auto file = plan.existingSetFile;
        juce::String error, stableSetId;
        // The file is restored before the registry. A failure at this point leaves the registry
        // untouched, so there is nothing to put back.
        if (! SQLiteSetStore::restoreDeletedFile (file, error, stableSetId))
        {
            self.showStatusMessage ("Restore failed: " + error);
            return;
        }
        // The id read from the file comes first, and the one the registry gave during planning is
        // used only when the file yields none.
        const auto id = stableSetId.isNotEmpty() ? stableSetId : plan.existingStableSetId;
        // With the test flag set, the && stops before the registry is called at all, so the
        // rollback below runs as it would after a failed registry write.
        const bool restored = ! self.failRegistryRestoreForTest && self.setsRegistry_.restoreDeleted (id);
        if (restored)
        {
            self.loadSetFile (file, true, nullptr, SetLoadRecovery::Normal);
            self.refreshSidebarSetsListAsync();
            self.showStatusMessage ("Restored " + plan.existingSetName);
            return;
        }
        // The registry still lists it as deleted: put the file's mark back so the two agree.
        juce::String undoError, undoId;
        // If the mark is put back, file and registry agree again and the user can simply retry. If
        // that fails too, the file counts as restored while the registry still lists it as
        // deleted, which is why the second message speaks of a list out of sync.
        if (SQLiteSetStore::markFileDeleted (file, undoError, undoId))
            self.showStatusMessage ("Couldn't update the Set list (registry write failed). " + plan.existingSetName
                                    + " was NOT restored. Try again.");
        else
            self.showStatusMessage ("Couldn't update the Set list, and couldn't roll back the restore. The list may "
                                    "be out of sync until restart.");
        self.refreshSidebarSetsListAsync();
    });
}

// An import that ends without opening a Set (started from a launch file, with
// none open yet) leaves the program as a first start does: with an untitled
// Set; then the reason is shown.
void MainComponent::endImportWithoutSet (const juce::String& status)
{
    // This has to be noted before ensureSomeSetOpen, which can change the answer. If a Set was
    // already open, no load notice follows to cover the reason, and showing it once is enough.
    const bool opening = ! setStore_.isOpen();
    ensureSomeSetOpen();
    showStatusMessage (status);
    if (! opening)
        return;

    // The untitled Set's load says "Loaded ..." once it has committed: the
    // reason the import ended is what the operator must read, so it is said
    // again after that notice.
    struct Poll
    {
        static void run (juce::WeakReference<MainComponent> safe, juce::String text, int left)
        {
            if (safe == nullptr)
                return;
            // The wait ends once no load is running and a Set is open. The reason is repeated only
            // while the line still holds the load notice: any other text there is either the
            // reason itself or something newer that should not be overwritten.
            if (! safe->isSetLoadBusy() && safe->setStore_.isOpen())
            {
                if (safe->statusMessage_ == safe->loadedNotice())
                    safe->showStatusMessage (text);
                return;
            }
            // Each wait carries its own copies and a count lowered by one, so the chain ends by
            // itself: at 0 no further call is scheduled.
            if (left > 0)
                juce::Timer::callAfterDelay (importEndPollMs, [safe, text, left] { run (safe, text, left - 1); });
        }
    };
    juce::MessageManager::callAsync ([safe = juce::WeakReference<MainComponent> (this), status] {
        Poll::run (safe, status, importEndMaxPolls);
    });
}

// The status line is too short for a folder's path: the reason is shown whole.
void MainComponent::showUnwritableTargetDialog (const juce::String& reason)
{
    std::vector<CustomConfirmDialog::Button> buttons;
    buttons.emplace_back ("OK");
    CustomConfirmDialog::showNonModal (this, CustomConfirmDialog::warning, "Set Not Imported",
                                       reason + "\n\nThe imported Set is made in that folder. Copy the package to a folder "
                                                "that can be written and import it from there.",
                                       std::move (buttons), [] (int) {});
}

// --- the commit ------------------------------------------------------------------------

void MainComponent::commitImportFromPackage (const SetPackage::ImportPlan& plan, const juce::File& targetFolder,
                                             bool asNewCopy)
{
    // An empty File means no free name was found. This refusal, the busy worker and the unwritable
    // folder are all tested before the journal entry and the progress display are begun, so each
    // can return with nothing to undo.
    const auto target = importTargetSetFile (plan.displayName, plan.packageFile, targetFolder);
    if (target == juce::File())
    {
        showStatusMessage ("Import canceled: every name for this Set up to \"(imported 99)\" is taken in "
                           + targetFolder.getFullPathName());
        return;
    }
    if (packageWorker_.isBusy())
    {
        showStatusMessage (importBusyText);
        return;
    }
    // A folder that cannot be written (a package opened from a read-only
    // share) is the cause to name, not a damaged package.
    if (const auto unwritable = checkFolderWritable (targetFolder); unwritable.isNotEmpty())
    {
        juce::Logger::writeToLog ("Package import refused: " + unwritable);
        endImportWithoutSet (unwritableTargetText (unwritable));
        showUnwritableTargetDialog (unwritable);
        return;
    }

    // The extraction works from a snapshot of the library's paths, so later changes to the library
    // do not reach it. The snapshot and the objects below are shared because the job, the
    // completion and the cleanup all run after this method has returned.
    auto localMedia = std::make_shared<const SetPackage::LocalMediaMap> (mediaLibrary_.snapshotResolvedPaths().pathsByKey);
    auto result = std::make_shared<SetPackage::ImportResult>();
    auto error = std::make_shared<juce::String>();
    auto ok = std::make_shared<bool> (false);
    auto staged = std::make_shared<std::vector<MediaLibrary::StagedImport>>();
    // Recorded before the job can create the file. The cancel path deletes the target only when
    // this is false, so a file that was there before the import is not removed.
    const bool targetExisted = target.exists();

    // The entry is opened before any work starts and carries the target path. The completion
    // closes it as complete, canceled or failed, and the suppressed cleanup closes it as canceled.
    const auto journalId = packageOperationJournal_.begin (PackageOperationJournal::OperationType::setImport,
                                                          plan.packageFile.getFullPathName(),
                                                          packageLayout::setPackageType);
    packageOperationJournal_.setTargetSetPath (journalId, target.getFullPathName());
    packageOperationJournal_.updateStage (journalId, "extracting", "extracting");

    // These two link the badge and the job. The job writes the double and the relay shows it,
    // while the badge's Cancel sets the flag and the job polls it through a CancelToken.
    // packageCancelFlag_ must hold this same flag, or Cancel would not reach this job.
    auto progress = std::make_shared<double> (0.0);
    auto cancelFlag = std::make_shared<std::atomic<bool>> (false);
    packageCancelFlag_ = cancelFlag;

    const bool withMedia = plan.mediaIncluded;
    const juce::String stage = withMedia ? "Copying media..." : "Extracting Set...";
    beginPackageProgress (withMedia ? "Importing Set Package" : "Importing Set", stage, progress, 0.03,
                          "Canceling Set package import...");
    showStatusMessage (withMedia ? "Copying media..." : "Importing Set...");

    // The extra step needs only the shared list of staged imports, so the files can be discarded
    // even when the component no longer exists.
    auto suppressed = makePackageSuppressedCleanup (journalId, importCanceledText, [staged] { discardStagedImports (staged); });

    auto* worker = &packageWorker_;
    auto* library = &mediaLibrary_;
    const auto mediaRoot = packageMediaRoot();
    const auto packageFile = plan.packageFile;
    // The job reports through ok, error, result and staged, and leaves every message and dialog to
    // the completion. Worker and library are captured as plain pointers, so both must outlive the
    // job.
    auto job = [worker, library, packageFile, target, mediaRoot, localMedia, result, error, ok, staged, progress,
                cancelFlag] {
        auto start = importFlowNowMs();
        const CancelToken cancel (cancelFlag);
        *ok = SetPackage::extractPayloadWithLocalMedia (packageFile, target, mediaRoot, localMedia.get(), *result,
                                                        *error, progress.get(), &cancel);
        logSetImportPerf ("worker_extract_copy", start,
                          juce::String ("ok=") + (*ok ? "1" : "0") + " pendingRegistrations="
                              + juce::String ((int) result->pendingRegistrations.size()));
        // After a failure there is nothing worth staging, and without pending registrations the
        // extraction's own answer stands.
        if (! *ok || result->pendingRegistrations.empty())
            return;

        // ok and error are handed on, so staging reports through the same pair as the extraction.
        // A cancel or failure at this later step reaches the completion in the same way.
        stagePackageImportMedia (*worker, *library, result->pendingRegistrations, *staged, cancelFlag, "set_import",
                                 *ok, *error);
    };

    auto complete = [safe = juce::WeakReference<MainComponent> (this), plan, target, targetExisted, asNewCopy,
                     journalId, result, error, ok, staged, cancelFlag] {
        // With the component gone nothing can register the staged files, so they are discarded
        // instead of being left behind.
        if (safe == nullptr)
        {
            discardStagedImports (staged);
            return;
        }
        auto& self = *safe;
        if (*ok)
        {
            if (! result->pendingRegistrations.empty())
            {
                // The job has ended and its live value no longer moves, so the remaining steps
                // show fixed fractions, 0.94 here and 0.98 for the final one.
                self.setPackageProgressFraction (0.94);
                self.setPackageProgressStage ("Registering media...");
            }
            // The count is added to, not assigned, so registrations already counted in the result
            // are kept: 2 from before and 5 here make 7.
            result->registeredCount += commitStagedPackageMedia (self.mediaLibrary_, *staged, "set_import");

            const auto start = importFlowNowMs();
            // The remap has to come after the staged media is committed, because the lookup can
            // find only assets the library already holds. It also has to come before stage two
            // opens the file, or the loaded Set would still carry the package's asset ids.
            const int remapped = self.remapSetFileCartsToLocalAssets (target, result->relinkedPaths);
            logSetImportPerf ("mt_remap", start, "assetCues=" + juce::String (remapped));
            juce::Logger::writeToLog ("[package.remap] set: " + juce::String (remapped)
                                      + " asset-backed cue(s) remapped to local ids");

            self.setPackageProgressFraction (0.98);
            self.setPackageProgressStage ("Finalizing import...");
            self.endPackageProgress();
            // The journal entry and the progress display are closed before stage two, since that
            // may wait for an answer about the current Set. The import is finished by then, and
            // declining to open the new Set does not undo it. The result is moved away in the next
            // call and must not be read afterwards.
            self.packageOperationJournal_.complete (journalId);
            self.commitImportFromPackageStageTwo (plan, target, asNewCopy, std::move (*result));
            return;
        }

        // A cancel reaches this point with ok false, just as an error does, so it must be
        // recognised before the failure path reports a damaged package.
        if (isPackageCancellation (cancelFlag, *error))
        {
            discardStagedImports (staged);
            if (! targetExisted)
                deleteCreatedSetFile (target);
            self.packageOperationJournal_.cancel (journalId);
            self.endPackageProgress();
            self.endImportWithoutSet (importCanceledText);
            return;
        }

        discardStagedImports (staged);
        self.packageOperationJournal_.fail (journalId, *error);
        juce::Logger::writeToLog ("Package import failed: " + escapedText (*error));
        self.endPackageProgress();
        // The folder passed this check before the job began but may have become unwritable since.
        // Checking again lets the message name the folder as the cause instead of blaming the
        // package.
        const auto unwritable = checkFolderWritable (target.getParentDirectory());
        self.endImportWithoutSet (unwritable.isNotEmpty() ? unwritableTargetText (unwritable) : juce::String (importDamagedText));
        if (unwritable.isNotEmpty())
            self.showUnwritableTargetDialog (unwritable);
    };

    // The worker is started directly and not through startPackageJob, because that method leaves
    // the last callback empty, and this import has staged files and a journal entry to clean up.
    packageWorker_.start (
        stage,
        [safe = juce::WeakReference<MainComponent> (this)] (const juce::String& text) {
            if (safe != nullptr)
                safe->setPackageProgressStage (text);
        },
        std::move (job), std::move (complete), [cancelFlag] { cancelFlag->store (true); }, std::move (suppressed));
}

// Adds an entry about the import to the new Set's own history, composes the status text and then
// opens the Set. The history is an extra: if the database cannot be opened or the insert fails,
// the import still goes on.
void MainComponent::commitImportFromPackageStageTwo (const SetPackage::ImportPlan& plan, const juce::File& targetSetFile,
                                                     bool asNewCopy, SetPackage::ImportResult result)
{
    const auto start = importFlowNowMs();
    {
        SQLiteDatabase db;
        if (db.open (targetSetFile))
        {
            // Nothing owns this reference-counted object until the juce::var built for toText
            // takes it. That happens only when the statement is valid, hence the plain delete in
            // the other branch. A new early exit in between would have to free it too.
            auto* details = new juce::DynamicObject();
            details->setProperty ("package_type", plan.packageType);
            details->setProperty ("package_format_version", plan.packageFormatVersion);
            details->setProperty ("legacy_package_format", plan.legacyFormat);
            details->setProperty ("media_included", result.mediaManifestRead);
            details->setProperty ("media_total_count", result.mediaItemCount);
            details->setProperty ("media_reused_count", result.reusedCount);
            details->setProperty ("media_copied_count", result.copiedCount);
            details->setProperty ("media_registered_count", result.registeredCount);
            details->setProperty ("media_missing_count", result.missingCount);
            details->setProperty ("media_invalid_count", result.invalidCount);
            // The routing is audited again here, because it can change while the preview waits for
            // an answer. The history then records how the routes compared at the time of the
            // import.
            if (plan.routing.hasRoutes())
                details->setProperty ("routing_compat", auditImportRouting (plan.routing, engine_.routing()).toJson());

            bool written = false;
            {
                // The inner scope ends the statement's life before db.close(), as SQLite does not
                // fully close a connection that still has an open statement. The file should be
                // released before it is loaded as a Set further down.
                auto insert = db.prepare ("INSERT INTO set_history_logs (event_type, event_message, details_json, "
                                          "created_at) VALUES (?1, ?2, ?3, datetime('now'));");
                if (insert.isValid())
                {
                    insert.bindText (1, result.mediaManifestRead ? "set.imported_with_media" : "set.imported");
                    insert.bindText (2, plan.packageFile.getFileName());
                    insert.bindText (3, PackageJson::toText (juce::var (details)));
                    insert.step();
                    written = ! insert.failed();
                }
                else
                {
                    delete details;
                }
            }
            if (! written)
                juce::Logger::writeToLog ("[import] package-import history append failed for "
                                          + escapedText (plan.packageFile.getFileName()));
            db.close();
        }
    }

    auto status = "Imported " + plan.displayName;
    // With 8 reused, 3 copied, 3 registered and 1 missing, the part after the dash reads "8
    // reused, 3 copied (3 added to Library), 1 missing". The last two are left out when they are
    // zero, and the whole part when no media manifest was read.
    if (result.mediaManifestRead)
    {
        status << " " << juce::String::fromUTF8 ("\xe2\x80\x94") << " " << result.reusedCount << " reused, "
               << result.copiedCount << " copied";
        if (result.registeredCount > 0)
            status << " (" << result.registeredCount << " added to Library)";
        if (result.missingCount > 0)
            status << ", " << result.missingCount << " missing";
    }
    logSetImportPerf ("mt_stage_two_prepare", start, "mediaRegistered=" + juce::String (result.registeredCount));

    // The imported file is already complete on disk, so if this callback does not run, the Set
    // simply stays unopened. The summary is shown after the call that loads or registers the Set,
    // so that it follows any message given during that call.
    confirmDiscardCurrent ([safe = juce::WeakReference<MainComponent> (this), targetSetFile, asNewCopy, status] {
        if (safe == nullptr)
            return;
        const auto loadStart = importFlowNowMs();
        if (asNewCopy)
            safe->registerOpenedFileAsCopy (targetSetFile);
        else
            safe->loadSetFile (targetSetFile, true, nullptr, SetLoadRecovery::Normal);
        logSetImportPerf ("mt_load_set", loadStart, juce::String ("newCopy=") + (asNewCopy ? "1" : "0"));
        safe->showStatusMessage (status);
    });
}

// --- the carts' media asset ids --------------------------------------------------------

juce::String MainComponent::lookupLocalAssetIdForPath (const juce::String& filePath,
                                                       const std::map<juce::String, juce::String>& relinkedPaths) const
{
    // The asset must be the one whose file the cart plays: the library can
    // hold the same original path with other bytes, and that asset's
    // duration, waveform and loudness are not this file's.
    const auto it = relinkedPaths.find (filePath);
    // The relinked path finds a candidate by its source key, and the candidate counts only if its
    // playable file is exactly the cart's path. If the cart plays by-key/a.wav and the candidate
    // plays music/a.wav, it is passed over and the search goes on by variant path.
    if (it != relinkedPaths.end() && it->second.isNotEmpty())
        if (const auto* asset = mediaLibrary_.findAssetBySourcePathKey (canonicalisePathKey (it->second)))
            if (mediaLibrary_.getPlayableFilePath (asset->id) == filePath)
                return asset->id;
    // An empty id means the library has no asset for this file. Both remap methods then clear the
    // cart's asset id.
    return mediaLibrary_.findAssetIdByVariantPath (filePath);
}

int MainComponent::remapSetFileCartsToLocalAssets (const juce::File& setFile,
                                                   const std::map<juce::String, juce::String>& relinkedPaths)
{
    SQLiteDatabase db;
    // The result 0 also stands for a file that could not be opened, so a caller cannot tell that
    // from a Set in which no cart was remapped.
    if (! db.open (setFile))
        return 0;

    // The rows are collected and the query ended before the first update. The updates change the
    // very column the WHERE clause tests, and SQLite does not define whether a running SELECT sees
    // such changes. Carts without an asset id are not selected and so stay untouched.
    std::vector<std::pair<int64_t, juce::String>> carts;
    {
        auto query = db.prepare ("SELECT id, file_path FROM carts WHERE media_asset_id <> '';");
        while (query.isValid() && query.step())
            carts.emplace_back (query.columnInt64 (0), query.columnText (1));
    }

    int remapped = 0;
    {
        auto update = db.prepare ("UPDATE carts SET media_asset_id = ?1 WHERE id = ?2;");
        for (const auto& [cartId, filePath] : carts)
        {
            const auto assetId = lookupLocalAssetIdForPath (filePath, relinkedPaths);
            // One prepared statement serves all the carts. SQLite accepts new bindings only after
            // a reset, so the reset has to come before the two binds.
            update.reset();
            update.bindText (1, assetId);
            update.bindInt64 (2, cartId);
            update.step();
            // The empty id was written as well, which clears the column: an id from the package
            // that has no local match must not stay, since it refers to nothing known here. Such a
            // cart is logged and left out of the count.
            if (assetId.isNotEmpty())
                ++remapped;
            else
                juce::Logger::writeToLog ("[package.remap] no local asset for cart " + juce::String (cartId) + " (\""
                                          + escapedText (filePath) + "\") " + juce::String::fromUTF8 ("\xe2\x80\x94")
                                          + " cleared media_asset_id");
        }
    }
    // Closing the last connection folds the log back and removes its files.
    db.exec ("PRAGMA wal_checkpoint(TRUNCATE);");
    db.close();
    return remapped;
}

// Applies the same rule to carts in memory, changing the caller's vector in place. A cart without
// an asset id is skipped and does not gain one, even if the library holds its file. With three
// carts, one lacking an id and one not found, the result is 1.
int MainComponent::remapBankCartsToLocalAssets (std::vector<Cart>& carts,
                                                const std::map<juce::String, juce::String>& relinkedPaths)
{
    int remapped = 0;
    for (auto& cart : carts)
    {
        if (cart.mediaAssetId.isEmpty())
            continue;
        const auto assetId = lookupLocalAssetIdForPath (cart.filePath, relinkedPaths);
        cart.mediaAssetId = assetId;
        if (assetId.isNotEmpty())
            ++remapped;
        else
            juce::Logger::writeToLog ("[package.remap] no local asset for \"" + escapedText (cart.filePath) + "\" "
                                      + juce::String::fromUTF8 ("\xe2\x80\x94")
                                      + " cleared media_asset_id (raw-path fallback)");
    }
    return remapped;
}

// --- the validation failure dialog -----------------------------------------------------

void MainComponent::showPackageValidationFailureDialog (packageValidation::Report report)
{
    endPackageProgress();
    // The message and the log line are made while the report is still whole. It is moved into the
    // shared pointer further down and must not be read from here after that.
    const auto message = validationFailureDialogMessage (report);
    juce::Logger::writeToLog ("Package validation failed: category=" + packageValidation::categoryName (report.category)
                              + " package=" + escapedText (report.packagePath) + " counts=checked:"
                              + juce::String (report.checkedFileCount) + ",missing:"
                              + juce::String (report.missingFileCount) + ",mismatched:"
                              + juce::String (report.mismatchedFileCount) + ",invalid:"
                              + juce::String (report.invalidEntryCount));

    // The dialog's answer and the file chooser's answer both come after this method has returned,
    // and both need the report, so they share one constant copy.
    auto shared = std::make_shared<const packageValidation::Report> (std::move (report));
    CustomConfirmDialog::showNonModal (
        this, CustomConfirmDialog::warning, "Package cannot be imported safely", message,
        { "Copy Details", "Save Report...", "OK" },
        [safe = juce::WeakReference<MainComponent> (this), shared] (int choice) {
            if (safe == nullptr)
                return;
            auto& self = *safe;
            if (choice == 0)
            {
                juce::SystemClipboard::copyTextToClipboard (formatValidationReportText (*shared, versionText));
                self.toast_.showMessage ("Validation report copied to clipboard.");
                self.showStatusMessage ("Import canceled");
                return;
            }
            // Only "Save Report..." goes on from here. "OK" and any other result just state that
            // the import was canceled.
            if (choice != 1)
            {
                self.showStatusMessage ("Import canceled");
                return;
            }
            const auto start = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                   .getChildFile ("Plinova Package Validation Report.json");
            self.launchSetFileChooser (
                "Save Validation Report", start, "*.json",
                juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::warnAboutOverwriting,
                [safe, shared] (juce::File chosen) {
                    if (safe == nullptr)
                        return;
                    if (chosen == juce::File())
                    {
                        safe->showStatusMessage ("Validation report save canceled");
                        return;
                    }
                    const auto target = withValidationReportExtension (chosen);
                    // The save returns an error text, and an empty one means success. The name
                    // written and reported is the one with the extension settled above, which can
                    // differ from what the user typed.
                    const auto saveError = saveValidationReportFile (target, validationReportToJson (*shared, versionText));
                    if (saveError.isEmpty())
                    {
                        safe->toast_.showMessage ("Validation report saved.");
                        safe->showStatusMessage ("Validation report saved: " + target.getFileName());
                    }
                    else
                    {
                        safe->toast_.showMessage ("Validation report save failed.");
                        safe->showStatusMessage ("Validation report save failed: " + saveError);
                    }
                });
        });
}
} // namespace plinova
