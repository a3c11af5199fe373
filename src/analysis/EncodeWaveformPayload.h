#pragma once

#include "analysis/ImportAudioAnalysis.h"

namespace plinova
{
// Format version of the payload layout below.
constexpr int32_t kWaveformFormatVersion = 3;

// The stored form of a bin set: per bin, seeker payloads hold two signed
// 16-bit little-endian values (min, max); overview and detail payloads seven
// (min, max, rms, low, lowMid, highMid, high). Values are clamped to -1..1
// and scaled by 32767.
juce::MemoryBlock encodeWaveformPayload (WaveformResolution resolution, const std::vector<WaveformBin>& bins);
} // namespace plinova
