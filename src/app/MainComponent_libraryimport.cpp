// MainComponent: bringing files into the media library (Add Files, drops of
// loose files on the library panel), the busy test every import makes, the
// tally and the dialog for rejected files.

#include "app/MainComponent.h"

#include "import/pipeline/BoundedStagedImportQueue.h"
#include "import/pipeline/DeliveryTurns.h"
#include "import/pipeline/DrainTurnTimer.h"
#include "import/pipeline/StageMediaImportsParallel.h"
#include "import/pipeline/StagedImportCommitTurn.h"
#include "import/pipeline/StagedImportDisposers.h"
#include "import/pipeline/AudioFolderScanner.h"
#include "import/LibraryImportGroups.h"
#include "platform/PathKey.h"
#include "platform/SeededStringHash.h"
#include "ui/CustomConfirmDialog.h"

#include <unordered_map>

namespace plinova
{
namespace
{

    // Everything one library import shares between the message thread, the
    // import worker and the posted commit turns.
    struct LibraryImportRun
    {
        // What the run set out to do.
        juce::Array<juce::File> inputs;
        juce::Array<juce::File> uniqueFiles;  // job i stages unique file i
        // Runs parallel to uniqueFiles. Inputs A, B, A give the unique files {A, B} and the counts
        // {1, 0}.
        std::vector<int> duplicatesPerJob;    // later inputs with the same key
        juce::String parentFolderPath;
        juce::String sourceLabel;
        juce::String targetLibraryFolderId;
        bool scanLimitReached = false;
        // The value of importGeneration_ when the run began. resetLibraryNow raises that member,
        // so a run started before a reset carries a lower number.
        uint64_t generation = 0;

        // Both this and the gate are null until openStagedImportDelivery fills them. Everything
        // after that call dereferences them without a test.
        std::shared_ptr<std::atomic<bool>> cancel;
        std::shared_ptr<ImportDeliveryState> gate;
        // The link between the two threads: the worker pushes staged files and closes the queue
        // when staging is over, and the commit turns empty it on the message thread.
        std::shared_ptr<BoundedStagedImportQueue> queue;
        std::shared_ptr<ImportPerformanceTrace> trace;
        SharedProgress progress = std::make_shared<std::atomic<double>> (0.0); // message thread; the badge reads it
        std::atomic<double> stageProgress { 0.0 };                            // written by the worker
        std::shared_ptr<std::atomic<bool>> pumpRequested = std::make_shared<std::atomic<bool>> (false);
        // The worker writes this before it closes the queue, so the turn that finds the queue
        // closed reads the final value.
        std::atomic<bool> stagingCallbackFailed { false };

        // Touched by the message thread only.
        LibraryImportTally tally;
        // Counts jobs taken off the queue, not inputs; repeats of a file are kept apart in
        // duplicatesPerJob.
        int32_t processed = 0;

        int jobCount() const { return uniqueFiles.size(); }
    };

    // The mode is "sync" for a call that ends before any worker starts and "async" for a run that
    // went through the commit turns.
    juce::String importLogLine (const juce::String& label, const char* mode, const LibraryImportTally& tally)
    {
        return "[library.import] " + label + " " + mode + " imported=" + juce::String (tally.imported) + " duplicate="
               + juce::String (tally.duplicate) + " unsupported=" + juce::String (tally.unsupported)
               + " inaccessible=" + juce::String (tally.inaccessible) + " failed=" + juce::String (tally.failed);
    }
} // namespace

// An empty slot gives an empty id, the same answer as a cart that holds no library asset.
juce::String MainComponent::mediaAssetIdAtSlot (int bankIndex, int slot) const
{
    if (const auto* cart = setModel_.findCart (bankIndex, slot))
        return cart->mediaAssetId;
    return {};
}

// True means the caller must stop, and the operator has already been told. False leaves no log
// line and no dialog, so the test can stand at the head of any import route.
bool MainComponent::denyImportIfBusy (ImportBusySource source, int count)
{
    if (! isImportBusy())
        return false;
    juce::Logger::writeToLog (importBusyLogLine (source, count));
    CustomConfirmDialog::show (this, CustomConfirmDialog::warning, "Import Already Running",
                               "Import already running - finish or cancel it first.", { CustomConfirmDialog::Button ("OK") },
                               [] (int) {});
    return true;
}

// The chosen files go in with no parent folder, no target library folder and nothing filtered out
// beforehand, so the whole list reaches the duplicate check.
void MainComponent::addFilesToMediaLibrary()
{
    if (! mediaLibrary_.isOpen())
    {
        showStatusMessage ("Media Library not open: " + mediaLibrary_.lastError());
        return;
    }

    // The chooser answers later, when this component may be gone. An empty answer, as after
    // Cancel, starts nothing.
    juce::Component::SafePointer<MainComponent> safe (this);
    auto onChosen = [safe] (const juce::Array<juce::File>& files) {
        if (safe != nullptr && ! files.isEmpty())
            safe->runAsyncLibraryImport (files, {}, "Media Library", 0, false, {});
    };
    // When this hook is set it takes the place of the dialog and receives the same callback, so
    // both routes end in the same import call.
    if (chooseFilesToAdd)
    {
        chooseFilesToAdd (std::move (onChosen));
        return;
    }

    fileChooser_ = std::make_unique<FileChooserDialog> (
        "Add files to the Media Library", juce::File::getSpecialLocation (juce::File::userMusicDirectory),
        supportedAudioFileFilter(), this);
    // fileChooser_ keeps ownership; the raw pointer tells releaseFileChooserSoon which chooser has
    // finished.
    auto* chooser = fileChooser_.get();
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::canSelectMultipleItems,
                          [safe, chooser, onChosen] (const FileChooserDialog& done) {
                              onChosen (done.getResults());
                              // A chooser is never destroyed inside its own completion callback.
                              if (safe != nullptr)
                                  safe->releaseFileChooserSoon (chooser);
                          });
}

// A drop takes one of two routes. Loose files alone go in as one flat list and may be filed into
// the target library folder; as soon as one folder is among them, everything goes in as groups.
void MainComponent::handleLibraryDrop (const juce::StringArray& paths, const juce::String& parentFolderPath,
                                       const juce::String& targetLibraryFolderId)
{
    if (! mediaLibrary_.isOpen())
    {
        showStatusMessage ("Media Library not open: " + mediaLibrary_.lastError());
        return;
    }
    // Asked before the paths are sorted, so a refused drop costs no disk access. The loose-file
    // route asks again in runAsyncLibraryImport, which has other callers too.
    if (denyImportIfBusy (ImportBusySource::library, paths.size()))
        return;

    juce::Array<juce::File> folders, looseFiles;
    for (const auto& path : paths)
    {
        // A path that no longer exists is not a directory, so it lands among the loose files and
        // its failure is reported by the import itself.
        const juce::File item (path);
        if (item.isDirectory())
            folders.add (item);
        else
            looseFiles.add (item);
    }
    const bool holdsFolder = ! folders.isEmpty();

    // Loose files only: every one is staged; one the library cannot read is
    // refused at commit and offered for review.
    if (! holdsFolder && ! looseFiles.isEmpty())
    {
        runAsyncLibraryImport (looseFiles, parentFolderPath, "Library drop", 0, false, targetLibraryFolderId);
        return;
    }
    // Folders become groups, each filed into a library folder of its own
    // name; the loose files beside them form one more group.
    std::vector<LibraryImportGroup> groups;
    // Two folders dropped with three loose files make three groups: one for each folder, named
    // after it, and a last one without a name that holds the three files.
    for (const auto& folder : folders)
        groups.push_back ({ folder, true, {}, folder.getFileName() });
    if (! looseFiles.isEmpty())
        groups.push_back ({ juce::File(), true, looseFiles, {} });
    // The target library folder is given up as soon as a folder is in the drop, because each
    // folder group brings its own destination name.
    runAsyncLibraryImportGroups (std::move (groups), "Library drop", parentFolderPath,
                                 holdsFolder ? juce::String() : targetLibraryFolderId);
}

// Works from paths, not from import results, so it must run after the commits. Files already in
// the library are found as well as new ones; a rejected file has no asset under its key and drops
// out.
void MainComponent::addImportedFilesToLibraryFolder (const juce::Array<juce::File>& files,
                                                     const juce::String& targetLibraryFolderId)
{
    if (targetLibraryFolderId.isEmpty() || files.isEmpty() || ! mediaLibrary_.isOpen())
        return;
    juce::StringArray ids;
    for (const auto& file : files)
        if (const auto* asset = mediaLibrary_.findAssetBySourcePathKey (canonicalisePathKey (file.getFullPathName())))
            ids.add (asset->id); // a file given twice is collected twice
    if (ids.isEmpty())
        return;
    const auto added = mediaLibrary_.addAssetToLibraryFolder (targetLibraryFolderId, ids);
    juce::Logger::writeToLog ("[library.import] drop -> Library Folder " + targetLibraryFolderId + " added="
                              + juce::String (added) + " of " + juce::String (ids.size()) + " resolved");
}

// Shows nothing when no file was rejected. The list is copied because the dialog is answered after
// this call has returned and the tally may be gone by then.
void MainComponent::maybeShowImportRejections (const LibraryImportTally& tally)
{
    if (tally.rejectedFiles.isEmpty())
        return;
    juce::Component::SafePointer<MainComponent> safe (this);
    const auto rejected = tally.rejectedFiles;
    // It comes when the import ends, whatever the operator is doing then: the
    // cart wall plays on while it is up.
    CustomConfirmDialog::showNonModal (this, CustomConfirmDialog::warning, "Some media couldn't be imported",
                                       importRejectionsMessage (rejected.size(), juce::Time::getCurrentTime()),
                                       { CustomConfirmDialog::Button ("Check now"), CustomConfirmDialog::Button ("OK, later") },
                                       [safe, rejected] (int result) {
                                           // Button 0 is "Check now"; other results leave the
                                           // rejected files without a review.
                                           if (result == 0 && safe != nullptr)
                                               safe->showRejectedMediaReview (rejected);
                                       });
}

// Must run on the message thread. A busy importer, an empty list and a list of known files each
// end the call early. Otherwise the worker stages the unique files, and posted turns commit them
// to the library a few at a time so that the interface stays responsive.
void MainComponent::runAsyncLibraryImport (juce::Array<juce::File> files, juce::String parentFolderPath,
                                           juce::String sourceLabel, int32_t preFilteredUnsupported,
                                           bool scanLimitReached, juce::String targetLibraryFolderId)
{
    const juce::String limitSuffix = scanLimitReached ? " - scan limit reached" : "";

    if (denyImportIfBusy (ImportBusySource::library, files.size()))
        return;

    // A scan can end with no usable file and still have something to tell, such as unsupported
    // files or a reached limit, so the tally is logged and shown all the same.
    if (files.isEmpty())
    {
        LibraryImportTally tally;
        tally.unsupported = preFilteredUnsupported;
        juce::Logger::writeToLog (importLogLine (sourceLabel, "sync", tally) + (scanLimitReached ? " limitReached=1" : ""));
        showStatusMessage (describeImportTally (sourceLabel, tally) + limitSuffix);
        maybeShowImportRejections (tally);
        addImportedFilesToLibraryFolder ({}, targetLibraryFolderId);
        return;
    }

    auto run = std::make_shared<LibraryImportRun>();
    run->trace = std::make_shared<ImportPerformanceTrace> ("library-import", files.size(), -1.0);
    {
        const auto now = ImportPerformanceTrace::now();
        // The list arrives complete, so the scan is recorded with equal start and finish times and
        // takes no time in the trace.
        run->trace->markScanStarted (now);
        run->trace->markScanFinished (now, files.size());
        run->trace->markDedupSnapshot (now, (int) mediaLibrary_.getAssets().size());
    }
    logImportTraceEvent (run->trace, "begin",
                         "total=" + juce::String (files.size()) + " preFilteredUnsupported=" + juce::String (preFilteredUnsupported));

    // Duplicate check: against the library's cache, then within the list (the
    // first occurrence is staged, later repeats ride with it).
    int32_t duplicates = 0;
    // Maps a path key to its position in uniqueFiles, which is also the job number.
    std::unordered_map<std::string, int, SeededStringHash> jobByKey;
    for (const auto& file : files)
    {
        const auto key = canonicalisePathKey (file.getFullPathName());
        if (mediaLibrary_.findAssetBySourcePathKey (key) != nullptr)
        {
            ++duplicates;
            continue;
        }
        // The size is read before the file is added, so it is the index the file is about to get.
        // For a.wav, b.wav, a.wav the jobs are 0 and 1; the third entry finds job 0 and raises its
        // repeat count to 1.
        const auto [found, inserted] = jobByKey.try_emplace (key.toStdString(), run->uniqueFiles.size());
        if (inserted)
        {
            run->uniqueFiles.add (file);
            run->duplicatesPerJob.push_back (0);
        }
        else
        {
            // A repeat is not tallied yet: its outcome depends on the job it rides with, so the
            // count is handed to the commit turn.
            ++run->duplicatesPerJob[(size_t) found->second];
        }
    }
    run->trace->markDedupFinished (ImportPerformanceTrace::now(), run->jobCount());

    // Every input is already in the library, so no worker is needed. The files are still put into
    // the target library folder, as the operator asked for them there.
    if (run->jobCount() == 0)
    {
        LibraryImportTally tally;
        tally.duplicate = duplicates;
        tally.unsupported = preFilteredUnsupported;
        showStatusMessage (describeImportTally (sourceLabel, tally) + limitSuffix);
        maybeShowImportRejections (tally);
        addImportedFilesToLibraryFolder (files, targetLibraryFolderId);
        juce::Logger::writeToLog (run->trace->logSummary (ImportPerformanceTrace::now()));
        return;
    }

    // The background run.
    run->generation = importGeneration_;
    // The fixed capacity limits how many staged files can wait when staging is faster than the
    // commits.
    run->queue = std::make_shared<BoundedStagedImportQueue> (stagedImportQueueCapacity);
    run->inputs = files;
    run->parentFolderPath = parentFolderPath;
    run->sourceLabel = sourceLabel;
    run->targetLibraryFolderId = targetLibraryFolderId;
    run->scanLimitReached = scanLimitReached;
    run->tally.duplicate = duplicates;
    run->tally.unsupported = preFilteredUnsupported;
    // Has to come before the pump request is made, since that takes a copy of the gate filled in
    // here.
    openStagedImportDelivery ("Importing Media", run->progress, run->cancel, run->gate);

    // The commit pump lives in this holder; pump requests keep it only weakly
    // and the gate's cancel handler owns it, so a closed gate runs no turn.
    auto holder = std::make_shared<std::function<void()>>();
    // The pump captures requestPump. If requestPump held the holder strongly, the two would keep
    // each other alive, and the run with them.
    std::weak_ptr<std::function<void()>> weakHolder = holder;

    // Any thread: at most one pump message waits at a time.
    const auto requestPump = makeDeliveryTurnRequest (run->gate, run->pumpRequested, weakHolder);

    juce::WeakReference<MainComponent> weak (this);

    // One commit turn (message thread): up to two staged files.
    *holder = [run, weak, requestPump] {
        // Cleared before the queue is looked at. A push that arrives during this turn can then
        // post a new message; cleared at the end, that request would be lost.
        run->pumpRequested->store (false);
        if (! run->gate->isActive())
            return;
        auto* self = stagedImportTurnOwner (weak, *run->gate, run->generation, run->sourceLabel);
        if (self == nullptr)
            return;

        DrainTurnTimer timer (run->trace, "flow=library-import");
        auto& tally = run->tally;
        run->processed += commitStagedImportTurn (self->mediaLibrary_, *run->queue, stagedImportCommitsPerTurn,
                                                  run->duplicatesPerJob, tally);
        run->progress->store (blendImportProgress (run->progress->load(), run->stageProgress.load(), run->processed,
                                                   run->jobCount()));

        // Asks for another turn instead of looping, so other messages get handled between two
        // small batches.
        if (! run->queue->isEmpty())
        {
            requestPump();
            return;
        }
        if (! run->queue->isClosed())
            return; // the worker's next push or its close asks again

        // The run is over.
        run->progress->store (1.0);
        self->hideStagedImportBadge();
        // Adds one failure however many files the broken callback affected, and does so before the
        // log line, status text and dialog read the tally.
        if (run->stagingCallbackFailed.load())
            ++tally.failed;
        const bool canceled = run->cancel->load();
        // With 10 jobs and a cancel after 6 were processed, 4 are reported as not reached.
        const int notReached = std::max (0, run->jobCount() - run->processed);
        // Takes the full input list rather than the unique files, so those already in the library
        // are filed too. After a cancel, the files committed so far still reach the folder.
        self->addImportedFilesToLibraryFolder (run->inputs, run->targetLibraryFolderId);
        juce::Logger::writeToLog (importLogLine (run->sourceLabel, "async", tally) + " not_reached=" + juce::String (notReached)
                                  + (canceled ? " canceled=1" : "") + (run->scanLimitReached ? " limitReached=1" : ""));
        self->showStatusMessage (describeImportTally (run->sourceLabel, tally) + (canceled ? " - canceled" : "")
                                 + (run->scanLimitReached ? " - scan limit reached" : ""));
        self->maybeShowImportRejections (tally);
        timer.finish();
        juce::Logger::writeToLog (run->trace->logSummary (ImportPerformanceTrace::now()));
        run->gate->finish();
    };

    // Passes ownership of the holder to the gate. Without it the local pointer would be the last
    // strong one, and the pump would vanish when this method returns.
    installStagedImportCancel (run->gate, run->cancel, run->queue, holder);

    juce::Component::SafePointer<MainComponent> safe (this);

    // The worker gets a const view: staging reads the library, while the commits that change it
    // stay on the message thread.
    const MediaLibrary& library = mediaLibrary_;
    auto* worker = &importWorker_;
    const bool started = importWorker_.start (
        "Importing " + juce::String (run->jobCount()) + " files...",
        [safe, run] (const juce::String& text) {
            if (safe == nullptr)
                return;
            run->progress->store (blendImportProgress (run->progress->load(), run->stageProgress.load(), 0, 1));
            safe->importBadge_.setDetail (text);
        },
        [run, &library, worker, requestPump, beforeStage = importFileStagingHook (run->cancel)] {
            // The items keep the order of uniqueFiles, because a job number must also be a valid
            // index into duplicatesPerJob.
            std::vector<ImportStageWorkItem> items;
            items.reserve ((size_t) run->jobCount());
            for (const auto& file : run->uniqueFiles)
                items.push_back ({ file, run->parentFolderPath });
            const auto stats = stageMediaImportsParallel (
                library, items, CancelToken (run->cancel), *run->queue, requestPump,
                [run, worker] (int done, int total, const juce::File& file) {
                    // The divisor is at least 1, so a total of 0 cannot divide by zero; 3 of 12
                    // files gives 0.25.
                    run->stageProgress.store ((double) done / (double) (total < 2 ? 1 : total));
                    worker->setStage ("Importing " + juce::String (done) + "/" + juce::String (total) + " - "
                                      + file.getFileName());
                },
                run->trace, beforeStage);
            // The order matters: first the flag, then the close, then the request. The last push
            // may have been handled already, and without one more request no turn would see the
            // closed queue and end the run.
            run->stagingCallbackFailed.store (stats.callbackFailed);
            run->queue->close();
            requestPump();
        },
        requestPump, [run] { run->cancel->store (true); }, [run] { run->gate->cancel(); });

    // No worker means nobody will close the queue, so the delivery opened above has to be ended
    // from here.
    if (! started)
        stagedImportWorkerNotStarted (*run->gate, sourceLabel);
}
} // namespace plinova
