/*
 * Gathers the carts of a Set that have a file, as cart ids for chosen Banks or as records ready
 * for CueTopologyBuilder. The walks share one rule: go through the cells of a Bank's grid in slot
 * order and pass over those with no cart or an empty file path. Nothing is stored here and the
 * model is only read.
 */
#include "residency/CueTopology.h"

#include "model/SetModel.h"

#include <algorithm>

namespace plinova
{
namespace
{
    std::vector<int> bankIndicesInOrder (const SetModel& model)
    {
        std::vector<int> indices;
        for (const auto& bank : model.banks)
            indices.push_back (bank.index);
        // Sorted because model.banks is not assumed to be in index order.
        std::sort (indices.begin(), indices.end());
        return indices;
    }

    bool contains (const std::vector<int>& list, int value)
    {
        return std::find (list.begin(), list.end(), value) != list.end();
    }
} // namespace

juce::String cueSetIdentity (const SetModel& model)
{
    return model.stableSetId.isNotEmpty() ? model.stableSetId : model.setId;
}

std::vector<int32_t> collectAssignedCartsInBank (const SetModel& model, int bankIndex)
{
    std::vector<int32_t> carts;
    const auto* bank = model.findBank (bankIndex);
    if (bank == nullptr)
        return carts;
    // A grid of 4 by 5 covers slots 0 to 19; a cart stored at a slot beyond the grid is left out.
    for (int slot = 0; slot < bank->gridRows * bank->gridCols; ++slot)
        if (const auto* cart = model.findCart (bankIndex, slot); cart != nullptr && cart->filePath.isNotEmpty())
            carts.push_back (cart->id);
    return carts;
}

std::vector<int32_t> collectAssignedCartsInBanks (const SetModel& model, const std::vector<int>& bankIndices,
                                                  int activeBankIndex)
{
    std::vector<int32_t> carts;
    std::vector<int> taken;
    for (const auto index : bankIndices)
    {
        // The caller's order is kept: the list 2, 0, 2 with Bank 0 active gives the carts of Bank
        // 2 once.
        if (index == activeBankIndex || contains (taken, index))
            continue;
        taken.push_back (index);
        const auto more = collectAssignedCartsInBank (model, index);
        carts.insert (carts.end(), more.begin(), more.end());
    }
    return carts;
}

std::vector<int32_t> collectAssignedCartsOutsideBanks (const SetModel& model, const std::vector<int>& bankIndices,
                                                       int activeBankIndex)
{
    std::vector<int32_t> carts;
    for (const auto index : bankIndicesInOrder (model))
    {
        // The complement of the two collectors above: with Banks 0 to 3, Bank 0 active and 1
        // listed, the carts of 2 and 3 remain.
        if (index == activeBankIndex || contains (bankIndices, index))
            continue;
        const auto more = collectAssignedCartsInBank (model, index);
        carts.insert (carts.end(), more.begin(), more.end());
    }
    return carts;
}

std::vector<CueTopologyInput> collectTopologyInputs (const SetModel& model, double deviceRate)
{
    std::vector<CueTopologyInput> inputs;
    const auto identity = cueSetIdentity (model);
    for (const auto index : bankIndicesInOrder (model))
    {
        // Used without a null check, which relies on findBank() finding every index that
        // model.banks lists.
        const auto* bank = model.findBank (index);
        for (int slot = 0; slot < bank->gridRows * bank->gridCols; ++slot)
        {
            const auto* cart = model.findCart (index, slot);
            if (cart == nullptr || cart->filePath.isEmpty())
                continue;
            // Trims go out as stored, a negative end included; upsert() resolves that one.
            inputs.push_back ({ cart->id, identity, bank->stableBankId, slot, cart->mediaAssetId, cart->trimStartMs,
                                cart->trimEndMs, deviceRate });
        }
    }
    return inputs;
}

std::vector<int> uniqueBankIndices (const std::vector<int>& panelBankIndices)
{
    std::vector<int> out;
    // Indices 3, -1, 0, 3 give 3, 0.
    for (const auto index : panelBankIndices)
        if (index >= 0 && ! contains (out, index))
            out.push_back (index);
    return out;
}
} // namespace plinova
