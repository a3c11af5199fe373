#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
class DeckStreamPlayer;
}

namespace plinova::deck
{
// One of the deck controller's two tracks: its player and what the controller
// knows of the load in it.
struct DeckTrackSlot
{
    DeckStreamPlayer* player = nullptr; // not owned
    uint64_t generation = 0;            // 0: nothing loaded
    int64_t cursor = 0;                 // where to play from while the player is not running
    int64_t seekTicks = 0;              // high-resolution ticks of the last play or seek request
    double sampleRate = 48000.0;
    int64_t totalFrames = 0;
    juce::String title;
    juce::File file;                    // the loaded file; none before the first load
    float trackGainDb = 0.0f;
};
} // namespace plinova::deck
