#pragma once

#include "analysis/WaveformPeaks.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace plinova
{
// Bytes every peak set of one file may occupy together (accumulators, output
// bins and payloads).
constexpr int64_t kWaveformBudgetBytes = 67108864;

// True when a file with this many detail bins fits the budget: at most
// 815,903 detail bins (about 90 min 39 s of audio at any rate).
bool fitsWaveformBudget (int64_t detailBins);

// Detail bins of a file: ceil(seconds x 150), at most kMaxWaveformDetailBins;
// 0 when the length or rate cannot be binned.
int64_t waveformDetailBinCount (int64_t totalFrames, double sampleRate);

// Builds the overview, seeker and detail bins of a file from its mono mix,
// fed in blocks of any length addressed by their absolute frame index. Each
// bin keeps min, max and RMS of the mix and the peak magnitude of four bands
// (below 120 Hz, 120-800 Hz, 800-5000 Hz, above 5000 Hz). A non-finite sample
// counts as 0.
class WaveformPeakAccumulator
{
public:
    // Refuses (before allocating anything) a rate outside 8000..768000 Hz,
    // channels outside 1..64, or no frames. Any length is taken: its detail
    // bins are waveformDetailBinCount.
    bool prepare (double sampleRate, int channels, int64_t totalFrames);
    // Mixes the first min(the accumulator's, the block's) channels.
    void addBlock (const juce::AudioBuffer<float>& block, int frames, int64_t startFrame);
    void addBlock (const float* const* block, int blockChannels, int frames, int64_t startFrame);
    void addSample (int64_t frameIndex, float monoSample);
    WaveformPeaksResult finish() const;

    int64_t detailBinCount() const noexcept { return (int64_t) detail_.size(); }

private:
    struct Bin
    {
        float min = 0.0f;
        float max = 0.0f;
        double sumSquares = 0.0;
        int64_t count = 0;
        float low = 0.0f, lowMid = 0.0f, highMid = 0.0f, high = 0.0f;
    };

    void addRun (int64_t start, int count, const float* mono, const float* const* bands);
    void addToResolution (std::vector<Bin>& bins, bool withBands, int64_t start, int count, const float* mono,
                          const float* const* bands);

    std::vector<Bin> overview_, seeker_, detail_;
    juce::IIRFilter filters_[4];
    int64_t totalFrames_ = 0;
    int32_t sampleRate_ = 0;
    int32_t channels_ = 0;
    bool ready_ = false;
    std::vector<float> mono_, band_[4];
};
} // namespace plinova
