/*
 * Keeps bit masks, two hash tables and a max-tree in step with the voices, one bit or leaf per
 * voice index. A rebuild empties everything and runs each voice through refresh, which compares
 * the voice with what was last filed and touches the tables only on a difference. Refresh writes
 * tree leaves but leaves the nodes above them stale, noting them in a mask; furthestPlayingVoice
 * settles those before it reads the root. A voice changed without a refresh afterwards leaves
 * stale answers behind.
 */
#include "engine/VoiceIndex.h"

#include "engine/Voice.h"

#include <algorithm>

namespace plinova
{
void VoiceIndex::rebuild (const Voice* voices, int count) noexcept
{
    carts_.clear();
    groups_.clear();
    // Must be zero before the refreshes, or they would try to unfile voices from the tables just
    // cleared.
    filed_ = idle_ = releasing_ = 0;
    // Leaves past count keep -1 and so can't win.
    takeOrder_.fill (-1);
    count = count < capacity ? count : capacity;
    // Shifting a 64-bit mask by 64 is undefined, so a full set is its own case.
    allVoices_ = count >= capacity ? ~Mask { 0 } : (Mask { 1 } << count) - 1;
    for (int i = 0; i < count; ++i)
        refresh (voices[i], i);
    // Children have higher numbers than their parent, so going down from 63 finds both already
    // final.
    for (size_t node = capacity - 1; node >= 1; --node)
        takeOrder_[node] = std::max (takeOrder_[2 * node], takeOrder_[2 * node + 1]);
    changedOrders_ = 0;
}

void VoiceIndex::refresh (const Voice& v, int index) noexcept
{
    const Mask bit = Mask { 1 } << index;
    const auto state = v.state.load (std::memory_order_relaxed);
    const bool sounding = state != Voice::idle;
    const auto cart = v.cartId.load (std::memory_order_relaxed);
    const auto group = v.exclusiveGroup;
    const auto i = (size_t) index;

    // The tables change only when the voice comes, goes or carries another
    // cart or group.
    const bool filed = (filed_ & bit) != 0;
    // Unfiling goes by the remembered keys, since the voice already holds the new ones: from cart
    // 5 to 7, its bit leaves 5 here and joins 7 below.
    if (filed && (! sounding || cartOf_[i] != cart || groupOf_[i] != group))
    {
        carts_.remove (cartOf_[i], index);
        if (groupOf_[i] > 0)
            groups_.remove (groupOf_[i], index);
        filed_ &= ~bit;
    }
    if (sounding && (filed_ & bit) == 0)
    {
        cartOf_[i] = cart;
        groupOf_[i] = group;
        carts_.add (cart, index);
        if (group > 0)
            groups_.add (group, index);
        filed_ |= bit;
    }

    idle_ = sounding ? idle_ & ~bit : idle_ | bit;
    releasing_ = state == Voice::releasing ? releasing_ | bit : releasing_ & ~bit;

    // Bit 61 is set for a voice that doesn't loop, the position fills bits 6 to 60 and is capped
    // to stay below it, and 63 - index fills the low six. Voice 3, not looping, at 480 gives 2^61
    // + 480 * 64 + 60.
    int64_t order = -1;
    if (state == Voice::playing)
        if (const auto position = v.currentPosition(); position >= 0)
            order = (int64_t) (v.looping ? 0 : 1) << 61 | std::min<int64_t> (position, (int64_t { 1 } << 55) - 1) << 6
                  | (capacity - 1 - index);
    setTakeOrder (index, order);
}

void VoiceIndex::setTakeOrder (int index, int64_t order) noexcept
{
    auto& leaf = takeOrder_[(size_t) (capacity + index)];
    if (leaf != order)
    {
        leaf = order;
        changedOrders_ |= Mask { 1 } << index;
    }
}

int VoiceIndex::furthestPlayingVoice() noexcept
{
    // The maxima above the leaves that changed since the last question.
    forEach (changedOrders_, [this] (int index)
    {
        // A sibling may still be stale here; its own leaf's walk corrects it.
        for (auto node = (size_t) (capacity + index) / 2; node >= 1; node /= 2)
        {
            const auto larger = std::max (takeOrder_[2 * node], takeOrder_[2 * node + 1]);
            if (takeOrder_[node] == larger)
                break; // nothing above changes either
            takeOrder_[node] = larger;
        }
    });
    changedOrders_ = 0;
    const auto order = takeOrder_[1];
    // The low six bits give the index back: 60 means voice 3.
    return order < 0 ? -1 : capacity - 1 - (int) (order & (capacity - 1));
}

// ---------------------------------------------------------------------------

int VoiceIndex::MaskTable::homeSlot (int32_t key) noexcept
{
    // Fibonacci hashing of the key into the table's 8 bits.
    return (int) (((uint32_t) key * 2654435769u) >> 24);
}

// Ends because the table always has empty slots.
int VoiceIndex::MaskTable::slotOf (int32_t key) const noexcept
{
    auto slot = homeSlot (key);
    while (entries_[(size_t) slot].key != emptyKey && entries_[(size_t) slot].key != key)
        slot = (slot + 1) & (slotCount - 1);
    return slot;
}

VoiceIndex::Mask VoiceIndex::MaskTable::find (int32_t key) const noexcept
{
    return entries_[(size_t) slotOf (key)].mask; // an empty slot's mask is 0
}

void VoiceIndex::MaskTable::add (int32_t key, int voice) noexcept
{
    auto& entry = entries_[(size_t) slotOf (key)];
    entry.key = key;
    entry.mask |= Mask { 1 } << voice;
}

void VoiceIndex::MaskTable::remove (int32_t key, int voice) noexcept
{
    const int slot = slotOf (key);
    auto& entry = entries_[(size_t) slot];
    // Without this, an absent key would erase an already empty slot.
    if (entry.key == emptyKey)
        return;
    entry.mask &= ~(Mask { 1 } << voice);
    if (entry.mask == 0)
        erase (slot);
}

void VoiceIndex::MaskTable::erase (int slot) noexcept
{
    // Backward-shift deletion: every entry of the run after the hole that
    // may sit in it (its home slot is not between the hole and itself) moves
    // in, so each key stays reachable from its home slot without markers.
    int hole = slot;
    entries_[(size_t) hole] = Entry {};
    for (int next = (hole + 1) & (slotCount - 1); entries_[(size_t) next].key != emptyKey; next = (next + 1) & (slotCount - 1))
    {
        const int home = homeSlot ((int32_t) entries_[(size_t) next].key);
        const int fromHome = (next - home) & (slotCount - 1);
        const int fromHole = (next - hole) & (slotCount - 1);
        // With the hole at 10, an entry at 11 whose home is 10 moves in (1 >= 1), while one at
        // home in 11 stays (0 < 1). Masking the distances keeps this right across the wrap from
        // 255 to 0.
        if (fromHome >= fromHole)
        {
            entries_[(size_t) hole] = entries_[(size_t) next];
            entries_[(size_t) next] = Entry {};
            hole = next;
        }
    }
}

void VoiceIndex::MaskTable::clear() noexcept
{
    entries_.fill (Entry {});
}
} // namespace plinova
