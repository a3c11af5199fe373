#pragma once

#include <cstdint>
#include <vector>

namespace plinova
{
// One waveform bin: min and max of the mono mix, its RMS and four band levels.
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

// 0 overview, 1 seeker, 2 detail.
enum class WaveformResolution : int32_t
{
    overview = 0,
    seeker = 1,
    detail = 2
};

// The peaks of one asset at one resolution; invalid means nothing is
// available yet (the other fields are then zero and the bins empty).
struct WaveformPeakSet
{
    int32_t resolution = 0;
    int32_t formatVersion = 0;
    int32_t binCount = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t durationMs = 0;
    std::vector<WaveformBin> bins;
    bool valid = false;
};
} // namespace plinova
