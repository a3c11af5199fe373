#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova
{
// The listen player's playlist. Stand-in: items and the current index.
struct PreviewPlaylist
{
    struct Item
    {
        juce::String assetId;
        juce::File file;
        juce::String title;
        double durationSeconds = 0.0;
        bool played = false;
    };

    std::vector<Item> items;
    int currentIndex = -1;
};
} // namespace plinova
