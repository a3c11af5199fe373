// MainComponent: audio files dropped from the desktop onto a Bank panel. The
// front end (busy test, write guard, slot plan, capacity question), the
// staging job on the import worker with its compact fill, and the commit that
// places each staged file two per message-loop turn.

#include "app/MainComponent.h"
#include "import/pipeline/DeliveryTurns.h"

#include "import/pipeline/DrainTurnTimer.h"
#include "import/pipeline/ParallelStageJobs.h"
#include "import/pipeline/StagedImportDisposers.h"
#include "platform/PathKey.h"
#include "ui/CustomConfirmDialog.h"

#include <mutex>

namespace plinova
{
namespace
{
    // The commit's view of the main window.
    class MainComponentCommitPort final : public CueGridCommitPort
    {
    public:
        explicit MainComponentCommitPort (MainComponent& owner) : main (owner) {}

        int findBankIndexByStableId (const juce::String& id) const override { return main.findBankIndexByStableId (id); }
        int slotCountOfBank (int bankIndex) const override
        {
            const auto* bank = main.setModel().findBank (bankIndex);
            return bank != nullptr ? std::max (1, (int) bank->gridRows) * std::max (1, (int) bank->gridCols) : 0;
        }
        int cartIdAt (int bankIndex, int slot) const override
        {
            const auto* cart = main.setModel().findCart (bankIndex, slot);
            return cart != nullptr ? cart->id : 0;
        }
        uint64_t currentImportGeneration() const override { return main.importGeneration(); }
        bool fileExists (const juce::File& file) const override { return file.existsAsFile(); }
        juce::String commitStagedImport (MediaLibrary::StagedImport& staged) override
        {
            return main.mediaLibrary().commitStagedImport (staged);
        }
        bool isAssetCuePadReady (const juce::String& assetId) const override
        {
            return main.mediaLibrary().isAssetCuePadReady (assetId);
        }
        bool assignLibraryAsset (const juce::String& assetId, int bankIndex, int slot, ImportPerformanceTrace* stats) override
        {
            return main.assignLibraryAssetToSlot (assetId, bankIndex, slot, true, nullptr, stats);
        }
        void refreshPadButton (int bankIndex, int slot) override { main.refreshPadButton (bankIndex, slot); }
        void log (const juce::String& line) override { juce::Logger::writeToLog (line); }

    private:
        MainComponent& main;
    };

    // Everything one pad drop shares between the message thread, the import
    // worker and the posted commit turns.
    struct PadDropRun
    {
        juce::StringArray files;
        int notAudio = 0;
        int capacity = 0;
        std::vector<PadDropCandidate> candidates;
        std::shared_ptr<std::atomic<bool>> cancel;
        std::shared_ptr<ImportDeliveryState> gate;
        std::shared_ptr<ImportPerformanceTrace> trace;
        SharedProgress badgeProgress = std::make_shared<std::atomic<double>> (0.0);
        std::atomic<double> workerProgress { 0.0 };
        std::atomic<int> rejected { 0 };
        std::atomic<int> surplus { 0 };
        PadDropCommitContext context;

        // Batch pipeline: filled by the job, committed after it. The lock lets
        // a cancel discard the list from whichever thread reports it.
        std::mutex stagesMutex;
        std::vector<PadDropStage> stages;
        PadDropCommitState batchState;

        // Streaming pipeline.
        std::shared_ptr<StreamShared> stream;

        void discardStagesFrom (uint64_t first)
        {
            std::lock_guard<std::mutex> lock (stagesMutex);
            for (auto i = (size_t) first; i < stages.size(); ++i)
                MediaLibrary::discardStagedImport (stages[i].staged);
        }
    };

    // The end of a drop: badge away, summary in the status bar and the log.
    void finishPadDrop (MainComponent& main, PadDropRun& run, const PadDropCommitState& state, DrainTurnTimer& timer)
    {
        main.hideImportCancelChip();
        run.badgeProgress->store (1.0);
        main.importBadge().hide();
        CueGridDropTally tally;
        tally.total = run.files.size();
        tally.assigned = state.assigned;
        tally.failed = state.failed;
        tally.notAudio = run.notAudio;
        tally.stale = state.stale;
        tally.canceled = state.canceled;
        tally.noRoom = state.noRoom;
        tally.surplus = run.surplus.load();
        tally.cancelFlag = run.cancel->load();
        main.showStatusMessage (describePadDropResult (tally));
        juce::Logger::writeToLog (padDropDoneLogLine (tally));
        main.updatePanelHighlights();
        main.refreshCurrentSetLabel();
        timer.finish();
        juce::Logger::writeToLog (run.trace->logSummary (ImportPerformanceTrace::now()));
        run.gate->finish();
    }

    // Posts one run of the holder's step through the gate; false when the post failed.
    bool postTurn (std::weak_ptr<std::function<void()>> weakHolder, std::shared_ptr<ImportDeliveryState> gate)
    {
        return juce::MessageManager::callAsync ([weakHolder, gate] {
            if (auto step = weakHolder.lock(); step != nullptr && *step)
                gate->deliver (*step);
        });
    }
} // namespace

CueGridCommitPort& MainComponent::cueGridCommitPort()
{
    if (cueGridCommitPort_ == nullptr)
        cueGridCommitPort_ = std::make_unique<MainComponentCommitPort> (*this);
    return *cueGridCommitPort_;
}

int MainComponent::findBankIndexByStableId (const juce::String& stableBankId) const
{
    if (stableBankId.isEmpty())
        return -1;
    for (const auto& bank : setModel_.banks)
        if (bank.stableBankId == stableBankId)
            return bank.index;
    return -1;
}

// Every drag of the program is over a drop target for as long as it is over
// the main window: the views that take drops (the Bank panels, the library,
// the deck) take them first, and the window takes the rest and does nothing
// with them, as a drop on no target does.
//
// The framework takes a drag that is over no target and over none of the
// program's windows for one that has left the program, and then asks the X
// server whether the mouse button is still down (at once for a drag that
// starts away from every target, else after 0.7 s away from them); from
// then on it takes the button as the server has it at that moment. Its drag
// image, a window of its own under the pointer, hides the main window from
// that test, so a drag over any part of the window without a target counted
// as one that had left it. While the message thread is behind the hand
// (busy for a second, the pointer's events waiting in the queue), the
// server already has the button up: the framework ended the drag at the
// next waiting move, and the item dropped where the pointer passed on its
// way (a pad of another Bank), not where the button came up.
bool MainComponent::isInterestedInDragSource (const SourceDetails&) { return true; }

void MainComponent::itemDropped (const SourceDetails&) {}

void MainComponent::wirePadDrops()
{
    for (auto& panelPtr : cartwall_.panels())
    {
        auto* panel = panelPtr.get();
        panel->onFilesDroppedOnPad = [this] (int bankIndex, int slot, juce::StringArray files, int notAudio) {
            handleCuePadFilesDropped (bankIndex, slot, files, notAudio);
        };
        panel->onAssetsDroppedOnPad = [this] (int bankIndex, int slot, juce::StringArray assetIds) {
            runAsyncLibraryAssetDrop (bankIndex, slot, std::move (assetIds));
        };
        // A deck playlist row dropped on a pad.
        panel->onAssetDroppedOnPad = [this] (int bankIndex, int slot, juce::String assetId) {
            if (assignLibraryAssetToSlot (bankIndex, slot, assetId))
                refreshPadButtons();
        };
    }
}

void MainComponent::handleCuePadFilesDropped (int bankIndex, int slot, const juce::StringArray& files, int notAudio)
{
    if (files.isEmpty() || slot < 0)
        return;
    if (denyImportIfBusy (ImportBusySource::cueGrid, files.size()))
        return;
    const bool single = files.size() == 1;
    int expectedCartId = 0;
    if (single)
        if (const auto* cart = setModel_.findCart (bankIndex, slot))
            expectedCartId = cart->id;
    runAsyncPadDropImport (bankIndex, slot, files, notAudio, single, expectedCartId);
}

void MainComponent::runAsyncPadDropImport (int bankIndex, int slot, const juce::StringArray& files, int notAudio,
                                           bool singleTarget, int expectedCartId)
{
    if (blockIfNotWritable ("cart.assign_file"))
        return;
    const auto* bank = setModel_.findBank (bankIndex);
    if (bank == nullptr)
        return;
    auto& port = cueGridCommitPort();
    const int slotCount = port.slotCountOfBank (bankIndex);
    const auto plan = singleTarget ? singleCueSlotPlan (slot, slotCount)
                                   : collectFreeCueSlots (slot, slotCount, readBankOccupancy (port, bankIndex, slotCount),
                                                          files.size());
    const int capacity = (int) plan.slots.size();
    juce::WeakReference<MainComponent> weak (this);
    auto proceed = [weak, stableBankId = bank->stableBankId, slot, files, notAudio, capacity, singleTarget,
                    expectedCartId, generation = importGeneration_] {
        if (auto* self = weak.get())
            self->startPadDropImportWorker (stableBankId, slot, files, notAudio, generation, capacity, singleTarget,
                                            expectedCartId);
    };
    gateCueGridDropByCapacity (capacity, files.size(), notAudio, PadDropDialogNoun::playableFile, std::move (proceed));
}

void MainComponent::gateCueGridDropByCapacity (int capacity, int total, int notAudio, PadDropDialogNoun noun,
                                               std::function<void()> proceed)
{
    if (capacity >= total)
    {
        if (proceed)
            proceed();
        return;
    }
    const auto summary = describePadDropCapacity (capacity, total, notAudio, noun);
    juce::Logger::writeToLog (padDropOverflowLogLine (capacity, total, notAudio, summary.canProceed));

    // The flag clears when the last copy of the result callback goes, however
    // the dialog ends.
    padDropDialogOpen_ = true;
    juce::WeakReference<MainComponent> weak (this);
    std::shared_ptr<void> releaseToken (nullptr, [weak] (void*) {
        if (auto* self = weak.get())
            self->padDropDialogOpen_ = false;
    });
    std::vector<CustomConfirmDialog::Button> buttons;
    for (const auto& text : summary.buttons)
        buttons.emplace_back (text);
    CustomConfirmDialog::show (this, summary.canProceed ? CustomConfirmDialog::warning : CustomConfirmDialog::information,
                               summary.title, summary.message, std::move (buttons),
                               [weak, canProceed = summary.canProceed, proceed = std::move (proceed), releaseToken] (int result) {
                                   if (weak.get() != nullptr && canProceed && result == 0 && proceed)
                                       proceed();
                               });
}

void MainComponent::commitPadDropStage (PadDropStage& stage, PadDropCommitState& state, const PadDropCommitContext& context)
{
    plinova::commitPadDropStage (cueGridCommitPort(), stage, state, context);
}

void MainComponent::startPadDropImportWorker (const juce::String& stableBankId, int startSlot,
                                              const juce::StringArray& files, int notAudio, uint64_t generation,
                                              int capacity, bool singleTarget, int expectedCartId)
{
    if (importWorker_.isBusy() || (activeImportDelivery_ != nullptr && activeImportDelivery_->isActive()))
    {
        juce::Logger::writeToLog ("[cgd2b.assign] launch suppressed - importWorker_ busy");
        return;
    }

    auto run = std::make_shared<PadDropRun>();
    run->trace = std::make_shared<ImportPerformanceTrace> ("cue-grid-drop", files.size());
    run->trace->setCapacity (capacity);
    {
        const auto now = ImportPerformanceTrace::now();
        run->trace->markScanStarted (now);
        run->trace->markScanFinished (now, files.size());
    }
    logImportTraceEvent (run->trace, "begin",
                         "total=" + juce::String (files.size()) + " capacity=" + juce::String (capacity)
                             + " notAudio=" + juce::String (notAudio));

    importCancelFlag_ = std::make_shared<std::atomic<bool>> (false);
    run->cancel = importCancelFlag_;
    run->gate = std::make_shared<ImportDeliveryState>();
    activeImportDelivery_ = run->gate;
    run->files = files;
    run->notAudio = notAudio;
    run->capacity = capacity;
    run->context = { stableBankId, startSlot, generation, singleTarget, expectedCartId, run->cancel, run->trace };

    // One snapshot query tells which dropped files the library already holds.
    juce::StringArray keys;
    for (const auto& path : files)
        keys.addIfNotAlreadyThere (canonicalisePathKey (path));
    run->trace->markDedupSnapshot (ImportPerformanceTrace::now(), 0);
    std::vector<CuePadSnapshotRow> rows;
    if (! mediaLibrary_.isOpen() || ! mediaLibrary_.readCuePadSnapshot (keys, rows))
    {
        run->gate->cancel();
        showStatusMessage ("Cue Pad import canceled: Media Library assignment state could not be read.");
        return;
    }
    run->trace->markDedupSnapshot (ImportPerformanceTrace::now(), (int) rows.size());
    run->candidates = buildPadDropCandidates (files, rows, [] (const juce::File& f) { return f.existsAsFile(); });
    run->trace->markDedupFinished (ImportPerformanceTrace::now(), (int) run->candidates.size());

    importBadge_.show ("Importing to Cue Pads");
    importBadge_.setProgress (run->badgeProgress, 0.0);
    importBadge_.toFront (false);
    showImportCancelChip();

    const bool streaming = settings_.getBool ("import.streamingPipeline", true);
    juce::WeakReference<MainComponent> weak (this);
    juce::Component::SafePointer<MainComponent> safe (this);

    // The pump holder: the gate's cancel handler owns it, posted turns only see it.
    auto holder = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakHolder = holder;

    // Badge hiding after a cancel, when this drop is still the running import.
    auto hideBadgeLater = [safe, gateAddress = run->gate.get()] {
        juce::MessageManager::callAsync ([safe, gateAddress] {
            if (safe != nullptr && safe->activeImportDelivery_.get() == gateAddress)
            {
                safe->hideImportCancelChip();
                safe->importBadge_.hide();
            }
        });
    };

    std::function<void()> kick; // streaming only; any thread
    if (streaming)
    {
        run->stream = std::make_shared<StreamShared>();
        auto& state = run->stream->state;
        state.nextSlot = startSlot;
        const int bankIndex = findBankIndexByStableId (stableBankId);
        state.occupied = readBankOccupancy (cueGridCommitPort(), bankIndex,
                                            bankIndex >= 0 ? cueGridCommitPort().slotCountOfBank (bankIndex) : 0);
        importBadge_.setDetail ("Adding Cue Pads...");

        kick = [run, weakHolder] {
            if (run->stream->pumpScheduled.exchange (true))
                return;
            if (! postTurn (weakHolder, run->gate))
            {
                run->stream->pumpScheduled.store (false);
                run->gate->cancel();
            }
        };

        *holder = [run, weak, kick] {
            auto& shared = *run->stream;
            shared.pumpScheduled.store (false);
            auto* self = weak.get();
            if (self == nullptr || ! run->gate->isActive())
            {
                run->gate->cancel(); // its handler drains the queue
                return;
            }
            DrainTurnTimer timer (run->trace, "flow=cue-grid-drop mode=streaming");
            const bool closed = shared.queue.isClosed(); // read first: every push precedes the close
            for (auto& item : shared.queue.popBatch (stagedImportCommitsPerTurn))
            {
                const auto& candidate = run->candidates[(size_t) item.index];
                PadDropStage stage { candidate.sourceFile, candidate.resolvedFile, std::move (item.staged),
                                     candidate.existingAssetId };
                self->commitPadDropStage (stage, shared.state, run->context);
            }
            const auto& s = shared.state;
            run->badgeProgress->store (blendImportProgress (run->badgeProgress->load(), run->workerProgress.load(),
                                                            s.assigned + s.stale + s.canceled + s.noRoom + s.failed,
                                                            run->capacity));
            if (! shared.queue.isEmpty())
            {
                self->importBadge_.setDetail ("Adding " + juce::String (s.assigned) + " Cue Pads");
                kick();
            }
            else if (closed && ! shared.finished)
            {
                shared.finished = true;
                shared.state.failed += run->rejected.load();
                finishPadDrop (*self, *run, shared.state, timer);
            }
            else if (! closed)
            {
                self->importBadge_.setDetail ("Adding " + juce::String (s.assigned) + " Cue Pads");
            }
        };
        run->gate->setCancelHandler ([run, holder, hideBadgeLater] {
            run->cancel->store (true);
            run->stream->queue.cancelAndDrain();
            hideBadgeLater();
        });
    }

    // The staging job, on the import worker's thread.
    const MediaLibrary& library = mediaLibrary_;
    auto* worker = &importWorker_;
    auto job = [run, &library, worker, kick] {
        const CancelToken token (run->cancel);
        const int capacity = run->capacity;
        const auto stats = runParallelCompactFillStageJobs (
            (int) run->candidates.size(), capacity, token, {},
            [run, &library, token] (int index) {
                const auto& candidate = run->candidates[(size_t) index];
                if (candidate.existingAssetId.isNotEmpty())
                {
                    MediaLibrary::StagedImport reused; // nothing copied: the library holds the file
                    reused.ok = candidate.ready;
                    reused.ownsFiles = false;
                    return reused;
                }
                return library.stageImport (candidate.sourceFile, {}, token);
            },
            [run] (int index, const MediaLibrary::StagedImport& staged) {
                const auto& candidate = run->candidates[(size_t) index];
                return candidate.existingAssetId.isNotEmpty() ? staged.ok : staged.isCuePadAssignable();
            },
            [run, kick, token] (int index, MediaLibrary::StagedImport&& staged) {
                const auto& candidate = run->candidates[(size_t) index];
                if (run->stream == nullptr)
                {
                    std::lock_guard<std::mutex> lock (run->stagesMutex);
                    run->stages.push_back ({ candidate.sourceFile, candidate.resolvedFile, std::move (staged),
                                             candidate.existingAssetId });
                }
                else if (! run->stream->queue.push (index, std::move (staged), token))
                {
                    return; // refused: the queue discarded the copy
                }
                run->trace->markStageReady (index);
                if (kick)
                    kick();
            },
            [run, worker, capacity] (int accepted, int, int) {
                run->workerProgress.store ((double) accepted / (double) std::max (1, capacity));
                worker->setStage ("Preparing " + juce::String (accepted) + "/" + juce::String (capacity) + " Cue Pads");
            });
        run->trace->recordStageStats (stats.stageCalls, stats.maxActive, stats.maxQueued, stats.maxCompletedHeld,
                                      stats.emitted, stats.orderedHeld, stats.maxOrderedHoldMs);
        run->rejected += stats.rejected;
        run->surplus += stats.remaining;
        if (run->stream != nullptr)
        {
            run->trace->recordQueueDepth (run->stream->queue.peakDepth());
            run->stream->queue.close();
            kick();
        }
    };

    auto onStage = [safe, run] (const juce::String& text) {
        if (safe == nullptr)
            return;
        run->badgeProgress->store (blendImportProgress (run->badgeProgress->load(), run->workerProgress.load(), 0, 1));
        safe->importBadge_.setDetail (text);
    };

    std::function<void()> onComplete, onCanceled;
    if (streaming)
    {
        onComplete = [run, kick] {
            if (run->gate->isActive())
                kick();
        };
        onCanceled = [run] { run->gate->cancel(); };
    }
    else
    {
        // The batch commit starts when staging has ended.
        onComplete = [run, weak, holder, weakHolder, hideBadgeLater] {
            auto* self = weak.get();
            if (self == nullptr || ! run->gate->isActive())
            {
                run->discardStagesFrom (0);
                run->gate->cancel();
                return;
            }
            auto& state = run->batchState;
            state.failed = run->rejected.load();
            state.nextSlot = run->context.startSlot;
            const int bankIndex = self->findBankIndexByStableId (run->context.bankStableId);
            auto& port = self->cueGridCommitPort();
            state.occupied = readBankOccupancy (port, bankIndex, bankIndex >= 0 ? port.slotCountOfBank (bankIndex) : 0);
            self->importBadge_.setDetail ("Adding Cue Pads...");

            *holder = [run, weak, weakHolder] {
                auto* me = weak.get();
                if (me == nullptr || ! run->gate->isActive())
                {
                    run->discardStagesFrom (run->batchState.nextIndex);
                    run->gate->cancel();
                    return;
                }
                DrainTurnTimer timer (run->trace, "flow=cue-grid-drop mode=batch");
                auto& st = run->batchState;
                const auto count = (uint64_t) run->stages.size();
                for (int k = 0; k < stagedImportCommitsPerTurn && st.nextIndex < count; ++k)
                {
                    auto& stage = run->stages[(size_t) st.nextIndex];
                    ++st.nextIndex;
                    me->commitPadDropStage (stage, st, run->context);
                }
                run->badgeProgress->store (blendImportProgress (run->badgeProgress->load(), run->workerProgress.load(),
                                                                (int) st.nextIndex, (int) count));
                if (st.nextIndex < count)
                {
                    me->importBadge_.setDetail ("Adding " + juce::String ((int) st.nextIndex) + "/"
                                                + juce::String ((int) count) + " Cue Pads");
                    if (! postTurn (weakHolder, run->gate))
                        run->gate->cancel();
                    return;
                }
                finishPadDrop (*me, *run, st, timer);
            };
            run->gate->setCancelHandler ([run, holder, hideBadgeLater] {
                run->cancel->store (true);
                run->discardStagesFrom (run->batchState.nextIndex);
                hideBadgeLater();
            });
            run->gate->deliver (*holder);
        };
        // The worker may report this on its own thread or on the message
        // thread: everything it touches is locked or atomic.
        onCanceled = [run] {
            run->cancel->store (true);
            run->gate->cancel();
            run->discardStagesFrom (0);
        };
    }

    const bool started = importWorker_.start ("Preparing up to " + juce::String (capacity) + " Cue Pads...", onStage, job,
                                              onComplete, [run] { run->cancel->store (true); }, onCanceled);
    if (! started)
    {
        run->gate->cancel();
        hideImportCancelChip();
        importBadge_.hide();
        if (kick)
            kick();
    }
}
} // namespace plinova
