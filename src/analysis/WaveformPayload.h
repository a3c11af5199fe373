#pragma once

#include "analysis/WaveformPeaks.h"

#include <juce_core/juce_core.h>

#include <cstddef>

namespace plinova
{
// The stored form of a bin set, format version 3, no header: per bin the
// seeker holds two signed 16-bit little-endian values (min, max), overview
// and detail seven (min, max, rms, low, lowMid, highMid, high). A value is
// stored as round(clamp(v, -1, 1) x 32767), ties to even; a non-finite value
// as 0. A stored s reads back as s / 32767.
juce::MemoryBlock encodeWaveformPayload (WaveformResolution resolution, const std::vector<WaveformBin>& bins);

// False (and no bins) for a null or empty payload or one whose size is not a
// whole number of bins.
bool decodeWaveformPayload (WaveformResolution resolution, const void* data, size_t size, std::vector<WaveformBin>& bins);
} // namespace plinova
