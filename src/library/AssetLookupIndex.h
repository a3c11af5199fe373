#pragma once

#include "library/MediaAsset.h"

#include <cstdint>
#include <vector>

namespace plinova
{
// Text to position in the asset cache, for one text field of MediaAsset (the
// id, the source path key, the source path). An open-addressing table keyed
// by the SeededStringHash of the text's UTF-8 bytes (a library may come from
// a backup, whose ids and paths could be made to share a fixed hash); a hit
// is confirmed by comparing the cached asset's text, and the first position
// added for a text is the one kept. Built beside the ordered cache so that a look-up in tens
// of thousands of assets costs a hash and a probe or two.
class AssetLookupIndex
{
public:
    using Field = juce::String MediaAsset::*;

    explicit AssetLookupIndex (Field field) : field_ (field) {}

    void clear();
    void rebuild (const std::vector<MediaAsset>& assets);
    // Adds the asset at this position of the cache unless its text is there already.
    void add (const std::vector<MediaAsset>& assets, size_t position);

    const MediaAsset* find (const std::vector<MediaAsset>& assets, const juce::String& text) const;

    size_t bytesUsed() const noexcept { return slots_.capacity() * sizeof (Slot); }

private:
    static constexpr uint32_t emptySlot = 0xffffffffu;

    struct Slot
    {
        uint64_t hash = 0;
        uint32_t position = emptySlot;
    };

    void grow (size_t minimumEntries);

    Field field_;
    std::vector<Slot> slots_;
    size_t entries_ = 0;
};
} // namespace plinova
