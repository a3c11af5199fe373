/*
 * Steers the bus toward a target RMS level with one slow gain shared by its channels. Each block
 * is measured before the gain is applied, so the gain never feeds back into its own measurement.
 * The result becomes a limited correction, stored as the target, and the gain then glides toward
 * it frame by frame. Target and gain persist between blocks, so a block at or below the gate
 * leaves the target where it was.
 */
#include "engine/MasterLeveler.h"

#include "engine/SamplePeak.h"

#include <algorithm>
#include <cmath>

namespace plinova
{
float MasterLeveler::gainDb() noexcept
{
    if (gain != lastGain_)
    {
        lastGain_ = gain;
        lastGainDb_ = gain <= 1.0e-9f ? -120.0f : 20.0f * std::log10 (gain);
    }
    return lastGainDb_;
}

float MasterLeveler::process (juce::AudioBuffer<float>& work, int firstChannel, int channels, int frames) noexcept
{
    channels = std::min (channels, work.getNumChannels() - firstChannel);
    if (channels < 1 || frames < 1)
        return gainDb();

    const float attackNow = attackMs.load (std::memory_order_relaxed);
    const float releaseNow = releaseMs.load (std::memory_order_relaxed);
    const float gateNow = gateDb.load (std::memory_order_relaxed);
    if (! coefficientsSet_ || coefficientRate_ != rate || coefficientAttackMs_ != attackNow || coefficientReleaseMs_ != releaseNow
        || coefficientGateDb_ != gateNow)
    {
        coefficientsSet_ = true;
        coefficientRate_ = rate;
        coefficientAttackMs_ = attackNow;
        coefficientReleaseMs_ = releaseNow;
        coefficientGateDb_ = gateNow;
        attack_ = std::exp (-1.0 / (std::max (1.0f, attackNow) * 0.001 * rate));
        release_ = std::exp (-1.0 / (std::max (1.0f, releaseNow) * 0.001 * rate));
        // Divided by 10, not 20, because it is compared with a power: a gate of -50 dB becomes
        // 0.00001.
        gateMeanSquare_ = std::pow (10.0, gateNow / 10.0);
    }
    const double attack = attack_;
    const double release = release_;

    if (enabled.load (std::memory_order_relaxed))
    {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const float* d = work.getReadPointer (firstChannel + c);
            if (isSilent (d, frames))
                continue; // adds nothing
            for (int i = 0; i < frames; ++i)
                sum += (double) d[i] * (double) d[i];
        }
        // Silent channels still count in the divisor: 0.02 in one channel and silence in the other
        // gives 0.01, or -20 dB.
        const double meanSquare = sum / (double) (channels * frames);
        if (meanSquare > gateMeanSquare_)
        {
            const float needed = targetDb.load (std::memory_order_relaxed) - (float) (10.0 * std::log10 (meanSquare));
            const float cut = maxCutDb.load (std::memory_order_relaxed);
            // With target -20, a level of -30 and a boost limit of 6, the needed 10 dB becomes 6.
            const float correction = needed < cut ? cut : std::min (maxBoostDb.load (std::memory_order_relaxed), needed);
            // Smaller changes are ignored so that the gain does not follow every fluctuation; at 1
            // dB, a target of 6 holds until the correction reaches 5 or 7.
            if (std::abs (correction - targetGainDb) >= hysteresisDb.load (std::memory_order_relaxed))
            {
                targetGain = std::pow (10.0f, correction / 20.0f);
                targetGainDb = correction;
            }
        }
    }
    else
    {
        // Only the target returns to unity; the gain still glides there, so switching off makes no
        // step.
        targetGain = 1.0f;
        targetGainDb = 0.0f;
    }

    // A falling gain uses the attack time, a rising one the release time. One choice serves the
    // whole block because the target is fixed by now and the gain approaches it from one side.
    const float coefficient = (float) (gain > targetGain ? 1.0 - attack : 1.0 - release);
    float* data[2] = { work.getWritePointer (firstChannel), channels > 1 ? work.getWritePointer (firstChannel + 1) : nullptr };
    if (gain + (targetGain - gain) * coefficient == gain)
    {
        // At its target, or so near that a step no longer moves it, the gain
        // stays as it is: one factor for the block (none at all for unity).
        if (gain != 1.0f)
            for (auto* d : data)
                if (d != nullptr)
                    juce::FloatVectorOperations::multiply (d, gain, frames);
        return gainDb();
    }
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
