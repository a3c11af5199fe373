/*
 * Pins down what each edit of a SetModel does to its Banks and carts, and whether listeners are
 * told. Calls address a Bank by its index, while a cart refers to its Bank by id, so tests that
 * move or remove things check both. A successful edit that announces itself leaves one change
 * pending and a refused one leaves none; the fixture's changes() delivers and counts them, so
 * tests call it once after their setup to start from zero. Setting the display name, creating a
 * cart and removing a cart stay silent.
 */
#include <gtest/gtest.h>

#include "common/ChangeCounter.h"
#include "common/TestSupport.h"
#include "model/SetModel.h"

namespace plinova
{
namespace
{
    using test::ChangeCounter;

    Cart makeCart (int32_t id, int32_t bankId, int32_t slot, const juce::String& name = {})
    {
        Cart c;
        c.id = id;
        c.bankId = bankId;
        c.slot = slot;
        c.name = name;
        return c;
    }
} // namespace

// A model with a change counter; changes() delivers any pending change
// message synchronously and answers how many arrived since the last call.
class SetModelTest : public ::testing::Test
{
protected:
    SetModel model;
    ChangeCounter counter;

    void SetUp() override { model.addChangeListener (&counter); }
    void TearDown() override { model.removeChangeListener (&counter); }

    int changes()
    {
        model.dispatchPendingMessages();
        return std::exchange (counter.count, 0);
    }

    // Adds Banks until there are n, then clears the pending change so that the test counts only
    // its own edits. A refused addBank leaves through the ASSERT instead of looping forever.
    void addBanksUpTo (int n)
    {
        while (static_cast<int> (model.banks.size()) < n)
            ASSERT_GE (model.addBank(), 0);
        changes();
    }

    // Puts a cart on a pad; a file path is set only together with an asset, so a bare place()
    // gives a pad without audio. The pointer stays valid while more carts are added, because the
    // model holds its carts by pointer.
    Cart* place (int bankIndex, int slot, const juce::String& name = {}, const juce::String& asset = {})
    {
        auto* c = model.getOrCreateCart (bankIndex, slot);
        c->name = name;
        c->mediaAssetId = asset;
        if (asset.isNotEmpty())
            c->filePath = "/audio/" + asset + ".wav";
        return c;
    }
};

TEST_F (SetModelTest, NewModelHoldsFourDefaultBanks)
{
    ASSERT_EQ (model.banks.size(), 4u);
    for (int i = 0; i < 4; ++i)
    {
        const auto& b = model.banks[(size_t) i];
        EXPECT_EQ (b.index, i);
        // Ids start at 1 and indices at 0, so the Bank at index 2 has id 3.
        EXPECT_EQ (b.id, i + 1);
        EXPECT_EQ (b.name, "Bank " + juce::String (i + 1));
        EXPECT_EQ (b.colour, defaultBankColourWheel[(size_t) i]);
    }
    EXPECT_TRUE (model.carts.empty());
    EXPECT_EQ (model.nextCartId, 1);
    EXPECT_EQ (model.setId, juce::String ("main"));
    EXPECT_EQ (model.cartDefaults.concurrency, CartConcurrency::single);
    EXPECT_EQ (model.routing, SetOutputRoutingDefaults {});
    EXPECT_TRUE (model.stableSetId.isEmpty());
    EXPECT_FALSE (model.nameChanged);
}

TEST_F (SetModelTest, ResetRestoresContentButKeepsIdentity)
{
    model.addBank();
    place (0, 0, "A");
    model.setCartDefaults ({ CartPlayMode::toggle, CartBehavior::looped, CartConcurrency::multi });
    model.setOutputRoutingDefaults ({ OutputBus::phone, false });
    model.keyboard = { "layout", true };
    model.setId = "other";
    model.stableSetId = "abc";
    model.contentFingerprint = "fp2:x";
    model.setDisplayName ("Show");
    changes();

    model.reset();
    // One message for the whole reset, however many fields it touches.
    EXPECT_EQ (changes(), 1);
    EXPECT_EQ (model.banks.size(), 4u);
    EXPECT_EQ (model.banks[3].id, 4);
    EXPECT_TRUE (model.carts.empty());
    EXPECT_EQ (model.nextCartId, 1);
    EXPECT_EQ (model.cartDefaults, SetCartDefaults {});
    EXPECT_EQ (model.routing, SetOutputRoutingDefaults {});
    EXPECT_EQ (model.keyboard, SetKeyboardOverride {});
    // What identifies the Set survives the reset: its ids, fingerprint, display name and the flag
    // that the name was changed.
    EXPECT_EQ (model.setId, juce::String ("other"));
    EXPECT_EQ (model.stableSetId, juce::String ("abc"));
    EXPECT_EQ (model.contentFingerprint, juce::String ("fp2:x"));
    EXPECT_EQ (model.displayName, juce::String ("Show"));
    EXPECT_TRUE (model.nameChanged);
}

TEST_F (SetModelTest, DisplayNameFlagsOnlyRealChanges)
{
    // A new model's name is already empty, so this is no change.
    model.setDisplayName ("");
    EXPECT_FALSE (model.nameChanged);
    model.setDisplayName ("Morning show");
    EXPECT_TRUE (model.nameChanged);
    model.nameChanged = false;
    model.setDisplayName ("Morning show");
    EXPECT_FALSE (model.nameChanged);
    // Neither a real change of name nor a repeated one sends a message; nameChanged is the only
    // sign.
    EXPECT_EQ (changes(), 0);
}

TEST_F (SetModelTest, ReplaceContentTakesEverythingAndSetsNextCartId)
{
    struct Case { std::vector<int32_t> ids; int32_t next; };
    // The next id is the largest given id plus 1 and at least 1: {9, 5} gives 10, so the largest
    // counts, not the last, and {0, -3} gives 1.
    const Case cases[] = { { { 5, 9 }, 10 }, { {}, 1 }, { { 0, -3 }, 1 }, { { 9, 5 }, 10 } };
    for (const auto& c : cases)
    {
        std::vector<Bank> banks { makeDefaultBank (0, 7) };
        std::vector<Cart> carts;
        for (size_t k = 0; k < c.ids.size(); ++k)
            carts.push_back (makeCart (c.ids[k], 7, (int32_t) k));

        model.replaceContent (std::move (banks), std::move (carts));
        // The content is moved out of the caller's vectors, which are left empty.
        EXPECT_TRUE (banks.empty());
        EXPECT_TRUE (carts.empty());
        EXPECT_EQ (model.nextCartId, c.next);
        EXPECT_EQ (model.carts.size(), c.ids.size());
        EXPECT_EQ (changes(), 1);
    }
    // These checks see the last case, { 9, 5 }.
    ASSERT_EQ (model.banks.size(), 1u);
    EXPECT_EQ (model.banks[0].id, 7);
    EXPECT_EQ (model.carts[0]->id, 9); // given order kept
}

TEST_F (SetModelTest, ReplaceContentHandsThePreviousContentOutWhenAsked)
{
    std::vector<Bank> first { makeDefaultBank (0, 7) };
    std::vector<Cart> firstCarts;
    firstCarts.push_back (makeCart (4, 7, 0));
    model.replaceContent (std::move (first), std::move (firstCarts));
    // Remembered by address, to tell the same object from an equal copy afterwards.
    const auto* leaving = model.carts[0].get();

    OutgoingSetContent outgoing;
    std::vector<Bank> second { makeDefaultBank (0, 8), makeDefaultBank (1, 9) };
    std::vector<Cart> secondCarts;
    secondCarts.push_back (makeCart (6, 8, 2));
    model.replaceContent (std::move (second), std::move (secondCarts), &outgoing);

    ASSERT_EQ (outgoing.banks.size(), 1u);
    EXPECT_EQ (outgoing.banks[0].id, 7);
    ASSERT_EQ (outgoing.carts.size(), 1u);
    EXPECT_EQ (outgoing.carts[0].get(), leaving) << "the same object, not a copy: its freeing moves with it";
    ASSERT_EQ (model.banks.size(), 2u);
    ASSERT_EQ (model.carts.size(), 1u);
    EXPECT_EQ (model.carts[0]->id, 6);
    // Counted from the new content alone: its largest cart id is 6.
    EXPECT_EQ (model.nextCartId, 7);
}

TEST_F (SetModelTest, FindersMatchBankIndexSlotAndId)
{
    auto* a = place (1, 3, "A");
    auto* b = place (2, 3, "B");
    EXPECT_EQ (model.findCart (1, 3), a);
    EXPECT_EQ (model.findCart (2, 3), b);
    EXPECT_EQ (model.findCart (1, 4), nullptr);
    // An index without a Bank gives null, as an empty pad does.
    EXPECT_EQ (model.findCart (9, 3), nullptr);
    EXPECT_EQ (model.findCartById (b->id), b);
    EXPECT_EQ (model.findCartById (99), nullptr);
    EXPECT_EQ (model.findBank (2)->id, 3);
    EXPECT_EQ (model.findBank (4), nullptr);

    // The const overloads must find the same objects.
    const SetModel& constModel = model;
    EXPECT_EQ (constModel.findCart (1, 3), a);
    EXPECT_EQ (constModel.findCartById (a->id), a);
    EXPECT_EQ (constModel.findBank (0), &model.banks[0]);
}

TEST_F (SetModelTest, GetOrCreateCartMakesDefaultCartsSilently)
{
    auto* first = model.getOrCreateCart (0, 5);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->id, 1);
    EXPECT_EQ (first->bankId, 1);
    EXPECT_EQ (first->slot, 5);
    Cart expected;
    expected.id = 1;
    expected.bankId = 1;
    expected.slot = 5;
    EXPECT_EQ (*first, expected);

    // A second call for the same pad returns the existing cart and uses up no id, which is why the
    // next new cart gets 2.
    EXPECT_EQ (model.getOrCreateCart (0, 5), first);
    EXPECT_EQ (model.getOrCreateCart (3, 0)->id, 2);
    EXPECT_EQ (model.nextCartId, 3);

    // An index without a Bank still yields a cart, never null, but with bankId -1, which belongs
    // to no Bank.
    auto* orphan = model.getOrCreateCart (12, 0);
    EXPECT_EQ (orphan->bankId, -1);
    EXPECT_EQ (changes(), 0);
}

TEST_F (SetModelTest, RemoveCartKeepsTheOthersInOrder)
{
    place (0, 0, "A");
    place (0, 1, "B");
    place (0, 2, "C");
    model.removeCart (0, 1);
    model.removeCart (0, 7); // nothing there
    ASSERT_EQ (model.carts.size(), 2u);
    EXPECT_EQ (model.carts[0]->name, juce::String ("A"));
    EXPECT_EQ (model.carts[1]->name, juce::String ("C"));
    EXPECT_EQ (changes(), 0);
}

TEST_F (SetModelTest, MoveCartMovesSwapsAndRefuses)
{
    const auto a = place (0, 0, "A")->id;
    const auto b = place (1, 2, "B")->id;
    changes();

    // Source and target are the same pad, so there is nothing to move.
    EXPECT_FALSE (model.moveCart (0, 3, 0, 3));
    EXPECT_FALSE (model.moveCart (0, 0, 7, 0));  // no such Bank
    EXPECT_FALSE (model.moveCart (9, 0, 0, 0));
    EXPECT_FALSE (model.moveCart (2, 0, 2, 1));  // both pads empty
    EXPECT_EQ (changes(), 0);

    // Onto an empty pad.
    EXPECT_TRUE (model.moveCart (0, 0, 0, 4));
    EXPECT_EQ (model.findCart (0, 4)->id, a);
    EXPECT_EQ (model.findCart (0, 0), nullptr);
    EXPECT_EQ (changes(), 1);

    // Onto an occupied pad in another Bank: the two swap.
    EXPECT_TRUE (model.moveCart (0, 4, 1, 2));
    EXPECT_EQ (model.findCart (1, 2)->id, a);
    EXPECT_EQ (model.findCart (0, 4)->id, b);
    // The cart's bankId follows the move: the Bank at index 1 has id 2.
    EXPECT_EQ (model.findCartById (a)->bankId, 2);

    // From an empty pad onto an occupied pad: that cart comes to the empty pad.
    EXPECT_TRUE (model.moveCart (3, 1, 1, 2));
    EXPECT_EQ (model.findCart (3, 1)->id, a);
    EXPECT_EQ (model.findCart (1, 2), nullptr);
    EXPECT_EQ (model.findCartById (a)->name, juce::String ("A"));
}

TEST_F (SetModelTest, AddBankStopsAtFortyBanks)
{
    // A raised id shows that a new Bank takes the largest id plus 1, here 18, and not the number
    // of Banks plus 1. Its name and colour follow its index instead.
    model.banks[3].id = 17;
    EXPECT_EQ (model.addBank(), 4);
    EXPECT_EQ (model.banks.back().id, 18);
    EXPECT_EQ (model.banks.back().name, juce::String ("Bank 5"));
    EXPECT_EQ (model.banks.back().colour, defaultBankColourWheel[4]);
    EXPECT_EQ (changes(), 1);

    addBanksUpTo (40);
    EXPECT_EQ (model.banks.back().index, 39);
    // The limit is 40 Banks; a refused call answers -1, adds nothing and sends no message.
    EXPECT_EQ (model.addBank(), -1);
    EXPECT_EQ (model.banks.size(), 40u);
    EXPECT_EQ (changes(), 0);
}

TEST_F (SetModelTest, RenameBankTrimsAndRefusesEmptyNames)
{
    // Spaces and tabs at both ends are cut before the name is stored.
    EXPECT_TRUE (model.renameBank (1, "  Jingles \t"));
    EXPECT_EQ (model.banks[1].name, juce::String ("Jingles"));
    EXPECT_EQ (changes(), 1);
    // Nothing remains after trimming, so the old name stays.
    EXPECT_FALSE (model.renameBank (1, "   "));
    EXPECT_FALSE (model.renameBank (8, "X"));
    EXPECT_EQ (model.banks[1].name, juce::String ("Jingles"));
    EXPECT_EQ (changes(), 0);
}

TEST_F (SetModelTest, RemoveBankKeepsFourAndClosesTheGap)
{
    place (1, 0);
    // Four is the least a Set keeps, so none can go while there are only four.
    EXPECT_FALSE (model.removeBank (1));
    EXPECT_EQ (model.banks.size(), 4u);
    EXPECT_EQ (changes(), 0);

    // The fifth Bank, id 5, is what allows a removal below.
    model.addBank();
    place (1, 1);
    const auto keep = place (2, 0, "keep")->id;
    changes();

    EXPECT_FALSE (model.removeBank (7));
    EXPECT_TRUE (model.removeBank (1));
    EXPECT_EQ (changes(), 1);
    ASSERT_EQ (model.banks.size(), 4u);
    // Both carts of the removed Bank went with it.
    ASSERT_EQ (model.carts.size(), 1u);
    EXPECT_EQ (model.carts[0]->id, keep);
    std::vector<std::pair<int, int>> indexAndId;
    for (const auto& b : model.banks)
        indexAndId.emplace_back (b.index, b.id);
    // Indices are renumbered without a gap, while ids stay as they were: id 3 moves from index 2
    // to index 1.
    EXPECT_EQ (indexAndId, (std::vector<std::pair<int, int>> { { 0, 1 }, { 1, 3 }, { 2, 4 }, { 3, 5 } }));
    // The kept cart needs no edit: it refers to its Bank by id and is now found through the Bank's
    // new index.
    EXPECT_EQ (model.findCart (1, 0)->id, keep);
}

TEST_F (SetModelTest, ClearBankReturnsItToDefaultsWithAFreshId)
{
    auto& bank = model.banks[2];
    bank.name = "Drums";
    bank.gridRows = 8;
    bank.midiNote = 40;
    bank.stableBankId = "uuid";
    bank.cartDefaults.playModeState = SettingState::override;
    place (2, 0);
    place (2, 1);
    const auto other = place (1, 0)->id;
    changes();

    EXPECT_TRUE (model.clearBank (2));
    EXPECT_EQ (changes(), 1);
    // Every field is back to its default, the stable id included. The new id is the largest one,
    // 4, plus 1, so nothing that still refers to id 3 matches the cleared Bank.
    EXPECT_EQ (model.banks[2], makeDefaultBank (2, 5));
    ASSERT_EQ (model.carts.size(), 1u);
    EXPECT_EQ (model.carts[0]->id, other);
    EXPECT_FALSE (model.clearBank (4));
    EXPECT_EQ (changes(), 0);
}

TEST_F (SetModelTest, CanAddBanksCountsEmptyBanksAsReusable)
{
    EXPECT_TRUE (model.canAddBanks (0));
    // Zero or fewer Banks need no room.
    EXPECT_TRUE (model.canAddBanks (-2));

    addBanksUpTo (39);
    // Leaves the Banks at 10 and 20 empty; an import can fill those without adding a Bank.
    for (int i = 0; i < 39; ++i)
        if (i != 10 && i != 20)
            place (i, 0);

    EXPECT_TRUE (model.canAddBanks (3));   // 3 - 2 + 39 = 40
    // 4 - 2 + 39 = 41, one over the limit.
    EXPECT_FALSE (model.canAddBanks (4));
    place (10, 0);
    place (20, 0);
    // With no empty Bank left, 39 + 1 = 40 still fits, but 39 + 3 = 42 does not.
    EXPECT_TRUE (model.canAddBanks (1));
    EXPECT_FALSE (model.canAddBanks (3));
}

TEST_F (SetModelTest, ImportBankReusesTheLowestEmptyBank)
{
    place (0, 0, "existing");
    model.banks[1].name = "Drums"; // empty, and the reuse target
    model.banks[2].name = "Drums copy";
    place (2, 0);
    model.banks[3].name = "Drums copy (2)";
    changes();

    // The offered index 11 and id 99 mean nothing in this model; the import assigns both anew.
    Bank offered = makeDefaultBank (11, 99);
    offered.name = "Drums";
    offered.stableBankId = "stable";
    offered.lastFingerprintedAt = "2026-01-01";
    offered.bankFingerprint = "bankfp2:abc";
    offered.sourcePackageId = "pkg";
    std::vector<Cart> carts { makeCart (55, 99, 4, "kick"), makeCart (3, 99, 1, "snare") };

    const auto r = model.importBank (offered, carts);
    ASSERT_TRUE (r.ok);
    EXPECT_EQ (changes(), 1);
    // A reused Bank gets a fresh id as well: the largest is 4, so it becomes 5. The Bank at index
    // 3 is empty too, but the lowest one is taken.
    EXPECT_EQ (r.bankId, 5);
    EXPECT_EQ (r.bankIndex, 1);
    EXPECT_EQ (r.bankName, juce::String ("Drums")); // the only Drums was the reused Bank
    EXPECT_EQ (r.cartCount, 2);

    ASSERT_EQ (model.banks.size(), 4u);
    const auto& b = model.banks[1];
    EXPECT_EQ (b.id, 5);
    EXPECT_EQ (b.index, 1);
    // The import drops the stable id and the time of the fingerprint, but keeps the fingerprint
    // itself and the source package.
    EXPECT_TRUE (b.stableBankId.isEmpty());
    EXPECT_TRUE (b.lastFingerprintedAt.isEmpty());
    EXPECT_EQ (b.bankFingerprint, juce::String ("bankfp2:abc"));
    EXPECT_EQ (b.sourcePackageId, juce::String ("pkg"));

    // New ids follow the largest cart id, in the offered order.
    ASSERT_EQ (model.carts.size(), 4u);
    // The model's largest cart id was 2, so the offered 55 and 3 become 3 and 4; slots and names
    // are kept.
    EXPECT_EQ (model.findCart (1, 4)->id, 3);
    EXPECT_EQ (model.findCart (1, 4)->name, juce::String ("kick"));
    EXPECT_EQ (model.findCart (1, 1)->id, 4);
    EXPECT_EQ (model.findCart (1, 1)->bankId, 5);
    EXPECT_EQ (model.nextCartId, 5);
}

TEST_F (SetModelTest, ImportBankAppendsWithAUniqueName)
{
    // With a cart in each Bank none is empty, so the import has to append.
    for (int i = 0; i < 4; ++i)
        place (i, 0);
    model.banks[0].name = "Drums";
    model.banks[1].name = "Drums copy";
    changes();

    Bank offered;
    offered.name = "Drums";
    const auto r = model.importBank (offered, {});
    ASSERT_TRUE (r.ok);
    EXPECT_EQ (r.bankIndex, 4);
    EXPECT_EQ (r.bankId, 5);
    // "Drums" and "Drums copy" are both taken, so the numbered form starts at 2.
    EXPECT_EQ (r.bankName, juce::String ("Drums copy (2)"));
    EXPECT_EQ (r.cartCount, 0);

    // An import with no carts leaves the new Bank empty: the next import reuses it.
    offered.name = "Bells";
    const auto again = model.importBank (offered, { makeCart (1, 0, 0) });
    ASSERT_TRUE (again.ok);
    EXPECT_EQ (again.bankIndex, 4);
    // The Bank at index 4 is reused, yet gets a new id: 5 + 1.
    EXPECT_EQ (again.bankId, 6);
    EXPECT_EQ (model.banks.size(), 5u);

    // A batch keeps what it placed: an empty Bank it imported is not reused by its next Bank.
    offered.name = "Empty";
    const auto empty = model.importBank (offered, {});
    ASSERT_TRUE (empty.ok);
    offered.name = "Next";
    // The last argument lists the ids of Banks that must not be reused though they are empty, so
    // this Bank is appended after the one just placed.
    const auto next = model.importBank (offered, { makeCart (1, 0, 0) }, { empty.bankId });
    ASSERT_TRUE (next.ok);
    EXPECT_EQ (next.bankIndex, empty.bankIndex + 1);
    ASSERT_NE (model.findBankById (empty.bankId), nullptr);
    EXPECT_EQ (model.findBankById (empty.bankId)->name, juce::String ("Empty"));
}

TEST_F (SetModelTest, ImportBankRefusesAtFortyBanksWithoutAnEmptyOne)
{
    addBanksUpTo (40);
    for (int i = 0; i < 40; ++i)
        place (i, 0);
    changes();

    Bank offered;
    offered.name = "Extra";
    const auto r = model.importBank (offered, { makeCart (1, 0, 0), makeCart (2, 0, 1) });
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.bankId, -1);
    EXPECT_EQ (r.bankIndex, -1);
    // A refused import still reports how many carts were offered, while the Bank's id and index
    // are -1.
    EXPECT_EQ (r.cartCount, 2);
    EXPECT_EQ (model.banks.size(), 40u);
    EXPECT_EQ (model.carts.size(), 40u);
    EXPECT_EQ (changes(), 0);

    // Loading takes any number.
    std::vector<Bank> many;
    for (int i = 0; i < 45; ++i)
        many.push_back (makeDefaultBank (i, i + 1));
    model.replaceContent (std::move (many), {});
    EXPECT_EQ (model.banks.size(), 45u);
}

// The third argument is the index of a Bank to leave out of the comparison, with -1 for none, so
// that a Bank's own name doesn't count as taken.
TEST (MakeUniqueBankName, PicksTheFirstFreeVariant)
{
    std::vector<Bank> banks;
    const auto add = [&] (int index, const juce::String& name)
    {
        banks.push_back (makeDefaultBank (index, index + 1));
        banks.back().name = name;
    };
    add (0, "Drums");
    add (1, "Drums copy");
    add (2, "Drums copy (2)");
    add (3, "FX");

    EXPECT_EQ (makeUniqueBankName ("Intro", banks, -1), juce::String ("Intro"));
    // The comparison is case-sensitive, so "drums" is free beside "Drums".
    EXPECT_EQ (makeUniqueBankName ("drums", banks, -1), juce::String ("drums"));
    EXPECT_EQ (makeUniqueBankName ("FX", banks, -1), juce::String ("FX copy"));
    EXPECT_EQ (makeUniqueBankName ("FX", banks, 3), juce::String ("FX"));
    EXPECT_EQ (makeUniqueBankName ("Drums", banks, -1), juce::String ("Drums copy (3)"));
    // Leaving out index 1 frees "Drums copy", so it is chosen before any number.
    EXPECT_EQ (makeUniqueBankName ("Drums", banks, 1), juce::String ("Drums copy"));

    // Takes every number up to 999; n + 1 continues the indices after the four Banks above.
    for (int n = 3; n <= 999; ++n)
        add (n + 1, "Drums copy (" + juce::String (n) + ")");
    // With all variants taken the wanted name comes back as it is, so callers can't rely on a
    // unique result in this case.
    EXPECT_EQ (makeUniqueBankName ("Drums", banks, -1), juce::String ("Drums"));
}

// The numbers in BankCartSettings go in pairs of state and value for play mode, behaviour and
// concurrency; state 1 is Override and 0 is Inherit.
TEST_F (SetModelTest, SetCartDefaultsResetsBanksAndCartsToInherit)
{
    model.banks[0].cartDefaults = { 1, 2, 1, 1, 1, 0 };
    auto* cart = place (0, 0);
    cart->playback = { 1, 1, 1, 1, 1, 0 };
    changes();

    const SetCartDefaults d { CartPlayMode::toggle, CartBehavior::looped, CartConcurrency::multi };
    model.setCartDefaults (d);
    EXPECT_EQ (changes(), 1);
    EXPECT_EQ (model.cartDefaults, d);
    // All Banks end on Inherit with the values 2, 1 and 0. The cart goes to Inherit too, but keeps
    // its play mode value 1 although its Bank now holds 2.
    for (const auto& b : model.banks)
        EXPECT_EQ (b.cartDefaults, (BankCartSettings { 0, 2, 0, 1, 0, 0 }));
    EXPECT_EQ (cart->playback, (BankCartSettings { 0, 1, 0, 1, 0, 0 })); // values kept
}

TEST_F (SetModelTest, SetBankCartSettingsNormalisesAgainstTheSetDefaults)
{
    model.setCartDefaults ({ CartPlayMode::toggle, CartBehavior::normal, CartConcurrency::single });
    auto* inBank = place (1, 0);
    inBank->playback = { 1, 1, 1, 1, 1, 0 };
    auto* elsewhere = place (2, 0);
    // A cart in another Bank, to show that the edit stays inside the Bank it names.
    elsewhere->playback = { 1, 1, 0, 0, 0, 0 };
    changes();

    struct Case { BankCartSettings given; BankCartSettings stored; };
    const Case cases[] = {
        // Override equal to the Set default becomes Inherit.
        { { 1, 2, 0, 0, 0, 0 }, { 0, 2, 0, 0, 0, 1 } },
        // A real override stays; Inherit takes the Set default as its value.
        { { 1, 1, 0, 1, 1, 0 }, { 1, 1, 0, 0, 1, 0 } },
        // Any other state is stored unchanged with its value.
        { { 2, 1, 5, 9, 0, 0 }, { 2, 1, 5, 9, 0, 1 } },
    };
    for (const auto& c : cases)
    {
        // Set back to overrides before each case, since the case before has already turned them to
        // Inherit.
        inBank->playback = { 1, 1, 1, 1, 1, 0 };
        EXPECT_TRUE (model.setBankCartSettings (1, c.given));
        EXPECT_EQ (model.banks[1].cartDefaults, c.stored);
        EXPECT_EQ (inBank->playback, (BankCartSettings { 0, 1, 0, 1, 0, 0 }));
        EXPECT_EQ (changes(), 1);
    }
    EXPECT_EQ (elsewhere->playback, (BankCartSettings { 1, 1, 0, 0, 0, 0 }));

    EXPECT_FALSE (model.setBankCartSettings (6, {}));
    EXPECT_EQ (changes(), 0);
}

TEST_F (SetModelTest, SetOutputRoutingDefaultsNormalisesAndCascades)
{
    // Bank and cart both start with an override, so the cascade has something to clear on either
    // level.
    model.banks[0].defaultRoutingMode = SettingState::override;
    model.banks[0].defaultOutputBus = OutputBus::phone;
    auto* cart = place (0, 0);
    cart->routingMode = SettingState::override;
    cart->outputBus = OutputBus::phone;
    changes();

    struct Case { SetOutputRoutingDefaults given; SetOutputRoutingDefaults stored; };
    // A bus other than 0 or 1 is stored as 0, and the phone bus, 1, drops the headphone cue: { 3,
    // true } becomes { 0, true } and { 1, true } becomes { 1, false }.
    const Case cases[] = {
        { { 3, true }, { 0, true } },
        { { 1, true }, { 1, false } },
        { { 0, false }, { 0, false } },
        { { -1, true }, { 0, true } },
    };
    for (const auto& c : cases)
    {
        model.setOutputRoutingDefaults (c.given);
        EXPECT_EQ (changes(), 1);
        EXPECT_EQ (model.routing, c.stored);
        for (const auto& b : model.banks)
        {
            EXPECT_EQ (b.defaultRoutingMode, SettingState::inherit);
            EXPECT_EQ (b.defaultOutputBus, c.stored.outputBus);
            EXPECT_EQ (b.defaultCueToHeadphones, c.stored.cueToHeadphones);
        }
        EXPECT_EQ (cart->routingMode, SettingState::inherit);
        // Unlike setCartDefaults, which leaves a cart's own values alone, this also writes the new
        // values into the carts.
        EXPECT_EQ (cart->outputBus, c.stored.outputBus);
        EXPECT_EQ (cart->cueToHeadphones, c.stored.cueToHeadphones);
    }
}

TEST_F (SetModelTest, SetBankOutputRoutingStoresOverridesThatDiffer)
{
    auto* cart = place (2, 0);
    cart->routingMode = SettingState::override;
    cart->cueToHeadphones = true;
    auto* other = place (1, 0);
    other->routingMode = SettingState::override;
    changes();

    struct Case { int mode; int bus; bool cue; int storedMode; int storedBus; bool storedCue; };
    // Bus and cue are normalised first and compared with the Set routing, { 0, false },
    // afterwards: { 5, false } turns into { 0, false }, equals it and is stored as Inherit. A mode
    // other than Override, such as 7, is treated as Inherit.
    const Case cases[] = {
        { 1, 1, true, 1, 1, false },  // phone: no headphone cue
        { 1, 0, true, 1, 0, true },
        { 1, 0, false, 0, 0, false }, // equals the Set routing: Inherit
        { 1, 5, false, 0, 0, false }, // bus 5 reads master
        { 0, 1, true, 0, 0, false },  // Inherit takes the Set routing
        { 7, 1, false, 0, 0, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE (model.setBankOutputRouting (2, c.mode, c.bus, c.cue));
        EXPECT_EQ (changes(), 1);
        const auto& b = model.banks[2];
        EXPECT_EQ (b.defaultRoutingMode, c.storedMode) << c.mode << " " << c.bus << " " << c.cue;
        EXPECT_EQ (b.defaultOutputBus, c.storedBus);
        EXPECT_EQ (b.defaultCueToHeadphones, c.storedCue);
        // The Bank's carts become Inherit with the values just stored for the Bank, whatever they
        // held before.
        EXPECT_EQ (cart->routingMode, SettingState::inherit);
        EXPECT_EQ (cart->outputBus, c.storedBus);
        EXPECT_EQ (cart->cueToHeadphones, c.storedCue);
    }
    // Carts of other Banks keep their overrides.
    EXPECT_EQ (other->routingMode, SettingState::override);

    // Against a Set routing that cues to headphones.
    model.setOutputRoutingDefaults ({ 0, true });
    // Master without a cue was stored as Inherit above; now it differs from the Set's { 0, true }
    // and stays an override.
    EXPECT_TRUE (model.setBankOutputRouting (2, 1, 0, false));
    EXPECT_EQ (model.banks[2].defaultRoutingMode, SettingState::override);
    // With mode 0 the given bus and cue are ignored, and the Bank takes the Set's cue, true.
    EXPECT_TRUE (model.setBankOutputRouting (2, 0, 1, false));
    EXPECT_EQ (model.banks[2].defaultRoutingMode, SettingState::inherit);
    EXPECT_TRUE (model.banks[2].defaultCueToHeadphones);
    EXPECT_TRUE (cart->cueToHeadphones);
    changes();

    EXPECT_FALSE (model.setBankOutputRouting (4, 1, 1, false));
    EXPECT_EQ (changes(), 0);
}

TEST_F (SetModelTest, CollectCartsUsingFileFindsPlayingPadsInOrder)
{
    model.banks[2].stableBankId = "bank-c";
    // Placed first but expected second: the result follows Bank and slot, not the order of
    // creation.
    auto* late = place (2, 7, "late", "A1");
    late->trimStartMs = 100;
    late->trimEndMs = 900;
    place (0, 3, "early", "A1");
    place (1, 0, "other", "B2");
    // place() without an asset leaves the path empty, so setting the id afterwards gives a bound
    // pad with nothing to play.
    place (1, 1, "no audio")->mediaAssetId = "A1";       // bound but no file
    place (3, 24, "off grid", "A1");                      // beyond 4 x 6
    // Ids are compared case-sensitively, so "a1" is not a use of "A1".
    place (0, 0, "case", "a1");

    // An empty id matches no cart.
    EXPECT_TRUE (collectCartsUsingFile (model, "").empty());
    const auto uses = collectCartsUsingFile (model, "A1");
    ASSERT_EQ (uses.size(), 2u);
    EXPECT_EQ (uses[0].slot, 3);
    EXPECT_EQ (uses[1].cartId, late->id);
    // The stable id is looked up from the cart's Bank, as the cart itself holds only the numeric
    // one.
    EXPECT_EQ (uses[1].stableBankId, juce::String ("bank-c"));
    EXPECT_EQ (uses[1].slot, 7);
    EXPECT_EQ (uses[1].mediaAssetId, juce::String ("A1"));
    EXPECT_EQ (uses[1].trimStartMs, 100);
    EXPECT_EQ (uses[1].trimEndMs, 900);
}

TEST (SetModelChanges, EditsInOneTurnReachListenersOnceAndAsynchronously)
{
    SetModel model;
    struct : juce::ChangeListener
    {
        int count = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    } listener;
    model.addChangeListener (&listener);

    model.addBank();
    model.renameBank (0, "Intro");
    model.setCartDefaults ({});
    EXPECT_EQ (listener.count, 0); // not called from inside the edit

    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return listener.count > 0; }));
    // Delivers whatever might still be pending; the count stays at 1, so the three edits were
    // merged into one message.
    model.dispatchPendingMessages();
    EXPECT_EQ (listener.count, 1);

    // Once a message has been delivered, the next edit posts a new one.
    model.clearBank (1);
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return listener.count > 1; }));
    EXPECT_EQ (listener.count, 2);
    // The listener is declared after the model and so destroyed before it; it has to be
    // unregistered while both exist.
    model.removeChangeListener (&listener);
}
} // namespace plinova
