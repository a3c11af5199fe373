#pragma once

#include "model/PlaybackRanking.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace plinova
{
// Snapshot of one media asset, built on the message thread and shared
// read-only with the loader thread.
struct ResolvedAsset
{
    bool known = false;
    int32_t sampleRate = 0;
    int32_t durationMs = 0;
    std::vector<std::pair<int32_t, juce::String>> variants; // (rank, path), ranked variants with a path only
};

// What the Set loader needs of the media library: the facts of an asset and
// the file to play it from now. The library implements it; message thread.
class IMediaAssetLookup
{
public:
    virtual ~IMediaAssetLookup() = default;

    // The asset's rate, duration and ranked variants; `known` false for an id
    // the library does not hold.
    virtual ResolvedAsset lookUpAsset (const juce::String& assetId) const = 0;

    // The file to play the asset from, or why there is none.
    virtual PlaybackChoice resolvePlayback (const juce::String& assetId) const = 0;
};
} // namespace plinova
