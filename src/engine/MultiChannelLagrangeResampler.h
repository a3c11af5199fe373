#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace plinova
{
// 5-point Lagrange resampling of one or two channels, each keeping its
// history and sub-sample position between blocks: the same figures as a
// juce::LagrangeInterpolator per channel, to the bit, with the two channels
// and four outputs at a time computed together. Audio thread; no allocation.
class MultiChannelLagrangeResampler
{
public:
    static constexpr int points = 5;

    void setChannelCount (int channels) noexcept { channels_ = juce::jlimit (1, 2, channels); }
    int channelCount() const noexcept { return channels_; }
    void reset() noexcept;

    // Produces n output frames at the speed ratio from the input's first
    // frame on; answers the input frames consumed, or 0 when refused (n,
    // speed or either block not fit). The input must hold
    // ceil(n x speed) + 16 frames.
    int process (double speed, const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int n) noexcept;

private:
    float history_[2][points] {};  // the last five inputs per channel, oldest first
    double position_ = 1.0;
    int channels_ = 2;
};
} // namespace plinova
