#pragma once

#include "deck/DeckMarkerStore.h"

namespace plinova
{
class MediaLibrary;

// The deck's cue markers over the media library's media_cue_markers table.
class MediaLibraryDeckMarkerStore final : public deck::DeckMarkerStore
{
public:
    explicit MediaLibraryDeckMarkerStore (MediaLibrary& library) : library_ (library) {}

    std::vector<deck::DeckMarker> markers (const juce::String& assetId) override;
    bool upsert (const juce::String& assetId, const deck::DeckMarker& marker) override;
    bool remove (int64_t markerId) override;

private:
    MediaLibrary& library_;
};
} // namespace plinova
