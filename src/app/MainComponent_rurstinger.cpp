// MainComponent: importing a RUR Stinger bank file (.stg) as a new Bank.

#include "app/MainComponent.h"

#include "model/SetHistoryLog.h"
#include "packages/PackagePerfLog.h"
#include "packages/RurStingerBankFile.h"
#include "packages/RurStingerBankLayout.h"
#include "packages/RurStingerHostImport.h"
#include "packages/RurStingerMediaResolution.h"
#include "platform/PathKey.h"
#include "ui/CustomConfirmDialog.h"

#include <set>

namespace plinova
{
namespace rurStingerCommand
{
const juce::String dialogTitle = "Import RUR/Stinger Bank";
const juce::String badgeTitle = "Importing Stinger Bank";
const juce::String cancelingText = "Canceling Stinger import...";
// Shown wherever the shared package worker turns out to be taken: at the command, before a folder
// scan and when the import itself is launched. The test is repeated because dialogs lie between
// these points and another operation may start meanwhile.
const juce::String busyText = "A package operation is already running.";
const juce::String canceledText = "Stinger bank import canceled";
const juce::String bankLimitOperation = "Importing a Stinger bank";

// One import, from the chosen file to the commit.
struct RurImportState
{
    juce::File stgFile;
    RurStingerBankFile bankFile;
    // Empty on the first pass, which makes rurStingerResolveStep work in the calling turn. As soon
    // as a folder is in here, the scan goes to the package worker. Folders are added one at a time
    // and compared by canonical path key, so the same folder is not searched twice.
    std::vector<juce::File> searchFolders;
    RurStingerMediaResolution resolution;
    // Placements name their button by its index in bankFile.buttons, so the bank file must stay as
    // it was when the layout was made.
    RurStingerGridLayout layout;
};

// The cast is unchecked: a handle given here must come from the make_shared in
// importRurStingerBank. The reference lives as long as some handle does, so callbacks capture the
// handle and call this again instead of keeping the reference.
RurImportState& stateOf (const std::shared_ptr<void>& state)
{
    return *std::static_pointer_cast<RurImportState> (state);
}

void showNotice (MainComponent& owner, CustomConfirmDialog::Icon icon, const juce::String& message)
{
    CustomConfirmDialog::showNonModal (&owner, icon, dialogTitle, message, { "OK" }, [] (int) {});
}

// Lines the reader skipped as damaged, said after a refusal (they may be why).
juce::String damagedLinesNote (const RurStingerBankFile& file)
{
    // Empty when nothing was skipped, so callers can append the note without a test of their own.
    // A count of 1 gives "1 damaged line ... was skipped.", a count of 3 gives "3 damaged lines
    // ... were skipped."
    if (file.damagedLineCount <= 0)
        return {};
    return "\n\n" + juce::String (file.damagedLineCount)
           + (file.damagedLineCount == 1 ? " damaged line (holding a NUL character) was skipped."
                                         : " damaged lines (holding a NUL character) were skipped.");
}
} // namespace rurStingerCommand

void MainComponent::importRurStingerBank()
{
    using namespace rurStingerCommand;
    // Tested before the chooser opens, so that nobody picks a file for a Bank that cannot be
    // added. rurStingerStageAndCommit tests again, since Banks may be added while the dialogs are
    // up.
    if (! setModel_.canAddBanks (1))
    {
        reportBankLimitReached (bankLimitOperation);
        return;
    }
    if (packageWorker_.isBusy())
    {
        showStatusMessage (busyText);
        return;
    }
    launchSetFileChooser (
        dialogTitle, juce::File(), "*.stg",
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
        [safe = juce::WeakReference<MainComponent> (this)] (juce::File chosen) {
            // The chooser answers later, when the window may be gone. A default File means that
            // the operator canceled.
            if (safe == nullptr || chosen == juce::File())
                return;
            auto& self = *safe;
            if (! isRurStingerFile (chosen))
            {
                showNotice (self, CustomConfirmDialog::warning, "Please choose a .stg RUR/Stinger bank file.");
                return;
            }
            // A new state for each import. The steps that follow pass it on by handle, and the
            // import ends by itself when the last callback holding the handle is dropped.
            auto state = std::make_shared<RurImportState>();
            state->stgFile = chosen;
            state->bankFile = readRurStingerBankFile (chosen);
            if (! state->bankFile.ok)
            {
                showNotice (self, CustomConfirmDialog::warning,
                            "This .stg file could not be read: " + state->bankFile.error
                                + rurStingerCommand::damagedLinesNote (state->bankFile));
                return;
            }
            self.rurStingerResolveStep (state);
        });
}

// Runs once after the file is read and again after each visit to the folder chooser. Each run
// resolves the whole bank file against all folders gathered so far and replaces the earlier
// resolution and layout, so no result has to be merged.
void MainComponent::rurStingerResolveStep (std::shared_ptr<void> stateHandle)
{
    using namespace rurStingerCommand;
    auto& state = stateOf (stateHandle);
    if (state.searchFolders.empty())
    {
        state.resolution = resolveRurStingerMedia (state.bankFile, state.stgFile, {}, true, {});
        state.layout = layoutRurStingerButtons (state.bankFile.buttons);
        rurStingerAfterResolve (stateHandle);
        return;
    }

    // The worker may have been taken while the operator answered the dialogs. Returning here gives
    // up the import, because nothing else holds on to the state.
    if (packageWorker_.isBusy())
    {
        showStatusMessage (busyText);
        return;
    }
    auto progress = std::make_shared<double> (0.0);
    auto cancelFlag = std::make_shared<std::atomic<bool>> (false);
    // The member lets code outside this function reach the flag of the operation now running. The
    // callbacks below hold the same flag, so they still read the right one after a later operation
    // has replaced the member.
    packageCancelFlag_ = cancelFlag;
    const juce::String stage = "Scanning media folder...";
    beginPackageProgress (badgeTitle, stage, progress, 0.03, cancelingText);

    juce::WeakReference<MainComponent> safe (this);
    auto* worker = &packageWorker_;
    const bool started = packageWorker_.start (
        stage,
        [safe] (const juce::String& text) {
            if (safe != nullptr)
                safe->setPackageProgressStage (text);
        },
        [stateHandle, cancelFlag, worker] {
            auto& s = stateOf (stateHandle);
            // Two things can stop the scan: the cancel flag, and the worker's thread being told to
            // exit. The job works on the shared state alone and leaves the window to the
            // callbacks.
            s.resolution = resolveRurStingerMedia (s.bankFile, s.stgFile, s.searchFolders, true, [cancelFlag, worker] {
                return cancelFlag->load() || worker->threadShouldExit();
            });
            s.layout = layoutRurStingerButtons (s.bankFile.buttons);
        },
        [safe, stateHandle, cancelFlag] {
            if (safe == nullptr)
                return;
            // The badge goes before anything else, so that neither the status message nor the next
            // dialog appears while it still shows progress.
            safe->endPackageProgress();
            // A canceled scan ends the import here; whatever it left in the resolution is not
            // used.
            if (cancelFlag->load())
            {
                safe->showStatusMessage (canceledText);
                return;
            }
            safe->rurStingerAfterResolve (stateHandle);
        },
        [cancelFlag] { cancelFlag->store (true); },
        // A scan the worker drops must not leave the progress badge up.
        [safe] {
            // The drop may be reported from another thread, and components may be touched on the
            // message thread only. The window is tested after the hop, because it can close in
            // between.
            juce::MessageManager::callAsync ([safe] {
                if (safe != nullptr)
                {
                    safe->endPackageProgress();
                    safe->showStatusMessage (canceledText);
                }
            });
        });
    // The badge was put up before the start was tried, so a refused start has to take it down
    // again.
    if (! started)
    {
        endPackageProgress();
        showStatusMessage ("Could not start Stinger bank import.");
    }
}

// With nothing missing the preview follows at once; otherwise the operator decides. With 3 missing
// and 7 resolved the message says "3 of 10 media files". Ambiguous and unsupported files are not
// in these numbers and first show in the preview.
void MainComponent::rurStingerAfterResolve (std::shared_ptr<void> stateHandle)
{
    using namespace rurStingerCommand;
    const auto& state = stateOf (stateHandle);
    const int missing = static_cast<int> (state.resolution.missing.size());
    const int resolved = static_cast<int> (state.resolution.resolved.size());
    if (missing == 0)
    {
        rurStingerConfirmPreview (stateHandle);
        return;
    }
    const auto message = juce::String (missing) + " of " + juce::String (missing + resolved)
                         + " media files were not found at their original location.\n\n"
                         + "Choose a folder to search for them, or continue importing only the " + juce::String (resolved)
                         + " found.";
    CustomConfirmDialog::showNonModal (
        this, CustomConfirmDialog::warning, dialogTitle, message, { "Choose folder...", "Import found only", "Cancel" },
        [safe = juce::WeakReference<MainComponent> (this), stateHandle] (int choice) {
            if (safe == nullptr)
                return;
            // Choices follow the order of the button labels: 0 chooses a folder, 1 imports what
            // was found, and any other answer ends the import.
            if (choice == 1)
            {
                safe->rurStingerConfirmPreview (stateHandle);
                return;
            }
            if (choice != 0)
                return;
            safe->launchSetFileChooser (
                "Choose media folder", juce::File(), {},
                juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                [safe, stateHandle] (juce::File folder) {
                    if (safe == nullptr)
                        return;
                    auto& s = stateOf (stateHandle);
                    // A canceled folder chooser adds nothing but still goes on to the resolve
                    // step, so the operator gets the same question again instead of losing the
                    // import.
                    if (folder != juce::File() && folder.isDirectory())
                    {
                        const auto key = canonicalisePathKey (folder.getFullPathName());
                        bool known = false;
                        for (const auto& f : s.searchFolders)
                            known = known || canonicalisePathKey (f.getFullPathName()) == key;
                        if (! known)
                            s.searchFolders.push_back (folder);
                    }
                    safe->rurStingerResolveStep (stateHandle);
                });
        });
}

void MainComponent::rurStingerConfirmPreview (std::shared_ptr<void> stateHandle)
{
    using namespace rurStingerCommand;
    const auto& state = stateOf (stateHandle);
    std::set<int32_t> resolvedNumbers;
    for (const auto& r : state.resolution.resolved)
        resolvedNumbers.insert (r.button.number);
    int cues = 0;
    // Counts buttons that have both a place in the grid and resolved media. With 8 placements, one
    // of them for a button whose media is missing, the preview promises 7 cues. Placements whose
    // index lies outside the button list are passed over.
    for (const auto& p : state.layout.placements)
        if (p.buttonIndex >= 0 && p.buttonIndex < static_cast<int> (state.bankFile.buttons.size())
            && resolvedNumbers.count (state.bankFile.buttons[static_cast<size_t> (p.buttonIndex)].number) != 0)
            ++cues;

    juce::String message;
    message << "New bank: \"" << state.bankFile.bankName << "\"  (" << state.layout.columns << " x "
            << state.layout.rows << " grid)\n";
    message << "Cues to import: " << cues << "\n";
    if (! state.resolution.missing.empty())
        message << "Missing media (skipped): " << (int) state.resolution.missing.size() << "\n";
    if (! state.resolution.ambiguous.empty())
        message << "Ambiguous matches (skipped): " << (int) state.resolution.ambiguous.size() << "\n";
    if (! state.resolution.unsupported.empty())
        message << "Unsupported files (skipped): " << (int) state.resolution.unsupported.size() << "\n";
    if (! state.layout.surplus.empty())
        message << "Did not fit (surplus): " << (int) state.layout.surplus.size() << "\n";
    if (state.bankFile.damagedLineCount > 0)
        message << "Damaged lines (skipped): " << state.bankFile.damagedLineCount << "\n";

    // Up to this answer neither the library nor the Set has been changed, so Cancel has nothing to
    // undo.
    CustomConfirmDialog::showNonModal (this, CustomConfirmDialog::information, dialogTitle, message, { "Import", "Cancel" },
                                       [safe = juce::WeakReference<MainComponent> (this), stateHandle] (int choice) {
                                           if (safe != nullptr && choice == 0)
                                               safe->rurStingerStageAndCommit (stateHandle);
                                       });
}

void MainComponent::rurStingerStageAndCommit (std::shared_ptr<void> stateHandle)
{
    using namespace rurStingerCommand;
    if (! setModel_.canAddBanks (1))
    {
        reportBankLimitReached (bankLimitOperation);
        return;
    }
    const auto& state = stateOf (stateHandle);
    // The request takes copies, so the worker does not depend on the state handle that the dialogs
    // shared.
    RurStingerHostImportRequest request;
    request.stgFile = state.stgFile;
    request.bankFile = state.bankFile;
    request.resolution = state.resolution;
    request.layout = state.layout;

    auto progress = std::make_shared<double> (0.0);
    auto cancelFlag = std::make_shared<std::atomic<bool>> (false);
    packageCancelFlag_ = cancelFlag;
    // Tells a launch refused before the badge appeared from one refused after it. onBegin captures
    // this local by reference, so it may run only while this function is still on the stack.
    bool began = false;

    juce::WeakReference<MainComponent> safe (this);
    auto* worker = &packageWorker_;
    RurStingerWorkerImportHooks hooks;
    hooks.onBegin = [this, &began, progress] {
        began = true;
        beginPackageProgress (badgeTitle, "Copying media...", progress, 0.03, cancelingText);
    };
    hooks.onStage = [safe] (const juce::String& text) {
        if (safe != nullptr)
            safe->setPackageProgressStage (text);
    };
    // Three of 12 files give 0.25. The divisor is at least 1, so a total of zero does not divide
    // by zero.
    hooks.onProgress = [worker, progress] (int done, int total) {
        worker->setStage ("Copying media " + juce::String (done) + "/" + juce::String (total) + "...");
        *progress = static_cast<double> (done) / static_cast<double> (juce::jmax (1, total));
    };
    // Here the hook reports the thread's exit alone; the operator's cancel reaches the import
    // through the CancelToken made from the flag below.
    hooks.shouldCancel = [worker] { return worker->threadShouldExit(); };
    hooks.onCancel = [cancelFlag] { cancelFlag->store (true); };
    hooks.onPrepared = [safe] (RurStingerHostPreparedImport&& prepared) {
        if (safe == nullptr)
        {
            // Nobody is left to commit the Bank; the new assets stay in the
            // library like any other import.
            return;
        }
        auto& self = *safe;
        self.endPackageProgress();
        switch (prepared.status)
        {
            case RurStingerImportStatus::canceled: self.showStatusMessage (canceledText); return;
            case RurStingerImportStatus::bankLimit: self.reportBankLimitReached (bankLimitOperation); return;
            case RurStingerImportStatus::nothingRegistered:
                showNotice (self, CustomConfirmDialog::information, "No media could be imported, so no bank was created.");
                return;
            // The remaining statuses go on to the commit. A new status that brings no Bank needs a
            // case of its own above.
            default: break;
        }
        self.commitRurStingerBank (std::make_shared<RurStingerHostPreparedImport> (std::move (prepared)));
    };

    const auto launch = runRurStingerBankHostImportWorker (packageWorker_, setModel_, mediaLibrary_, request,
                                                           CancelToken::fromFlag (cancelFlag), std::move (hooks));
    // From here on the outcome arrives through onPrepared. The lines below deal with a launch that
    // never started, for which they alone report to the operator.
    if (launch.started)
        return;
    if (began)
        endPackageProgress();
    if (launch.busy)
        showStatusMessage (busyText);
    else if (launch.status == RurStingerImportStatus::bankLimit)
        reportBankLimitReached (bankLimitOperation);
    else if (launch.status == RurStingerImportStatus::nothingToImport)
        showNotice (*this, CustomConfirmDialog::information, "No media could be resolved, so no bank was created.");
    else
        showStatusMessage ("Could not start Stinger bank import.");
}

void MainComponent::commitRurStingerBank (std::shared_ptr<void> preparedHandle)
{
    // The Bank is committed like the new copy of a Bank package: stage two adds
    // it, saves the Set, writes "bank.imported" and shows the final status. When
    // stage two refuses the Bank, the assets this import created go again.
    auto& prepared = *std::static_pointer_cast<RurStingerHostPreparedImport> (preparedHandle);

    BankPackage::ImportPlan plan;
    plan.packageFile = prepared.stgFile;
    plan.displayName = prepared.bankName;

    BankPackage::ImportResult result;
    result.mediaItemCount = prepared.sourceCount;
    result.copiedCount = prepared.registeredSourceCount;
    result.registeredCount = prepared.registeredSourceCount;
    result.missingCount = prepared.missingCount;
    result.reusedCount = 0;
    result.invalidCount = 0;
    result.mediaManifestRead = true;
    // The path map, the Bank and its carts are moved out of the prepared import, so a handle can
    // be committed once only.
    result.relinkedPaths = std::move (prepared.pathMap);

    // The ids are copied into the callback, which therefore does not depend on the prepared
    // import. With no new assets it removes nothing, and media that was in the library before is
    // not in the list.
    auto onAbort = [this, ids = prepared.newAssetIds] {
        if (! ids.isEmpty())
            mediaLibrary_.removeAssetsDeletingFiles (ids);
    };
    commitImportBankPackageStageTwo (plan, std::move (prepared.build.bank), std::move (prepared.build.carts),
                                     std::move (result), std::move (onAbort));
}
} // namespace plinova
