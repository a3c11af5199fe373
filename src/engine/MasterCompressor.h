#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace plinova
{
// The master bus compressor (peak envelope, hard or soft knee, makeup gain).
// The parameters are stored by the message thread (processing preset) and
// read once per block by the audio thread.
class MasterCompressor
{
public:
    std::atomic<bool> enabled { false };
    std::atomic<float> thresholdDb { -18.0f };
    std::atomic<float> ratio { 1.0f };
    std::atomic<float> kneeDb { 0.0f };
    std::atomic<float> attackMs { 10.0f };
    std::atomic<float> releaseMs { 200.0f };
    std::atomic<float> makeupDb { 0.0f };
    double rate = 48000.0;
    float envelope = 0.0f;

    void prepare (double newRate) noexcept
    {
        rate = newRate;
        envelope = 0.0f;
    }

    // Compresses `channels` (1 or 2) work channels from `firstChannel` over
    // `frames`; answers the block's largest gain reduction in dB (0 or below).
    float process (juce::AudioBuffer<float>& work, int firstChannel, int channels, int frames) noexcept;
};
} // namespace plinova
