/*
 * Supplies the wording of the processing presets and formats their values, without keeping any
 * state.
 */
#include "settings/ProcessingPresetText.h"

namespace plinova
{
juce::String processingPresetDescription (int preset)
{
    // The figures in these sentences are typed in, not read from the preset parameters, so a
    // changed preset needs its sentence changed too.
    switch (preset)
    {
        case 0: return "No preset normalisation. Carts play at their stored gain.";
        case 1: return "Balanced, safe default. Sits close to Off. Gentle 2.0:1.";
        case 2: return "Louder music playback. +3 dB in, 2.0:1.";
        case 3: return "Loud and energetic. +3 dB in, 2.6:1.";
        case 4: return "Broadcast-style, tightly controlled. +6 dB in, 9.0:1 fast.";
        case 5: return "Cuts through a room. +6 dB in, 6.0:1 with a very soft knee.";
        default: return {};
    }
}

juce::String formatPresetDb (float db) { return juce::String (db, 1) + " dB"; }
juce::String formatPresetRatio (float ratio) { return juce::String (ratio, 2) + ":1"; }
juce::String formatPresetLufs (float lufs) { return juce::String (lufs, 1) + " LUFS"; }

// Milliseconds are cut, not rounded: 5.9 gives "5 ms". 1000 already reads "1.0 s", and 200000
// gives "3.3 min".
juce::String formatPresetTimeMs (float ms)
{
    if (ms < 1000.0f)
        return juce::String ((int) ms) + " ms";
    if (ms < 60000.0f)
        return juce::String (ms / 1000.0f, 1) + " s";
    return juce::String (ms / 60000.0f, 1) + " min";
}
} // namespace plinova
