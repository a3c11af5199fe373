#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// One row of a Set file's deck queue.
struct DeckQueueRow
{
    int32_t position = 0;
    juce::String mediaAssetId;
    juce::String titleCache;
    int32_t durationMsCache = 0;

    bool operator== (const DeckQueueRow&) const = default;
};
} // namespace plinova
