#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace plinova
{
// The master leveler (slow automatic gain toward a target level, with
// hysteresis and a gate). Parameters stored by the message thread, read once
// per block by the audio thread.
class MasterLeveler
{
public:
    std::atomic<bool> enabled { false };
    std::atomic<float> targetDb { -18.0f };
    std::atomic<float> maxBoostDb { 6.0f };
    std::atomic<float> maxCutDb { -12.0f };
    std::atomic<float> attackMs { 800.0f };
    std::atomic<float> releaseMs { 1500.0f };
    std::atomic<float> hysteresisDb { 2.0f };
    std::atomic<float> gateDb { -55.0f };
    double rate = 48000.0;
    float gain = 1.0f;
    float targetGain = 1.0f;
    float targetGainDb = 0.0f;

    void prepare (double newRate) noexcept
    {
        rate = newRate;
        gain = targetGain = 1.0f;
        targetGainDb = 0.0f;
    }

    // Levels `channels` (1 or 2) work channels; answers the gain in dB at the
    // end of the block (-120 for a gain of 1e-9 or less).
    float process (juce::AudioBuffer<float>& work, int firstChannel, int channels, int frames) noexcept;

private:
    float gainDb() noexcept;

    // Worked out again only when their inputs changed since the last block.
    double coefficientRate_ = 0.0;
    float coefficientAttackMs_ = -1.0f, coefficientReleaseMs_ = -1.0f, coefficientGateDb_ = 0.0f;
    double attack_ = 0.0, release_ = 0.0, gateMeanSquare_ = 1.0;
    bool coefficientsSet_ = false;
    float lastGain_ = -1.0f, lastGainDb_ = 0.0f;
};
} // namespace plinova
