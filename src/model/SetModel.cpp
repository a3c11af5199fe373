/*
 * Holds the content of the open Set, its Banks, carts and defaults, and carries out the edits on
 * it. Banks are addressed by index and carts by Bank index and slot, while a cart refers to its
 * Bank by id, so the edits translate through findBank. Defaults cascade from Set to Bank to cart,
 * with the resolved routing values copied down. Most edits end in one change message;
 * setDisplayName, getOrCreateCart and removeCart send none. replaceContent swaps in whole new
 * content, and importBank builds on it.
 */
#include "model/SetModel.h"

#include "model/SetFingerprint.h"

#include <algorithm>

namespace plinova
{
namespace
{
    // The normalised routing pair: the bus is phone or master, and headphone
    // cueing only applies off the phone bus.
    SetOutputRoutingDefaults normaliseRouting (int32_t outputBus, bool cueToHeadphones)
    {
        SetOutputRoutingDefaults r;
        r.outputBus = outputBus == OutputBus::phone ? OutputBus::phone : OutputBus::master;
        // Clearing the flag on the phone bus gives equal settings one form: phone with cueing and
        // phone without both become phone without, so comparing two pairs finds no false
        // difference.
        r.cueToHeadphones = r.outputBus != OutputBus::phone && cueToHeadphones;
        return r;
    }

    // Drops the cart's own routing: the state becomes Inherit and the inherited values are written
    // into the cart itself, so they must be applied again whenever the Bank or Set routing
    // changes.
    void applyRoutingToCart (Cart& cart, int32_t outputBus, bool cueToHeadphones)
    {
        cart.routingMode = SettingState::inherit;
        cart.outputBus = outputBus == OutputBus::phone ? OutputBus::phone : OutputBus::master;
        cart.cueToHeadphones = outputBus != OutputBus::phone && cueToHeadphones;
    }

    // Only the states change. The override values stay in the cart.
    void setPlaybackToInherit (Cart& cart)
    {
        cart.playback.playModeState = SettingState::inherit;
        cart.playback.behaviorState = SettingState::inherit;
        cart.playback.concurrencyState = SettingState::inherit;
    }

    // One (state, value) pair of a Bank's cue pad settings against the Set
    // default: an override equal to the default becomes Inherit, and Inherit
    // carries the Set default as its value.
    void normaliseAgainstDefault (int32_t& state, int32_t& value, int32_t setDefault)
    {
        // This test must come first, as it can turn the state into Inherit for the next one. With
        // a Set default of 2, an override of 2 becomes Inherit with 2, an override of 3 stays, and
        // Inherit with 5 becomes Inherit with 2.
        if (state == SettingState::override && value == setDefault)
            state = SettingState::inherit;
        if (state == SettingState::inherit)
            value = setDefault;
    }

    std::vector<Bank> makeDefaultBanks()
    {
        std::vector<Bank> result;
        result.reserve (SetModel::defaultBankCount);
        for (int32_t i = 0; i < SetModel::defaultBankCount; ++i)
            result.push_back (makeDefaultBank (i, i + 1));
        return result;
    }
} // namespace

SetModel::SetModel()
{
    resetContent();
    sendChangeMessage();
}

SetModel::~SetModel() = default;

void SetModel::setDisplayName (const juce::String& name)
{
    // Setting the same name again leaves nameChanged as it was.
    if (name != displayName)
    {
        displayName = name;
        nameChanged = true;
    }
}

void SetModel::resetContent()
{
    banks = makeDefaultBanks();
    carts.clear();
    // Numbering can restart because no cart is left to clash with. The display name is not part of
    // this reset.
    nextCartId = 1;
    routing = {};
    keyboard = {};
    cartDefaults = {};
}

void SetModel::reset()
{
    resetContent();
    sendChangeMessage();
}

// Takes over both lists and leaves the arguments empty. With outgoing given, the old carts move
// there and live on, so Cart pointers into them stay valid as long as it does; without it they are
// destroyed here. Bank pointers taken before the call must not be used for the new content.
void SetModel::replaceContent (std::vector<Bank>&& newBanks, std::vector<Cart>&& newCarts, OutgoingSetContent* outgoing)
{
    if (outgoing != nullptr)
    {
        // The swap puts whatever outgoing held into the model for a moment; the assignments below
        // replace it.
        outgoing->banks.swap (banks);
        outgoing->carts.swap (carts);
    }
    banks = std::move (newBanks);
    newBanks.clear();

    carts.clear();
    carts.reserve (newCarts.size());
    int32_t largest = 0;
    for (auto& c : newCarts)
    {
        largest = std::max (largest, c.id);
        // Each cart has its own allocation, so a Cart pointer stays valid when the vector grows.
        carts.push_back (std::make_unique<Cart> (std::move (c)));
    }
    newCarts.clear();

    // Ids 3, 9 and 4 give 10 as the next one, and an empty list gives 1.
    nextCartId = largest + 1;
    sendChangeMessage();
}

// Finders -------------------------------------------------------------------

Bank* SetModel::findBank (int index)
{
    // The const overload does the search. Casting const away is allowed because this object is not
    // const here; the other finders do the same.
    return const_cast<Bank*> (std::as_const (*this).findBank (index));
}

const Bank* SetModel::findBank (int index) const
{
    // Matches the index field, not the position in the vector, and the first match wins.
    for (const auto& b : banks)
        if (b.index == index)
            return &b;
    return nullptr;
}

Bank* SetModel::findBankById (int id)
{
    return const_cast<Bank*> (std::as_const (*this).findBankById (id));
}

const Bank* SetModel::findBankById (int id) const
{
    for (const auto& b : banks)
        if (b.id == id)
            return &b;
    return nullptr;
}

Cart* SetModel::findCart (int bankIndex, int slot)
{
    return const_cast<Cart*> (std::as_const (*this).findCart (bankIndex, slot));
}

const Cart* SetModel::findCart (int bankIndex, int slot) const
{
    const auto* bank = findBank (bankIndex);
    if (bank == nullptr)
        return nullptr;

    // When several carts share a pad the first in the vector is found, and collectCartsUsingFile
    // relies on the same rule.
    for (const auto& c : carts)
        if (c->bankId == bank->id && c->slot == slot)
            return c.get();
    return nullptr;
}

Cart* SetModel::findCartById (int id)
{
    return const_cast<Cart*> (std::as_const (*this).findCartById (id));
}

const Cart* SetModel::findCartById (int id) const
{
    for (const auto& c : carts)
        if (c->id == id)
            return c.get();
    return nullptr;
}

// Cart edits ----------------------------------------------------------------

Cart* SetModel::getOrCreateCart (int bankIndex, int slot)
{
    if (auto* existing = findCart (bankIndex, slot))
        return existing;

    auto cart = std::make_unique<Cart>();
    cart->id = nextCartId++;
    const auto* bank = findBank (bankIndex);
    cart->bankId = bank != nullptr ? bank->id : -1;
    cart->slot = slot;
    carts.push_back (std::move (cart));
    // The caller gets a borrowed pointer: the model owns the cart, and removing it or replacing
    // the content ends the pointer's life.
    return carts.back().get();
}

void SetModel::removeCart (int bankIndex, int slot)
{
    const auto* target = findCart (bankIndex, slot);
    if (target == nullptr)
        return;

    // Erases by address instead of by pad, so a second cart on the same pad stays.
    carts.erase (std::find_if (carts.begin(), carts.end(),
                               [target] (const auto& c) { return c.get() == target; }));
}

bool SetModel::moveCart (int fromBankIndex, int fromSlot, int toBankIndex, int toSlot)
{
    if (fromBankIndex == toBankIndex && fromSlot == toSlot)
        return false;

    const auto* fromBank = findBank (fromBankIndex);
    const auto* toBank = findBank (toBankIndex);
    if (fromBank == nullptr || toBank == nullptr)
        return false;

    // Both pads are looked up before either cart changes. Once the source has moved, a search for
    // the destination pad could find the source instead.
    auto* source = findCart (fromBankIndex, fromSlot);
    auto* destination = findCart (toBankIndex, toSlot);
    // One cart is enough. With an empty source pad the destination cart moves back to it, so the
    // call acts as an exchange in both directions.
    if (source == nullptr && destination == nullptr)
        return false;

    const auto fromBankId = fromBank->id;
    const auto toBankId = toBank->id;

    if (source != nullptr)
    {
        source->bankId = toBankId;
        source->slot = toSlot;
    }
    if (destination != nullptr)
    {
        destination->bankId = fromBankId;
        destination->slot = fromSlot;
    }

    sendChangeMessage();
    return true;
}

// Bank edits ----------------------------------------------------------------

int32_t SetModel::largestBankId() const
{
    // Starting at 0 makes the first id 1 when there is no Bank, as callers add 1 to the result.
    int32_t largest = 0;
    for (const auto& b : banks)
        largest = std::max (largest, b.id);
    return largest;
}

int32_t SetModel::largestCartId() const
{
    int32_t largest = 0;
    for (const auto& c : carts)
        largest = std::max (largest, c->id);
    return largest;
}

bool SetModel::isBankEmpty (int32_t bankId) const
{
    // Any cart with this bankId counts, even one without a file or outside the grid.
    return std::none_of (carts.begin(), carts.end(),
                         [bankId] (const auto& c) { return c->bankId == bankId; });
}

int SetModel::addBank()
{
    if (static_cast<int> (banks.size()) >= maxBanks)
        return -1;

    // The count serves as the next index, which relies on indexes running from 0 without gaps;
    // removeBank closes the gap it makes.
    const auto index = static_cast<int32_t> (banks.size());
    banks.push_back (makeDefaultBank (index, largestBankId() + 1));
    sendChangeMessage();
    return index;
}

bool SetModel::renameBank (int index, const juce::String& name)
{
    // Trimmed before the test, so a name of blanks alone is refused.
    const auto trimmed = name.trim();
    auto* bank = findBank (index);
    if (trimmed.isEmpty() || bank == nullptr)
        return false;

    bank->name = trimmed;
    sendChangeMessage();
    return true;
}

bool SetModel::removeBank (int index)
{
    if (static_cast<int> (banks.size()) <= minBanksForRemoval)
        return false;

    const auto it = std::find_if (banks.begin(), banks.end(),
                                  [index] (const Bank& b) { return b.index == index; });
    if (it == banks.end())
        return false;

    // Copied now because the iterator is no longer valid after the erase below.
    const auto bankId = it->id;
    std::erase_if (carts, [bankId] (const auto& c) { return c->bankId == bankId; });

    banks.erase (it);
    // Closes the gap: removing index 1 from 0, 1, 2, 3 leaves 0, 2, 3, which become 0, 1, 2. Ids
    // do not change, so the carts of the other Banks stay attached.
    for (auto& b : banks)
        if (b.index > index)
            --b.index;

    sendChangeMessage();
    return true;
}

bool SetModel::clearBank (int index)
{
    auto* bank = findBank (index);
    if (bank == nullptr)
        return false;

    const auto bankId = bank->id;
    // Taken while the old Bank is still in the list, so the new id always differs from the old one
    // and nothing that remembers the old id matches the cleared Bank. The index and the place in
    // the vector stay the same.
    const auto freshId = largestBankId() + 1;
    std::erase_if (carts, [bankId] (const auto& c) { return c->bankId == bankId; });
    *bank = makeDefaultBank (index, freshId);

    sendChangeMessage();
    return true;
}

bool SetModel::canAddBanks (int count) const
{
    if (count < 1)
        return true;

    const auto empty = static_cast<int> (std::count_if (banks.begin(), banks.end(),
                                                        [this] (const Bank& b) { return isBankEmpty (b.id); }));
    const auto n = static_cast<int> (banks.size());
    // Empty Banks are used up first: with 10 Banks, 3 of them empty, adding 5 needs 2 new ones,
    // and the answer is whether 12 fits in maxBanks.
    return std::max (count - empty, 0) + n <= maxBanks;
}

SetModel::ImportBankResult SetModel::importBank (Bank bank, std::vector<Cart> bankCarts,
                                                const std::vector<int32_t>& keepBankIds)
{
    ImportBankResult result;
    result.cartCount = static_cast<int32_t> (bankCarts.size());

    // The reuse target: the empty Bank with the lowest index.
    const Bank* reuse = nullptr;
    for (const auto& b : banks)
        if (isBankEmpty (b.id) && std::find (keepBankIds.begin(), keepBankIds.end(), b.id) == keepBankIds.end()
            && (reuse == nullptr || b.index < reuse->index))
            reuse = &b;

    // Nothing in the model has changed at this point; the result carries only the cart count.
    if (reuse == nullptr && static_cast<int> (banks.size()) >= maxBanks)
        return result;

    // A new id is given even when a Bank is reused, and it is worked out while that Bank is still
    // in the list, so the two ids differ.
    bank.id = largestBankId() + 1;
    if (reuse != nullptr)
    {
        bank.index = reuse->index;
    }
    else
    {
        int32_t largestIndex = -1;
        for (const auto& b : banks)
            largestIndex = std::max (largestIndex, b.index);
        bank.index = largestIndex + 1;
    }
    // The copy becomes a Bank of its own, so the identity it came with is cleared before it joins
    // the Set.
    bank.stableBankId = {};
    bank.lastFingerprintedAt = {};
    // The reused Bank is about to vanish, so its name does not count as taken. Without one, -1
    // excludes no Bank.
    bank.name = makeUniqueBankName (bank.name, banks, reuse != nullptr ? reuse->index : -1);

    // With a largest id of 12, three carts become 13, 14 and 15, and replaceContent then sets
    // nextCartId to 16.
    auto cartId = largestCartId() + 1;
    for (auto& c : bankCarts)
    {
        c.id = cartId++;
        c.bankId = bank.id;
    }

    // The new lists are built as copies beside the model. reuse points into banks, so its position
    // has to be worked out before replaceContent overwrites that vector.
    std::vector<Bank> newBanks (banks);
    if (reuse != nullptr)
        newBanks[static_cast<size_t> (reuse - banks.data())] = bank;
    else
        newBanks.push_back (bank);

    std::vector<Cart> newCarts;
    newCarts.reserve (carts.size() + bankCarts.size());
    // Existing carts are copied and keep their ids, but their objects are new after
    // replaceContent, so Cart pointers held from before the import are dead.
    for (const auto& c : carts)
        newCarts.push_back (*c);
    for (auto& c : bankCarts)
        newCarts.push_back (std::move (c));

    replaceContent (std::move (newBanks), std::move (newCarts));

    result.ok = true;
    result.bankId = bank.id;
    result.bankIndex = bank.index;
    result.bankName = bank.name;
    return result;
}

// Settings cascades ---------------------------------------------------------

void SetModel::setCartDefaults (SetCartDefaults defaults)
{
    cartDefaults = defaults;

    for (auto& b : banks)
    {
        // Inherit always carries the Set default as its value, the same form
        // normaliseAgainstDefault produces. Overrides of Banks and carts alike are dropped.
        b.cartDefaults.playModeState = SettingState::inherit;
        b.cartDefaults.playModeOverride = defaults.playMode;
        b.cartDefaults.behaviorState = SettingState::inherit;
        b.cartDefaults.behaviorOverride = defaults.behavior;
        b.cartDefaults.concurrencyState = SettingState::inherit;
        b.cartDefaults.concurrencyOverride = defaults.concurrency;
    }

    for (auto& c : carts)
        setPlaybackToInherit (*c);

    sendChangeMessage();
}

bool SetModel::setBankCartSettings (int index, BankCartSettings settings)
{
    auto* bank = findBank (index);
    if (bank == nullptr)
        return false;

    // Normalised before storing, so an override that equals the Set default is not kept as one and
    // follows later changes of the Set.
    normaliseAgainstDefault (settings.playModeState, settings.playModeOverride, cartDefaults.playMode);
    normaliseAgainstDefault (settings.behaviorState, settings.behaviorOverride, cartDefaults.behavior);
    normaliseAgainstDefault (settings.concurrencyState, settings.concurrencyOverride, cartDefaults.concurrency);
    bank->cartDefaults = settings;

    // Carts of this Bank lose their own play settings; those of other Banks are not touched.
    for (auto& c : carts)
        if (c->bankId == bank->id)
            setPlaybackToInherit (*c);

    sendChangeMessage();
    return true;
}

void SetModel::setOutputRoutingDefaults (SetOutputRoutingDefaults newRouting)
{
    // The cascade below copies from the stored pair, not from the argument, so Banks and carts get
    // the normalised values.
    routing = normaliseRouting (newRouting.outputBus, newRouting.cueToHeadphones);

    for (auto& b : banks)
    {
        b.defaultRoutingMode = SettingState::inherit;
        b.defaultOutputBus = routing.outputBus;
        b.defaultCueToHeadphones = routing.cueToHeadphones;
    }

    for (auto& c : carts)
        applyRoutingToCart (*c, routing.outputBus, routing.cueToHeadphones);

    sendChangeMessage();
}

bool SetModel::setBankOutputRouting (int index, int routingMode, int outputBus, bool cueToHeadphones)
{
    auto* bank = findBank (index);
    if (bank == nullptr)
        return false;

    const auto requested = normaliseRouting (outputBus, cueToHeadphones);
    // routing is a public member that can be set without setOutputRoutingDefaults, so it is
    // normalised again before the comparison.
    const auto setRouting = normaliseRouting (routing.outputBus, routing.cueToHeadphones);
    // An override counts only if it differs from the Set. With the Set on master with cueing, a
    // request for the same pair ends as Inherit, while phone with cueing becomes phone without and
    // is kept as an override.
    const bool isOverride = routingMode == SettingState::override && requested != setRouting;
    const auto& applied = isOverride ? requested : setRouting;

    bank->defaultRoutingMode = isOverride ? SettingState::override : SettingState::inherit;
    bank->defaultOutputBus = applied.outputBus;
    bank->defaultCueToHeadphones = applied.cueToHeadphones;

    for (auto& c : carts)
        if (c->bankId == bank->id)
            applyRoutingToCart (*c, bank->defaultOutputBus, bank->defaultCueToHeadphones);

    sendChangeMessage();
    return true;
}

// Fingerprints --------------------------------------------------------------

juce::String SetModel::computeContentFingerprint() const
{
    return setFingerprint::contentFingerprint (*this);
}

juce::String SetModel::computeBankFingerprint (const Bank& bank) const
{
    return setFingerprint::bankFingerprint (*this, bank);
}

// Queries outside the class -------------------------------------------------

juce::String makeUniqueBankName (const juce::String& name, const std::vector<Bank>& banks, int excludedIndex)
{
    const auto taken = [&] (const juce::String& candidate)
    {
        // excludedIndex is a Bank index, not a position, and names are compared exactly, so a
        // difference in case makes a name free.
        return std::any_of (banks.begin(), banks.end(), [&] (const Bank& b)
                            { return b.index != excludedIndex && b.name == candidate; });
    };

    if (! taken (name))
        return name;

    const auto base = name + " copy";
    if (! taken (base))
        return base;

    // If "Drums" and "Drums copy" are taken, the next tries are "Drums copy (2)", "Drums copy (3)"
    // and so on. When all up to 999 are taken the name comes back unchanged, so the result is then
    // not unique.
    for (int n = 2; n <= 999; ++n)
    {
        const auto candidate = base + " (" + juce::String (n) + ")";
        if (! taken (candidate))
            return candidate;
    }
    return name;
}

std::vector<CartAssetUse> collectCartsUsingFile (const SetModel& model, const juce::String& mediaAssetId)
{
    std::vector<CartAssetUse> uses;
    // Without this, an empty id would match each cart that has a file but no asset id.
    if (mediaAssetId.isEmpty())
        return uses;

    // Bank by Bank in index order, pads in slot order; a pad counts only
    // within its Bank's grid, and on a pad that holds more than one cart only
    // the first of them (as findCart sees it).
    const auto bankCount = static_cast<int> (model.banks.size());
    std::vector<const Cart*> onBank;
    for (int i = 0; i < bankCount; ++i)
    {
        const auto* bank = model.findBank (i);
        if (bank == nullptr)
            continue;

        // Multiplied in 64 bits so that large grid values cannot overflow. A grid of 4 by 5 has
        // slots 0 to 19, and a cart on slot 20 is left out.
        const auto pads = static_cast<juce::int64> (bank->gridRows) * bank->gridCols;
        onBank.clear();
        for (const auto& c : model.carts)
            if (c->bankId == bank->id && c->slot >= 0 && c->slot < pads)
                onBank.push_back (c.get());

        // The sort must be stable: carts on the same slot keep their order in the model, so the
        // first of them is the one findCart returns.
        std::stable_sort (onBank.begin(), onBank.end(),
                          [] (const Cart* a, const Cart* b) { return a->slot < b->slot; });

        for (size_t k = 0; k < onBank.size(); ++k)
        {
            const auto* cart = onBank[k];
            // Comes before the asset test on purpose of the pad rule: if the first cart on slot 3
            // uses another file, a second one there that does use this file is still not reported.
            if (k > 0 && onBank[k - 1]->slot == cart->slot)
                continue;
            if (cart->filePath.isEmpty() || cart->mediaAssetId != mediaAssetId)
                continue;

            uses.push_back ({ cart->id, bank->stableBankId, cart->slot, cart->mediaAssetId,
                              cart->trimStartMs, cart->trimEndMs });
        }
    }
    return uses;
}
} // namespace plinova
