#pragma once

#include "analysis/WaveformPeaks.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <utility>
#include <vector>

namespace plinova
{
// Folds bins first..last (ordered and clamped to the set) into one: the
// lowest min, the highest max, the other values of the loudest bin (the
// earlier on a tie). Nothing for an empty set or range.
std::optional<WaveformBin> aggregateWaveformBins (const std::vector<WaveformBin>& bins, int first, int last);
// Each value a + (b - a) x t, t clamped to 0..1.
WaveformBin lerpWaveformBin (const WaveformBin& a, const WaveformBin& b, float t);
// The colour of one bin in the band-coloured rendering: low bands red, high
// green, high-mid blue, brightness by the peak; upcoming bins at 45 % opacity.
juce::Colour waveformBinColour (const WaveformBin& bin, bool played = true);

// Seconds [start, end] between the first and the last pair of neighbouring
// bins that both hold sound, over a track of the given length; the whole
// track when there is no such pair (an isolated click does not count).
std::pair<double, double> audibleRange (const std::vector<WaveformBin>& overviewBins, double durationSeconds);
} // namespace plinova
