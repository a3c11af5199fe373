#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace plinova
{
class SetModel;
struct Cart;

// One assigned cart (a cart with a file) as the planner feed sees it.
struct CueTopologyInput
{
    int32_t cartId = -1;
    juce::String setIdentity;
    juce::String stableBankId;
    int32_t slot = 0;
    juce::String mediaAssetId;
    int32_t trimStartMs = 0;
    int32_t trimEndMs = -1;
    double sampleRate = 0.0;
};

// The Set's identity as the first part of its cue keys.
juce::String cueSetIdentity (const SetModel& model);

// Assigned carts of one Bank in slot order; nothing for a missing Bank.
std::vector<int32_t> collectAssignedCartsInBank (const SetModel& model, int bankIndex);
// Assigned carts of the listed Banks (each once, the active one skipped).
std::vector<int32_t> collectAssignedCartsInBanks (const SetModel& model, const std::vector<int>& bankIndices,
                                                  int activeBankIndex);
// Assigned carts of every other Bank, in Bank index order.
std::vector<int32_t> collectAssignedCartsOutsideBanks (const SetModel& model, const std::vector<int>& bankIndices,
                                                       int activeBankIndex);
// Every assigned cart of the Set, Bank by Bank, slot by slot.
std::vector<CueTopologyInput> collectTopologyInputs (const SetModel& model, double deviceRate);
// The panels' Bank indices in panel order, negatives skipped, each once.
std::vector<int> uniqueBankIndices (const std::vector<int>& panelBankIndices);
} // namespace plinova
