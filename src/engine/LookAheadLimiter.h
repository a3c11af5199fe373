#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace plinova
{
// A look-ahead peak limiter with a ceiling of 0.891 (about -1 dBFS) on six
// stereo pairs; every pair is delayed by the look-ahead. A sample that is
// not finite passes as silence: it neither comes out nor holds the gain
// down.
class LookAheadLimiter
{
public:
    static constexpr float ceiling = 0.891f;
    static constexpr int maxLookahead = 320;
    static constexpr int pairCount = 6;

    LookAheadLimiter();

    // Sets the look-ahead and the coefficients for the rate, then resets.
    void prepare (double newRate) noexcept;
    void reset() noexcept;

    // Limits `channels` work channels from `firstChannel` in place, in pairs.
    void process (juce::AudioBuffer<float>& work, int firstChannel, int channels, int frames) noexcept;

    static int lookaheadFramesForRate (double rate) noexcept;

private:
    // True when no sample of either channel is above the ceiling or NaN.
    static bool passesUntouched (const float* left, const float* right, int frames) noexcept;
    // One pair through the delay with both gains at rest (exactly 1);
    // `delayQuiet`: no frame in the delay is above the ceiling either.
    void delayAtRest (float* left, float* right, float* delayLeft, float* delayRight, int frames, bool delayQuiet) noexcept;

public:

    double rate = 48000.0;
    int channels = 12;
    int lookaheadFrames = 72;
    float attackCoef = 0.05f;
    float releaseCoef = 0.0002f;
    juce::AudioBuffer<float> delay { 12, maxLookahead };
    int writeIndex = 0;
    std::array<float, pairCount> heldGain {};
    std::array<float, pairCount> smoothGain {};
    // Per pair: how many of the latest frames taken in (up to the look-ahead)
    // are known to lie at or below the ceiling.
    std::array<int, pairCount> quietFrames {};
    // Per pair: how many of the latest frames taken in (up to the look-ahead)
    // were +0 exactly. Once the whole look-ahead is, a block of +0 going
    // through the delay comes out as it went in.
    std::array<int, pairCount> zeroFrames {};
};
} // namespace plinova
