#pragma once

#include "deck/DeckMarker.h"

#include <cstdint>
#include <vector>

namespace plinova::deck
{
// The per-asset cue markers (a CUE point and up to four hot cues). Nothing is
// cached: every markers() call reads the store. Message thread only.
class DeckMarkerStore
{
public:
    virtual ~DeckMarkerStore() = default;

    // CUE point first, then hot cues by index; empty for an empty id.
    virtual std::vector<DeckMarker> markers (const juce::String& assetId) = 0;
    // Replaces the asset's marker of the same type and hot index; the stored
    // marker gets a new id (reload to learn it).
    virtual bool upsert (const juce::String& assetId, const DeckMarker& marker) = 0;
    virtual bool remove (int64_t markerId) = 0;
};
} // namespace plinova::deck
