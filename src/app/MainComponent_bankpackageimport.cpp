// MainComponent: the Bank package import — the preview with its conflict
// choice, the worker commit, and the new-Bank, Replace and Merge stage twos.
#include "app/MainComponent.h"
#include "app/PackageMediaStaging.h"
#include "import/pipeline/StagedImportDisposers.h"
#include "model/Bank.h"
#include "model/Cart.h"
#include "packages/BankPackageCommitContent.h"
#include "packages/BankPackageImportPreview.h"
#include "packages/PackageCommitTarget.h"
#include "packages/PackageJson.h"
#include "packages/PackageLayout.h"
#include "packages/PackagePerfLog.h"
#include "packages/RoutingCompatReport.h"
#include "platform/Utf8Text.h"
#include "setlifecycle/WriteGuard.h"
#include "ui/CustomConfirmDialog.h"

namespace plinova
{
namespace
{
const char* const bankImportBusyText = "A package operation is already running.";
const char* const bankImportDamagedText = "This package appears incomplete or damaged and cannot be imported safely.";
const char* const bankImportLimitAction = "Importing this Bank";

// Reads a counter that runs from a fixed event such as system start, so a value has meaning only
// as a difference between two calls. The performance log lines below use it that way, never as a
// time of day.
double bankImportNowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// The bytes are spelled out and passed through fromUTF8 because the plain juce::String constructor
// expects ASCII text. The result also doesn't depend on how the source file is encoded.
juce::String bankImportEmDash()
{
    return juce::String::fromUTF8 ("\xe2\x80\x94");
}

juce::String bankImportQuoted (const juce::String& name)
{
    return "\"" + name + "\"";
}
} // namespace

// Shows the limit as a toast, then passes the same action to the free function of this name, along
// with one callback for the status line and one for an information box. The plinova:: prefix is
// needed: inside the class the bare name would find this member.
void MainComponent::reportBankLimitReached (const juce::String& action)
{
    toast_.showMessage (bankLimitStatusText (action));
    plinova::reportBankLimitReached (
        action, [this] (const juce::String& text) { showStatusMessage (text); },
        [] (const juce::String& title, const juce::String& message) { showInformationBoxAsync (title, message); });
}

// --- the preview ----------------------------------------------------------------------

void MainComponent::previewImportBankPackage (const juce::File& packageFile, DialogOrigin origin)
{
    // A Bank package is appended to the open Set, so without one there is nothing to plan. This
    // branch also ends the package progress, while the busy branch below leaves it alone because
    // another operation is running.
    if (! setStore_.isOpen())
    {
        endPackageProgress();
        const juce::String title ("Import Bank Package");
        const juce::String message ("Open or save a Set first. Bank Packages append a Bank into the currently-open Set.");
        refuseImportWithoutSet (title, message, origin);
        return;
    }
    if (packageWorker_.isBusy())
    {
        showStatusMessage (bankImportBusyText);
        return;
    }

    // The plan is shared between the two callbacks: the first fills it, the second reads it once
    // planning has ended. Both hold a reference because this method returns before they are done
    // with it.
    auto plan = std::make_shared<BankPackage::ImportPlan>();
    startPackagePlanning (
        "Canceling Bank package verification...", "Bank package verification canceled",
        [packageFile, plan] (const juce::File& mediaRoot, const PackageLocalMediaMap& localMedia, double* progress,
                             const CancelToken& cancel) {
            juce::String error;
            return BankPackage::buildImportPlanWithLocalMedia (packageFile, mediaRoot, &localMedia, *plan, error,
                                                               progress, &cancel);
        },
        [this, plan] (bool ok) {
            // A plan has to be built and its integrityState must differ from 2 before the preview
            // opens. Otherwise the validation report is shown and nothing is imported.
            if (ok && plan->integrityState != 2)
                showBankPackageImportPreview (*plan);
            else
                showPackageValidationFailureDialog (plan->validationReport);
        });
}

// Works on its own copy of the plan, because conflict detection adds its findings before the plan
// is copied into the dialog callback. Those findings later tell Replace and Merge which Bank is
// meant.
void MainComponent::showBankPackageImportPreview (BankPackage::ImportPlan plan)
{
    showStatusMessage ("Checking existing Banks...");
    detectBankPackageConflict (plan, setModel_.banks);
    showStatusMessage ("Ready to import");

    const bool blocked =
        packageMediaUnavailable (plan.mediaIncluded, plan.mediaReferencesUnreadable, plan.mediaReferences);

    // Stays empty when the package has no routes, and the dialog composer then receives a null
    // pointer instead of a report.
    std::optional<RoutingCompatReport> routing;
    if (plan.routing.hasRoutes())
        routing = auditImportRouting (plan.routing, engine_.routing());
    const auto dialog = composeBankImportPreviewDialog (plan, blocked, routing ? &*routing : nullptr);
    const bool conflict = plan.conflictKind != 0;
    endPackageProgress();

    std::vector<CustomConfirmDialog::Button> buttons;
    for (const auto& text : dialog.buttons)
        buttons.emplace_back (text);
    // The dialog doesn't block, so the callback may run after this component has gone. It holds a
    // weak reference and its own copies of the plan and flags, as the locals here will no longer
    // exist.
    CustomConfirmDialog::showNonModal (
        this, dialog.warning ? CustomConfirmDialog::warning : CustomConfirmDialog::information, dialog.title,
        dialog.message, std::move (buttons),
        [safe = juce::WeakReference<MainComponent> (this), plan, conflict, blocked] (int choice) {
            if (safe == nullptr)
                return;
            // A button number has no fixed meaning, since the set of buttons depends on the
            // conflict and on unavailable media. The mapping must therefore get the same two flags
            // that applied when the dialog was composed.
            switch (bankPreviewChoiceForButton (blocked, conflict, choice))
            {
                case BankPackagePreviewChoice::commitNewBank: safe->commitImportBankPackage (plan); break;
                case BankPackagePreviewChoice::replace: safe->confirmReplaceBankFromPackage (plan); break;
                case BankPackagePreviewChoice::merge: safe->confirmMergeBankFromPackage (plan); break;
                case BankPackagePreviewChoice::blocked:
                    safe->showStatusMessage ("Import blocked: media not found in your uploads folder");
                    break;
                case BankPackagePreviewChoice::canceled: safe->showStatusMessage ("Import canceled"); break;
            }
        });
}

void MainComponent::confirmReplaceBankFromPackage (const BankPackage::ImportPlan& plan)
{
    // Asks for write access before the question, so that the user isn't asked to confirm something
    // that would be refused. Stage two checks again, since access may change while the dialog is
    // open or the worker runs.
    if (blockIfNotWritable ("bank.replace"))
        return;
    const auto name = plan.conflictBankName.isNotEmpty() ? plan.conflictBankName : juce::String ("(unnamed)");
    CustomConfirmDialog::show (
        this, CustomConfirmDialog::warning, "Replace Bank " + bankImportQuoted (name) + "?",
        "This will replace the Bank's cue pads and settings with the imported Bank. The Bank keeps its position in "
        "the tab strip and its stable identity. Existing media files will not be deleted.",
        { "Replace", "Cancel" },
        [safe = juce::WeakReference<MainComponent> (this), plan] (int choice) {
            if (safe == nullptr)
                return;
            // Button 0 is the first in the list, "Replace". Any other result counts as a cancel,
            // and the worker is not started.
            if (choice == 0)
                safe->runBankPackageWorker (plan, "replace");
            else
                safe->showStatusMessage ("Replace canceled");
        });
}

void MainComponent::confirmMergeBankFromPackage (const BankPackage::ImportPlan& plan)
{
    if (blockIfNotWritable ("bank.merge"))
        return;
    const auto name = plan.conflictBankName.isNotEmpty() ? plan.conflictBankName : juce::String ("(unnamed)");
    // The name is for the question only. The target itself is found again in stage two from the
    // plan, because the Bank list can change before then.
    CustomConfirmDialog::show (
        this, CustomConfirmDialog::warning, "Merge into Bank " + bankImportQuoted (name) + "?",
        "Imported cue pads will be added only where the target Bank has empty slots. Existing occupied cue pads will "
        "not be overwritten.",
        { "Merge", "Cancel" },
        [safe = juce::WeakReference<MainComponent> (this), plan] (int choice) {
            if (safe == nullptr)
                return;
            if (choice == 0)
                safe->runBankPackageWorker (plan, "merge");
            else
                safe->showStatusMessage ("Merge canceled");
        });
}

// --- the commit on the worker ---------------------------------------------------------

void MainComponent::commitImportBankPackage (BankPackage::ImportPlan plan)
{
    // Checks for room before any media is copied. The completion and stage two repeat the check,
    // since Banks can be added while the worker runs.
    if (! setModel_.canAddBanks (1))
    {
        reportBankLimitReached (bankImportLimitAction);
        return;
    }
    startBankPackageCommit (std::move (plan), {});
}

void MainComponent::runBankPackageWorker (BankPackage::ImportPlan plan, juce::String mode)
{
    // Turns the mode into one of the two known words; anything but "replace" becomes "merge". An
    // empty mode therefore can't slip through here and be taken as a new Bank import.
    startBankPackageCommit (std::move (plan), mode == "replace" ? juce::String ("replace") : juce::String ("merge"));
}

// `mode` empty: a new Bank; else "replace" or "merge".
void MainComponent::startBankPackageCommit (BankPackage::ImportPlan plan, const juce::String& mode)
{
    if (packageWorker_.isBusy())
    {
        showStatusMessage (bankImportBusyText);
        return;
    }
    // An empty mode selects the new Bank path throughout this method: its texts, its log label,
    // the extra checks in the completion and the choice of stage two.
    const bool newBank = mode.isEmpty();
    const bool withMedia = plan.mediaIncluded;
    const auto perfOperation = newBank ? juce::String ("bank_import") : juce::String ("bank_replace_merge");

    // Takes a snapshot of the library's paths here and gives the job a constant copy, so the job
    // doesn't read the live path map while it extracts.
    auto localMedia = std::make_shared<const BankPackage::LocalMediaMap> (mediaLibrary_.snapshotResolvedPaths().pathsByKey);
    // The job fills these objects and the completion reads them after it. They are shared pointers
    // because both callbacks outlive this call, and ok starts as false so that a job that never
    // gets to set it counts as failed.
    auto bank = std::make_shared<Bank>();
    auto carts = std::make_shared<std::vector<Cart>>();
    auto staged = std::make_shared<std::vector<MediaLibrary::StagedImport>>();
    auto result = std::make_shared<BankPackage::ImportResult>();
    auto error = std::make_shared<juce::String>();
    auto ok = std::make_shared<bool> (false);
    // Records which Set the import was started for: whether one is open, its file and its stable
    // id. The completion compares this with the state at that time. The file is asked for only
    // when a Set is open.
    const auto target = makePackageCommitTarget (setStore_.isOpen(), setStore_.isOpen() ? setStore_.file() : juce::File(),
                                                 setModel_.stableSetId);

    // Opens a journal entry before the work starts. In the completion, as long as this component
    // still exists, the entry ends in one of three ways: canceled, failed or complete. A new exit
    // path there must close it too.
    const auto journalId = packageOperationJournal_.begin (PackageOperationJournal::OperationType::bankImport,
                                                          plan.packageFile.getFullPathName(),
                                                          packageLayout::bankPackageType);
    if (setStore_.isOpen())
        packageOperationJournal_.setTargetSetPath (journalId, setStore_.file().getFullPathName());
    packageOperationJournal_.updateStage (journalId, "extracting", "extracting");

    auto progress = std::make_shared<double> (0.0);
    // Each run gets a new flag, so canceling this one can't affect a job that still holds an older
    // flag. The member gives the cancel callback access to it; the job and the completion keep
    // their own references.
    auto cancelFlag = std::make_shared<std::atomic<bool>> (false);
    packageCancelFlag_ = cancelFlag;

    // The texts depend on mode and media. A merge without media shows the badge "Merging Bank",
    // the stage "Extracting Bank..." and the status "Merging Bank..."; with media, both stage and
    // status read "Copying media...". Its cancel text is "Bank package merge canceled".
    const juce::String badge = newBank ? (withMedia ? "Importing Bank Package" : "Importing Bank")
                                       : (mode == "replace" ? "Replacing Bank" : "Merging Bank");
    const juce::String stage = withMedia ? "Copying media..." : "Extracting Bank...";
    const juce::String canceling = newBank ? juce::String ("Canceling Bank package import...")
                                           : "Canceling Bank package " + mode + "...";
    const juce::String canceledText = newBank ? juce::String ("Bank package import canceled")
                                              : "Bank package " + mode + " canceled";
    beginPackageProgress (badge, stage, progress, 0.03, canceling);
    showStatusMessage (withMedia ? juce::String ("Copying media...")
                                 : (newBank ? juce::String ("Importing Bank...") : badge + "..."));

    // Handed to the worker next to the completion. It carries the journal id, the canceled text
    // and a way to discard staged imports, so cleanup does not depend on the completion body.
    auto suppressed = makePackageSuppressedCleanup (journalId, canceledText, [staged] { discardStagedImports (staged); });

    // The job gets pointers to the two members it uses rather than the component itself, and the
    // paths are copied by value. Both members must exist for as long as the job runs.
    auto* worker = &packageWorker_;
    auto* library = &mediaLibrary_;
    const auto mediaRoot = packageMediaRoot();
    const auto packageFile = plan.packageFile;
    auto job = [worker, library, packageFile, mediaRoot, localMedia, bank, carts, result, error, ok, staged, progress,
                cancelFlag, perfOperation] {
        auto start = bankImportNowMs();
        // The token wraps the shared flag, so a cancel request made while extraction is running
        // can be seen from inside it.
        const CancelToken cancel (cancelFlag);
        *ok = BankPackage::extractPayloadWithLocalMedia (packageFile, mediaRoot, localMedia.get(), *bank, *carts,
                                                         *result, *error, progress.get(), &cancel);
        // Written for failed extractions as well, with ok=0, so the time they took shows up in the
        // log too.
        logPackagePerf (perfOperation, "worker_extract_copy", bankImportNowMs() - start,
                        juce::String ("ok=") + (*ok ? "1" : "0") + " pendingRegistrations="
                            + juce::String ((int) result->pendingRegistrations.size()));
        // After a failure there is nothing to stage. With no pending registrations, the extraction
        // alone completes the job and ok stays true.
        if (! *ok || result->pendingRegistrations.empty())
            return;

        // Staging is kept apart from registration: the imports are collected in staged here, and
        // the completion later commits or discards them. It shares ok and error with the
        // extraction, so the completion judges both steps by one flag.
        stagePackageImportMedia (*worker, *library, result->pendingRegistrations, *staged, cancelFlag,
                                 perfOperation, *ok, *error);
    };

    auto complete = [safe = juce::WeakReference<MainComponent> (this), plan, mode, newBank, target, journalId, bank,
                     carts, result, error, ok, staged, cancelFlag, canceledText, perfOperation] {
        // With the component gone, its journal, progress display and model can't be reached.
        // Staged imports are held outside it and can still be discarded.
        if (safe == nullptr)
        {
            discardStagedImports (staged);
            return;
        }
        auto& self = *safe;
        // Shared ending for a run that stops without an error: staged imports are discarded, the
        // journal entry is canceled and the progress display closes. It captures by reference, so
        // it may be called only while this completion is running.
        const auto endQuietly = [&] {
            discardStagedImports (staged);
            self.packageOperationJournal_.cancel (journalId);
            self.endPackageProgress();
        };
        if (! *ok)
        {
            // A canceled job also arrives with ok false. It is told apart here so that the journal
            // records a cancel, not a failure, and the user doesn't see the damaged package text.
            if (isPackageCancellation (cancelFlag, *error))
            {
                endQuietly();
                self.showStatusMessage (canceledText);
                return;
            }
            // The error detail goes to the journal and, escaped, to the log. The status line gets
            // the general text instead.
            discardStagedImports (staged);
            self.packageOperationJournal_.fail (journalId, *error);
            juce::Logger::writeToLog ((newBank ? juce::String ("Bank Package import failed: ")
                                               : "Bank Package " + mode + " failed: ")
                                      + escapedText (*error));
            self.endPackageProgress();
            self.showStatusMessage (bankImportDamagedText);
            return;
        }

        const bool openNow = self.setStore_.isOpen();
        // A finished job may still be unwanted: the user may have canceled late, or another Set
        // may be open by now. Code 1 is a cancel; code 2 ends with, for example, "Bank package
        // merge canceled - Set changed." Any other code goes on to the commit.
        switch (classifyPackageCommitTarget (cancelFlag->load(), true, target, openNow,
                                             openNow ? self.setStore_.file() : juce::File(), self.setModel_.stableSetId))
        {
            case 1:
                endQuietly();
                self.showStatusMessage (canceledText);
                return;
            case 2:
                endQuietly();
                self.showStatusMessage (canceledText + " - Set changed.");
                return;
            default: break;
        }

        // Both refusals must come before the media is registered below. Up to that point the
        // staged imports can still be discarded and the library stays as it was.
        if (newBank)
        {
            if (! self.setModel_.canAddBanks (1))
            {
                endQuietly();
                self.reportBankLimitReached (bankImportLimitAction);
                return;
            }
            if (self.blockIfNotWritable ("bank.import"))
            {
                endQuietly();
                return;
            }
        }

        if (! result->pendingRegistrations.empty())
        {
            self.setPackageProgressFraction (0.94);
            self.setPackageProgressStage ("Registering media...");
        }
        // The staged imports are committed here, and no later path discards them, so anything that
        // should stop the import without registering media belongs above this line. The count is
        // added to what the extraction reported and appears later in the status and history.
        result->registeredCount += commitStagedPackageMedia (self.mediaLibrary_, *staged, perfOperation);

        self.setPackageProgressFraction (0.98);
        self.setPackageProgressStage (newBank ? "Finalizing import..." : "Finalizing...");
        // The progress display and the journal entry close before the model is touched. The entry
        // therefore covers extraction and media, while the model change and the Set save follow in
        // stage two.
        self.endPackageProgress();
        self.packageOperationJournal_.complete (journalId);

        // The Bank, carts and result are moved out, so the shared objects must not be read after
        // this point. The empty last argument means that no abort callback is wanted.
        if (newBank)
            self.commitImportBankPackageStageTwo (plan, std::move (*bank), std::move (*carts), std::move (*result), {});
        else if (mode == "replace")
            self.commitReplaceBankStageTwo (plan, std::move (*bank), std::move (*carts), std::move (*result));
        else
            self.commitMergeBankStageTwo (plan, std::move (*bank), std::move (*carts), std::move (*result));
    };

    packageWorker_.start (
        stage,
        [safe = juce::WeakReference<MainComponent> (this)] (const juce::String& text) {
            if (safe != nullptr)
                safe->setPackageProgressStage (text);
        },
        std::move (job), std::move (complete),
        [safe = juce::WeakReference<MainComponent> (this)] {
            // Uses the member rather than a captured flag, so it has to allow for null. Setting it
            // to true reaches the job through its token and the completion through its own
            // reference to the same flag.
            if (safe != nullptr && safe->packageCancelFlag_ != nullptr)
                safe->packageCancelFlag_->store (true);
        },
        std::move (suppressed));
}

// --- stage two: a new Bank --------------------------------------------------------------

void MainComponent::commitImportBankPackageStageTwo (const BankPackage::ImportPlan& plan, Bank bank,
                                                     std::vector<Cart> carts, BankPackage::ImportResult result,
                                                     std::function<void()> onAbort)
{
    const auto start = bankImportNowMs();
    // Stage two checks access and room for itself instead of relying on its caller. Each refusal
    // runs onAbort first if one was given; the test is needed because calling an empty
    // std::function throws.
    if (blockIfNotWritable ("bank.import"))
    {
        if (onAbort)
            onAbort();
        return;
    }
    if (! setModel_.canAddBanks (1))
    {
        if (onAbort)
            onAbort();
        reportBankLimitReached (bankImportLimitAction);
        return;
    }
    // Stops the pending autosave before the model changes; this method starts its own save once
    // the Bank is in place.
    editState_.stopAutoSaveCountdown();

    // Has to run before importBank, which takes the carts away. It uses the relinked paths from
    // the extraction to point asset-backed carts at local assets.
    const int remapped = remapBankCartsToLocalAssets (carts, result.relinkedPaths);
    juce::Logger::writeToLog ("[package.remap] bank(add): " + juce::String (remapped) + " asset-backed cue(s) remapped");

    // The model has the final say on whether the Bank fits. A refusal here is reported as the Bank
    // limit, and nothing has been selected or marked dirty yet.
    const auto imported = setModel_.importBank (std::move (bank), std::move (carts));
    if (! imported.ok)
    {
        if (onAbort)
            onAbort();
        reportBankLimitReached (bankImportLimitAction);
        return;
    }
    refreshBankPanelsAfterModelChange();
    // The index comes from the import result, so the new Bank is selected wherever the model
    // placed it.
    selectBank (imported.bankIndex);
    markDirty();
    schedulePreloads();
    logPackagePerf ("bank_import", "mt_model_apply", bankImportNowMs() - start,
                    "carts=" + juce::String (imported.cartCount)
                        + " mediaRegistered=" + juce::String (result.registeredCount));

    const auto saveStart = bankImportNowMs();
    // The callback runs when the save has ended, so it keeps copies of the name, count and result,
    // and a weak reference to the component.
    saveSetThen ([safe = juce::WeakReference<MainComponent> (this), plan, result, name = imported.bankName,
                  count = imported.cartCount, saveStart] (bool saved) {
        if (safe == nullptr)
            return;
        auto& self = *safe;
        logPackagePerf ("bank_import", "mt_save_history", bankImportNowMs() - saveStart,
                        juce::String ("ok=") + (saved ? "1" : "0"));
        // The imported Bank stays in the model after a failed save. No history entry is written,
        // so the history doesn't claim an import that isn't in the saved Set.
        if (! saved)
        {
            self.showStatusMessage ("Imported Bank but save failed.");
            return;
        }
        // The object is reference counted. Wrapping it in a juce::var below takes hold of it and
        // frees it afterwards, so it needs no delete.
        auto* details = new juce::DynamicObject();
        details->setProperty ("source_bank_name", plan.displayName);
        details->setProperty ("imported_bank_name", name);
        details->setProperty ("cue_pad_count", count);
        details->setProperty ("source_package_id", result.sourcePackageId);
        details->setProperty ("incoming_bank_fingerprint", plan.bankFingerprint);
        details->setProperty ("media_included", result.mediaManifestRead);
        details->setProperty ("media_total_count", result.mediaItemCount);
        details->setProperty ("media_reused_count", result.reusedCount);
        details->setProperty ("media_copied_count", result.copiedCount);
        details->setProperty ("media_registered_count", result.registeredCount);
        details->setProperty ("media_missing_count", result.missingCount);
        details->setProperty ("media_invalid_count", result.invalidCount);
        // The audit is run again rather than taken from the preview, so the entry describes the
        // engine's routing at the time it is written.
        if (plan.routing.hasRoutes())
            details->setProperty ("routing_compat", auditImportRouting (plan.routing, self.engine_.routing()).toJson());
        self.setHistoryLog_.append ("bank.imported", plan.packageFile.getFileName(),
                                    PackageJson::toText (juce::var (details)));

        // With one cart, three files reused, two copied and registered, and one missing, the text
        // after the dash reads "1 cue pad, 3 media reused, 2 copied (2 added to Library), 1
        // missing". Invalid files are counted in the history but not here.
        juce::String status;
        status << "Imported Bank " << bankImportQuoted (name) << " " << bankImportEmDash() << " " << count << " cue pad"
               << (count == 1 ? "" : "s");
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

// --- stage two: Replace and Merge -------------------------------------------------------

// The target of a Replace or Merge, found by the identity the preview saw;
// null with the status shown when it is gone.
const Bank* MainComponent::resolveBankPackageTarget (const BankPackage::ImportPlan& plan, const juce::String& verb)
{
    // The index dates from the preview, so it is checked against the present list first. With
    // three Banks, 0 to 2 pass; -1 and 3 are reported as gone.
    if (plan.conflictBankIndex < 0 || plan.conflictBankIndex >= (int) setModel_.banks.size())
    {
        showStatusMessage (verb + " failed: target Bank no longer present in this Set.");
        return nullptr;
    }
    const int position = findBankPackageTarget (plan, setModel_.banks);
    if (position < 0)
    {
        showStatusMessage (verb + " failed: target Bank not found.");
        return nullptr;
    }
    // The pointer leads into the model's Bank list and is good only until that list changes.
    // Callers copy what they need before they replace the content.
    return &setModel_.banks[(size_t) position];
}

void MainComponent::commitReplaceBankStageTwo (const BankPackage::ImportPlan& plan, Bank bank, std::vector<Cart> carts,
                                               BankPackage::ImportResult result)
{
    if (blockIfNotWritable ("bank.replace"))
        return;
    editState_.stopAutoSaveCountdown();
    // The carts are remapped before they are moved into the new content, so the model receives
    // them with their local assets already set.
    const int remapped = remapBankCartsToLocalAssets (carts, result.relinkedPaths);
    juce::Logger::writeToLog ("[package.remap] bank(replace): " + juce::String (remapped)
                              + " asset-backed cue(s) remapped");

    const auto* target = resolveBankPackageTarget (plan, "Replace");
    if (target == nullptr)
        return;
    // These values are copied now because target points into the list that replaceContent
    // exchanges, and the carts are counted before they are moved. The save callback needs them
    // long after both are gone.
    const auto targetName = target->name;
    const auto targetStableId = target->stableBankId;
    const int targetPosition = target->index;
    const int cartCount = (int) carts.size();

    // Builds complete new Bank and cart lists beside the model, then exchanges both in one call.
    // Subtracting the start of the list from the pointer gives the target's position in it.
    auto content = buildBankReplaceContent (setModel_.banks, setModel_.carts,
                                            (int) (target - setModel_.banks.data()), bank, std::move (carts));
    setModel_.replaceContent (std::move (content.banks), std::move (content.carts));
    // Set before the panels refresh, so that they are rebuilt with the replaced Bank as the active
    // one.
    activeBankIndex_ = targetPosition;
    refreshBankPanelsAfterModelChange();
    markDirty();
    schedulePreloads();

    saveSetThen ([safe = juce::WeakReference<MainComponent> (this), plan, result, targetName, targetStableId,
                  cartCount] (bool saved) {
        if (safe == nullptr)
            return;
        auto& self = *safe;
        // The replaced content stays in the model when the save fails, but the history entry and
        // success text are left out.
        if (! saved)
        {
            self.showStatusMessage ("Replaced Bank but save failed.");
            return;
        }
        auto* details = new juce::DynamicObject();
        details->setProperty ("existing_bank_name", targetName);
        details->setProperty ("existing_stable_bank_id", targetStableId);
        details->setProperty ("source_bank_name", plan.displayName);
        details->setProperty ("source_bank_fingerprint", plan.bankFingerprint);
        details->setProperty ("source_package_id", result.sourcePackageId);
        details->setProperty ("cue_pad_count", cartCount);
        details->setProperty ("media_reused_count", result.reusedCount);
        details->setProperty ("media_copied_count", result.copiedCount);
        details->setProperty ("media_missing_count", result.missingCount);
        if (plan.routing.hasRoutes())
            details->setProperty ("routing_compat", auditImportRouting (plan.routing, self.engine_.routing()).toJson());
        self.setHistoryLog_.append ("bank.replaced_from_package", targetName, PackageJson::toText (juce::var (details)));
        self.showStatusMessage ("Replaced Bank " + bankImportQuoted (targetName) + " with " + juce::String (cartCount)
                                + " cue pad(s) from package.");
    });
}

void MainComponent::commitMergeBankStageTwo (const BankPackage::ImportPlan& plan, Bank bank, std::vector<Cart> carts,
                                             BankPackage::ImportResult result)
{
    // A merge takes only carts from the package. The target keeps its own name and settings, so
    // the incoming Bank is not used.
    juce::ignoreUnused (bank);
    if (blockIfNotWritable ("bank.merge"))
        return;
    editState_.stopAutoSaveCountdown();
    const int remapped = remapBankCartsToLocalAssets (carts, result.relinkedPaths);
    juce::Logger::writeToLog ("[package.remap] bank(merge): " + juce::String (remapped)
                              + " asset-backed cue(s) remapped");

    const auto* target = resolveBankPackageTarget (plan, "Merge");
    if (target == nullptr)
        return;
    const auto targetName = target->name;
    const auto targetStableId = target->stableBankId;
    const int targetPosition = target->index;

    // Returns the combined cart list and three counts: carts added, carts skipped because their
    // slot was taken, and carts skipped as empty. The counts are copied out because the cart list
    // is moved from the result below.
    auto merged = buildBankMergeContent (*target, setModel_.carts, std::move (carts));
    const int added = merged.added;
    const int skippedOccupied = merged.skippedOccupied;
    const int skippedEmpty = merged.skippedEmpty;
    if (added > 0)
    {
        // replaceContent takes both lists, and a merge leaves the Banks as they are. They are
        // copied first so that the model isn't handed its own list.
        auto banks = setModel_.banks;
        setModel_.replaceContent (std::move (banks), std::move (merged.carts));
        activeBankIndex_ = targetPosition;
        refreshBankPanelsAfterModelChange();
        markDirty();
        schedulePreloads();
    }
    else
    {
        // Nothing fitted, so the model is left alone and the status gives both skip counts.
        showStatusMessage ("Merge into " + bankImportQuoted (targetName) + ": no empty slots available " + bankImportEmDash()
                           + " " + juce::String (skippedOccupied) + " skipped, " + juce::String (skippedEmpty)
                           + " unassigned.");
    }

    saveSetThen ([safe = juce::WeakReference<MainComponent> (this), plan, result, targetName, targetStableId, added,
                  skippedOccupied, skippedEmpty] (bool saved) {
        // With nothing added, no history entry is written and the status shown above isn't
        // followed by a success text.
        if (safe == nullptr || added == 0)
            return;
        auto& self = *safe;
        if (! saved)
        {
            self.showStatusMessage ("Merge wrote but save failed.");
            return;
        }
        auto* details = new juce::DynamicObject();
        details->setProperty ("target_bank_name", targetName);
        details->setProperty ("target_stable_bank_id", targetStableId);
        details->setProperty ("source_bank_name", plan.displayName);
        details->setProperty ("source_bank_fingerprint", plan.bankFingerprint);
        details->setProperty ("source_package_id", result.sourcePackageId);
        details->setProperty ("cue_pads_added", added);
        details->setProperty ("cue_pads_skipped_occupied", skippedOccupied);
        details->setProperty ("cue_pads_skipped_empty", skippedEmpty);
        details->setProperty ("unresolved_conflict_count", skippedOccupied);
        if (plan.routing.hasRoutes())
            details->setProperty ("routing_compat", auditImportRouting (plan.routing, self.engine_.routing()).toJson());
        self.setHistoryLog_.append ("bank.merged_from_package", targetName, PackageJson::toText (juce::var (details)));
        // If five carts were added and three met occupied slots, this reads "Merged 5 cue pad(s)"
        // and ends with "(3 skipped, occupied)". The third count, skipped as empty, appears only
        // in the history.
        self.showStatusMessage ("Merged " + juce::String (added) + " cue pad(s) into Bank " + bankImportQuoted (targetName)
                                + " (" + juce::String (skippedOccupied) + " skipped, occupied).");
    });
}
} // namespace plinova
