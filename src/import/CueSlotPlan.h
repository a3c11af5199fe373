#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova
{
// The pads a cue-grid drop will fill: ascending slots, and how many wanted
// slots were not found.
struct CueSlotPlan
{
    std::vector<int> slots;
    int unplaced = 0;
};

// Up to `wanted` free slots at or after max(startSlot, 0) and below slotCount,
// in increasing order; never wraps to slot 0. A slot beyond the occupancy's
// length counts as free.
CueSlotPlan collectFreeCueSlots (int startSlot, int slotCount, const std::vector<bool>& occupancy, int wanted);

// [slot] when 0 <= slot < slotCount, else an empty plan with one unplaced.
CueSlotPlan singleCueSlotPlan (int slot, int slotCount);

// Why a cue-grid drop did not place a file on its pad.
enum class PadDropSkipReason : int
{
    ok = 0,
    staleGeneration = 1,
    bankGone = 2,
    slotTaken = 3,
    cartChanged = 4,
    sourceMissing = 5
};

// "ok", "stale-generation", "bank-gone", "slot-taken", "cart-changed",
// "source-missing"; any other value gives "?".
juce::String padDropSkipReasonName (int reason);
inline juce::String padDropSkipReasonName (PadDropSkipReason reason) { return padDropSkipReasonName ((int) reason); }
} // namespace plinova
