#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova::deck
{
// One deck cue marker as the library stores it in media_cue_markers: a CUE
// point (type 2, hot index -1) or a hot cue (type 1, hot index 0 to 3).
// Positions are in seconds, which holds for every variant of the asset.
struct DeckMarker
{
    int64_t id = 0; // row id; 0 before the marker is stored
    juce::String assetId;
    int32_t type = 1;
    double positionSeconds = 0.0;
    int32_t hotIndex = -1;
    juce::String label;
    uint32_t colour = 0xFFFFFFFFu; // ARGB

    bool operator== (const DeckMarker&) const = default;
};
} // namespace plinova::deck
