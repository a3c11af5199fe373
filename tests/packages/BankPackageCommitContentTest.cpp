/*
 * Covers the step that turns an unpacked Bank package into the new content of the Set.
 * findBankPackageTarget first locates the Bank that the import plan refers to, and then
 * buildBankReplaceContent or buildBankMergeContent works out the resulting lists. Both builders
 * return new content, so the tests can compare it with the Set they passed in. Packaged carts
 * arrive with ids of -1 and get their real cart and Bank ids here.
 */
#include "model/Bank.h"
#include "model/Cart.h"
#include "packages/BankPackageCommitContent.h"

#include <gtest/gtest.h>

#include <set>

using namespace plinova;

namespace
{
// Packaged carts are made with -1 for id and bankId, the same values that the codec gives to
// decoded carts.
Cart contentCart (int id, int bankId, int slot, const juce::String& path)
{
    Cart cart;
    cart.id = id;
    cart.bankId = bankId;
    cart.slot = slot;
    cart.filePath = path;
    cart.name = "c" + juce::String (id);
    return cart;
}

// A small Set of three Banks and whatever carts a test adds. Carts are held by unique_ptr because
// the builders take the Set's cart list in that form.
struct CommitContentSet
{
    std::vector<Bank> banks;
    std::vector<std::unique_ptr<Cart>> carts;

    CommitContentSet()
    {
        for (int i = 0; i < 3; ++i)
        {
            Bank bank;
            // Ids run from 1 to 3 while positions run from 0 to 2, so code that mixes up the two
            // picks the wrong Bank.
            bank.id = i + 1;
            bank.index = i;
            bank.name = "Bank " + juce::String (i + 1);
            bank.stableBankId = "stable-" + juce::String (i + 1);
            banks.push_back (bank);
        }
    }

    void add (const Cart& cart) { carts.push_back (std::make_unique<Cart> (cart)); }
};
} // namespace

// The Set can change between the preview and the commit, so the position noted in the plan is not
// enough to find the Bank again. The plan keeps its index of 1 throughout, while the answer
// follows the id and stable id to wherever that Bank now is.
TEST (BankPackageCommitContent, TargetIsFoundByIdentityNotPosition)
{
    CommitContentSet set;
    BankPackage::ImportPlan plan;
    plan.conflictBankIndex = 1;
    plan.conflictBankId = 2;
    plan.conflictStableBankId = "stable-2";
    EXPECT_EQ (findBankPackageTarget (plan, set.banks), 1);

    // Moved: Bank 2 now sits first.
    std::swap (set.banks[0], set.banks[1]);
    EXPECT_EQ (findBankPackageTarget (plan, set.banks), 0);

    // Same id, other identity (cleared and recreated), and deleted.
    set.banks[0].stableBankId = "stable-other";
    EXPECT_EQ (findBankPackageTarget (plan, set.banks), -1);
    // After the swap the order is 2, 1, 3, so erasing the first entry removes Bank 2 and leaves
    // Bank 3 at position 1.
    set.banks.erase (set.banks.begin());
    EXPECT_EQ (findBankPackageTarget (plan, set.banks), -1);

    // A target seen without a stable id is matched by its id alone; no id, no target.
    plan.conflictBankId = 3;
    plan.conflictStableBankId.clear();
    EXPECT_EQ (findBankPackageTarget (plan, set.banks), 1);
    plan.conflictBankId = -1;
    EXPECT_EQ (findBankPackageTarget (plan, set.banks), -1);
}

// Replace takes the grid, colour and carts from the package, but the target keeps its id, index,
// name and stable id, so whatever refers to the Bank still finds it.
TEST (BankPackageCommitContent, ReplaceKeepsIdentityAndRenumbers)
{
    CommitContentSet set;
    set.banks[1].bankFingerprint = "bankfp2:old";
    set.add (contentCart (4, 1, 0, "/a.wav"));
    set.add (contentCart (9, 2, 0, "/old.wav"));
    set.add (contentCart (7, 3, 5, "/c.wav"));

    Bank extracted;
    extracted.name = "Packaged";
    extracted.gridRows = 8;
    extracted.colour = 0xFF112233u;
    extracted.bankFingerprint = "bankfp2:new";
    extracted.lastFingerprintedAt = "now";
    extracted.sourcePackageId = "pkg-1";
    std::vector<Cart> packaged { contentCart (-1, -1, 3, "/p1.wav"), contentCart (-1, -1, 0, "") };

    // The 1 is a position in the Bank list, the kind of value findBankPackageTarget returns, and
    // not a Bank id.
    auto content = buildBankReplaceContent (set.banks, set.carts, 1, extracted, packaged);
    ASSERT_EQ (content.banks.size(), 3u);
    const auto& replaced = content.banks[1];
    EXPECT_EQ (replaced.id, 2);
    EXPECT_EQ (replaced.index, 1);
    EXPECT_EQ (replaced.name, "Bank 2");
    EXPECT_EQ (replaced.stableBankId, "stable-2");
    // Neither the old fingerprint nor the packaged one is kept on the replaced Bank, and the time
    // belonging to it is cleared as well.
    EXPECT_TRUE (replaced.bankFingerprint.isEmpty());
    EXPECT_TRUE (replaced.lastFingerprintedAt.isEmpty());
    EXPECT_EQ (replaced.sourcePackageId, "pkg-1");
    EXPECT_EQ (replaced.gridRows, 8);
    EXPECT_EQ (replaced.colour, 0xFF112233u);
    EXPECT_EQ (content.banks[0].name, "Bank 1");

    ASSERT_EQ (content.carts.size(), 4u);
    // Cart 9 goes away with the old content, which leaves 7 as the highest id, so the new carts
    // are numbered 8 and 9. The packaged pad without audio is kept here, whereas a merge would
    // skip it.
    const std::vector<std::pair<int, int>> idAndBank { { 4, 1 }, { 7, 3 }, { 8, 2 }, { 9, 2 } };
    for (size_t i = 0; i < idAndBank.size(); ++i)
    {
        EXPECT_EQ (content.carts[i].id, idAndBank[i].first) << i;
        EXPECT_EQ (content.carts[i].bankId, idAndBank[i].second) << i;
    }
    EXPECT_EQ (content.carts[2].filePath, "/p1.wav");
}

// A merge adds packaged carts that have audio to slots where the target has none, and counts the
// rest by the reason they were left out.
TEST (BankPackageCommitContent, MergeFillsOnlyFreeSlotsOncePerSlot)
{
    CommitContentSet set;
    set.banks[1].gridRows = 4;
    set.banks[1].gridCols = 6;
    // The target holds slots 0-5 with audio; slot 7 holds a pad without audio.
    for (int slot = 0; slot < 6; ++slot)
        set.add (contentCart (slot + 1, 2, slot, "/t" + juce::String (slot) + ".wav"));
    set.add (contentCart (20, 2, 7, ""));
    set.add (contentCart (30, 1, 8, "/other.wav"));

    std::vector<Cart> packaged;
    for (int slot = 0; slot < 10; ++slot)
        packaged.push_back (contentCart (-1, -1, slot, "/p" + juce::String (slot) + ".wav"));
    packaged.push_back (contentCart (-1, -1, 11, ""));         // no audio
    packaged.push_back (contentCart (-1, -1, 24, "/out.wav")); // outside the 4 x 6 grid
    packaged.push_back (contentCart (-1, -1, 9, "/dup.wav"));  // slot 9 filled by this merge already

    const auto content = buildBankMergeContent (set.banks[1], set.carts, packaged);
    EXPECT_EQ (content.added, 4);
    // Slots 0 to 5 account for six, and the cart outside the grid and the second one for slot 9
    // are counted here too. With 4 added and 1 empty that covers all 13 packaged carts.
    EXPECT_EQ (content.skippedOccupied, 8);
    EXPECT_EQ (content.skippedEmpty, 1);

    // No two carts may share a slot in one Bank or share an id anywhere; insert reports false on a
    // repeat.
    std::set<std::pair<int, int>> slots;
    std::set<int> ids;
    for (const auto& cart : content.carts)
    {
        EXPECT_TRUE (slots.insert ({ cart.bankId, cart.slot }).second) << cart.bankId << "/" << cart.slot;
        EXPECT_TRUE (ids.insert (cart.id).second) << cart.id;
    }
    // Every existing cart with audio stays; the empty pad at slot 7 gave way.
    EXPECT_EQ (content.carts.size(), 7u + 4u);
    EXPECT_EQ (ids.count (20), 0u);
    for (const auto& cart : content.carts)
        if (cart.bankId == 2 && cart.slot >= 6)
        {
            // The highest id in the Set is 30, on a cart of another Bank, so numbering has to look
            // at the whole Set and not just at the target.
            EXPECT_GT (cart.id, 30);
            EXPECT_EQ (cart.filePath, "/p" + juce::String (cart.slot) + ".wav");
        }

    // Nothing free: nothing to write.
    std::vector<Cart> onlyTaken { contentCart (-1, -1, 2, "/x.wav") };
    const auto none = buildBankMergeContent (set.banks[1], set.carts, onlyTaken);
    EXPECT_EQ (none.added, 0);
    EXPECT_EQ (none.skippedOccupied, 1);
    // An empty list means that there is nothing to commit, not that the Set should lose its carts.
    EXPECT_TRUE (none.carts.empty());

    // A grid whose slot count does not fit an int still merges by slot.
    set.banks[1].gridRows = 65536;
    set.banks[1].gridCols = 65536;
    std::vector<Cart> far { contentCart (-1, -1, 2000000000, "/far.wav") };
    EXPECT_EQ (buildBankMergeContent (set.banks[1], set.carts, far).added, 1);
}
