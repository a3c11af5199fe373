#pragma once

#include "analysis/IngestAnalysisTypes.h"

#include <vector>

namespace plinova
{
struct BpmEstimate
{
    bool ok = false;
    bool canceled = false;
    double bpm = 0.0;
    double confidence = 0.0; // 0..1
};

// Tempo from the onset envelope of 20 ms RMS frames, correlated at the lags
// of 60, 60.5, ... 180 BPM; near-ties (within 2 %) go to the higher tempo.
BpmEstimate estimateBpm (const std::vector<float>& samples, double sampleRate, const IngestAnalysisCancel& cancel);

// The one-line BPM payload with fixed decimals and a point in any locale.
juce::String formatBpmJson (double bpm, double confidence, double analysisSeconds);

// A value with exactly the given number of decimals and a point as separator.
juce::String formatFixedDecimal (double value, int decimals);
} // namespace plinova
