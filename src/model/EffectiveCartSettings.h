#pragma once

#include "model/Bank.h"
#include "model/Cart.h"
#include "model/CartPlaySettings.h"

#include <cstdint>

namespace plinova
{
class SetModel;

// A cart's settings as they apply, after the inherit/override rule: the cart's
// value when it overrides, else its Bank's when that overrides, else the Set's.
// Only the state value 1 counts as an override.
struct EffectiveCartSettings
{
    int32_t playMode = CartPlayMode::restart;
    int32_t behavior = CartBehavior::normal;
    int32_t concurrency = CartConcurrency::single;
    int32_t outputBus = OutputBus::master;
    bool cueToHeadphones = false; // never set together with the phone bus

    bool operator== (const EffectiveCartSettings&) const = default;
};

// `bank` is the cart's Bank, or null when there is none (the Bank level then
// inherits).
EffectiveCartSettings resolveEffectiveCartSettings (const Cart& cart, const Bank* bank,
                                                    const SetCartDefaults& setDefaults,
                                                    const SetOutputRoutingDefaults& setRouting);

// The same, with the Bank found by the cart's bankId and the Set's defaults.
EffectiveCartSettings resolveEffectiveCartSettings (const SetModel& model, const Cart& cart);
} // namespace plinova
