#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace plinova
{
// Waveform resolutions of the library: 0 overview, 1 seeker, 2 detail.
enum class WaveformResolution : int32_t
{
    overview = 0,
    seeker = 1,
    detail = 2
};

// One waveform bin of the mono mix: sample extremes and RMS, and the RMS of
// four frequency bands.
struct WaveformBin
{
    float min = 0.0f;
    float max = 0.0f;
    float rms = 0.0f;
    float low = 0.0f;
    float lowMid = 0.0f;
    float highMid = 0.0f;
    float high = 0.0f;
};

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
