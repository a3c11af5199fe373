#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cmath>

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
    // Audio thread: how far the compressor is in (0 bypassed .. 1 fully in)
    // and the makeup gain applied; both glide over 10 ms when the preset
    // changes, so switching presets under playing cues leaves no step.
    float mix = 0.0f;
    float makeupCurrent = 1.0f;
    static constexpr float glideSeconds = 0.01f;

    void prepare (double newRate) noexcept
    {
        rate = newRate;
        envelope = 0.0f;
        mix = enabled.load (std::memory_order_relaxed) ? 1.0f : 0.0f;
        makeupCurrent = std::pow (10.0f, makeupDb.load (std::memory_order_relaxed) / 20.0f);
    }

    // Compresses `channels` (1 or 2) work channels from `firstChannel` over
    // `frames`; answers the block's largest gain reduction in dB (0 or below).
    float process (juce::AudioBuffer<float>& work, int firstChannel, int channels, int frames) noexcept;

private:
    // The block's coefficients, worked out again only when a parameter or
    // the rate changed since the block before.
    struct Coefficients
    {
        double rate = 0.0;
        float thresholdDb = NAN, ratio = NAN, kneeDb = NAN, attackMs = NAN, releaseMs = NAN, makeupDb = NAN;
        float slope = 0.0f, knee = 0.0f, attack = 0.0f, release = 0.0f, makeupTarget = 1.0f, kneeStart = 0.0f,
              thresholdLinear = 0.0f;
    };
    const Coefficients& coefficients() noexcept;
    Coefficients coefficients_;
};
} // namespace plinova
