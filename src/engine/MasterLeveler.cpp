#include "engine/MasterLeveler.h"

#include <algorithm>
#include <cmath>

namespace plinova
{
float MasterLeveler::gainDb() const noexcept
{
    return gain <= 1.0e-9f ? -120.0f : 20.0f * std::log10 (gain);
}

float MasterLeveler::process (juce::AudioBuffer<float>& work, int firstChannel, int channels, int frames) noexcept
{
    channels = std::min (channels, work.getNumChannels() - firstChannel);
    if (channels < 1 || frames < 1)
        return gainDb();

    const double attack = std::exp (-1.0 / (std::max (1.0f, attackMs.load (std::memory_order_relaxed)) * 0.001 * rate));
    const double release = std::exp (-1.0 / (std::max (1.0f, releaseMs.load (std::memory_order_relaxed)) * 0.001 * rate));

    if (enabled.load (std::memory_order_relaxed))
    {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const float* d = work.getReadPointer (firstChannel + c);
            for (int i = 0; i < frames; ++i)
                sum += (double) d[i] * (double) d[i];
        }
        const double meanSquare = sum / (double) (channels * frames);
        if (meanSquare > std::pow (10.0, gateDb.load (std::memory_order_relaxed) / 10.0))
        {
            const float needed = targetDb.load (std::memory_order_relaxed) - (float) (10.0 * std::log10 (meanSquare));
            const float cut = maxCutDb.load (std::memory_order_relaxed);
            const float correction = needed < cut ? cut : std::min (maxBoostDb.load (std::memory_order_relaxed), needed);
            if (std::abs (correction - targetGainDb) >= hysteresisDb.load (std::memory_order_relaxed))
            {
                targetGain = std::pow (10.0f, correction / 20.0f);
                targetGainDb = correction;
            }
        }
    }
    else
    {
        targetGain = 1.0f;
        targetGainDb = 0.0f;
    }

    const float coefficient = (float) (gain > targetGain ? 1.0 - attack : 1.0 - release);
    float* data[2] = { work.getWritePointer (firstChannel), channels > 1 ? work.getWritePointer (firstChannel + 1) : nullptr };
    for (int i = 0; i < frames; ++i)
    {
        gain += (targetGain - gain) * coefficient;
        data[0][i] *= gain;
        if (data[1] != nullptr)
            data[1][i] *= gain;
    }
    return gainDb();
}
} // namespace plinova
