#pragma once

#include "engine/SampleBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace plinova
{
// Level value meaning "not measurable".
constexpr float kLevelFloorDb = -120.0f;

// 20 log10(x) floored at -120; -120 for x <= 0.
double linearToDb (double x);
// BS.1770 block loudness: 10 log10(x) - 0.691; -1000 for x <= 0.
double meanSquareToLufs (double x);

// Four-times oversampled peak of several channels, fed in order. The three
// points between each pair of input samples come from a Kaiser-windowed sinc
// (beta 8) of 48 taps per phase, each phase normalised to unity gain at 0 Hz:
// within 0.05 dB of the ideal interpolator up to 18 kHz at 44.1 kHz and above
// (an 8-tap Hann window reads up to 0.7 dB low there). The input samples
// themselves are not counted here; the meter adds its sample peak. The signal
// counts as zero before its first and after its last sample; a non-finite
// sample counts as 0. Blocks of any length are taken in pieces of at most
// blockFrames samples, so the memory used does not grow with the block.
class TruePeakOversampler
{
public:
    static constexpr int oversampling = 4;
    static constexpr int tapsPerPhase = 48;
    static constexpr int blockFrames = 4096;

    explicit TruePeakOversampler (int channels);

    void push (int channel, double sample);
    void pushBlock (int channel, const float* samples, int count);
    // Interpolates the points still waiting for their right-hand samples and
    // returns the peak (linear).
    double flush();

private:
    struct Channel
    {
        std::vector<float> work;   // the last taps - 1 samples, then the new ones
        int64_t pushed = 0;
    };

    void interpolate (Channel& c, int count, int skip);

    std::vector<Channel> channels_;
    float peak_ = 0.0f;
};

// The program's one level meter: BS.1770 integrated loudness (K-weighting at
// the audio's own rate, 400 ms blocks every 100 ms, gates -70 LUFS and -10 LU,
// every channel weighted 1.0, ungated mean below one block) and true peak.
// Streamed: process() takes consecutive blocks, finish() gives the figures.
// Cue decoding measures full buffers through the static helpers, import
// analysis streams whole files; both get the same numbers, whatever the
// block lengths. A non-finite sample counts as 0. The memory used does not
// grow with the block length.
class LoudnessMeter
{
public:
    static constexpr int truePeakOversampling = TruePeakOversampler::oversampling;
    static constexpr int truePeakTapsPerPhase = TruePeakOversampler::tapsPerPhase;

    // What a meter measures: the sample peak always, the loudness and the
    // true peak as asked (a figure not measured is written as -120).
    enum class Measures
    {
        loudnessAndTruePeak,
        loudness,
        truePeak,
    };

    LoudnessMeter (int channels, double sampleRate, Measures measures = Measures::loudnessAndTruePeak);

    void process (const juce::AudioBuffer<float>& block, int frames);
    void process (const float* const* block, int blockChannels, int frames);
    // Writes the integrated loudness (LUFS, floor -120) and the true peak
    // (dBTP, floor -120); false without writing when nothing was measured.
    bool finish (float& lufsOut, float& truePeakOut);

    // Largest absolute sample so far (linear).
    double samplePeak() const noexcept { return samplePeak_; }

    // The four levels of the audio at the given rate (rate <= 0 counts as
    // 48000 for the loudness filters); -120 for each value that is not
    // measurable.
    static BufferLevels measure (const juce::AudioBuffer<float>& audio, double rate);

    // Integrated loudness of a whole buffer in LUFS, never below floor (nor
    // below -120).
    static double integratedLoudness (const juce::AudioBuffer<float>& audio, double rate, float floor);

    // True peak (linear) of a whole buffer; never below samplePeak.
    static double truePeak (const juce::AudioBuffer<float>& audio, float samplePeak);

    static double loudnessFromMeanSquare (double meanSquare) { return meanSquareToLufs (meanSquare); }

private:
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };
    struct State
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };

    void processPiece (const float* const* block, int channels, int offset, int frames);
    double integratedLufs() const;

    int channels_ = 0;
    bool loudness_ = true;
    double sampleRate_ = 0.0;
    Biquad shelf_, highPass_;
    std::vector<State> shelfState_, highPassState_;
    int blockLength_ = 1;
    int hop_ = 1;
    std::vector<double> ring_;
    int ringPos_ = 0;
    int64_t framesCounted_ = 0;
    int framesToNextBlock_ = 1;
    double windowSum_ = 0.0;
    double totalSum_ = 0.0;
    double samplePeak_ = 0.0;
    std::vector<double> blockMeanSquares_;
    std::optional<TruePeakOversampler> oversampler_;
    std::vector<float> clean_;    // two channels of one piece
    std::vector<double> energy_;  // one piece
};
} // namespace plinova
