#pragma once

#include "packages/BankPackage.h"

#include <memory>
#include <vector>

namespace plinova
{
struct Bank;
struct Cart;

// The Bank of `banks` a Replace or Merge works on: the one with the plan's
// conflict Bank id and, when the preview saw one, its stable Bank id; the
// position is not trusted, as Banks can move while the import runs. Its
// place in `banks`, or -1 when it is gone or changed identity.
int findBankPackageTarget (const BankPackage::ImportPlan& plan, const std::vector<Bank>& banks);

// The Set's Banks and carts after a Replace of banks[targetPos]: the target
// keeps its id, position, name and stable id and takes every other setting of
// `extracted` (fingerprint and its time cleared); its carts are dropped and the
// extracted carts follow the kept ones, renumbered on from the highest kept id.
struct BankReplaceContent
{
    std::vector<Bank> banks;
    std::vector<Cart> carts;
};

BankReplaceContent buildBankReplaceContent (const std::vector<Bank>& banks,
                                            const std::vector<std::unique_ptr<Cart>>& setCarts, int targetPos,
                                            const Bank& extracted, std::vector<Cart> extractedCarts);

// A Merge into `target`: extracted carts with audio go into the target's free
// slots in package order. A slot is free when none of the target's carts there
// has a file path; a free slot holding an empty-path cart gets the packaged
// cart in place of that cart, and a slot filled by an earlier packaged cart
// is occupied for later ones, so every slot keeps one cart.
struct BankMergeContent
{
    int added = 0;
    int skippedOccupied = 0;
    int skippedEmpty = 0;
    std::vector<Cart> carts; // the Set's carts after the merge (only when added > 0)
};

BankMergeContent buildBankMergeContent (const Bank& target, const std::vector<std::unique_ptr<Cart>>& setCarts,
                                        std::vector<Cart> extractedCarts);
} // namespace plinova
