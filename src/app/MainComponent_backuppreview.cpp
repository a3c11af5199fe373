// MainComponent: the front half of a backup restore — choosing a bundle,
// verifying and staging it on the package worker, the confirmation dialog
// with what it will restore, and abandoning the import.

#include "app/MainComponent.h"
#include "backup/BackupImportPreviewText.h"
#include "platform/CancelToken.h"
#include "ui/CustomConfirmDialog.h"

namespace plinova
{
namespace backuppreview
{
// Shown both by the early busy test and when the worker refuses the start, so the two refusals
// read the same.
constexpr const char* readBusyText = "A package operation is already running.";
constexpr const char* canceledText = "Backup import canceled";
} // namespace backuppreview

// Nothing is read or recorded until a file is chosen. `onStarted` is only handed on: it runs once
// the worker has accepted the verification, so a canceled choice or a busy worker never calls it.
void MainComponent::chooseBackupBundlePackageForPreview (std::function<void()> onStarted)
{
    juce::WeakReference<MainComponent> safe (this);
    launchSetFileChooser ("Import Backup Package", getBackupFolder(), "*.plinovapkg",
                          juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe, onStarted] (juce::File chosen) {
                              if (safe == nullptr)
                                  return;
                              // An empty File counts as a canceled choice. No journal entry or
                              // progress card exists yet, so the status line is all there is to
                              // update.
                              if (chosen == juce::File())
                              {
                                  safe->showStatusMessage (backuppreview::canceledText);
                                  return;
                              }
                              safe->previewBackupBundlePackage (chosen, onStarted);
                          });
}

void MainComponent::previewBackupBundlePackage (const juce::File& bundle, std::function<void()> onStarted)
{
    // Tested before the shared cancel flag, the journal and the progress card are touched:
    // replacing `packageCancelFlag_` here would cut the running job off from its own cancel
    // request.
    if (packageWorker_.isBusy())
    {
        showStatusMessage (backuppreview::readBusyText);
        return;
    }

    // The job fills these values and the completion reads them after this function has returned.
    // Both lambdas hold shared pointers, so the values outlive this call and even the component.
    auto plan = std::make_shared<BackupBundlePackage::ImportPlan>();
    auto error = std::make_shared<juce::String>();
    auto ok = std::make_shared<bool> (false);
    auto progress = std::make_shared<double> (0.0);
    auto cancelFlag = std::make_shared<std::atomic<bool>> (false);
    // The member lets the rest of the component request a cancel. The lambdas keep their own
    // pointer, because a later operation puts another flag in the member.
    packageCancelFlag_ = cancelFlag;

    const auto id = packageOperationJournal_.begin (PackageOperationJournal::OperationType::backupImport,
                                                    bundle.getFullPathName(), BackupBundlePackage::packageType);
    packageOperationJournal_.updateStage (id, "verifying", "verifying_checksums");
    const auto stagingRoot = backupImportStagingRoot();

    beginPackageProgress ("Reading Backup Package", "Verifying backup package...", progress, 0.03,
                          "Canceling backup import...");
    showStatusMessage ("Verifying backup package...");

    auto* worker = &packageWorker_;
    // Captures the worker and the shared values but not the component, so verification never reads
    // the component's members while it runs.
    auto job = [worker, bundle, stagingRoot, plan, error, ok, progress, cancelFlag] {
        const CancelToken cancel (cancelFlag);
        *ok = BackupBundlePackage::buildImportPlan (bundle, stagingRoot, *plan, *error, progress.get(), cancel,
                                                    [worker] (const juce::String& text) { worker->setStage (text); });
    };
    juce::WeakReference<MainComponent> safe (this);
    auto complete = [safe, id, plan, error, ok, cancelFlag] {
        if (safe == nullptr)
        {
            // Nobody is left to show the preview or apply the plan, so the staged files would
            // otherwise stay behind.
            if (*ok)
                plan->discardStaging();
            return;
        }
        auto& self = *safe;
        self.endPackageProgress();
        if (*ok)
        {
            // The staging folder is recorded before the dialog opens, so the journal entry names
            // it for as long as the operator takes to decide. The entry stays open until the
            // import is applied or canceled.
            self.packageOperationJournal_.setTempPath (id, plan->stagingFolder.getFullPathName());
            self.packageOperationJournal_.updateStage (id, "preview", "validating");
            self.showBackupBundleImportPreview (plan, id);
            return;
        }
        plan->discardStaging();
        // Either sign is enough. With the flag set, an error such as "read failed" is still
        // recorded as a cancel; with the flag clear, only an error text containing "canceled" is.
        if (cancelFlag->load() || error->containsIgnoreCase ("canceled"))
        {
            self.packageOperationJournal_.cancel (id);
            self.showStatusMessage (backuppreview::canceledText);
            return;
        }
        self.packageOperationJournal_.fail (id, *error);
        self.showStatusMessage ("Backup import failed: " + *error);
    };

    const bool started = packageWorker_.start (
        "Verifying backup package...",
        [safe] (const juce::String& text) {
            if (safe != nullptr)
                safe->setPackageProgressStage (text);
        },
        std::move (job), std::move (complete), {}, {});
    // The worker can refuse even though it was idle at the test above. The card and the journal
    // entry were already begun for this job, so both are closed here.
    if (! started)
    {
        endPackageProgress();
        packageOperationJournal_.fail (id, "worker busy");
        showStatusMessage (backuppreview::readBusyText);
        return;
    }
    if (onStarted)
        onStarted();
}

// The dialog does not block: the decision arrives later through its callback, or through the
// guard's destructor if no button was pressed. `restartRequired` only selects texts;
// applyBackupBundleImport tests the plan again to choose its route.
void MainComponent::showBackupBundleImportPreview (std::shared_ptr<BackupBundlePackage::ImportPlan> plan,
                                                   const juce::String& operationId)
{
    if (plan == nullptr)
    {
        showStatusMessage ("Backup import failed: no import plan.");
        if (operationId.isNotEmpty())
            packageOperationJournal_.fail (operationId, "no import plan");
        return;
    }

    // A restore that replaces the media database of a library this run has
    // opened is finished by a restart.
    const bool restartRequired = plan->mediaDatabaseStaged
                                 && mediaLibrary_.getDatabaseFile().getFullPathName().isNotEmpty();
    const auto text = backupImportPreviewText (*plan, restartRequired);

    // Abandons the import when the dialog goes away without a button
    // (Escape, the window's close button): the callback that owns it is
    // then destroyed uncalled.
    struct DismissGuard
    {
        juce::Component::SafePointer<MainComponent> owner;
        std::shared_ptr<BackupBundlePackage::ImportPlan> plan;
        juce::String operationId;
        bool restartRequired = false;
        bool handled = false;

        // Runs when the last copy of the shared guard goes. The local pointer ends with this
        // function, so from then on the lifetime of the dialog's callback decides.
        ~DismissGuard()
        {
            if (handled)
                return;
            // The journal and status line need a live component; without one, only the staged
            // files can be cleared.
            if (owner != nullptr)
                owner->cancelBackupBundleImport (plan, operationId, restartRequired);
            else if (plan != nullptr)
                plan->discardStaging();
        }
    };
    // Shared, so that copying the callback copies a pointer and not the guard: destroying one copy
    // must not cancel the import while another can still be called.
    auto guard = std::make_shared<DismissGuard>();
    guard->owner = this;
    guard->plan = plan;
    guard->operationId = operationId;
    guard->restartRequired = restartRequired;

    juce::Component::SafePointer<MainComponent> safe (this);
    CustomConfirmDialog::showNonModal (this, CustomConfirmDialog::warning, "Import Backup Package", text,
                                       { "Import Backup", "Cancel" },
                                       [safe, plan, operationId, restartRequired, guard] (int index) {
                                           // Leaves `handled` false, so the guard still discards
                                           // the staging when the callback is destroyed.
                                           if (safe == nullptr)
                                               return;
                                           // Set before either call: otherwise the guard would
                                           // discard the staging of an import that has just begun,
                                           // or cancel a second time.
                                           guard->handled = true;
                                           // The index follows the button list: 0 is "Import
                                           // Backup", 1 is "Cancel". Values other than 0 cancel,
                                           // so an unexpected one restores nothing.
                                           if (index == 0)
                                               safe->applyBackupBundleImport (plan, operationId);
                                           else
                                               safe->cancelBackupBundleImport (plan, operationId, restartRequired);
                                       });
    showStatusMessage ("Backup package verified: " + plan->packageFile.getFileName());
}

// Reached from the Cancel button and from the guard. A null plan or an empty id skips its own
// step, and the card and status are updated regardless.
void MainComponent::cancelBackupBundleImport (std::shared_ptr<BackupBundlePackage::ImportPlan> plan,
                                              const juce::String& operationId, bool restartRequired)
{
    if (plan != nullptr)
        plan->discardStaging();
    endPackageProgress();
    if (operationId.isNotEmpty())
        packageOperationJournal_.cancel (operationId);
    showStatusMessage (restartRequired ? "Backup restore canceled before restart." : backuppreview::canceledText);
}
} // namespace plinova
