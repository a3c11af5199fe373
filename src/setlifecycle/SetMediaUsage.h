#pragma once

#include "library/MediaLibrary.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova
{
class SetModel;

// The library usage rows of a Set: one per cart with both a file path and a
// media asset id, in the model's cart order, with its Bank's stable id and
// name (both empty when the Bank is unknown) and its slot.
std::vector<SetMediaUsageEntry> buildSetMediaUsageEntries (const SetModel& model);

// The Sets one library asset is used in (the "Used in" popup).
struct AssetSetUsage
{
    juce::String setName; // may be empty
    juce::StringArray bankNames; // distinct, in first-seen order
    bool isCurrentSet = false;
};

struct AssetUsageSummary
{
    std::vector<AssetSetUsage> sets;
    bool inDjPlaylist = false;
};

// The open Set first, from the live model (setName is its display name when
// a Set is open), then the other Sets from the library's usage index (the
// open Set's own rows skipped), then the deck queue.
AssetUsageSummary collectAssetUsage (const SetModel& model, bool setIsOpen, const MediaLibrary& library,
                                     const juce::String& assetId);

// The popup's informational items, in order.
juce::StringArray assetUsedInMenuItems (const AssetUsageSummary& summary);
} // namespace plinova
