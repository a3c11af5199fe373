#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace plinova
{
// One 5-point Lagrange interpolator per channel (one or two), each keeping its
// history and sub-sample position between blocks. Audio thread; no allocation.
class MultiChannelLagrangeResampler
{
public:
    void setChannelCount (int channels) noexcept { channels_ = juce::jlimit (1, 2, channels); }
    int channelCount() const noexcept { return channels_; }
    void reset() noexcept;

    // Produces n output frames at the speed ratio from the input's first
    // frame on; answers the input frames the first channel consumed, or 0
    // when refused (n, speed or either block not fit).
    int process (double speed, const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int n) noexcept;

private:
    std::array<juce::LagrangeInterpolator, 2> interpolators_;
    int channels_ = 2;
};
} // namespace plinova
