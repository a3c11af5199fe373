#pragma once

#include "model/Bank.h"
#include "model/Cart.h"
#include "model/CartPlaySettings.h"
#include "model/CueUsageRow.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova
{
// What a load of a Set file yields: identity, Set settings, Banks (in index
// order), carts (in bank id, slot order) and cue usage. ok is set only when
// every Bank and cart row was read.
struct SetSnapshot
{
    bool ok = false;
    bool hasIdentity = false;
    juce::String stableSetId;
    juce::String contentFingerprint;
    juce::String sourcePackageId;
    juce::String lastFingerprintedAt;
    juce::String displayName;
    bool hasCartDefaults = false;
    SetCartDefaults cartDefaults;
    bool hasRouting = false;
    SetOutputRoutingDefaults routing;
    bool hasKeyboard = false;
    SetKeyboardOverride keyboard;
    std::vector<Bank> banks;
    std::vector<Cart> carts;
    std::vector<CueUsageRow> cueUsage;
};
} // namespace plinova
