// MainComponent: the Bank collection import — verification and planning on
// the package worker, the preview with its duplicate counts and the choice.

#include "app/MainComponent.h"
#include "packages/PackageCommitTarget.h"

#include "app/PackageMediaStaging.h"
#include "import/pipeline/StagedImportDisposers.h"
#include "model/SetHistoryLog.h"
#include "packages/PackageJson.h"
#include "packages/PackageLayout.h"
#include "packages/PackagePerfLog.h"
#include "setlifecycle/WriteGuard.h"
#include "packages/BankCollectionImportPreview.h"
#include "packages/RoutingCompatReport.h"
#include "platform/Utf8Text.h"
#include "ui/CustomConfirmDialog.h"

#include <optional>

namespace plinova
{
namespace
{
// Appends the Banks of a collection package to the open Set in two background passes with a
// question in between. The first pass fills an ImportPlan, which becomes a dialog; the answer
// starts the second, which extracts Banks, cue pads and media into shared holders. The completion
// compares those with the Set as it is by then, registers the staged media and passes the Banks to
// a last stage that places them, saves and writes the history. Because the operator can keep
// working between the passes, limits, busy state and target Set are tested again at each step
// instead of being carried over.
const char* const collectionImportCanceledText = "Bank Collection import canceled";

// Reads a running counter in milliseconds with fractions, so only the difference between two
// readings is meaningful.
double collectionImportNowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

// Without an open Set there is nothing to append to, so that refusal comes first and is routed by
// the origin of the request. A busy worker just gives a status message.
void MainComponent::previewImportBankCollectionPackage (const juce::File& package, DialogOrigin origin)
{
    if (! setStore_.isOpen())
    {
        endPackageProgress();
        const juce::String title ("Import Bank Collection");
        const juce::String message ("Open or save a Set first. Bank Collection packages append their Banks into the "
                                    "currently-open Set.");
        refuseImportWithoutSet (title, message, origin);
        return;
    }
    if (packageWorker_.isBusy())
    {
        showStatusMessage ("A package operation is already running.");
        return;
    }

    // The plan is shared because both callbacks outlive this call: the planning job fills it and
    // the completion reads it.
    auto plan = std::make_shared<BankCollectionPackage::ImportPlan>();
    startPackagePlanning (
        "Canceling Bank Collection verification...", "Bank Collection verification canceled",
        [package, plan] (const juce::File& mediaStore, const PackageLocalMediaMap& localMedia, double* progress,
                         const CancelToken& cancel) {
            juce::String error;
            return BankCollectionPackage::buildImportPlanWithLocalMedia (package, mediaStore, &localMedia, *plan, error,
                                                                         progress, &cancel);
        },
        [this, plan] (bool ok) {
            // A plan can be built successfully and still carry integrityState 2. That case goes to
            // the failure dialog with the plan's own validation report, just like a plan that
            // could not be built.
            if (ok && plan->integrityState != 2)
                showBankCollectionImportPreview (*plan);
            else
                showPackageValidationFailureDialog (plan->validationReport);
        });
}

// The plan comes by value because the duplicate counts are written into it here, and the dialog
// callback then keeps its own copy for the import.
void MainComponent::showBankCollectionImportPreview (BankCollectionPackage::ImportPlan plan)
{
    // Duplicates depend on the Banks in the Set, so they are counted here and not in the planning
    // job. This must happen before the dialog is composed from the plan.
    countBankCollectionDuplicates (plan, setModel_.banks);
    showStatusMessage ("Ready to import");

    // A package without media can only be imported when its audio is here.
    const bool mediaMissing =
        packageMediaUnavailable (plan.mediaIncluded, plan.mediaReferencesUnreadable, plan.mediaReferences);

    // Stays empty when the package has no routes; the dialog composer then gets a null pointer
    // instead of a report.
    std::optional<RoutingCompatReport> routing;
    if (plan.routing.hasRoutes())
        routing = auditImportRouting (plan.routing, engine_.routing());
    const auto dialog = composeBankCollectionPreviewDialog (plan, mediaMissing, routing ? &*routing : nullptr);
    endPackageProgress();

    std::vector<CustomConfirmDialog::Button> buttons;
    for (const auto& text : dialog.buttons)
        buttons.emplace_back (text);
    // The dialog does not block, so the answer can arrive after this component is gone. The
    // callback therefore holds a weak reference and copies of everything it needs.
    CustomConfirmDialog::showNonModal (
        this, dialog.warning ? CustomConfirmDialog::warning : CustomConfirmDialog::information,
        "Import Plinova Bank Collection Package", dialog.message, std::move (buttons),
        [safe = juce::WeakReference<MainComponent> (this), plan, mediaMissing] (int choice) {
            if (safe == nullptr)
                return;
            // The meaning of a button index depends on which buttons were offered. It is decoded
            // from the same plan and mediaMissing value that composed them, so change the composer
            // and this mapping together.
            switch (bankCollectionPreviewChoice (plan, mediaMissing, choice))
            {
                case BankCollectionPreviewChoice::importAll: safe->commitImportBankCollectionPackage (plan, false); break;
                case BankCollectionPreviewChoice::skipMatching: safe->commitImportBankCollectionPackage (plan, true); break;
                case BankCollectionPreviewChoice::blockedIntegrity:
                    safe->showStatusMessage ("Import blocked: collection package failed integrity check");
                    break;
                case BankCollectionPreviewChoice::blockedMedia:
                    safe->showStatusMessage ("Import blocked: media for this collection was not found");
                    break;
                case BankCollectionPreviewChoice::canceled: safe->showStatusMessage ("Import canceled"); break;
            }
        });
}

// Starts the second pass. The refusals come first, so up to that point there is no journal entry
// or progress display to undo.
void MainComponent::commitImportBankCollectionPackage (const BankCollectionPackage::ImportPlan& plan, bool skipMatching)
{
    // An estimate from the preview: with 10 Banks and 4 duplicates it asks for room for 6 when
    // skipping and for 10 otherwise. The completion counts again with the extracted Banks.
    const int wanted = skipMatching ? std::max (0, plan.bankCount - plan.anyDuplicateCount) : plan.bankCount;
    if (! setModel_.canAddBanks (wanted))
    {
        reportCollectionBankLimit (wanted);
        return;
    }
    // The preview was open in the meantime, so another operation may have taken the worker since
    // the first check.
    if (packageWorker_.isBusy())
    {
        showStatusMessage ("A package operation is already running.");
        return;
    }
    // Stopped only after both refusals, so a refused import leaves the countdown as it was.
    editState_.stopAutoSaveCountdown();

    // The worker looks up local media in this fixed copy of the resolved paths, taken before the
    // job starts.
    auto localMedia = std::make_shared<const BankCollectionPackage::LocalMediaMap> (
        mediaLibrary_.snapshotResolvedPaths().pathsByKey);
    // These holders are shared between the job, which writes them, and the completion, which reads
    // them once the job is over. ok starts as false, so a job that never sets it counts as failed.
    auto banks = std::make_shared<std::vector<Bank>>();
    auto cuePads = std::make_shared<std::vector<std::vector<Cart>>>();
    auto result = std::make_shared<BankCollectionPackage::ImportResult>();
    auto error = std::make_shared<juce::String>();
    auto ok = std::make_shared<bool> (false);
    auto progress = std::make_shared<double> (0.0);
    // Media that is prepared but not yet in the library. Each way out of the completion must
    // either discard this list or commit it.
    auto staged = std::make_shared<std::vector<MediaLibrary::StagedImport>>();

    // The Set the import is for: a completion that finds another Set open cancels.
    const auto targetFile = setStore_.isOpen() ? setStore_.file() : juce::File();
    // Kept along with the file so that the completion can compare both with the Set that is open
    // then.
    const auto targetStableId = setModel_.stableSetId;

    // The id travels into the completion, which uses it to close the entry as canceled, failed or
    // complete.
    const auto journalId = packageOperationJournal_.begin (PackageOperationJournal::OperationType::bankCollectionImport,
                                                          plan.packageFile.getFullPathName(),
                                                          packageLayout::bankCollectionPackageType);
    if (targetFile != juce::File())
        packageOperationJournal_.setTargetSetPath (journalId, targetFile.getFullPathName());
    packageOperationJournal_.updateStage (journalId, "extracting", "extracting");

    // Each import gets a fresh flag, so a cancel meant for an earlier operation cannot stop this
    // one. The member, the job, the completion and the cancel callback share it.
    auto cancelFlag = std::make_shared<std::atomic<bool>> (false);
    packageCancelFlag_ = cancelFlag;
    const bool withMedia = plan.mediaIncluded;
    const juce::String stage = withMedia ? "Copying media..." : "Extracting Banks...";
    beginPackageProgress (withMedia ? "Importing Bank Collection" : "Importing Banks", stage, progress, 0.03,
                          "Canceling Bank Collection import...");
    showStatusMessage (withMedia ? "Copying media..." : "Importing Banks...");
    // Has its own hold on the staged list, so the staged files can be discarded without going
    // through the completion.
    auto suppressed = makePackageSuppressedCleanup (journalId, collectionImportCanceledText,
                                                    [staged] { discardStagedImports (staged); });

    // The job gets only these two members and copies of the paths; it has no access to the Set or
    // the panels. Both members must stay alive while it runs.
    auto* worker = &packageWorker_;
    auto* library = &mediaLibrary_;
    const auto mediaStore = packageMediaRoot();
    const auto packageFile = plan.packageFile;
    auto job = [worker, library, packageFile, mediaStore, localMedia, banks, cuePads, result, error, ok, staged,
                progress, cancelFlag] {
        // Times the extraction and copying only; staging comes after the log line and is not part
        // of the figure.
        auto start = collectionImportNowMs();
        const CancelToken cancel (cancelFlag);
        *ok = BankCollectionPackage::extractPayloadWithLocalMedia (packageFile, mediaStore, localMedia.get(), *banks,
                                                                   *cuePads, *result, *error, progress.get(), &cancel);
        logPackagePerf ("bank_collection_import", "worker_extract_copy", collectionImportNowMs() - start,
                        juce::String ("ok=") + (*ok ? "1" : "0") + " pendingRegistrations="
                            + juce::String ((int) result->pendingRegistrations.size()));
        // An import with nothing to register is complete here and keeps ok as true, for example
        // when the package holds no new media.
        if (! *ok || result->pendingRegistrations.empty())
            return;
        stagePackageImportMedia (*worker, *library, result->pendingRegistrations, *staged, cancelFlag,
                                 "bank_collection_import", *ok, *error);
    };

    // The order matters: failure, cancel, changed Set, Bank limit and write block are all tested
    // before any media is committed. Up to that point a refusal only has to discard the staged
    // list. A new check belongs above the commit as well.
    auto complete = [safe = juce::WeakReference<MainComponent> (this), plan, skipMatching, targetFile, targetStableId,
                     journalId, banks, cuePads, result, error, ok, staged, cancelFlag] {
        if (safe == nullptr)
        {
            discardStagedImports (staged);
            return;
        }
        auto& self = *safe;
        // Common ending for each stop that is not a failure. An empty status keeps it silent, for
        // callers where another message explains the stop.
        const auto endCanceled = [&self, &staged, &journalId] (const juce::String& status) {
            discardStagedImports (staged);
            self.packageOperationJournal_.cancel (journalId);
            self.endPackageProgress();
            if (status.isNotEmpty())
                self.showStatusMessage (status);
        };
        if (! *ok)
        {
            // A cancel during the job also comes back as ok being false, so it has to be told
            // apart from a damaged package before anything is recorded as a failure.
            if (isPackageCancellation (cancelFlag, *error))
            {
                endCanceled (collectionImportCanceledText);
                return;
            }
            discardStagedImports (staged);
            self.packageOperationJournal_.fail (journalId, *error);
            juce::Logger::writeToLog ("Bank Collection import failed: " + escapedText (*error));
            self.endPackageProgress();
            // The operator gets a general sentence; the exact error is kept in the journal and the
            // log.
            self.showStatusMessage ("This package appears incomplete or damaged and cannot be imported safely.");
            return;
        }
        // The cancel can also arrive when the job has already succeeded. This is the last look at
        // the flag before the Set and the library are changed.
        if (cancelFlag->load())
        {
            endCanceled (collectionImportCanceledText);
            return;
        }
        const bool openNow = self.setStore_.isOpen();
        const auto target = makePackageCommitTarget (targetFile != juce::File(), targetFile, targetStableId);
        if (classifyPackageCommitTarget (false, true, target, openNow, openNow ? self.setStore_.file() : juce::File(),
                                         self.setModel_.stableSetId) == 2)
        {
            endCanceled ("Bank Collection import canceled - Set changed.");
            return;
        }

        // Counts what would really be placed, with the extracted Banks and the Set's current ones:
        // of 5 Banks with 2 matches, 3 need room. The preview's estimate may be out of date by
        // now.
        int placeable = (int) banks->size();
        if (skipMatching)
        {
            const auto table = readCollectionBankNameTable (plan.packageFile);
            placeable = 0;
            for (const auto& bank : *banks)
                placeable += collectionBankMatchesSet (bank, table, self.setModel_.banks) ? 0 : 1;
        }
        // endCanceled stays silent because the limit report that follows has its own text.
        if (! self.setModel_.canAddBanks (placeable))
        {
            endCanceled ({});
            self.reportCollectionBankLimit (placeable);
            return;
        }
        if (self.blockIfNotWritable ("bank_collection.import"))
        {
            endCanceled ({});
            return;
        }

        if (! result->pendingRegistrations.empty())
        {
            self.setPackageProgressFraction (0.94);
            self.setPackageProgressStage ("Registering media...");
        }
        // From here the staged media is handed to the library and no later path discards it.
        result->registeredCount += commitStagedPackageMedia (self.mediaLibrary_, *staged, "bank_collection_import");
        self.setPackageProgressFraction (0.98);
        self.setPackageProgressStage ("Finalizing import...");
        self.endPackageProgress();
        self.packageOperationJournal_.complete (journalId);
        // The moves empty the shared holders, so nothing may read them after this call.
        self.commitImportBankCollectionStageTwo (plan, std::move (*banks), std::move (*cuePads), std::move (*result),
                                                 skipMatching);
    };

    // The cancel callback only raises the flag; the job ends when its token is next checked.
    packageWorker_.start (
        stage,
        [safe = juce::WeakReference<MainComponent> (this)] (const juce::String& text) {
            if (safe != nullptr)
                safe->setPackageProgressStage (text);
        },
        std::move (job), std::move (complete), [cancelFlag] { cancelFlag->store (true); }, std::move (suppressed));
}

// Supplies the opening part of the limit message, for example "Importing this Bank Collection (12
// Bank(s); the Set already has 30)".
void MainComponent::reportCollectionBankLimit (int bankCount)
{
    reportBankLimitReached ("Importing this Bank Collection (" + juce::String (bankCount)
                                + " Bank(s); the Set already has " + juce::String ((int) setModel_.banks.size()) + ")");
}

// banks and cuePads run in parallel: cuePads[i] belongs to banks[i]. Anything that drops or
// reorders one must do the same to the other.
void MainComponent::commitImportBankCollectionStageTwo (const BankCollectionPackage::ImportPlan& plan,
                                                        std::vector<Bank> banks, std::vector<std::vector<Cart>> cuePads,
                                                        BankCollectionPackage::ImportResult result, bool skipMatching)
{
    if (blockIfNotWritable ("bank_collection.import"))
        return;

    // Paths are remapped before the Banks are placed, so the carts enter the Set already pointing
    // at the relinked files.
    int remapped = 0;
    for (auto& carts : cuePads)
        remapped += remapBankCartsToLocalAssets (carts, result.relinkedPaths);
    juce::Logger::writeToLog ("[package.remap] collection: " + juce::String (remapped)
                              + " asset-backed cue(s) remapped");

    // Same test as in the completion's count. With Banks A, B and C where B matches, A and C are
    // kept with their pads and skipped becomes 1. The test reads banks[i], so it must come before
    // the move.
    int skipped = 0;
    if (skipMatching && ! banks.empty())
    {
        const auto table = readCollectionBankNameTable (plan.packageFile);
        std::vector<Bank> keptBanks;
        std::vector<std::vector<Cart>> keptPads;
        for (size_t i = 0; i < banks.size(); ++i)
        {
            if (collectionBankMatchesSet (banks[i], table, setModel_.banks))
            {
                ++skipped;
                continue;
            }
            keptBanks.push_back (std::move (banks[i]));
            keptPads.push_back (std::move (cuePads[i]));
        }
        banks = std::move (keptBanks);
        cuePads = std::move (keptPads);
    }

    // The Set's Banks are unchanged here, so there is no save, but the history still records the
    // import with a count of zero.
    if (banks.empty())
    {
        juce::NamedValueSet details;
        details.set ("collection_name", plan.collectionName);
        details.set ("source_set_name", plan.sourceSetName);
        details.set ("source_package_id", result.sourcePackageId);
        details.set ("imported_bank_count", 0);
        details.set ("skipped_matching_count", skipped);
        setHistoryLog_.append ("bank_collection.imported", plan.packageFile.getFileName(), historyDetailsJson (details));
        showStatusMessage (juce::String::fromUTF8 ("Bank Collection: nothing to import \xe2\x80\x94 ")
                           + juce::String (skipped) + " matching Bank(s) skipped.");
        return;
    }

    if (! setModel_.canAddBanks ((int) banks.size()))
    {
        reportCollectionBankLimit ((int) banks.size());
        return;
    }

    // The Banks placed so far are kept out of the reuse: an imported Bank
    // without cue pads must not be replaced by the next one.
    int placed = 0, pads = 0, firstPosition = -1;
    std::vector<int32_t> placedIds;
    for (size_t i = 0; i < banks.size(); ++i)
    {
        const auto imported = setModel_.importBank (banks[i], cuePads[i], placedIds);
        if (! imported.ok)
            break; // unreachable after the limit check; what was placed stays and is saved
        placedIds.push_back (imported.bankId);
        // Remembers where the first Bank landed, for the selection below; -1 means none has been
        // placed yet.
        if (firstPosition < 0)
            firstPosition = imported.bankIndex;
        ++placed;
        pads += imported.cartCount;
    }
    // Returns before markDirty and the save, since no Bank was added.
    if (placed == 0)
    {
        reportCollectionBankLimit ((int) banks.size());
        return;
    }

    // The panels are rebuilt from the model before the selection moves to a Bank that has just
    // been added.
    refreshBankPanelsAfterModelChange();
    selectBank (firstPosition);
    markDirty();
    schedulePreloads();

    // The history entry waits for a successful save, so it never reports Banks that were not
    // written. If the save fails, the Banks stay in the open Set and only the status says so.
    saveSetThen ([safe = juce::WeakReference<MainComponent> (this), plan, result, placed, pads, skipped] (bool saved) {
        if (safe == nullptr)
            return;
        auto& self = *safe;
        if (! saved)
        {
            self.showStatusMessage ("Imported Banks but save failed.");
            return;
        }
        auto* details = new juce::DynamicObject();
        details->setProperty ("collection_name", plan.collectionName);
        details->setProperty ("source_set_name", plan.sourceSetName);
        details->setProperty ("source_package_id", result.sourcePackageId);
        details->setProperty ("imported_bank_count", placed);
        details->setProperty ("cue_pad_count", pads);
        details->setProperty ("media_included", result.mediaManifestRead);
        details->setProperty ("media_total_count", result.mediaItemCount);
        details->setProperty ("media_reused_count", result.reusedCount);
        details->setProperty ("media_copied_count", result.copiedCount);
        details->setProperty ("media_registered_count", result.registeredCount);
        details->setProperty ("media_missing_count", result.missingCount);
        details->setProperty ("duplicate_identity_count", plan.duplicateIdentityCount);
        details->setProperty ("duplicate_content_count", plan.duplicateContentCount);
        details->setProperty ("name_conflict_count", plan.nameConflictCount);
        details->setProperty ("skipped_matching_count", skipped);
        // Audited again instead of reusing the preview's report, so the entry describes the
        // routing in force after the import.
        if (plan.routing.hasRoutes())
            details->setProperty ("routing_compat", auditImportRouting (plan.routing, self.engine_.routing()).toJson());
        self.setHistoryLog_.append ("bank_collection.imported", plan.packageFile.getFileName(),
                                    PackageJson::toText (juce::var (details)));

        auto status = juce::String ("Imported Bank Collection");
        if (plan.collectionName.isNotEmpty())
            status << " \"" << plan.collectionName << "\"";
        // Gives, for example, "Imported Bank Collection "Tour" — 2 Banks, 1 cue pad"; media
        // figures follow only if a media manifest was read.
        status << juce::String::fromUTF8 (" \xe2\x80\x94 ") << placed << (placed == 1 ? " Bank" : " Banks") << ", "
               << pads << (pads == 1 ? " cue pad" : " cue pads");
        if (result.mediaManifestRead)
        {
            status << ", " << result.reusedCount << " media reused, " << result.copiedCount << " copied";
            if (result.registeredCount > 0)
                status << " (" << result.registeredCount << " added to Library)";
            if (result.missingCount > 0)
                status << ", " << result.missingCount << " missing";
        }
        self.showStatusMessage (status);
    });
}
} // namespace plinova
