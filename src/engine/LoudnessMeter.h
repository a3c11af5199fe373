#pragma once

#include "engine/SampleBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace plinova
{
// Level value meaning "not measurable".
constexpr float kLevelFloorDb = -120.0f;

// The program's one level meter: sample peak, RMS, BS.1770 integrated
// loudness and true peak of decoded audio. Cue decoding measures every full
// buffer with it, and import analysis measures files with the same figures.
// Stateless; safe to call from any thread.
class LoudnessMeter
{
public:
    // True peak by 4x oversampling with a Kaiser-windowed sinc of this many
    // taps per phase: within 0.05 dB of the ideal interpolator up to 18 kHz
    // at 44.1 kHz and above.
    static constexpr int truePeakOversampling = 4;
    static constexpr int truePeakTapsPerPhase = 48;

    // The four levels of the audio at the given rate (rate <= 0 counts as
    // 48000 for the loudness filters); -120 for each value that is not
    // measurable.
    static BufferLevels measure (const juce::AudioBuffer<float>& audio, double rate);

    // BS.1770 integrated loudness (K-weighting, 400 ms blocks with 100 ms hop,
    // absolute gate -70 LUFS and relative gate -10 LU) in LUFS, never below
    // floor. Audio shorter than one block gets the ungated mean.
    static double integratedLoudness (const juce::AudioBuffer<float>& audio, double rate, float floor);

    // True peak (linear), samples outside the audio counting as 0; never
    // below samplePeak.
    static double truePeak (const juce::AudioBuffer<float>& audio, float samplePeak);

    // BS.1770 block loudness: 10 log10(meanSquare) - 0.691, or -1000 when
    // meanSquare <= 0.
    static double loudnessFromMeanSquare (double meanSquare);
};
} // namespace plinova
