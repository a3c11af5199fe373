/*
 * Resolves a cart's inherited settings afresh on each call, then reads its routing or looping from
 * the result.
 */
#include "residency/CartPlaybackRules.h"

#include "model/EffectiveCartSettings.h"
#include "model/SetModel.h"

namespace plinova
{
CartRouting resolveCartRouting (const SetModel& model, const Cart& cart)
{
    const auto effective = resolveEffectiveCartSettings (model, cart);
    CartRouting routing { effective.outputBus, effective.cueToHeadphones };
    if (routing.outputBus == OutputBus::phone)
        routing.cueToHeadphones = false;
    // A bus of 6 or -1 becomes 0 and keeps its headphone cue, as the phone check has already run.
    if (routing.outputBus < 0 || routing.outputBus > 5)
        routing.outputBus = 0;
    return routing;
}

bool isCartLooped (const SetModel& model, const Cart& cart)
{
    return resolveEffectiveCartSettings (model, cart).behavior == CartBehavior::looped;
}
} // namespace plinova
