#include "engine/VoiceIndex.h"

#include "engine/Voice.h"

#include <algorithm>
#include <bit>

namespace plinova
{
int VoiceIndex::lowestVoice (Mask mask) noexcept
{
    return std::countr_zero (mask);
}

void VoiceIndex::rebuild (const Voice* voices, int count) noexcept
{
    carts_.clear();
    groups_.clear();
    filed_ = idle_ = releasing_ = 0;
    takeOrder_.fill (-1);
    count = count < capacity ? count : capacity;
    allVoices_ = count >= capacity ? ~Mask { 0 } : (Mask { 1 } << count) - 1;
    for (int i = 0; i < count; ++i)
        refresh (voices[i], i);
}

void VoiceIndex::refresh (const Voice& v, int index) noexcept
{
    const Mask bit = Mask { 1 } << index;
    if ((filed_ & bit) != 0)
    {
        carts_.remove (cartOf_[(size_t) index], index);
        if (groupOf_[(size_t) index] > 0)
            groups_.remove (groupOf_[(size_t) index], index);
        filed_ &= ~bit;
    }
    idle_ &= ~bit;
    releasing_ &= ~bit;
    takeOrder_[(size_t) index] = -1;

    const auto state = v.state.load (std::memory_order_relaxed);
    if (state == Voice::idle)
    {
        idle_ |= bit;
        return;
    }
    if (state == Voice::releasing)
        releasing_ |= bit;
    else if (const auto position = v.currentPosition(); position >= 0)
        takeOrder_[(size_t) index] = (int64_t) (v.looping ? 0 : 1) << 61
                                   | std::min<int64_t> (position, (int64_t { 1 } << 55) - 1) << 6 | (capacity - 1 - index);

    const auto cart = v.cartId.load (std::memory_order_relaxed);
    cartOf_[(size_t) index] = cart;
    groupOf_[(size_t) index] = v.exclusiveGroup;
    carts_.add (cart, index);
    if (v.exclusiveGroup > 0)
        groups_.add (v.exclusiveGroup, index);
    filed_ |= bit;
}

int VoiceIndex::furthestPlayingVoice() const noexcept
{
    // The largest order wins; four running maxima keep the loop short.
    int64_t best[4] = { -1, -1, -1, -1 };
    for (size_t i = 0; i < (size_t) capacity; i += 4)
        for (size_t k = 0; k < 4; ++k)
            best[k] = std::max (best[k], takeOrder_[i + k]);
    const auto order = std::max (std::max (best[0], best[1]), std::max (best[2], best[3]));
    return order < 0 ? -1 : capacity - 1 - (int) (order & (capacity - 1));
}

// ---------------------------------------------------------------------------

int VoiceIndex::MaskTable::slotOf (int32_t key) const noexcept
{
    // Fibonacci hashing of the key into the table's 8 bits.
    auto slot = (int) (((uint32_t) key * 2654435769u) >> 24);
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
    auto* entry = &entries_[(size_t) slotOf (key)];
    if (entry->key == emptyKey)
    {
        if (used_ >= compactAt)
        {
            compact();
            entry = &entries_[(size_t) slotOf (key)];
        }
        entry->key = key;
        ++used_;
    }
    entry->mask |= Mask { 1 } << voice;
}

void VoiceIndex::MaskTable::remove (int32_t key, int voice) noexcept
{
    auto& entry = entries_[(size_t) slotOf (key)];
    if (entry.key != emptyKey)
        entry.mask &= ~(Mask { 1 } << voice);
}

void VoiceIndex::MaskTable::clear() noexcept
{
    entries_.fill (Entry {});
    used_ = 0;
}

void VoiceIndex::MaskTable::compact() noexcept
{
    // At most 64 keys still have voices; everything else goes.
    std::array<Entry, capacity> live {};
    int count = 0;
    for (const auto& e : entries_)
        if (e.key != emptyKey && e.mask != 0 && count < capacity)
            live[(size_t) count++] = e;
    clear();
    for (int i = 0; i < count; ++i)
    {
        auto& entry = entries_[(size_t) slotOf ((int32_t) live[(size_t) i].key)];
        entry = live[(size_t) i];
        ++used_;
    }
}
} // namespace plinova
