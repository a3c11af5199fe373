// MainComponent: library assets dragged onto a cue pad. A front end (busy
// test, write guard, target plan, capacity question), a preparation job on
// the import worker that picks each asset's playable file, and a commit that
// assigns two assets per message-loop turn.

#include "app/MainComponent.h"

#include "import/pipeline/StagedImportDisposers.h"

namespace plinova
{
namespace
{
    // One drop's data, held by shared pointer in the worker job and the message-loop callbacks.
    // The atomics may be read while the job runs; the plain vectors may not, so the commit takes
    // up prepared only after the job.
    struct LibraryAssetDropRun
    {
        std::vector<LibraryAssetDropSource> sources;
        std::vector<LibraryAssetDropPrepared> prepared;
        std::atomic<int> surplus { 0 };
        std::shared_ptr<std::atomic<bool>> cancel;
        SharedProgress badgeProgress = std::make_shared<std::atomic<double>> (0.0);
        std::atomic<double> prepareFraction { 0.0 };
        std::shared_ptr<ImportDeliveryState> gate;
        LibraryAssetCommitState state;
        LibraryAssetCommitContext context;
        int targetCount = 0;
    };

    // Keeps each turn short, so the message loop can handle other events between assignments.
    constexpr int kAssignmentsPerTurn = 2;
} // namespace

void MainComponent::runAsyncLibraryAssetDrop (int bankIndex, int slot, juce::StringArray assetIds)
{
    if (assetIds.isEmpty() || slot < 0)
        return;
    if (denyImportIfBusy (ImportBusySource::sidebarAsset, assetIds.size()))
        return;
    if (blockIfNotWritable ("cart.assign_file"))
        return;
    if (! mediaLibrary_.isOpen())
    {
        showStatusMessage ("Media Library not open: " + mediaLibrary_.lastError());
        return;
    }
    const auto* bank = setModel_.findBank (bankIndex);
    if (bank == nullptr)
        return;
    // Empty ids are not counted: "a", "", "b" gives n = 2. One real id among empty ones is
    // therefore still a single drop.
    int n = 0;
    for (const auto& id : assetIds)
        n += id.isNotEmpty() ? 1 : 0;
    if (n == 0)
        return;

    auto& port = cueGridCommitPort();
    const int cells = port.slotCountOfBank (bankIndex);
    const bool single = n == 1;
    int existingCartId = 0;
    if (single)
        existingCartId = port.cartIdAt (bankIndex, slot);
    // A single asset aims at the slot itself, taken or not, so in a Bank of 16 cells slot 15 gives
    // 1 target and slot 16 gives 0. Several assets get only the free slots that are found, at most
    // n.
    const int targetCount = single ? (slot < cells ? 1 : 0)
                                   : (int) collectFreeCueSlots (slot, cells, readBankOccupancy (port, bankIndex, cells), n)
                                         .slots.size();

    // The capacity question may be answered later, when the component could be gone or the Banks
    // reordered. The callback therefore holds a weak reference and the Bank's stable id, not its
    // index or pointer, along with the import generation as it was at the drop.
    juce::WeakReference<MainComponent> weak (this);
    auto proceed = [weak, stableBankId = bank->stableBankId, slot, assetIds, targetCount, single, existingCartId,
                    generation = (juce::int64) importGeneration_] {
        if (auto* self = weak.get())
            self->startLibraryAssetDropWorker (stableBankId, slot, assetIds, generation, targetCount, single, existingCartId);
    };
    gateCueGridDropByCapacity (targetCount, n, 0, PadDropDialogNoun::cue, std::move (proceed));
}

void MainComponent::startLibraryAssetDropWorker (juce::String stableBankId, int slot, juce::StringArray assetIds,
                                                 juce::int64 generation, int targetCount, bool single, int existingCartId)
{
    // Asked again because another import may have started since the drop was accepted. Unlike
    // isImportBusy(), this test leaves out padDropDialogOpen_.
    if (importWorker_.isBusy() || (activeImportDelivery_ != nullptr && activeImportDelivery_->isActive()))
    {
        juce::Logger::writeToLog ("[library.assign.batch] launch suppressed - importWorker_ busy");
        return;
    }
    if (! mediaLibrary_.isOpen())
        return;

    auto run = std::make_shared<LibraryAssetDropRun>();
    // Everything the job needs from the library is copied here, so the worker never reads
    // mediaLibrary_. An id the library does not know still becomes a source, without known set,
    // and so counts in the total.
    for (const auto& id : assetIds)
    {
        if (id.isEmpty())
            continue;
        LibraryAssetDropSource source;
        source.assetId = id;
        if (const auto* asset = mediaLibrary_.findAsset (id))
        {
            source.title = asset->title;
            source.known = true;
            source.cuePadReady = mediaLibrary_.isAssetCuePadReady (id);
            // Variants of rank 0 or without a path are no candidates; the rank is kept beside each
            // path for the choice made in the job.
            for (const auto& variant : mediaLibrary_.getVariants (id))
                if (const auto rank = variantKindRank (variant.variant_type); rank != 0 && variant.file_path.isNotEmpty())
                    source.candidates.emplace_back (rank, variant.file_path);
        }
        run->sources.push_back (std::move (source));
    }
    if (run->sources.empty())
        return;
    const int total = (int) run->sources.size();
    run->prepared.reserve ((size_t) std::max (1, targetCount));
    run->targetCount = targetCount;

    // The chip, the job and the commit context share this one flag, so a click reaches the run in
    // either phase.
    importCancelFlag_ = std::make_shared<std::atomic<bool>> (false);
    run->cancel = importCancelFlag_;
    run->gate = std::make_shared<ImportDeliveryState>();
    // Keeps isImportBusy() true through the commit turns, when the worker itself may already be
    // idle.
    activeImportDelivery_ = run->gate;
    run->context = { stableBankId, slot, (uint64_t) generation, single, existingCartId, run->cancel };

    importBadge_.show ("Assigning Library Cues");
    importBadge_.setProgress (run->badgeProgress, 0.0);
    importBadge_.toFront (false);
    showImportCancelChip();

    juce::WeakReference<MainComponent> weak (this);
    juce::Component::SafePointer<MainComponent> safe (this);
    auto* worker = &importWorker_;

    auto onStage = [safe, run] (const juce::String& text) {
        if (safe == nullptr)
            return;
        // Passing 0 of 1 commits means that only the preparation moves the bar in this phase.
        run->badgeProgress->store (blendImportProgress (run->badgeProgress->load(), run->prepareFraction.load(), 0, 1));
        safe->importBadge_.setDetail (text);
    };

    auto job = [run, worker, total, targetCount] {
        const auto counts = prepareLibraryAssetDrop (total, targetCount, *run->cancel, run->sources, run->prepared,
                                                     { &run->prepareFraction,
                                                       [worker] (const juce::String& text) { worker->setStage (text); } });
        run->surplus += counts.surplus;
    };

    auto onComplete = [run, weak, total] {
        auto* self = weak.get();
        if (self == nullptr || ! run->gate->isActive())
        {
            run->gate->cancel();
            return;
        }
        auto& state = run->state;
        state.nextSlot = run->context.slot;
        auto& port = self->cueGridCommitPort();
        // The Bank is looked up afresh, as it may have moved or gone during the preparation. If it
        // is gone, there are 0 cells and stopAssigning is set, but the turns still go through the
        // prepared entries and reach the summary.
        const int bankIndex = self->findBankIndexByStableId (run->context.bankStableId);
        const int cells = bankIndex >= 0 ? port.slotCountOfBank (bankIndex) : 0;
        state.stopAssigning = bankIndex < 0;
        state.occupied = readBankOccupancy (port, bankIndex, cells);
        self->importBadge_.setDetail ("Adding Cue Pads...");

        auto holder = std::make_shared<std::function<void()>>();
        // The step holds only a weak reference to itself, since a strong one would be a cycle that
        // never frees it.
        std::weak_ptr<std::function<void()>> weakHolder = holder;
        *holder = [run, weak, weakHolder, total] {
            auto* me = weak.get();
            if (me == nullptr || ! run->gate->isActive())
            {
                run->gate->cancel();
                return;
            }
            auto& st = run->state;
            const auto count = (uint64_t) run->prepared.size();
            // With 5 prepared entries the turns take 2, 2 and 1, and the third goes straight on to
            // the summary. With none prepared, the first turn does.
            for (int k = 0; k < kAssignmentsPerTurn && st.nextIndex < count; ++k)
            {
                commitLibraryAssetDropEntry (me->cueGridCommitPort(), run->prepared[(size_t) st.nextIndex], st,
                                             run->context);
                // Moves on whatever became of the entry, so one that failed is not tried again.
                ++st.nextIndex;
            }
            run->badgeProgress->store (blendImportProgress (run->badgeProgress->load(), run->prepareFraction.load(),
                                                            (int) st.nextIndex, (int) count));
            if (st.nextIndex < count)
            {
                me->importBadge_.setDetail ("Adding " + juce::String ((int) st.nextIndex) + "/" + juce::String ((int) count)
                                            + " Cue Pads");
                auto gate = run->gate;
                // The next turn goes through the gate as well. If the message cannot be posted, no
                // further turn would come, so the delivery is canceled here.
                if (! juce::MessageManager::callAsync ([weakHolder, gate] {
                        if (auto step = weakHolder.lock(); step != nullptr && *step)
                            gate->deliver (*step);
                    }))
                    run->gate->cancel();
                return;
            }
            me->hideImportCancelChip();
            run->badgeProgress->store (1.0);
            me->importBadge_.hide();
            CueGridDropTally tally;
            tally.total = total;
            tally.assigned = st.assigned;
            tally.failed = st.failed;
            tally.stale = st.stale;
            tally.noRoom = st.noRoom;
            tally.surplus = run->surplus.load();
            tally.prepared = (int) count;
            tally.cancelFlag = run->cancel->load();
            me->showStatusMessage (describeLibraryAssetDropResult (tally));
            juce::Logger::writeToLog (libraryAssetDropDoneLogLine (tally));
            me->updatePanelHighlights();
            me->refreshCurrentSetLabel();
            // Comes last, so the delivery is not marked finished until the badge, the message and
            // the labels are up to date.
            run->gate->finish();
        };
        juce::Component::SafePointer<MainComponent> safeSelf (self);
        // Holding holder here keeps the step alive between turns, after onComplete has returned;
        // without it the weak reference would find nothing.
        run->gate->setCancelHandler ([run, holder, safeSelf, gateAddress = run->gate.get()] {
            run->cancel->store (true);
            juce::MessageManager::callAsync ([safeSelf, gateAddress] {
                // By the time this runs, a newer import may own the badge, so it is hidden only if
                // this gate is still the active one. The address is compared, never followed.
                if (safeSelf != nullptr && safeSelf->activeImportDelivery_.get() == gateAddress)
                {
                    safeSelf->hideImportCancelChip();
                    safeSelf->importBadge_.hide();
                }
            });
        });
        run->gate->deliver (*holder);
    };

    const bool started = importWorker_.start ("Preparing up to " + juce::String (targetCount) + " Cue Pads...", onStage,
                                              job, onComplete, [run] { run->cancel->store (true); },
                                              [run] { run->gate->cancel(); });
    // The gate was made active before the start, so it must be canceled here, or later imports
    // could be refused as busy.
    if (! started)
    {
        run->gate->cancel();
        hideImportCancelChip();
        importBadge_.hide();
    }
}
} // namespace plinova
