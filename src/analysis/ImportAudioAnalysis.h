#pragma once

#include "analysis/WaveformPeaks.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace plinova
{
// The result of the one analysis pass over an imported file.
struct ImportAudioAnalysis
{
    bool success = false; // the loudness was measured
    std::vector<WaveformBin> overview;
    std::vector<WaveformBin> seeker;
    std::vector<WaveformBin> detail;
    bool autoTrimValid = false;
    int32_t autoTrimStartMs = 0;
    int32_t autoTrimEndMs = -1;
    float lufs = -200.0f;
    float truePeakDb = -200.0f;
};
} // namespace plinova
