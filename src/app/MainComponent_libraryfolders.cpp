// MainComponent: folders into the library (grouped drops, Add Folder, watched
// folders), folder refresh and removal, the developer import and the review
// of rejected files.

#include "app/MainComponent.h"

#include "backup/RejectedMediaReviewComponent.h"
#include "import/LibraryFolderMaintenanceText.h"
#include "import/LibraryImportGroups.h"
#include "import/pipeline/AudioFolderScanner.h"
#include "import/pipeline/BoundedStagedImportQueue.h"
#include "import/pipeline/DeliveryTurns.h"
#include "import/pipeline/DrainTurnTimer.h"
#include "import/pipeline/StagedImportCommitTurn.h"
#include "import/pipeline/StagedImportDisposers.h"
#include "library/LibraryWidgetComponent.h"
#include "platform/PathKey.h"
#include "platform/PathLength.h"
#include "platform/RevealInFileManager.h"
#include "ui/ActivePalette.h"
#include "ui/CustomConfirmDialog.h"
#include "ui/ThemeApplication.h"
#include "ui/WindowFirstShow.h"

namespace plinova
{
namespace
{

    // Everything one grouped import shares between the message thread, the
    // import worker and the posted commit turns.
    struct GroupImportRun
    {
        // Moved in before the worker starts and read by its scan. The shared pointer held by the
        // worker's lambda keeps them alive.
        std::vector<LibraryImportGroup> groups;
        juce::String sourceLabel;
        juce::String parentFolderPath;
        juce::String targetLibraryFolderId;
        // The value of importGeneration_ when the run began. Each active commit turn passes it on
        // when it looks up its owner, and ends without committing if it gets none.
        uint64_t generation = 0;

        SourceKeySet existingKeySnapshot;  // message thread at the start; read-only afterwards
        FolderNameByPath folderNameByPath; // likewise
        LibraryGroupScan scan;             // the worker's, complete before its first push

        // Passed empty to openStagedImportDelivery, which has to set both this flag and the gate
        // before the code after it uses them.
        std::shared_ptr<std::atomic<bool>> cancel;
        std::shared_ptr<ImportDeliveryState> gate;
        std::shared_ptr<BoundedStagedImportQueue> queue;
        std::shared_ptr<ImportPerformanceTrace> trace;
        SharedProgress progress = std::make_shared<std::atomic<double>> (0.0);
        // The worker's own share of the progress, from 0 to 1. Commit turns and stage texts blend
        // it into the value above.
        std::atomic<double> stageProgress { 0.0 };
        // Shared with the turn request and cleared at the start of each turn.
        std::shared_ptr<std::atomic<bool>> pumpRequested = std::make_shared<std::atomic<bool>> (false);
        // This count and the next three values are stored by the worker once its scan is done and
        // loaded by commit turns on the message thread, hence the atomics.
        std::atomic<int32_t> duplicatesFound { 0 };
        std::atomic<int32_t> unsupportedFound { 0 };
        std::atomic<bool> scanLimitReached { false };
        std::atomic<int32_t> jobs { 0 };

        // Message thread only (GroupDeliveryState).
        LibraryImportTally tally;
        // Ids committed by this run, gathered over all its turns. They fill the target library
        // folder at the end.
        juce::StringArray committedAssetIds;
        int32_t processed = 0;
        // Unlike the fields above it, this one crosses threads: the worker stores it before
        // closing the queue and the last turn reads it.
        std::atomic<bool> stagingFailedFlag { false };
    };

    // A non-modal window that deletes itself when closed (Escape or Close).
    class RejectedMediaReviewWindow final : public juce::DialogWindow
    {
    public:
        // The two flags let Escape act as the close button and keep the constructor from putting
        // the window on the desktop, so the title bar and content can be set up before it is
        // shown.
        RejectedMediaReviewWindow (const juce::String& title, juce::Colour background)
            : juce::DialogWindow (title, background, true, false)
        {
        }

        bool escapeKeyPressed() override
        {
            closeButtonPressed();
            return true;
        }

        // Hides at once but deletes later, because this runs inside the window's own event
        // handling and deleting here would destroy the object under its running method. The safe
        // pointer turns null if the window has gone by then, so a second close does no harm.
        void closeButtonPressed() override
        {
            setVisible (false);
            juce::Component::SafePointer<juce::Component> self (this);
            juce::MessageManager::callAsync ([self] { delete self.getComponent(); });
        }
    };
} // namespace

// --- grouped library import -------------------------------------------------

void MainComponent::addFolderToMediaLibrary()
{
    if (! mediaLibrary_.isOpen())
    {
        showStatusMessage ("Media Library not open: " + mediaLibrary_.lastError());
        return;
    }
    // The chooser answers later, when this component may be gone. A default File means nothing was
    // chosen.
    juce::WeakReference<MainComponent> weak (this);
    launchSetFileChooser ("Add folder to the Media Library", juce::File::getSpecialLocation (juce::File::userMusicDirectory), {},
                          juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [weak] (juce::File chosen) {
                              if (weak != nullptr && chosen != juce::File() && chosen.isDirectory())
                                  weak->importFolderAsGroup (chosen, true, "add-folder");
                          });
}

// Wraps one folder as a single group with no parent path and no target library folder. The label
// also selects the busy source: "watched-refresh" counts as a watched refresh, any other text as
// an added folder. A busy import stops the call before anything is built.
void MainComponent::importFolderAsGroup (const juce::File& folder, bool recursive, const juce::String& sourceLabel)
{
    const auto source = sourceLabel == "watched-refresh" ? ImportBusySource::watchedRefresh : ImportBusySource::addFolder;
    if (denyImportIfBusy (source, 1))
        return;
    LibraryImportGroup group;
    group.folder = folder;
    group.recursive = recursive;
    std::vector<LibraryImportGroup> groups;
    groups.push_back (std::move (group));
    runAsyncLibraryImportGroups (std::move (groups), sourceLabel, {}, {});
}

// Starts the import and returns before it is done. The worker scans the groups and stages files
// into a bounded queue; posted turns on the message thread commit them to the library a few at a
// time. The turn that finds the queue empty and closed builds the library folders, reports the
// result and finishes the gate. Both sides share one GroupImportRun, kept alive by the lambdas
// that capture it.
void MainComponent::runAsyncLibraryImportGroups (std::vector<LibraryImportGroup> groups, juce::String sourceLabel,
                                                 juce::String parentFolderPath, juce::String targetLibraryFolderId)
{
    if (! mediaLibrary_.isOpen())
    {
        showStatusMessage ("Media Library not open: " + mediaLibrary_.lastError());
        return;
    }

    auto run = std::make_shared<GroupImportRun>();
    run->trace = std::make_shared<ImportPerformanceTrace> ("library-import-groups", 0, -1.0);
    logImportTraceEvent (run->trace, "begin", "groups=" + juce::String ((int) groups.size()));
    // The two marks bracket the building of the key snapshot: the first gives the start with -1
    // for a size not yet known, the second the end with the real size.
    run->trace->markDedupSnapshot (ImportPerformanceTrace::now(), -1);
    run->existingKeySnapshot = makeExistingKeySnapshot (mediaLibrary_.getAssets());
    run->trace->markDedupSnapshot (ImportPerformanceTrace::now(), (int) run->existingKeySnapshot.size());

    run->generation = importGeneration_;
    run->queue = std::make_shared<BoundedStagedImportQueue> (stagedImportQueueCapacity);

    // Has to run before the groups are moved on the next line, which leaves the local vector
    // without them.
    run->folderNameByPath = makeFolderNameByPath (groups);
    run->groups = std::move (groups);
    run->sourceLabel = sourceLabel;
    run->parentFolderPath = parentFolderPath;
    run->targetLibraryFolderId = targetLibraryFolderId;

    openStagedImportDelivery ("Importing Media", run->progress, run->cancel, run->gate);

    // The turn function captures requestPump, so requestPump holds it only weakly. A strong
    // pointer there would form a cycle, and neither the function nor the run would ever be freed.
    auto holder = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakHolder = holder;

    const auto requestPump = makeDeliveryTurnRequest (run->gate, run->pumpRequested, weakHolder);

    juce::WeakReference<MainComponent> weak (this);

    *holder = [run, weak, requestPump] {
        // Cleared before any committing, so that a request made by the worker while this turn runs
        // is not mistaken for one already answered.
        run->pumpRequested->store (false);
        // A turn may have been posted before the run was finished or canceled. Leaving here keeps
        // it from committing or reporting after that.
        if (! run->gate->isActive())
            return;
        auto* self = stagedImportTurnOwner (weak, *run->gate, run->generation, run->sourceLabel);
        if (self == nullptr)
            return;

        DrainTurnTimer timer (run->trace, "flow=library-import-groups");
        auto& library = self->mediaLibrary_;
        auto& tally = run->tally;
        // Commits at most stagedImportCommitsPerTurn items, so one turn can't hold the message
        // thread for the whole import. The callback keeps the ids that were really committed.
        run->processed += commitStagedImportTurn (library, *run->queue, stagedImportCommitsPerTurn,
                                                  run->scan.duplicatesPerJob, tally,
                                                  [&run] (int, const juce::String& id, bool committed) {
                                                      if (committed)
                                                          run->committedAssetIds.add (id);
                                                  });
        run->progress->store (blendImportProgress (run->progress->load(), run->stageProgress.load(), run->processed,
                                                   run->jobs.load()));

        // With items left, another turn is requested instead of looping here, which lets the
        // message thread handle other events between batches.
        if (! run->queue->isEmpty())
        {
            requestPump();
            return;
        }
        // An empty queue that is still open means the worker may stage more. It asks for a turn
        // again when it does, and once more after closing the queue.
        if (! run->queue->isClosed())
            return;

        // The run is over.
        run->progress->store (1.0);
        self->hideStagedImportBadge();
        // Added once, in the closing part. The tally itself has grown over all the turns before.
        tally.duplicate += run->duplicatesFound.load();
        tally.unsupported += run->unsupportedFound.load();
        // The worker wrote the scan before it staged anything, and the queue
        // closed after that.
        tally.notUtf8Names = run->scan.notUtf8Names;
        tally.notUtf8Paths = run->scan.notUtf8Paths;
        // A failure in the staging callbacks counts as one failed item, however many files it
        // touched.
        if (run->stagingFailedFlag.load())
            ++tally.failed;

        // One library folder per dropped folder, holding every file of it the
        // library has now.
        for (const auto& [path, name] : run->folderNameByPath)
        {
            const auto keys = run->scan.sourceKeysByFolder.find (path);
            if (keys == run->scan.sourceKeysByFolder.end())
                continue;
            // Looked up in the library by source key instead of taken from this run's commits, so
            // files imported earlier are included. If a folder has 10 keys, 3 of them already in
            // the library and 2 that failed to import, it gets 8 ids.
            juce::StringArray ids;
            for (const auto& key : keys->second)
                if (const auto* asset = library.findAssetBySourcePathKey (key))
                    ids.addIfNotAlreadyThere (asset->id);
            // Checked before the folder is created, so a drop that yielded nothing leaves no empty
            // library folder behind.
            if (ids.isEmpty())
                continue;
            // An empty id means the folder could not be created. Its assets then stay in the
            // library without a folder.
            if (const auto folderId = library.createUniqueLibraryFolder (name); folderId.isNotEmpty())
                library.addAssetToLibraryFolder (folderId, ids);
        }
        // The target folder receives just the assets this run committed, not the duplicates it
        // found.
        if (run->targetLibraryFolderId.isNotEmpty() && ! run->committedAssetIds.isEmpty())
            library.addAssetToLibraryFolder (run->targetLibraryFolderId, run->committedAssetIds);

        // Both flags are read once, so the log line and the status message agree even if a cancel
        // arrives in between.
        const bool canceled = run->cancel->load();
        const bool limit = run->scanLimitReached.load();
        juce::Logger::writeToLog (libraryGroupsLogLine (run->sourceLabel, tally.imported, tally.duplicate, tally.unsupported,
                                                        tally.inaccessible, tally.failed, canceled, limit));
        if (tally.notUtf8Names > 0)
            juce::Logger::writeToLog ("[library.import] " + run->sourceLabel + " skipped " + juce::String (tally.notUtf8Names)
                                      + " not UTF-8: " + tally.notUtf8Paths.joinIntoString ("; "));
        self->showStatusMessage (describeImportTally (run->sourceLabel, tally) + (canceled ? " - canceled" : "")
                                 + (limit ? " - scan limit reached" : ""));
        self->maybeShowImportRejections (tally);
        // Finished by hand before the summary is written, instead of when the timer goes out of
        // scope after it.
        timer.finish();
        juce::Logger::writeToLog (run->trace->logSummary (ImportPerformanceTrace::now()));
        // Comes last, since turns posted later check the gate first and must not report a second
        // time.
        run->gate->finish();
    };

    // Receives the strong pointer to the turn function. The local one ends with this method, long
    // before the import does.
    installStagedImportCancel (run->gate, run->cancel, run->queue, holder);

    juce::Component::SafePointer<MainComponent> safe (this);

    // The worker gets a plain reference to the library and a plain pointer to importWorker_, so
    // both members must outlive its work. The reference is const: the worker reads the library,
    // and the commits happen in the turns.
    const MediaLibrary& library = mediaLibrary_;
    auto* worker = &importWorker_;
    const bool started = importWorker_.start (
        "Scanning...",
        [safe, run] (const juce::String& text) {
            if (safe == nullptr)
                return;
            // Passes 0 of 1 as the commit counts, so a stage text moves the bar by the worker's
            // progress and not by commits.
            run->progress->store (blendImportProgress (run->progress->load(), run->stageProgress.load(), 0, 1));
            safe->importBadge_.setDetail (text);
        },
        [run, &library, worker, requestPump, beforeStage = importFileStagingHook (run->cancel)] {
            LibraryGroupScanHooks hooks;
            // A raw pointer into the run's flag, valid during the scan because this lambda holds
            // the run.
            hooks.cancel = run->cancel.get();
            hooks.setStage = [worker] (const juce::String& text) { worker->setStage (text); };
            hooks.setStageProgress = [run] (double fraction) { run->stageProgress.store (fraction); };
            hooks.trace = run->trace;
            // Commit turns read the scan without a lock. That works because it is complete before
            // the first item is staged, so it must not be changed after this point.
            run->scan = scanLibraryImportGroups (run->groups, run->parentFolderPath, run->existingKeySnapshot,
                                                 run->folderNameByPath, hooks);
            run->duplicatesFound.store (run->scan.duplicates);
            run->unsupportedFound.store (run->scan.unsupported);
            run->scanLimitReached.store (run->scan.limitReached);
            // Stored before staging starts, so the first commit turn already has a total to
            // measure its progress against.
            run->jobs.store ((int32_t) run->scan.items.size());

            const auto stats = stageMediaImportsParallel (
                library, run->scan.items, CancelToken (run->cancel), *run->queue, requestPump,
                [run, worker] (int done, int total, const juce::File& file) {
                    // Staging takes the last four fifths of the worker's progress: 3 of 4 files
                    // gives 0.2 + 0.8 * 0.75 = 0.8. The total is raised to at least 1 so that an
                    // empty list can't divide by zero.
                    run->stageProgress.store (0.2 + 0.8 * (double) done / (double) (total < 2 ? 1 : total));
                    worker->setStage ("Importing " + juce::String (done) + "/" + juce::String (total) + " - "
                                      + file.getFileName());
                },
                run->trace, beforeStage);
            // The order of these three steps matters. The flag is set before the close, so the
            // turn that sees a closed queue also sees the failure. The request follows the close,
            // so a run that staged nothing still gets a turn to end it.
            run->stagingFailedFlag.store (stats.callbackFailed);
            run->queue->close();
            requestPump();
        },
        requestPump, [run] { run->cancel->store (true); }, [run] { run->gate->cancel(); });

    // No worker means nobody will close the queue, so the delivery opened above has to be ended
    // here.
    if (! started)
        stagedImportWorkerNotStarted (*run->gate, sourceLabel);
}

// --- folder refresh, removal and watched folders ----------------------------

void MainComponent::refreshFolderInMediaLibrary (const juce::String& folderPath)
{
    // Imports what is in the folder now, then looks for assets whose source file has gone and asks
    // what to do with them. The import runs directly in this call, not on the import worker.
    if (! mediaLibrary_.isOpen())
    {
        showStatusMessage ("Media Library not open: " + mediaLibrary_.lastError());
        return;
    }
    // The library's folder path may be one longer than any path here.
    const auto folder = fitsPathLength (folderPath) ? juce::File (folderPath) : juce::File();
    // A path that is too long became a default File above, which is no directory, so it ends up
    // here as well.
    if (folderPath.isEmpty() || ! folder.isDirectory())
    {
        showStatusMessage ("Folder no longer exists: " + folderPath);
        return;
    }

    const auto counts = mediaLibrary_.importFolder (folder);
    // Holds copies of ids and titles, not pointers to assets, because the answer comes later and
    // the library may have changed by then.
    std::vector<std::pair<juce::String, juce::String>> missing; // asset id, title
    // Matches assets whose parent folder is exactly this path, so those of subfolders are left
    // out. An asset with no recorded source path can't be called missing and is passed over.
    for (const auto& asset : mediaLibrary_.getAssets())
        if (asset.parent_folder_path == folderPath && asset.original_source_path.isNotEmpty()
            && ! fileAtPath (asset.original_source_path).existsAsFile())
            missing.emplace_back (asset.id, asset.title);

    // Shown even when nothing is missing. The question below follows just for missing files.
    showStatusMessage (folderRefreshStatus (folder.getFileName(), counts.imported, (int) missing.size()));
    if (missing.empty())
        return;

    juce::StringArray titles;
    for (const auto& entry : missing)
        titles.add (entry.second);
    juce::WeakReference<MainComponent> weak (this);
    CustomConfirmDialog::show (this, CustomConfirmDialog::warning, "Missing files detected", missingSourcesMessage (titles),
                               { CustomConfirmDialog::Button ("Remove + delete copies"),
                                 CustomConfirmDialog::Button ("Remove (keep copies)"), CustomConfirmDialog::Button ("Cancel") },
                               [weak, missing] (int answer) {
                                   // The answer is the index of the button: 0 removes and deletes
                                   // the copies, 1 removes and keeps them, and any other value
                                   // leaves the library alone.
                                   if (weak == nullptr || (answer != 0 && answer != 1))
                                       return;
                                   const bool deleteFiles = answer == 0;
                                   int removed = 0;
                                   // Counts the removals that succeeded, so an asset that has left
                                   // the library in the meantime doesn't inflate the number
                                   // reported.
                                   for (const auto& entry : missing)
                                       removed += weak->mediaLibrary_.removeAsset (entry.first, deleteFiles) ? 1 : 0;
                                   weak->showStatusMessage (missingSourcesCleanedStatus (removed, deleteFiles));
                               });
}

// Finds the watched entry by its path, refreshes it and imports its folder as a group with the
// entry's own recursive setting.
void MainComponent::refreshWatchedFolder (const juce::String& folderPath)
{
    if (! mediaLibrary_.isOpen())
    {
        showStatusMessage ("Media Library not open: " + mediaLibrary_.lastError());
        return;
    }
    int index = -1;
    // Compares the path text exactly, so the caller has to pass the path as the list spells it.
    for (int i = 0; i < watchedFolders_.size(); ++i)
        if (watchedFolders_[i].folder.getFullPathName() == folderPath)
        {
            index = i;
            break;
        }
    if (index < 0)
    {
        showStatusMessage ("Unknown watched folder: " + folderPath);
        return;
    }
    watchedFolders_.refreshFolder (index);
    // Read after the refresh, so the check and the import below work with the entry's updated
    // state.
    const auto entry = watchedFolders_[index];
    if (entry.folder.isDirectory())
        importFolderAsGroup (entry.folder, entry.recursive, "watched-refresh");
    else
        showStatusMessage ("Watched folder unavailable: " + folderPath);
}

bool MainComponent::mediaDeleteOnRemove() const { return mediaDeleteOnRemove_; }

void MainComponent::removeFolderFromMediaLibrary (const juce::String& folderPath)
{
    if (! mediaLibrary_.isOpen())
    {
        showStatusMessage ("Media Library not open: " + mediaLibrary_.lastError());
        return;
    }
    // Counted before asking, both to skip the question for a folder with no assets and to show the
    // number in it.
    int count = 0;
    for (const auto& asset : mediaLibrary_.getAssets())
        count += asset.parent_folder_path == folderPath ? 1 : 0;
    if (count == 0)
    {
        showStatusMessage ("Folder is already empty: " + folderPath);
        return;
    }

    const auto name = libraryFolderDisplayName (folderPath);
    const bool deleteCopies = mediaDeleteOnRemove(); // what the question says is what happens
    juce::WeakReference<MainComponent> weak (this);
    CustomConfirmDialog::show (this, CustomConfirmDialog::warning, "Remove folder from library?",
                               removeFolderQuestion (name, count, deleteCopies),
                               { CustomConfirmDialog::Button ("Remove"), CustomConfirmDialog::Button ("Cancel") },
                               [weak, folderPath, name, deleteCopies] (int answer) {
                                   // Index 0 is the Remove button. Cancel and any other answer
                                   // change nothing.
                                   if (weak == nullptr || answer != 0)
                                       return;
                                   // Reports the number the library returns, not the one counted
                                   // before the question, since assets may have come or gone while
                                   // the dialog was open.
                                   const auto removed = weak->mediaLibrary_.removeAssetsUnderFolder (folderPath, deleteCopies);
                                   weak->showStatusMessage (removedFolderStatus ((int) removed, name, deleteCopies));
                               });
}

// Leaves the checks to addChosenWatchedFolder, which also copes with the default File of a
// canceled chooser.
void MainComponent::chooseLibraryFolder()
{
    juce::WeakReference<MainComponent> weak (this);
    launchSetFileChooser ("Add folder to library", juce::File::getSpecialLocation (juce::File::userMusicDirectory), {},
                          juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [weak] (juce::File chosen) {
                              if (weak != nullptr)
                                  weak->addChosenWatchedFolder (chosen);
                          });
}

// Adds the folder to the watched list and records it in the set history. It starts no import
// itself.
void MainComponent::addChosenWatchedFolder (const juce::File& chosen)
{
    if (chosen == juce::File() || ! chosen.isDirectory())
        return;
    // The list's add answers the existing entry for a folder already watched.
    const auto key = canonicalisePathKey (chosen.getFullPathName());
    // Compares canonical keys, so two spellings of the same folder count as one. A folder already
    // watched returns without a message or a history entry, which would otherwise claim an
    // addition that didn't happen.
    for (const auto& entry : watchedFolders_.getFolders())
        if (canonicalisePathKey (entry.folder.getFullPathName()) == key)
            return;
    // A negative index means the list did not take the folder, so nothing is announced or logged.
    if (watchedFolders_.addFolder (chosen) < 0)
        return;

    const auto name = chosen.getFileName();
    showStatusMessage ("Added " + name + " to library");
    juce::NamedValueSet details;
    details.set ("folder_path", chosen.getFullPathName());
    details.set ("folder_name", name);
    details.set ("setting_scope", "set");
    setHistoryLog_.append ("watched_folder.added", name, historyDetailsJson (details));
}

// Imports one chosen file directly in the chooser's callback, without the worker or the staged
// queue. An empty id signals failure, and lastError is read right after it for the message.
void MainComponent::importToMediaLibraryDev()
{
    juce::WeakReference<MainComponent> weak (this);
    launchSetFileChooser ("Import into Media Library (Phase 1 dev)",
                          juce::File::getSpecialLocation (juce::File::userMusicDirectory), supportedAudioFileFilter(),
                          juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [weak] (juce::File chosen) {
                              if (weak == nullptr || chosen == juce::File() || ! chosen.existsAsFile())
                                  return;
                              const auto id = weak->mediaLibrary_.importFile (chosen, {});
                              weak->showStatusMessage (id.isNotEmpty()
                                                           ? "MediaLibrary imported " + id + " (" + chosen.getFileName() + ")"
                                                           : "MediaLibrary import failed: " + weak->mediaLibrary_.lastError());
                          });
}

// --- rejected media review ---------------------------------------------------

void MainComponent::showRejectedMediaReview (const juce::StringArray& paths)
{
    if (paths.isEmpty())
        return;
    std::vector<RejectedMediaEntry> entries;
    // The shown name is the text after the last slash: "/music/a.wav" gives "a.wav". A path
    // without a slash is shown whole.
    for (const auto& path : paths)
        entries.push_back ({ path.fromLastOccurrenceOf ("/", false, false), path });

    // Copied now, so the open folder action below works without reaching back into this component.
    const auto mediaRoot = mediaLibrary_.getMediaRoot();
    auto view = std::make_unique<RejectedMediaReviewComponent> (std::move (entries));
    applyThemeRecursively (*view);
    // The review is a window of its own, so the main window's key handling doesn't cover it. The
    // view keeps a plain pointer to the listener, which therefore has to outlive the view.
    view->addKeyListener (&saveShortcutListener_);

    juce::WeakReference<MainComponent> weak (this);
    view->onOpenFolder = [weak, mediaRoot] {
        const auto folder = badMediaFolderToOpen (mediaRoot, juce::Time::getCurrentTime());
        if (folder == juce::File())
            return;
        // A handler set on the component takes precedence. Without one, or once the component has
        // gone, the platform function opens the folder.
        if (weak != nullptr && weak->openFolderInFileManager)
            weak->openFolderInFileManager (folder);
        else
            revealInFileManager (folder);
    };
    // Sends the selected paths through the same entry point as a library drop, with no parent
    // folder and no target folder.
    view->onReimport = [weak] (const std::vector<RejectedMediaEntry>& selected) {
        if (weak == nullptr || selected.empty())
            return;
        juce::StringArray again;
        for (const auto& entry : selected)
            again.add (entry.fullPath);
        weak->handleLibraryDrop (again, {}, {});
    };

    // Created with plain new because the window deletes itself when it is closed. No owner may
    // delete it as well without going through a safe pointer.
    auto* window = new RejectedMediaReviewWindow ("Media that couldn't be imported", paletteColour (ThemeRole::dialogBackground));
    window->setUsingNativeTitleBar (true);
    window->setResizable (false, false);
    // The window takes ownership of the view and sizes itself to it. This comes before the window
    // is placed, so that its final size is known by then.
    window->setContentOwned (view.release(), true);
    showWindowPlaced (*window, this);
    window->toFront (true);
    keepMaintenanceDialog (window, false);
}

// --- wiring --------------------------------------------------------------------

void MainComponent::wireLibraryFolderActions()
{
    // Each callback below holds its own copy of this weak reference, because the widgets keep the
    // callbacks and might call one after the component has gone.
    juce::WeakReference<MainComponent> weak (this);
    refreshWatchedFolderAction = [weak] (const juce::String& path) {
        if (weak != nullptr)
            weak->refreshWatchedFolder (path);
    };

    auto& widget = sidebar_.libraryWidget();
    widget.onAddFiles = [weak] {
        if (weak != nullptr)
            weak->addFilesToMediaLibrary();
    };
    widget.onAddFolder = [weak] {
        if (weak != nullptr)
            weak->addFolderToMediaLibrary();
    };

    auto& deckPanel = rightSidebar_.deckPanel();
    // Both drop targets run the same import. The flag tells them apart: false for the deck, true
    // for the playlist.
    deckPanel.onFilesDroppedOnDeck = [weak] (const juce::StringArray& paths) {
        if (weak != nullptr)
            weak->runDeckOsDropImport (paths, false);
    };
    deckPanel.onFilesDroppedOnPlaylist = [weak] (const juce::StringArray& paths) {
        if (weak != nullptr)
            weak->runDeckOsDropImport (paths, true);
    };
}
} // namespace plinova
