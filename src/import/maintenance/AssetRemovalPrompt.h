#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// What the removal confirmation says, from what the removal would clear.
struct AssetRemovalPrompt
{
    juce::String title;
    juce::String message;
};

struct AssetRemovalScope
{
    int idCount = 0;
    juce::String firstDisplayName; // empty when the library does not know the (single) asset
    int padsHere = 0;              // P
    bool setWritable = true;
    int otherSets = 0;             // S
    bool inDeckQueue = false;      // D
};

AssetRemovalPrompt makeAssetRemovalPrompt (const AssetRemovalScope& scope);
juce::String assetRemovalStatusText (int removed);
} // namespace plinova
