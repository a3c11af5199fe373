/*
 * Finds an asset by one of its text fields through a hash table with linear probing. Slots keep
 * the hash and the asset's position, not the text, so each call needs the same asset list the
 * index was built from, and moving or removing assets calls for a rebuild. Of several assets with
 * equal text, the first one added is found.
 */
#include "library/AssetLookupIndex.h"

#include "platform/SeededStringHash.h"

#include <cstring>

namespace plinova
{
namespace
{
    uint64_t hashOfText (const juce::String& text) noexcept
    {
        return (uint64_t) SeededStringHash() (text);
    }
    // Byte equality of the UTF-8 texts (the same test as String's equality,
    // without decoding each character).
    bool sameText (const juce::String& a, const juce::String& b) noexcept
    {
        return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) == 0;
    }
} // namespace

void AssetLookupIndex::clear()
{
    slots_.clear();
    entries_ = 0;
}

void AssetLookupIndex::rebuild (const std::vector<MediaAsset>& assets)
{
    clear();
    // Sized once up front, so the adds below do not rehash.
    grow (assets.size());
    for (size_t i = 0; i < assets.size(); ++i)
        add (assets, i);
}

void AssetLookupIndex::grow (size_t minimumEntries)
{
    // At most half full.
    size_t capacity = 16;
    // Capacity stays a power of two, so the mask can replace a modulo. Eight entries fit in 16
    // slots; the ninth needs 18 and doubles the table to 32.
    while (capacity < minimumEntries * 2)
        capacity *= 2;
    if (capacity <= slots_.size())
        return;

    std::vector<Slot> old (capacity);
    old.swap (slots_);
    const auto mask = slots_.size() - 1;
    for (const auto& slot : old)
    {
        if (slot.position == emptySlot)
            continue;
        // The stored hash is enough to place an entry again; no text is read or compared.
        auto i = (size_t) slot.hash & mask;
        while (slots_[i].position != emptySlot)
            i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

void AssetLookupIndex::add (const std::vector<MediaAsset>& assets, size_t position)
{
    if (slots_.empty() || (entries_ + 1) * 2 > slots_.size())
        grow (entries_ + 1);

    const auto& text = assets[position].*field_;
    const auto hash = hashOfText (text);
    const auto mask = slots_.size() - 1;
    // Hash 21 in 16 slots starts at slot 5, and slot 15 wraps to 0. A table at most half full has
    // an empty slot to end the search.
    for (auto i = (size_t) hash & mask;; i = (i + 1) & mask)
    {
        auto& slot = slots_[i];
        if (slot.position == emptySlot)
        {
            slot = { hash, (uint32_t) position };
            ++entries_;
            return;
        }
        if (slot.hash == hash && sameText (assets[slot.position].*field_, text))
            return;
    }
}

const MediaAsset* AssetLookupIndex::find (const std::vector<MediaAsset>& assets, const juce::String& text) const
{
    if (slots_.empty())
        return nullptr;
    const auto hash = hashOfText (text);
    const auto mask = slots_.size() - 1;
    for (auto i = (size_t) hash & mask;; i = (i + 1) & mask)
    {
        const auto& slot = slots_[i];
        if (slot.position == emptySlot)
            return nullptr;
        // The range test keeps a position beyond a shortened list from being read. The returned
        // pointer refers into assets and lasts only while that vector keeps its storage.
        if (slot.hash == hash && slot.position < assets.size() && sameText (assets[slot.position].*field_, text))
            return &assets[slot.position];
    }
}
} // namespace plinova
