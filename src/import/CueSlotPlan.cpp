/*
 * Picks the pads a drop will fill from a snapshot of taken slots, and names the reasons for
 * skipping one.
 */
#include "import/CueSlotPlan.h"

#include <algorithm>

namespace plinova
{
CueSlotPlan collectFreeCueSlots (int startSlot, int slotCount, const std::vector<bool>& occupancy, int wanted)
{
    CueSlotPlan plan;
    wanted = std::max (0, wanted);
    for (int slot = std::max (startSlot, 0); slot < slotCount && (int) plan.slots.size() < wanted; ++slot)
        if ((size_t) slot >= occupancy.size() || ! occupancy[(size_t) slot])
            plan.slots.push_back (slot);
    // With slot 0 taken, 4 slots and 5 wanted from slot 0, the plan holds 1, 2 and 3 and leaves 2
    // unplaced.
    plan.unplaced = wanted - (int) plan.slots.size();
    return plan;
}

CueSlotPlan singleCueSlotPlan (int slot, int slotCount)
{
    CueSlotPlan plan;
    if (slot >= 0 && slot < std::max (slotCount, 0))
        plan.slots.push_back (slot);
    else
        plan.unplaced = 1;
    return plan;
}

juce::String padDropSkipReasonName (int reason)
{
    // The numbers must match PadDropSkipReason, whose overload casts to int.
    switch (reason)
    {
        case 0: return "ok";
        case 1: return "stale-generation";
        case 2: return "bank-gone";
        case 3: return "slot-taken";
        case 4: return "cart-changed";
        case 5: return "source-missing";
        default: return "?";
    }
}
} // namespace plinova
