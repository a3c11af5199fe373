#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

namespace plinova
{
struct SampleBuffer;

// Settings of the silence detector. Every caller uses the defaults.
struct AutoTrimSettings
{
    float thresholdDb = -50.0f; // a window is sound when its peak reaches this
    int32_t windowMs = 5;
    int32_t preRollMs = 8;      // kept before the first window with sound
    int32_t postRollMs = 40;    // kept after the last window with sound
    int32_t minTrimMs = 4;      // shorter cuts are not applied
};

// Trim points found by the detector. The failure result is found false,
// start 0, end -1 and zeros; silent input has durationMs set as well.
struct AutoTrimSilenceResult
{
    bool found = false;
    int32_t trimStartMs = 0;
    int32_t trimEndMs = -1;
    int32_t durationMs = 0;
    int32_t leadingSilenceMs = 0;
    int32_t trailingSilenceMs = 0;
};

// Largest rate, sample count and file size an analysis accepts.
constexpr double kAutoTrimMaxSampleRate = 768000.0;
constexpr int64_t kAutoTrimMaxSamples = 33554432;
constexpr int64_t kAutoTrimMaxFileBytes = 67108864;
constexpr int64_t kAutoTrimToleranceFrames = 16384;

float dbToGain (float dB) noexcept;
int32_t framesToMsFloor (int64_t frames, double rate) noexcept;
int32_t framesToMsCeil (int64_t frames, double rate) noexcept;

// Finds the first and last windows whose peak reaches the threshold, fed
// block by block. Keeps one running peak, no sample history.
class AutoTrimSilenceDetector
{
public:
    void prepare (double sampleRate, const AutoTrimSettings& settings);
    void feed (const juce::AudioBuffer<float>& block, int frames);
    AutoTrimSilenceResult finish (int64_t totalFrames) const;

private:
    double sampleRate_ = 0.0;
    AutoTrimSettings settings_;
    float threshold_ = 0.0f;
    int64_t windowFrames_ = 1;
    int64_t framesFed_ = 0;
    int64_t windowStart_ = 0;
    float windowPeak_ = 0.0f;
    int64_t firstLoudFrame_ = -1;
    int64_t lastLoudEnd_ = -1;
};

AutoTrimSilenceResult detectSilenceTrimInBuffer (const SampleBuffer& buffer, const AutoTrimSettings& settings);
AutoTrimSilenceResult detectSilenceTrimInAudioBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                      const AutoTrimSettings& settings);

// Blocks until the whole file is analysed; run it on a worker.
AutoTrimSilenceResult analyseFileAutoTrim (juce::AudioFormatManager& formatManager, const juce::File& file,
                                           const AutoTrimSettings& settings);
AutoTrimSilenceResult analyseReaderAutoTrim (juce::AudioFormatReader& reader, const AutoTrimSettings& settings);
AutoTrimSilenceResult decodeAndDetectSilenceTrim (juce::AudioFormatReader& reader, int64_t totalFrames,
                                                  const AutoTrimSettings& settings, bool requireIntLength,
                                                  int64_t toleranceFrames);

// Reads `count` frames at readerStart, letting the decoder run in over up to
// 8192 frames before it (dropped), so it settles after a failed read.
// Frames per block of a file pass over `channels` channels: the largest
// multiple of 4 keeping the float block buffer within 16 MiB, at most 65536.
int analysisBlockFrames (int channels);

// After a failed read of `count` frames at readerStart: the longest readable
// prefix by bisection, read once more with readWithPreRoll into the start of
// the block; 0 when nothing could be read.
int readLongestPrefix (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& block, int64_t readerStart, int count);

bool readWithPreRoll (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& block, int destStart,
                      int64_t readerStart, int count);
} // namespace plinova
