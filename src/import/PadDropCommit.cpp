/*
 * Matches dropped paths with cues the library already has, then puts prepared entries onto pads
 * one call at a time through the port. The caller keeps one state object for the whole batch:
 * occupancy, next slot and the stop mark carry over from entry to entry, and each commit call
 * raises exactly one of its counters. Since the grid may change between calls, bank, generation,
 * file and pad are checked again right before each assignment. Both commit functions follow this
 * pattern but count some refusals differently.
 */
#include "import/PadDropCommit.h"

#include "import/pipeline/ImportPerformanceTrace.h"
#include "platform/PathKey.h"

#include <map>

namespace plinova
{
// Returns one candidate per kept path, in the same order. A path without a matching row keeps an
// empty asset id and is not ready, so it goes on as a new import.
std::vector<PadDropCandidate> buildPadDropCandidates (const juce::StringArray& keptPaths,
                                                      const std::vector<CuePadSnapshotRow>& rows,
                                                      const FileExistsTest& exists)
{
    // Points into the caller's rows, which must stay unchanged during this call.
    std::map<juce::String, const CuePadSnapshotRow*> byKey;
    for (const auto& row : rows)
        if (row.sourcePathKey.isNotEmpty())
            byKey.emplace (row.sourcePathKey, &row); // the first row of a key wins

    std::vector<PadDropCandidate> candidates;
    candidates.reserve ((size_t) keptPaths.size());
    for (const auto& path : keptPaths)
    {
        PadDropCandidate candidate;
        candidate.sourceFile = juce::File (path);
        // Compared by canonical key, not by the raw path, so the row keys must have been made the
        // same way.
        if (const auto found = byKey.find (canonicalisePathKey (path)); found != byKey.end())
        {
            const auto& row = *found->second;
            candidate.existingAssetId = row.assetId;
            std::vector<PlaybackCandidate> ranked;
            // Rank 0 marks a variant kind that cannot be played from a pad, so it is left out.
            for (const auto& variant : row.variants)
                if (const auto rank = variantKindRank (variant.variant_type); rank != 0)
                {
                    candidate.variantCandidates.emplace_back (rank, variant.file_path);
                    ranked.push_back ({ rank, variant.file_path });
                }
            const auto choice = resolveFromCandidates (ranked, exists);
            if (choice.ok)
                candidate.resolvedFile = juce::File (choice.filePath);
            // The row's ready flag is not enough: a playable file must also have been found by the
            // test passed in.
            candidate.ready = row.cuePadReady && choice.ok;
        }
        candidates.push_back (std::move (candidate));
    }
    return candidates;
}

// A cart id of 0 means an empty pad. A slot count of 0 or less gives an empty list.
std::vector<bool> readBankOccupancy (const CueGridCommitPort& port, int bankIndex, int slotCount)
{
    std::vector<bool> occupied ((size_t) std::max (slotCount, 0), false);
    for (int slot = 0; slot < slotCount; ++slot)
        occupied[(size_t) slot] = port.cartIdAt (bankIndex, slot) != 0;
    return occupied;
}

namespace
{
    // Brings the occupancy in line with the Bank's current size.
    void resyncOccupancy (const CueGridCommitPort& port, std::vector<bool>& occupied, int bankIndex, int slotCount)
    {
        // An unchanged size keeps the list as it is, including the pads marked by earlier entries;
        // only a resized bank is read again.
        if ((int) occupied.size() == slotCount)
            return;
        occupied.assign ((size_t) std::max (slotCount, 0), false);
        if (bankIndex >= 0 && slotCount > 0)
            occupied = readBankOccupancy (port, bankIndex, slotCount);
    }

    void logSkip (CueGridCommitPort& port, const char* prefix, PadDropSkipReason reason, int slot)
    {
        port.log (juce::String (prefix) + " skipped reason=" + padDropSkipReasonName (reason) + " slot=" + juce::String (slot));
    }

    // Discards the stage's copy unless it was handed to the library.
    struct StageCopyGuard
    {
        // A reference, so the destructor sees the flags as they stand on return, including those
        // cleared after a successful commit.
        PadDropStage& stage;
        ~StageCopyGuard() { MediaLibrary::discardStagedImport (stage.staged); }
    };
} // namespace

// Commits one prepared file. The checks run from cheap to final, and a new file enters the library
// only after its pad has passed them all.
void commitPadDropStage (CueGridCommitPort& port, PadDropStage& stage, PadDropCommitState& state,
                         const PadDropCommitContext& context)
{
    StageCopyGuard guard { stage };
    if (context.cancelFlag != nullptr && context.cancelFlag->load())
    {
        ++state.canceled;
        return;
    }
    // Set once the bank is gone or the generation has moved on; the remaining stages then count as
    // stale without asking the port.
    if (state.stopAssigning)
    {
        ++state.stale;
        return;
    }
    const bool existing = stage.existingAssetId.isNotEmpty();
    // An asset already in the library needs no staged copy, so a failed stage matters only for new
    // files.
    if (! existing && ! stage.staged.ok)
    {
        ++state.failed;
        return;
    }

    // Looked up anew by stable id for each stage, as the index may have changed since the drop.
    const int bankIndex = port.findBankIndexByStableId (context.bankStableId);
    const int slotCount = bankIndex >= 0 ? port.slotCountOfBank (bankIndex) : 0;
    resyncOccupancy (port, state.occupied, bankIndex, slotCount);
    // A single target uses the start slot; otherwise one free slot is sought from nextSlot on.
    const auto plan = context.singleTarget ? singleCueSlotPlan (context.startSlot, slotCount)
                                           : collectFreeCueSlots (state.nextSlot, slotCount, state.occupied, 1);
    // Tested before the empty plan, so a vanished bank counts as stale and not as lack of room.
    if (bankIndex < 0 || slotCount <= 0)
    {
        ++state.stale;
        state.stopAssigning = true;
        return;
    }
    if (plan.slots.empty())
    {
        ++state.noRoom;
        return;
    }

    const int slot = plan.slots.front();
    const auto fileToCheck = existing ? stage.resolvedFile : stage.sourceFile;
    const int cartIdNow = port.cartIdAt (bankIndex, slot);
    constexpr const char* prefix = "[cgd2b.assign]";
    if (port.currentImportGeneration() != context.generation)
    {
        ++state.stale;
        state.stopAssigning = true;
        logSkip (port, prefix, PadDropSkipReason::staleGeneration, slot);
        return;
    }
    if (! port.fileExists (fileToCheck))
    {
        ++state.failed;
        logSkip (port, prefix, PadDropSkipReason::sourceMissing, slot);
        return;
    }
    // A non-zero expected id means replacing that very cart; if another one sits there now, it is
    // left alone.
    if (context.expectedCartId != 0 && cartIdNow != context.expectedCartId)
    {
        ++state.stale;
        logSkip (port, prefix, PadDropSkipReason::cartChanged, slot);
        return;
    }
    if (context.expectedCartId == 0 && cartIdNow != 0)
    {
        // The pad was filled after the occupancy was read. It is marked and passed over: with slot
        // 4 taken, the next stage searches from 5. This stage itself is not tried again.
        if ((size_t) slot < state.occupied.size())
            state.occupied[(size_t) slot] = true;
        state.nextSlot = slot + 1;
        ++state.noRoom;
        logSkip (port, prefix, PadDropSkipReason::slotTaken, slot);
        return;
    }

    juce::String assetId = stage.existingAssetId;
    if (! existing)
    {
        // An empty id means the library refused the file; the guard then still handles the staged
        // copy.
        assetId = port.commitStagedImport (stage.staged);
        if (assetId.isEmpty())
        {
            ++state.failed;
            return;
        }
        stage.staged.ok = false; // the library owns the copy now
        stage.staged.ownsFiles = false;
    }
    // For a new file the commit has already happened, so a failure here leaves the asset in the
    // library without a pad.
    if (! port.isAssetCuePadReady (assetId) || ! port.assignLibraryAsset (assetId, bankIndex, slot, context.trace.get()))
    {
        ++state.failed;
        return;
    }
    ++state.assigned;
    if (context.trace != nullptr)
        context.trace->markPadAssigned (state.assigned, slot); // logs "first_pad_assigned" the first time
    if ((size_t) slot < state.occupied.size())
        state.occupied[(size_t) slot] = true;
    state.nextSlot = slot + 1;
    port.refreshPadButton (bankIndex, slot);
}

// Assigns one asset that is already in the library, so there is no staged copy to look after.
// Unlike the file drop, a cancel and a taken slot both count as stale here.
void commitLibraryAssetDropEntry (CueGridCommitPort& port, const LibraryAssetDropPrepared& entry,
                                  LibraryAssetCommitState& state, const LibraryAssetCommitContext& context)
{
    if (state.stopAssigning || (context.cancelFlag != nullptr && context.cancelFlag->load()))
    {
        ++state.stale;
        return;
    }
    if (! entry.ready)
    {
        ++state.failed;
        return;
    }
    const int bankIndex = port.findBankIndexByStableId (context.bankStableId);
    const int cells = bankIndex >= 0 ? port.slotCountOfBank (bankIndex) : 0;
    resyncOccupancy (port, state.occupied, bankIndex, cells);
    if (bankIndex < 0 || cells <= 0)
    {
        ++state.stale;
        state.stopAssigning = true;
        return;
    }
    int target = -1;
    // A single target outside the bank becomes -1 and counts as no room.
    if (context.single)
        target = context.slot >= 0 && context.slot < cells ? context.slot : -1;
    else if (const auto plan = collectFreeCueSlots (state.nextSlot, cells, state.occupied, 1); ! plan.slots.empty())
        target = plan.slots.front();
    if (target < 0)
    {
        ++state.noRoom;
        return;
    }

    // Only a single target may replace a cart; in a batch the pad must be empty.
    const int expected = context.single ? context.existingCartId : 0;
    const int current = port.cartIdAt (bankIndex, target);
    PadDropSkipReason reason = PadDropSkipReason::ok;
    if (port.currentImportGeneration() != context.generation)
    {
        reason = PadDropSkipReason::staleGeneration;
        ++state.stale;
        // Only a new generation stops the whole batch; a missing file or a changed pad costs just
        // this entry.
        state.stopAssigning = true;
    }
    else if (! port.fileExists (juce::File (entry.playablePath)))
    {
        reason = PadDropSkipReason::sourceMissing;
        ++state.failed;
    }
    else if (expected != 0 ? current != expected : current != 0)
    {
        reason = expected != 0 ? PadDropSkipReason::cartChanged : PadDropSkipReason::slotTaken;
        ++state.stale;
    }

    if (reason != PadDropSkipReason::ok)
    {
        logSkip (port, "[library.assign.batch]", reason, target);
        // Moves past the taken pad so that the next entry does not try it again.
        if (reason == PadDropSkipReason::slotTaken)
        {
            if ((size_t) target < state.occupied.size())
                state.occupied[(size_t) target] = true;
            state.nextSlot = target + 1;
        }
        return;
    }
    if (! port.assignLibraryAsset (entry.assetId, bankIndex, target, nullptr))
    {
        ++state.failed;
        return;
    }
    ++state.assigned;
    if ((size_t) target < state.occupied.size())
        state.occupied[(size_t) target] = true;
    state.nextSlot = target + 1;
    port.refreshPadButton (bankIndex, target);
    port.log ("[library.assign.batch] assetId=" + entry.assetId + " variant=" + variantKindName (entry.sourceKind)
              + " bank=" + juce::String (bankIndex) + " slot=" + juce::String (target));
}

// Turns stored trim points into lengths of silence. A duration of 10000 with trims 250 and 9400
// gives 250 ms leading and 600 ms trailing.
AutoTrimSilenceResult autoTrimFromReadyCueMeta (const ReadyCueMetaTrims& row)
{
    AutoTrimSilenceResult result;
    result.found = row.durationMs > 0;
    result.trimStartMs = row.autoTrimStartMs;
    result.trimEndMs = row.autoTrimEndMs;
    result.durationMs = row.durationMs;
    result.leadingSilenceMs = std::max (0, row.autoTrimStartMs);
    const int trailing = row.durationMs - row.autoTrimEndMs;
    // A negative end means no trim point and gives 0; without this test, an end of -1 would yield
    // more than the whole duration.
    result.trailingSilenceMs = row.autoTrimEndMs >= 0 && trailing > 0 ? trailing : 0;
    return result;
}
} // namespace plinova
