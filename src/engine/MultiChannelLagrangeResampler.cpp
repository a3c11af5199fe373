#include "engine/MultiChannelLagrangeResampler.h"

#include <cmath>

namespace plinova
{
void MultiChannelLagrangeResampler::reset() noexcept
{
    for (auto& interpolator : interpolators_)
        interpolator.reset();
}

int MultiChannelLagrangeResampler::process (double speed, const juce::AudioBuffer<float>& input,
                                            juce::AudioBuffer<float>& output, int n) noexcept
{
    if (n <= 0 || ! std::isfinite (speed) || speed <= 0.0 || input.getNumChannels() < channels_
        || output.getNumChannels() < channels_ || output.getNumSamples() < n)
        return 0;
    const double needed = std::ceil ((double) n * speed) + 16.0;
    if ((double) input.getNumSamples() < needed)
        return 0;
    int consumed = 0;
    for (int ch = 0; ch < channels_; ++ch)
    {
        const int used = interpolators_[(size_t) ch].process (speed, input.getReadPointer (ch), output.getWritePointer (ch), n);
        if (ch == 0)
            consumed = used;
    }
    return consumed;
}
} // namespace plinova
