#pragma once

#include <cstdint>
#include <vector>

namespace plinova
{
// Layout version of the stored payloads (see WaveformPayload.h).
constexpr int32_t kWaveformFormatVersion = 3;

constexpr int32_t kOverviewBins = 2048;
constexpr int32_t kSeekerBins = 512;
constexpr int32_t kDetailBinsPerSecond = 150;
// The most detail bins one file gets, what the 64 MiB peak budget holds
// (about 90 min 39 s at 150 a second): a longer file has this many, each
// spanning more than 1/150 s.
constexpr int32_t kMaxWaveformDetailBins = 815903;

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

// "overview", "seeker" or "detail": the resolution column of the stored rows.
inline const char* waveformResolutionName (WaveformResolution r) noexcept
{
    switch (r)
    {
        case WaveformResolution::seeker: return "seeker";
        case WaveformResolution::detail: return "detail";
        case WaveformResolution::overview: break;
    }
    return "overview";
}

// The three peak sets of one file. A result that is not ok has empty
// vectors and zeros.
struct WaveformPeaksResult
{
    bool ok = false;
    std::vector<WaveformBin> overview; // 2048 bins
    std::vector<WaveformBin> seeker;   // 512 bins, min and max only
    std::vector<WaveformBin> detail;   // ceil(seconds x 150) bins
    int64_t totalFrames = 0;
    int32_t sampleRate = 0;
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
