#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

// Pieces of the audio device log lines that several device classes write.
namespace plinova::deviceLogText
{
// The quote around device names.
inline const juce::String quote ("\"");

// A sample rate as the lines show it: 48000, or 44100.5 for a fractional rate.
inline juce::String plainRate (double rate)
{
    return rate == std::floor (rate) ? juce::String ((juce::int64) rate) : juce::String (rate);
}
} // namespace plinova::deviceLogText
