#pragma once

#include "model/CartPlaySettings.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// One cue pad of a Bank: a plain value record. SetModel owns and edits carts;
// the Set file store, the loader and the packages copy them by value. Fields
// are not validated here.
struct Cart
{
    static constexpr uint32_t defaultColour = 0xFF2E2E33u;
    static constexpr float lufsUnset = -200.0f;

    int32_t id = -1;          // unique within the Set; assigned by SetModel
    int32_t bankId = -1;      // id of the Bank the cart belongs to
    int32_t slot = 0;         // pad position, 0 .. gridRows x gridCols - 1
    juce::String name;        // pad label
    juce::String filePath;    // audio file; empty means the pad has no audio
    juce::String mediaAssetId; // media library asset; empty when unbound
    float gainDb = 0.0f;
    int32_t fadeInMs = 0;
    int32_t fadeOutMs = 250;
    BankCartSettings playback; // the cart's own play mode, behaviour and concurrency
    int32_t exclGroup = 0;     // exclusive group; 0 none
    uint32_t colour = defaultColour; // ARGB
    int32_t nameFontSize = 0;  // label size in points; 0 the default size
    juce::String hotkey;       // text of the bound key; empty none
    int32_t midiNote = -1;     // -1 none
    int32_t midiChannel = 0;   // 0 any
    juce::String notes;
    int32_t followAction = 0;  // stored and carried; no behaviour attached
    int32_t trimStartMs = 0;
    int32_t trimEndMs = -1;    // -1 the end of the file
    int32_t routingMode = SettingState::inherit; // state of the cart's output routing
    int32_t outputBus = OutputBus::master;
    bool cueToHeadphones = false;
    int32_t role = 0;          // ducking role: 0 plain, 1 ducks others, 2 is ducked
    bool analysisValid = false; // the loudness fields hold an analysis of the current file
    float peakDb = 0.0f;
    float rmsDb = 0.0f;
    float lufsDb = lufsUnset;  // -200 not measured
    float truePeakDb = 0.0f;
    float suggestedGainDb = 0.0f;
    bool normalisationEnabled = true;

    bool operator== (const Cart&) const = default;
};
} // namespace plinova
