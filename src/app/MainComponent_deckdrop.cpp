// MainComponent: files and folders dropped from the desktop on the deck or its
// playlist, imported through the staged pipeline and handed to the deck.

#include "app/MainComponent.h"

#include "import/DeckDropImport.h"
#include "import/pipeline/BoundedStagedImportQueue.h"
#include "import/pipeline/DeliveryTurns.h"
#include "import/pipeline/DrainTurnTimer.h"
#include "import/pipeline/StagedImportCommitTurn.h"
#include "import/pipeline/StagedImportDisposers.h"
#include "platform/PathKey.h"

namespace plinova
{
namespace
{
    // Takes files dropped from the desktop through a scan and parallel staging on the import
    // worker, then commits them to the media library in short turns on the message thread. One
    // shared run object ties both sides together: the worker fills a bounded queue and asks for a
    // turn, and each turn empties part of it. When the queue is closed and empty, the last turn
    // reports the result and hands the assets to the deck or its playlist.
    constexpr int kScanFileLimit = 50000;
    constexpr int kScanFolderLimit = 50000;

    // The shared objects of one drop besides its DeckDeliveryState.
    struct DeckDropRun
    {
        juce::String label;
        bool toPlaylist = false;
        uint64_t generation = 0;
        juce::StringArray paths;
        KnownSourcePaths knownSourcePaths; // message thread at the start; read-only afterwards

        std::shared_ptr<DeckDeliveryState> state = std::make_shared<DeckDeliveryState>();
        // Stops the scan and the staging, whereas the gate below decides whether drain turns may
        // still act.
        std::shared_ptr<std::atomic<bool>> cancel;
        std::shared_ptr<ImportDeliveryState> gate;
        std::shared_ptr<BoundedStagedImportQueue> queue;
        std::shared_ptr<ImportPerformanceTrace> trace;
        SharedProgress badgeProgress = std::make_shared<std::atomic<double>> (0.0);
        // Written by the staging callback; the drain turn blends it with the delivered count into
        // badgeProgress, which is what the badge shows.
        std::atomic<double> stageFraction { 0.0 };
        std::shared_ptr<std::atomic<bool>> drainScheduled = std::make_shared<std::atomic<bool>> (false);
        std::vector<ImportStageWorkItem> items;
    };
} // namespace

void MainComponent::runDeckOsDropImport (const juce::StringArray& paths, bool toPlaylist)
{
    const juce::String label = toPlaylist ? "Deck playlist drop" : "Deck drop";
    if (denyImportIfBusy (ImportBusySource::deck, paths.size()))
        return;

    auto run = std::make_shared<DeckDropRun>();
    run->label = label;
    run->toPlaylist = toPlaylist;
    run->generation = importGeneration_;
    // A new flag for each run: clearing the old one instead would revive a cancelled run that
    // still holds it.
    importCancelFlag_ = std::make_shared<std::atomic<bool>> (false);
    run->cancel = importCancelFlag_;
    run->gate = std::make_shared<ImportDeliveryState>();
    activeImportDelivery_ = run->gate;
    run->queue = std::make_shared<BoundedStagedImportQueue> (stagedImportQueueCapacity);
    run->trace = std::make_shared<ImportPerformanceTrace> (toPlaylist ? "deck-playlist-drop" : "deck-drop", paths.size(), -1.0);
    logImportTraceEvent (run->trace, "begin", "total=" + juce::String (paths.size()));

    run->paths = paths;
    run->trace->markDedupSnapshot (ImportPerformanceTrace::now(), -1);
    run->knownSourcePaths = makeKnownSourcePaths (mediaLibrary_.getAssets());
    run->trace->markDedupSnapshot (ImportPerformanceTrace::now(), (int) run->knownSourcePaths.size());

    importBadge_.show (toPlaylist ? "Importing to Deck Playlist" : "Importing to DJ Deck");
    importBadge_.setProgress (run->badgeProgress, 0.0);
    importBadge_.toFront (false);
    showImportCancelChip();

    // The drain function owns scheduleDrain, so scheduleDrain gets only a weak pointer back to it.
    // A strong one would close a cycle and keep the run alive for good.
    auto holder = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakHolder = holder;

    // Any thread: at most one drain message waits at a time.
    const auto scheduleDrain = makeDeliveryTurnRequest (run->gate, run->drainScheduled, weakHolder);

    juce::WeakReference<MainComponent> weak (this);

    // One drain turn (message thread): up to two staged files.
    *holder = [run, weak, scheduleDrain] {
        // Cleared before any work, so that a request arriving during this turn can post the next
        // one. Clearing it at the end could swallow that request.
        run->drainScheduled->store (false);
        auto& state = *run->state;
        // Until scanDone is set the worker may still be filling the job list, so an early turn
        // leaves the state alone. The worker's closing request comes after the scan and brings
        // another turn.
        if (! run->gate->isActive() || ! state.scanDone.load())
            return;
        auto* self = stagedImportTurnOwner (weak, *run->gate, run->generation, run->label);
        if (self == nullptr)
            return;

        DrainTurnTimer timer (run->trace, "flow=" + run->trace->flow());
        auto& tally = state.tally;
        state.delivered += commitStagedImportTurn (self->mediaLibrary_, *run->queue, stagedImportCommitsPerTurn, {}, tally,
                                                   [&state] (int job, const juce::String& id, bool) {
                                                       // Parallel staging may finish files out of order, so
                                                       // each id is filed under its job number and not by
                                                       // arrival.
                                                       if (job >= 0 && job < state.jobCount())
                                                           state.jobAssetIds.set (job, id);
                                                   });
        run->badgeProgress->store (blendImportProgress (run->badgeProgress->load(), run->stageFraction.load(),
                                                        state.delivered, state.jobCount()));

        // Files beyond this turn's limit wait for a new message, which lets the message thread
        // handle other work in between.
        if (! run->queue->isEmpty())
        {
            scheduleDrain();
            return;
        }
        // Empty but still open means that staging goes on; the request made after close() brings a
        // later turn.
        if (! run->queue->isClosed())
            return;

        // The drop is over.
        run->badgeProgress->store (1.0);
        self->hideStagedImportBadge();
        const bool canceled = run->cancel->load();
        // Jobs that never reached a commit, for example after a cancel: 10 planned and 7 delivered
        // give 3.
        const int32_t missed = std::max (0, state.jobCount() - state.delivered);
        // A failed staging callback belongs to no single file, so it counts as one extra failure
        // in the tally.
        if (state.stagingFailed)
            ++tally.failed;
        const auto ordered = orderDeckDropAssets (state);
        juce::Logger::writeToLog (deckDropLogLine (run->label, tally, missed, canceled, state.limitReached));
        self->showStatusMessage (deckDropStatus (run->label, state, canceled));
        self->maybeShowImportRejections (tally);
        if (! ordered.isEmpty())
            self->deliverAssetsToDeck (ordered, run->toPlaylist);
        timer.finish();
        juce::Logger::writeToLog (run->trace->logSummary (ImportPerformanceTrace::now()));
        run->gate->finish();
    };

    installStagedImportCancel (run->gate, run->cancel, run->queue, holder);

    juce::Component::SafePointer<MainComponent> safe (this);

    const MediaLibrary& library = mediaLibrary_;
    auto* worker = &importWorker_;
    const bool started = importWorker_.start (
        "Scanning dropped media...",
        [safe, run] (const juce::String& text) {
            if (safe == nullptr)
                return;
            // Passes a fixed 0 of 1, because the worker may still be planning the jobs and their
            // real count is not ready to be read here.
            run->badgeProgress->store (blendImportProgress (run->badgeProgress->load(), run->stageFraction.load(), 0, 1));
            safe->importBadge_.setDetail (text);
        },
        [run, &library, worker, scheduleDrain, beforeStage = importFileStagingHook (run->cancel)] {
            auto& state = *run->state;
            run->trace->markScanStarted (ImportPerformanceTrace::now());
            const auto candidates = deckdrop::collectCandidates (run->paths, kScanFileLimit, kScanFolderLimit,
                                                                 [run] { return run->cancel->load(); });
            const auto found = candidates.fileCount();
            const auto now = ImportPerformanceTrace::now();
            run->trace->markScanFinished (now, found);
            run->trace->markDedupStarted (now);
            run->items = planDeckDrop (state, candidates, run->knownSourcePaths);
            run->trace->setTotal (found);
            run->trace->markDedupFinished (ImportPerformanceTrace::now(), (int) run->items.size());
            // Set only after planDeckDrop() has filled the state, since this is what allows drain
            // turns to read it.
            state.scanDone.store (true);

            worker->setStage ("Importing " + juce::String ((int) run->items.size()) + " files...");
            const auto stats = stageMediaImportsParallel (
                library, run->items, CancelToken (run->cancel), *run->queue, scheduleDrain,
                [run, worker] (int done, int total, const juce::File& file) {
                    // A total below 2 divides by 1, so 0 of 0 gives 0.0 and not an invalid number;
                    // 1 of 4 gives 0.25.
                    run->stageFraction.store ((double) done / (double) (total < 2 ? 1 : total));
                    worker->setStage ("Importing " + juce::String (done) + "/" + juce::String (total) + " - "
                                      + file.getFileName());
                },
                run->trace, beforeStage);
            // The order of these three steps matters: the drain reads stagingFailed once it sees
            // the queue closed, and the final request must follow close() or the last turn could
            // find the queue open and never finish the run.
            state.stagingFailed = stats.callbackFailed;
            run->queue->close();
            scheduleDrain();
        },
        scheduleDrain, [run] { run->cancel->store (true); }, [run] { run->gate->cancel(); });

    // Without a worker nothing would close the queue, so no drain turn would end this run.
    if (! started)
        stagedImportWorkerNotStarted (*run->gate, label);
}

// Splits the assets by target. For the playlist all ids are added; for the deck the first is
// loaded and the rest are added, so A, B, C loads A and queues B and C. Without a store nothing is
// added and the failure message is shown.
void MainComponent::deliverAssetsToDeck (const juce::StringArray& assetIds, bool toPlaylist)
{
    if (assetIds.isEmpty())
        return;
    auto& panel = rightSidebar_.deckPanel();
    auto* store = deckDropStore_;
    bool ok = false;
    if (store != nullptr)
    {
        if (toPlaylist)
        {
            ok = store->addMany (assetIds);
            panel.reloadPlaylist();
        }
        else
        {
            const auto& first = assetIds[0];
            if (const auto file = store->playableFile (first); file != juce::File())
                panel.loadTrack (file, first);
            if (assetIds.size() == 1)
            {
                ok = true;
            }
            else
            {
                // A copy, because the caller's list is const and the loaded track has to be taken
                // off the front.
                juce::StringArray rest (assetIds);
                rest.remove (0);
                ok = store->addMany (rest);
                panel.reloadPlaylist();
            }
        }
    }
    // Counts only what was meant for the playlist: three files dropped on the deck report 2, on
    // the playlist 3. The minimum of 1 covers a single file when there is no store.
    if (! ok)
        showStatusMessage (deckPlaylistAddFailedText (toPlaylist ? assetIds.size() : std::max (1, assetIds.size() - 1)));
}
} // namespace plinova
