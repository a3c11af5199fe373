/*
 * Compresses one or two channels in place, driven by a single envelope follower on the louder of
 * the two, so both get the same gain and the stereo image stays put. Each block first refreshes
 * the cached coefficients, then runs frame by frame through envelope, gain curve, glides and
 * multiply. The envelope, the mix and the makeup gain carry over from block to block, so blocks
 * have to arrive in playing order.
 */
#include "engine/MasterCompressor.h"

#include "engine/SamplePeak.h"

#include <algorithm>
#include <cmath>

namespace plinova
{
const MasterCompressor::Coefficients& MasterCompressor::coefficients() noexcept
{
    auto& k = coefficients_;
    const float threshold = thresholdDb.load (std::memory_order_relaxed);
    const float ratioNow = ratio.load (std::memory_order_relaxed);
    const float kneeNow = kneeDb.load (std::memory_order_relaxed);
    const float attackNow = attackMs.load (std::memory_order_relaxed);
    const float releaseNow = releaseMs.load (std::memory_order_relaxed);
    const float makeupNow = makeupDb.load (std::memory_order_relaxed);
    // The cached parameters start as NaN, which equals nothing, so the first call falls through
    // and computes everything.
    if (k.rate == rate && k.thresholdDb == threshold && k.ratio == ratioNow && k.kneeDb == kneeNow && k.attackMs == attackNow
        && k.releaseMs == releaseNow && k.makeupDb == makeupNow)
        return k;

    k.rate = rate;
    k.thresholdDb = threshold;
    k.ratio = ratioNow;
    k.kneeDb = kneeNow;
    k.attackMs = attackNow;
    k.releaseMs = releaseNow;
    k.makeupDb = makeupNow;
    // Ratio 4 gives slope 0.75, so 8 dB over the threshold is cut by 6 dB. Ratios below 1 count as
    // 1, which gives slope 0 and no gain change.
    k.slope = 1.0f - 1.0f / std::max (1.0f, ratioNow);
    k.knee = std::max (0.0f, kneeNow);
    k.attack = 1.0f - (float) std::exp (-1.0 / (std::max (0.1f, attackNow) * 0.001 * rate));
    k.release = 1.0f - (float) std::exp (-1.0 / (std::max (1.0f, releaseNow) * 0.001 * rate));
    k.makeupTarget = std::pow (10.0f, makeupNow / 20.0f);
    // Kept linear so that the loop can pass quiet frames without a logarithm: threshold -18 with a
    // 6 dB knee starts at -21 dB, about 0.089.
    k.kneeStart = std::pow (10.0f, (threshold - k.knee * 0.5f) / 20.0f);
    k.thresholdLinear = std::pow (10.0f, threshold / 20.0f);
    return k;
}

float MasterCompressor::process (juce::AudioBuffer<float>& work, int firstChannel, int channels, int frames) noexcept
{
    channels = std::min (channels, work.getNumChannels() - firstChannel);
    const float targetMix = enabled.load (std::memory_order_relaxed) ? 1.0f : 0.0f;
    // Switching off takes effect here only once the mix has faded to 0; until then the blocks are
    // still processed.
    if (channels < 1 || frames < 1 || (targetMix == 0.0f && mix == 0.0f))
        return 0.0f;
    const float glideStep = 1.0f / (float) std::max (1.0, glideSeconds * rate);

    const auto& k = coefficients();
    const float threshold = k.thresholdDb;
    const float slope = k.slope;
    const float knee = k.knee;
    const float attack = k.attack;
    const float release = k.release;
    const float makeupTarget = k.makeupTarget;
    const float makeupStep = std::abs (makeupTarget - makeupCurrent) * glideStep;
    const float kneeStart = k.kneeStart;
    const float thresholdLinear = k.thresholdLinear;

    float* data[2] = { work.getWritePointer (firstChannel), channels > 1 ? work.getWritePointer (firstChannel + 1) : nullptr };
    float smallest = 1.0f;

    // Silence with the envelope at rest and the glides done: every frame
    // would leave the envelope at 0 and scale zeros, so nothing changes.
    if (envelope == 0.0f && mix == targetMix && makeupCurrent == makeupTarget && isSilent (data[0], frames)
        && (data[1] == nullptr || isSilent (data[1], frames)))
        return 0.0f;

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
                // The straight line in linear form: an envelope at 4 times the threshold with
                // slope 0.75 gives 0.25^0.75, about 0.354 or -9 dB.
                g = std::pow (thresholdLinear / envelope, slope);
            }
            else
            {
                const float over = 20.0f * std::log10 (envelope) - threshold;
                float gainDb;
                if (over < knee * 0.5f)
                {
                    // x runs from 0 at the knee's start to knee at its end, where the curve gives
                    // -slope * knee / 2 and so meets the straight line without a jump.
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
        // Taken before makeup and mix, so the returned figure is the curve's reduction alone.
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
