#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace plinova
{
// Leading and trailing silence of decoded audio, for the automatic trims.
struct SilenceTrims
{
    bool valid = false;     // the audio holds something above the threshold
    int32_t startMs = 0;    // first sound, milliseconds
    int32_t endMs = -1;     // end of the last sound; -1 when the sound runs to the end
};

class SilenceDetector
{
public:
    // Samples at or below this level count as silence.
    static constexpr float thresholdDb = -60.0f;
    // Leading or trailing silence shorter than this is not trimmed.
    static constexpr int32_t minimumSilenceMs = 10;

    static SilenceTrims detect (const juce::AudioBuffer<float>& audio, int numFrames, double rate);
};
} // namespace plinova
