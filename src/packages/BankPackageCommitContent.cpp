/*
 * Works out the Banks and carts a Set would hold after an imported Bank replaces or merges into
 * one of its own, without changing the Set passed in. findBankPackageTarget turns the plan's
 * conflict ids into a position; the Replace builder takes such a position, the Merge builder the
 * target Bank itself. Both copy the Set's carts, take the extracted carts by value so they can
 * move them, and number the new carts upward from a highest existing id.
 */
#include "packages/BankPackageCommitContent.h"

#include "model/Bank.h"
#include "model/Cart.h"

#include <algorithm>
#include <set>

namespace plinova
{
int findBankPackageTarget (const BankPackage::ImportPlan& plan, const std::vector<Bank>& banks)
{
    if (plan.conflictBankId < 0)
        return -1;
    // The first Bank with the id decides. If the plan holds a stable id and this Bank's differs,
    // the answer is -1 and no later Bank is tried.
    for (size_t i = 0; i < banks.size(); ++i)
        if (banks[i].id == plan.conflictBankId)
            return plan.conflictStableBankId.isEmpty() || banks[i].stableBankId == plan.conflictStableBankId ? (int) i
                                                                                                                : -1;
    return -1;
}

BankReplaceContent buildBankReplaceContent (const std::vector<Bank>& banks,
                                            const std::vector<std::unique_ptr<Cart>>& setCarts, int targetPos,
                                            const Bank& extracted, std::vector<Cart> extractedCarts)
{
    BankReplaceContent content;
    content.banks = banks;
    // A position outside the list, such as the -1 of findBankPackageTarget, gives the Banks
    // unchanged and an empty cart list, so check the position before using the carts.
    if (targetPos < 0 || targetPos >= (int) banks.size())
        return content;
    const auto& target = banks[(size_t) targetPos];
    Bank replaced = extracted;
    replaced.id = target.id;
    replaced.index = target.index;
    replaced.name = target.name;
    replaced.stableBankId = target.stableBankId;
    replaced.bankFingerprint.clear();
    replaced.lastFingerprintedAt.clear();
    content.banks[(size_t) targetPos] = replaced;

    // Only kept carts count. With kept ids 4 and 9, two extracted carts become 10 and 11; with
    // none kept, numbering starts at 1.
    int32_t highest = 0;
    for (const auto& cart : setCarts)
        if (cart != nullptr && cart->bankId != target.id)
        {
            content.carts.push_back (*cart);
            highest = std::max (highest, cart->id);
        }
    for (auto& cart : extractedCarts)
    {
        cart.id = ++highest;
        cart.bankId = target.id;
        content.carts.push_back (std::move (cart));
    }
    return content;
}

BankMergeContent buildBankMergeContent (const Bank& target, const std::vector<std::unique_ptr<Cart>>& setCarts,
                                        std::vector<Cart> extractedCarts)
{
    BankMergeContent content;
    // Multiplied in 64 bits so that large grids don't overflow; a grid with a zero side still
    // offers slot 0.
    const auto slotCount = std::max<juce::int64> (1, juce::int64 (target.gridRows) * target.gridCols);
    int32_t highest = 0;
    std::set<int32_t> occupied;
    for (const auto& cart : setCarts)
        if (cart != nullptr)
        {
            // Counts the carts of every Bank, also those about to be displaced, so a new id
            // matches no cart of the Set.
            highest = std::max (highest, cart->id);
            if (cart->bankId == target.id && cart->filePath.isNotEmpty())
                occupied.insert (cart->slot);
        }

    std::vector<Cart> added;
    std::set<int32_t> filled;
    for (auto& cart : extractedCarts)
    {
        if (cart.filePath.isEmpty())
        {
            ++content.skippedEmpty;
            continue;
        }
        // With a 2 x 2 grid and slot 1 taken, packaged carts for slots 1, 2, 2 and 4 give one
        // added (the first 2) and three skipped; a slot outside the grid counts as occupied.
        if (cart.slot < 0 || cart.slot >= slotCount || occupied.count (cart.slot) > 0 || filled.count (cart.slot) > 0)
        {
            ++content.skippedOccupied;
            continue;
        }
        filled.insert (cart.slot);
        cart.id = ++highest;
        cart.bankId = target.id;
        added.push_back (std::move (cart));
    }
    content.added = (int) added.size();
    // The cart list stays empty here, so `added` has to be read before `carts`.
    if (added.empty())
        return content;

    // Slots in `filled` were never in `occupied`, so the target's carts left out here have no file
    // path.
    for (const auto& cart : setCarts)
        if (cart != nullptr && ! (cart->bankId == target.id && filled.count (cart->slot) > 0))
            content.carts.push_back (*cart);
    for (auto& cart : added)
        content.carts.push_back (std::move (cart));
    return content;
}
} // namespace plinova
