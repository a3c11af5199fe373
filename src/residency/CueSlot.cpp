/*
 * Takes a consistent snapshot of a slot's published fields: an odd sequence count, or one that
 * changed between the two loads, voids the attempt.
 */
#include "residency/CueSlot.h"

namespace plinova
{
bool CueSlot::pinAndRead (CueSlotRead& out) noexcept
{
    pins.fetch_add (1);
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const auto seq = publishSeq.load();
        if ((seq & 1) != 0)
            continue;

        const auto s = state.load();
        if (s < toByte (ResidencyState::HeadReady) || s == toByte (ResidencyState::Faulted))
            break;

        auto* h = head.load();
        auto* f = full.load();
        const auto handle = stream.load();
        if (publishSeq.load() == seq)
        {
            out = CueSlotRead { s, h, f, handle };
            return true;
        }
    }
    // Every refusal ends here, so a caller that got false must not call unpin().
    pins.fetch_sub (1);
    return false;
}
} // namespace plinova
