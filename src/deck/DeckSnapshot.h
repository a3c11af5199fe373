#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace plinova::deck
{
// Everything the deck panel shows, condensed by the controller on request.
struct DeckSnapshot
{
    enum State : int32_t
    {
        Empty = 0,
        Loading = 1,
        Ready = 2,
        Buffering = 3,
        Error = 4
    };

    struct PlaylistEntry
    {
        juce::String title;
        juce::String subtitle;
        double durationSeconds = 0.0;
    };

    int32_t state = Empty;
    juce::String title { "No track loaded" };
    juce::String detail;
    juce::String outputLabel { "Master" };
    juce::String errorText;
    std::vector<PlaylistEntry> playlist;
    double positionSeconds = 0.0;
    double renderTimeMs = 0.0; // clock time of the audio block that gave the position; 0 when none
    double tempoRatio = 1.0;
    double blockAdvanceSeconds = 0.0;
    double blockSeconds = 0.0;
    double durationSeconds = 0.0;
    float volumeDb = 0.0f;
    float tempoPercent = 0.0f;
    bool playing = false;
    bool transportEnabled = false;
    bool gainEnabled = false;
    bool tempoEnabled = false;
    bool streamEnabled = false;
};
} // namespace plinova::deck
