#include "engine/MasterCompressor.h"

#include <algorithm>
#include <cmath>

namespace plinova
{
float MasterCompressor::process (juce::AudioBuffer<float>& work, int firstChannel, int channels, int frames) noexcept
{
    channels = std::min (channels, work.getNumChannels() - firstChannel);
    const float targetMix = enabled.load (std::memory_order_relaxed) ? 1.0f : 0.0f;
    if (channels < 1 || frames < 1 || (targetMix == 0.0f && mix == 0.0f))
        return 0.0f;
    const float glideStep = 1.0f / (float) std::max (1.0, glideSeconds * rate);

    const float threshold = thresholdDb.load (std::memory_order_relaxed);
    const float slope = 1.0f - 1.0f / std::max (1.0f, ratio.load (std::memory_order_relaxed));
    const float knee = std::max (0.0f, kneeDb.load (std::memory_order_relaxed));
    const float attack = 1.0f - (float) std::exp (-1.0 / (std::max (0.1f, attackMs.load (std::memory_order_relaxed)) * 0.001 * rate));
    const float release = 1.0f - (float) std::exp (-1.0 / (std::max (1.0f, releaseMs.load (std::memory_order_relaxed)) * 0.001 * rate));
    const float makeupTarget = std::pow (10.0f, makeupDb.load (std::memory_order_relaxed) / 20.0f);
    const float makeupStep = std::abs (makeupTarget - makeupCurrent) * glideStep;
    const float kneeStart = std::pow (10.0f, (threshold - knee * 0.5f) / 20.0f);
    const float thresholdLinear = std::pow (10.0f, threshold / 20.0f);

    float* data[2] = { work.getWritePointer (firstChannel), channels > 1 ? work.getWritePointer (firstChannel + 1) : nullptr };
    float smallest = 1.0f;

    for (int i = 0; i < frames; ++i)
    {
        float v = std::abs (data[0][i]);
        if (data[1] != nullptr)
            v = std::max (v, std::abs (data[1][i]));
        envelope += (v - envelope) * (envelope < v ? attack : release);

        float g = 1.0f;
        if (envelope > kneeStart)
        {
            if (knee <= 0.0f)
            {
                g = std::pow (thresholdLinear / envelope, slope);
            }
            else
            {
                const float over = 20.0f * std::log10 (envelope) - threshold;
                float gainDb;
                if (over < knee * 0.5f)
                {
                    const float x = over + knee * 0.5f;
                    gainDb = -slope * x * x / (2.0f * knee);
                }
                else
                {
                    gainDb = -slope * over;
                }
                g = std::pow (10.0f, gainDb / 20.0f);
            }
        }
        smallest = std::min (smallest, g);
        mix = mix < targetMix ? std::min (targetMix, mix + glideStep) : std::max (targetMix, mix - glideStep);
        makeupCurrent = makeupCurrent < makeupTarget ? std::min (makeupTarget, makeupCurrent + makeupStep)
                                                     : std::max (makeupTarget, makeupCurrent - makeupStep);
        const float total = 1.0f + (g * makeupCurrent - 1.0f) * mix;
        data[0][i] *= total;
        if (data[1] != nullptr)
            data[1][i] *= total;
    }
    return smallest < 1.0f ? 20.0f * std::log10 (std::max (smallest, 1.0e-9f)) : 0.0f;
}
} // namespace plinova
