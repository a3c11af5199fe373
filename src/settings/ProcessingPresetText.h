#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// One line about a processing preset (0 Off .. 5 Office); empty for other numbers.
juce::String processingPresetDescription (int preset);

// Value texts of the Processing page.
juce::String formatPresetDb (float db);         // "-12.0 dB"
juce::String formatPresetRatio (float ratio);   // "2.60:1"
juce::String formatPresetLufs (float lufs);     // "-12.0 LUFS"
juce::String formatPresetTimeMs (float ms);     // "5 ms", "10.0 s", "3.3 min"
} // namespace plinova
