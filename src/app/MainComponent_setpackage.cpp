// MainComponent: the progress front end every package flow shares, and the
// Set package export.

#include "app/MainComponent.h"

#include "import/pipeline/ParallelStageJobs.h"
#include "packages/PackageLayout.h"
#include "packages/PackagePerfLog.h"
#include "packages/SetPackage.h"
#include "ui/CustomConfirmDialog.h"
#include "ui/SaveSetAsDialog.h"

namespace plinova
{
namespace
{
// The writers advance a plain double (one aligned store per step); the badge
// follows an atomic fraction. This timer carries the one into the other at
// the badge's rate while an operation shows.
class PackageProgressRelay final : public juce::Timer
{
public:
    // Both pointers must be non-null, because each tick dereferences them without a check. Sharing
    // ownership keeps the two numbers alive for as long as the relay exists, whichever of the job
    // and the badge lets go first.
    PackageProgressRelay (std::shared_ptr<double> source, SharedProgress target)
        : source_ (std::move (source)), target_ (std::move (target))
    {
        startTimerHz (ProgressBadgeComponent::timerHz);
    }

    void timerCallback() override
    {
        // Relaxed order is enough on both sides because the value is only shown: nothing else is
        // read on the strength of it, and a reading that is one tick old does no harm.
        const auto value = std::atomic_ref<double> (*source_).load (std::memory_order_relaxed);
        target_->store (value, std::memory_order_relaxed);
    }

private:
    std::shared_ptr<double> source_;
    SharedProgress target_;
};

const char* const exportBusyText = "Another package operation is already running.";
} // namespace

// Builds one log fragment of name=value pairs. It opens with a space so that it can be appended
// straight to other text. The hold time has three decimals, so 12.5 is written as 12.500, and the
// two flags are written as 1 or 0.
juce::String describeParallelStageStats (const ParallelStageStats& stats)
{
    return " stageCalls=" + juce::String (stats.stageCalls) + " emitted=" + juce::String (stats.emitted)
           + " maxActive=" + juce::String (stats.maxActive) + " maxQueued=" + juce::String (stats.maxQueued)
           + " maxCompletedHeld=" + juce::String (stats.maxCompletedHeld) + " orderedHeld="
           + juce::String (stats.orderedHeld) + " maxOrderedHoldMs=" + juce::String (stats.maxOrderedHoldMs, 3)
           + " cancelled=" + (stats.cancelled ? "1" : "0") + " callbackFailed=" + (stats.callbackFailed ? "1" : "0");
}

// --- the progress front end ------------------------------------------------------------

void MainComponent::beginPackageProgress (const juce::String& title, const juce::String& stage,
                                          std::shared_ptr<double> progressSource, double initialFraction,
                                          const juce::String& cancelingText)
{
    // Settings windows would show a Set the operation may change underneath.
    closeSetSettingsWindowNow();
    // Only dialogs that are modal at this moment are dismissed, with result 0. The others in the
    // list are left as they are here.
    for (auto* dialog : openSettingsDialogs (false))
        if (dialog->isCurrentlyModal())
            dialog->exitModalState (0);

    importBadge_.show (title);
    SharedProgress badgeProgress;
    // A relay left from an earlier operation is dropped first, so that no old timer keeps running
    // when the new operation has no progress source.
    packageProgressRelay_.reset();
    if (progressSource != nullptr)
    {
        // The shared value starts at the source's present reading, so the badge has a number
        // before the first tick. This read is a plain one: call this method before starting the
        // job that writes the source, as commitImportFromPackage does.
        badgeProgress = std::make_shared<std::atomic<double>> (*progressSource);
        packageProgressRelay_ = std::make_unique<PackageProgressRelay> (progressSource, badgeProgress);
    }
    importBadge_.setProgress (badgeProgress, initialFraction);
    setPackageProgressStage (stage);

    // An empty canceling text means the badge offers no cancel. The handler is cleared and not
    // merely left alone, since one set by an earlier operation would otherwise still be attached.
    if (cancelingText.isEmpty())
    {
        importBadge_.setOnCancel ({});
        return;
    }
    // The flag is looked up when Cancel is pressed, not now, so packageCancelFlag_ must by then be
    // the flag the running job polls. Setting it only asks the job to stop: the badge stays up
    // with the canceling text until the operation really ends. Clearing the handler means a second
    // press finds nothing to run.
    importBadge_.setOnCancel ([safe = juce::WeakReference<MainComponent> (this), cancelingText] {
        if (safe == nullptr)
            return;
        if (auto flag = safe->packageCancelFlag_)
            flag->store (true);
        safe->statusBar_.setProgressText (cancelingText);
        safe->importBadge_.setDetail (cancelingText);
        safe->showStatusMessage (cancelingText);
        safe->importBadge_.setOnCancel ({}); // last: this function goes with it
    });
}

void MainComponent::setPackageProgressStage (const juce::String& stage)
{
    statusBar_.setProgressText (stage);
    importBadge_.setDetail (stage);
}

// Switches the badge from the job's live value to a fixed one: the relay is stopped and the shared
// value replaced with null. A fraction from 0 to 1 gives a determinate badge, so 0.94 is shown as
// it stands. A value such as -1, or NaN, fails the range test and gives an indeterminate badge
// with progress 0.
void MainComponent::setPackageProgressFraction (double fraction)
{
    packageProgressRelay_.reset();
    const bool inRange = fraction >= 0.0 && fraction <= 1.0;
    importBadge_.setProgress (nullptr, inRange ? fraction : 0.0);
    importBadge_.determinate = inRange;
    importBadge_.progress = inRange ? fraction : 0.0;
    importBadge_.repaint();
}

// The cancel handler goes first, so a late press cannot flag an operation that is already over.
// The relay then gets one tick by hand, because the job may have written its last value between
// two ticks. After setPackageProgressFraction there is no relay, and that step is skipped.
void MainComponent::endPackageProgress()
{
    importBadge_.setOnCancel ({});
    statusBar_.setProgressText ({});
    if (packageProgressRelay_ != nullptr)
        packageProgressRelay_->timerCallback(); // the last value the job wrote
    packageProgressRelay_.reset();
    importBadge_.hide();
}

// The returned function runs extra at once, on whatever thread calls it, so extra must not rely on
// the component still existing or touch the UI. commitImportFromPackage uses it to discard staged
// media. The rest is left to runPackageSuppressedCleanup.
std::function<void()> MainComponent::makePackageSuppressedCleanup (const juce::String& operationId,
                                                                   const juce::String& statusText,
                                                                   std::function<void()> extra)
{
    return [safe = juce::WeakReference<MainComponent> (this), operationId, statusText, extra] {
        if (extra)
            extra();
        // The journal, the badge and the status line are handled on the message thread. The weak
        // reference is tested inside the posted call, because the component can be destroyed
        // between posting and running.
        juce::MessageManager::callAsync ([safe, operationId, statusText] {
            if (safe != nullptr)
                safe->runPackageSuppressedCleanup (operationId, statusText);
        });
    };
}

void MainComponent::runPackageSuppressedCleanup (const juce::String& operationId, const juce::String& statusText)
{
    // An empty id means no journal entry belongs to the operation. The steps after this one run in
    // either case, so the hold flag and the progress display are not left on.
    if (operationId.isNotEmpty())
        packageOperationJournal_.cancel (operationId);
    autoSaveHold_ = false;
    endPackageProgress();
    showStatusMessage (statusText);
}

// The result of start is passed back and must be checked by the caller, since nothing here shows a
// message or ends the progress display on a refusal. cancelFlag must not be null, because the
// cancel callback stores through it. The last callback is left empty, so a job that needs a
// suppressed cleanup cannot be started this way.
bool MainComponent::startPackageJob (const juce::String& stage, std::function<void()> job,
                                     std::function<void()> complete, std::shared_ptr<std::atomic<bool>> cancelFlag)
{
    return packageWorker_.start (
        stage,
        [safe = juce::WeakReference<MainComponent> (this)] (const juce::String& text) {
            if (safe != nullptr)
                safe->setPackageProgressStage (text);
        },
        std::move (job), std::move (complete), [cancelFlag] { cancelFlag->store (true); }, {});
}

void MainComponent::finishUnsuccessfulPackageExport (const juce::String& journalId,
                                                     const std::shared_ptr<std::atomic<bool>>& cancelFlag,
                                                     const juce::String& error, const juce::String& canceledStatus,
                                                     const juce::String& failedStatusPrefix,
                                                     const juce::String& failedTitle,
                                                     const juce::String& failedMessagePrefix)
{
    // A cancel also arrives as an unsuccessful export, so it is told apart first, from the flag
    // and the error text together. It gets a journal entry and a status line but no dialog. Any
    // other error is also shown in a dialog: with the Set export's texts, "disk full" gives the
    // status "Export failed: disk full".
    if (isPackageCancellation (cancelFlag, error))
    {
        packageOperationJournal_.cancel (journalId);
        showStatusMessage (canceledStatus);
        return;
    }
    packageOperationJournal_.fail (journalId, error);
    showStatusMessage (failedStatusPrefix + error);
    CustomConfirmDialog::showNonModal (this, CustomConfirmDialog::warning, failedTitle, failedMessagePrefix + error, { "OK" },
                                       [] (int) {});
}

// --- Export Set / Package ---------------------------------------------------------------

void MainComponent::exportSetPackage()
{
    if (! setStore_.isOpen())
    {
        showStatusMessage ("Open or save a set before exporting.");
        return;
    }
    juce::WeakReference<MainComponent> safe (this);
    // The direct way and the way through saving both continue here. The reference is weak because
    // the dialog and the save can answer after this method has returned.
    const auto askMode = [safe] {
        if (safe != nullptr)
            safe->askSetPackageMode();
    };
    if (! isSetModified())
    {
        askMode();
        return;
    }
    CustomConfirmDialog::show (this, CustomConfirmDialog::warning, "Save before export?",
                               "This Set has unsaved changes.\n\nThe export reads the on-disk .plinova file, so "
                               "unsaved edits won't be included unless you save first.",
                               { "Save & Export", "Export Anyway", "Cancel" },
                               [safe, askMode] (int choice) {
                                   if (safe == nullptr)
                                       return;
                                   // After choice 0 the export goes on only if the save reports
                                   // success, since otherwise the file would still lack the edits
                                   // the user asked to include. Choice 1 takes the file as it is,
                                   // and any other value ends here without a message.
                                   if (choice == 0)
                                       safe->saveSetThen ([askMode] (bool saved) {
                                           if (saved)
                                               askMode();
                                       });
                                   else if (choice == 1)
                                       askMode();
                               });
}

void MainComponent::askSetPackageMode()
{
    CustomConfirmDialog::show (
        this, CustomConfirmDialog::information, "Export Set Package",
        "Metadata Only packages just the Set's banks, cue pads, settings, and references to audio files. Other "
        "machines won't have those files unless they already exist there.\n\nInclude Media Files packs every audio "
        "file referenced by a cue pad into the package so it plays anywhere. Watched folders and unused media "
        "library files are NOT copied.",
        { "Metadata Only", "Include Media Files", "Cancel" },
        [safe = juce::WeakReference<MainComponent> (this)] (int choice) {
            // The first two buttons are 0 and 1, so choice == 1 is also the includeMedia value: 0
            // exports without media and 1 with it. Cancel is 2 and goes no further.
            if (safe != nullptr && (choice == 0 || choice == 1))
                safe->chooseSetPackageDestination (choice == 1);
        });
}

void MainComponent::chooseSetPackageDestination (bool includeMedia)
{
    editState_.stopAutoSaveCountdown();
    const auto setFile = setStore_.isOpen() ? setStore_.file() : juce::File();
    const auto folder = setFile != juce::File() ? setFile.getParentDirectory()
                                                : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // The proposed name falls back in three steps: the Set's display name, the bare file name,
    // then "Untitled Set". Each is tested after sanitising, because it is the cleaned name that
    // must not be empty.
    auto name = sanitiseExportFileName (displayNameForSetFile (setFile));
    if (name.isEmpty())
        name = sanitiseExportFileName (setFile.getFileNameWithoutExtension());
    if (name.isEmpty())
        name = "Untitled Set";

    launchSetFileChooser (includeMedia ? "Export Set Package (with media)" : "Export Set Package",
                          proposedPackageFile (folder, name, "Untitled Set"), "*.plinovapkg",
                          juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [safe = juce::WeakReference<MainComponent> (this), includeMedia] (juce::File chosen) {
                              // An empty File means the chooser was dismissed. The extension is
                              // settled here because the user is free to type a name without it.
                              if (safe != nullptr && chosen != juce::File())
                                  safe->startSetPackageExport (withSetPackageExtension (chosen), includeMedia);
                          });
}

void MainComponent::startSetPackageExport (const juce::File& destination, bool includeMedia)
{
    // The test stands here, after the dialogs, because another operation can start while they are
    // open.
    if (packageWorker_.isBusy())
    {
        showStatusMessage (exportBusyText);
        return;
    }

    // Everything the job reads is copied here; the job never touches the model.
    const auto setFile = setStore_.file();
    const auto stableSetId = setModel_.stableSetId;
    const auto contentFingerprint = setModel_.contentFingerprint;
    const auto sourcePackageId = setModel_.sourcePackageId;
    juce::StringArray mediaPaths;
    // Paths are added as they come, so a file used by two carts is listed twice. The cartPaths
    // figure in the performance detail therefore counts carts that have a path, not distinct
    // files.
    for (const auto& cart : setModel_.carts)
        if (cart != nullptr && cart->filePath.isNotEmpty())
            mediaPaths.add (cart->filePath);
    SetPackage::ExportOptions options;
    options.includeMedia = includeMedia;
    options.displayName = displayNameForSetFile (setFile);

    // The export fills this and the completion reads it, so both hold it by shared pointer. The
    // completion may read the counts only once the export has returned.
    auto result = std::make_shared<SetPackage::ExportResult>();

    PackageExportFlow flow;
    flow.journalType = PackageOperationJournal::OperationType::setExport;
    flow.packageType = packageLayout::setPackageType;
    flow.destination = destination;
    flow.includeMedia = includeMedia;
    flow.progressTitle = "Exporting Set Package";
    flow.cancelingText = "Canceling Set Package export...";
    flow.perfOperation = "set_export";
    flow.startedStatus = includeMedia ? "Preparing portable package..." : "Exporting Set...";
    flow.canceledStatus = "Set package export canceled";
    flow.failedStatusPrefix = "Export failed: ";
    flow.failedTitle = "Export Failed";
    flow.failedMessagePrefix = "The Set Package could not be written:\n\n";

    runPackageExport (
        flow,
        [setFile, destination, stableSetId, contentFingerprint, sourcePackageId, mediaPaths, options,
         result] (double* progress, const auto& onStage, const CancelToken& cancel, juce::String& error,
                  juce::String& perfDetail) {
            perfDetail = " cartPaths=" + juce::String (mediaPaths.size());
            return SetPackage::exportSetSnapshot (setFile, destination, stableSetId, contentFingerprint,
                                                  sourcePackageId, mediaPaths, options, *result, error, onStage,
                                                  progress, &cancel, makePackagePerfHook ("set_export"));
        },
        [this, setFile, destination, result] {
            // The event belongs to the exported Set; another Set opened
            // meanwhile does not get it.
            if (setStore_.isOpen() && setStore_.file() == setFile)
                setHistoryLog_.append ("set.exported", destination.getFileName(), {});

            auto status = "Exported " + destination.getFileName();
            auto message = "Set Package written to:\n" + destination.getFullPathName();
            if (result->mediaIncluded)
            {
                status << " " << juce::String::fromUTF8 ("\xe2\x80\x94") << " " << result->copiedMediaCount
                       << " media";
                message << "\n\nMedia: " << result->copiedMediaCount << " files included";
                // With 12 files copied and 2 missing, the status ends in "12 media, 2 missing".
                // With none missing the second part is left out, and without media neither count
                // appears.
                if (result->missingMediaCount > 0)
                {
                    status << ", " << result->missingMediaCount << " missing";
                    message << ", " << result->missingMediaCount << " missing on this machine";
                }
            }
            showStatusMessage (status);
            CustomConfirmDialog::showNonModal (this, CustomConfirmDialog::information, "Export Complete", message, { "OK" },
                                               [] (int) {});
        });
}
} // namespace plinova
