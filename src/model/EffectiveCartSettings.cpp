/*
 * Works out which level, cart, Bank or Set, supplies each of a cart's settings. Play mode,
 * behaviour and concurrency are resolved separately, so they may come from different levels, while
 * the output bus and the headphone cue are taken together from one level.
 */
#include "model/EffectiveCartSettings.h"

#include "model/SetModel.h"

namespace plinova
{
namespace
{
    bool overrides (int32_t state) noexcept { return state == SettingState::override; }

    // The member pointers select which state and value pair of the Bank to read, so one rule
    // serves three settings. With cart state 0, Bank state 1 and Bank value 1, the result is 1
    // whatever the Set holds.
    int32_t resolve (int32_t cartState, int32_t cartValue,
                     const Bank* bank, int32_t BankCartSettings::*bankState, int32_t BankCartSettings::*bankValue,
                     int32_t setValue) noexcept
    {
        if (overrides (cartState))
            return cartValue;
        if (bank != nullptr && overrides (bank->cartDefaults.*bankState))
            return bank->cartDefaults.*bankValue;
        return setValue;
    }
} // namespace

EffectiveCartSettings resolveEffectiveCartSettings (const Cart& cart, const Bank* bank,
                                                    const SetCartDefaults& setDefaults,
                                                    const SetOutputRoutingDefaults& setRouting)
{
    EffectiveCartSettings e;
    const auto& pb = cart.playback;
    e.playMode = resolve (pb.playModeState, pb.playModeOverride, bank,
                          &BankCartSettings::playModeState, &BankCartSettings::playModeOverride,
                          setDefaults.playMode);
    e.behavior = resolve (pb.behaviorState, pb.behaviorOverride, bank,
                          &BankCartSettings::behaviorState, &BankCartSettings::behaviorOverride,
                          setDefaults.behavior);
    e.concurrency = resolve (pb.concurrencyState, pb.concurrencyOverride, bank,
                             &BankCartSettings::concurrencyState, &BankCartSettings::concurrencyOverride,
                             setDefaults.concurrency);

    // Held apart from the result until the bus is known, because the bus decides whether the cue
    // may stay on.
    bool cue = false;
    if (overrides (cart.routingMode))
    {
        e.outputBus = cart.outputBus;
        cue = cart.cueToHeadphones;
    }
    else if (bank != nullptr && overrides (bank->defaultRoutingMode))
    {
        e.outputBus = bank->defaultOutputBus;
        cue = bank->defaultCueToHeadphones;
    }
    else
    {
        e.outputBus = setRouting.outputBus;
        cue = setRouting.cueToHeadphones;
    }
    // Applied after the level is chosen, so it holds for all three: bus 1 with the cue on gives
    // false.
    e.cueToHeadphones = cue && e.outputBus != OutputBus::phone;
    return e;
}

EffectiveCartSettings resolveEffectiveCartSettings (const SetModel& model, const Cart& cart)
{
    return resolveEffectiveCartSettings (cart, model.findBankById (cart.bankId),
                                         model.cartDefaults, model.routing);
}
} // namespace plinova
