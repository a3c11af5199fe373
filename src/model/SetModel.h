#pragma once

#include "model/Bank.h"
#include "model/Cart.h"
#include "model/CartPlaySettings.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace plinova
{
// One cart that plays a given media asset (see collectCartsUsingFile).
struct CartAssetUse
{
    int32_t cartId = -1;
    juce::String stableBankId; // of the cart's Bank
    int32_t slot = 0;
    juce::String mediaAssetId;
    int32_t trimStartMs = 0;
    int32_t trimEndMs = -1;
};

// The Banks and Carts a SetModel::replaceContent took out, for the caller to
// free where it costs nothing (a Set switch frees them off the message thread).
struct OutgoingSetContent
{
    std::vector<Bank> banks;
    std::vector<std::unique_ptr<Cart>> carts;
};

// The open Set in memory: its Banks, Carts, Set-level defaults, identity and
// the content fingerprint as last stored.
//
// Message thread only. Edits that change what views show send an
// asynchronous, coalesced change message. Refused edits return false, -1,
// null or a not-ok result and leave the model (and its listeners) untouched.
//
// Cart pointers handed out by the finders stay valid until that cart is
// removed (removeCart, removeBank, clearBank) or the whole cart list is
// rebuilt (reset, replaceContent, importBank); keep cart ids across those.
//
// Single cart fields are edited directly on the Cart a finder returns; such
// edits send no change message.
class SetModel : public juce::ChangeBroadcaster
{
public:
    // Bank limits: addBank and importBank stop at maxBanks; removeBank keeps
    // at least minBanksForRemoval + 1 before it removes one.
    static constexpr int maxBanks = 40;
    static constexpr int minBanksForRemoval = 4;
    static constexpr int defaultBankCount = 4;

    struct ImportBankResult
    {
        bool ok = false;
        int32_t bankId = -1;
        int32_t bankIndex = -1;
        juce::String bankName;
        int32_t cartCount = 0; // carts offered, filled in even when the import fails
    };

    SetModel();
    ~SetModel() override;

    // Content ---------------------------------------------------------------
    std::vector<Bank> banks;
    std::vector<std::unique_ptr<Cart>> carts;
    int32_t nextCartId = 1;
    juce::String setId { "main" };
    SetCartDefaults cartDefaults;
    SetOutputRoutingDefaults routing;
    SetKeyboardOverride keyboard;

    // Identity (written by the Set file store and the Set lifecycle; the
    // model's own operations never change these) ---------------------------
    juce::String stableSetId;
    juce::String contentFingerprint; // "fp2:" fingerprint of the content as last stored
    juce::String lastFingerprintedAt;
    juce::String sourcePackageId;
    juce::String displayName;
    bool nameChanged = false; // display name changed since the last load or save

    // Stores the name; sets nameChanged when it differs from the old one.
    void setDisplayName (const juce::String& name);

    // Whole content ---------------------------------------------------------
    // Back to a new Set: four default Banks, no carts, default Set settings.
    // Leaves setId, the identity members and nameChanged as they are.
    void reset();
    // Takes the given Banks and Carts as they are (no sorting, no checks);
    // both vectors are left empty. nextCartId becomes the largest cart id + 1.
    // The previous Banks and Carts go to `outgoing` when given, else are freed.
    void replaceContent (std::vector<Bank>&& newBanks, std::vector<Cart>&& newCarts,
                         OutgoingSetContent* outgoing = nullptr);

    // Finders (linear; null when nothing matches) ---------------------------
    Bank* findBank (int index);
    const Bank* findBank (int index) const;
    Cart* findCart (int bankIndex, int slot);
    const Cart* findCart (int bankIndex, int slot) const;
    Cart* findCartById (int id);
    const Cart* findCartById (int id) const;
    // The first Bank whose id equals the given id.
    Bank* findBankById (int id);
    const Bank* findBankById (int id) const;

    // Cart edits ------------------------------------------------------------
    // The cart at (bankIndex, slot), made with the Cart defaults when there is
    // none (bankId -1 when no Bank has that index). No change message.
    Cart* getOrCreateCart (int bankIndex, int slot);
    // Deletes the cart at (bankIndex, slot), if any. No change message.
    void removeCart (int bankIndex, int slot);
    // Moves the source cart to the destination; an occupied destination swaps
    // with the source. False when nothing moved.
    bool moveCart (int fromBankIndex, int fromSlot, int toBankIndex, int toSlot);

    // Bank edits ------------------------------------------------------------
    // Appends the default Bank for the next position; -1 at maxBanks.
    int addBank();
    // Sets the trimmed name; false for an empty name or an unknown index.
    bool renameBank (int index, const juce::String& name);
    // Removes the Bank and its carts and closes the gap in the indices; false
    // when minBanksForRemoval or fewer Banks remain or the index is unknown.
    bool removeBank (int index);
    // Deletes the Bank's carts and puts the default Bank for its position, with
    // a fresh id, in its place.
    bool clearBank (int index);
    // Whether `count` Bank imports fit under maxBanks, counting every empty
    // Bank as reusable.
    bool canAddBanks (int count) const;
    // Adds a Bank with its carts, reusing the lowest empty Bank or appending.
    // Banks listed in `keepBankIds` are never reused: a batch import passes the
    // Banks it placed, so an imported Bank without carts is not replaced by the
    // next one.
    ImportBankResult importBank (Bank bank, std::vector<Cart> bankCarts, const std::vector<int32_t>& keepBankIds = {});

    // Settings cascades -----------------------------------------------------
    // New Set defaults; every Bank and every cart goes back to Inherit.
    void setCartDefaults (SetCartDefaults defaults);
    // A Bank's cue pad settings, normalised against the Set defaults; its
    // carts go back to Inherit. False for an unknown index.
    bool setBankCartSettings (int index, BankCartSettings settings);
    // New Set routing (normalised); every Bank and cart goes back to Inherit.
    void setOutputRoutingDefaults (SetOutputRoutingDefaults newRouting);
    // A Bank's routing (an override equal to the Set routing is stored as
    // Inherit); its carts go back to Inherit. False for an unknown index.
    bool setBankOutputRouting (int index, int routingMode, int outputBus, bool cueToHeadphones);

    // True when no cart belongs to the Bank with this id.
    bool isBankEmpty (int32_t bankId) const;
    // Largest Bank id (0 when there is no Bank) and largest cart id (0 when
    // there is no cart).
    int32_t largestBankId() const;
    int32_t largestCartId() const;

    // Fingerprints ----------------------------------------------------------
    // "fp2:" + SHA-256 of the canonical text of the whole content.
    juce::String computeContentFingerprint() const;
    // "bankfp2:" + SHA-256 of the Bank's canonical text; its carts are the
    // model's carts whose bankId equals the Bank's id.
    juce::String computeBankFingerprint (const Bank& bank) const;

private:
    void resetContent();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SetModel)
};

// The name, or a variant of it that no Bank other than the one at
// excludedIndex has: name, "name copy", "name copy (2)" .. "name copy (999)";
// the name itself when all are taken. Comparison is exact.
juce::String makeUniqueBankName (const juce::String& name, const std::vector<Bank>& banks, int excludedIndex);

// Every cart on a pad of the grid of its Bank that has audio and plays the
// given media asset, in Bank index then slot order. Empty for an empty id.
std::vector<CartAssetUse> collectCartsUsingFile (const SetModel& model, const juce::String& mediaAssetId);
} // namespace plinova
