#include "engine/LookAheadLimiter.h"

#include "engine/BrokenSamples.h"

#include <algorithm>
#include <cmath>

namespace plinova
{
LookAheadLimiter::LookAheadLimiter()
{
    reset();
}

int LookAheadLimiter::lookaheadFramesForRate (double r) noexcept
{
    // Rounded to the nearest integer, halves to even.
    const auto frames = (int) std::nearbyint (r * 0.0015);
    return std::clamp (frames, 1, maxLookahead);
}

void LookAheadLimiter::prepare (double newRate) noexcept
{
    rate = newRate;
    channels = 12;
    lookaheadFrames = lookaheadFramesForRate (newRate);
    attackCoef = 1.0f - (float) std::exp (-1.0 / std::max (1.0, lookaheadFrames * 0.25));
    releaseCoef = 1.0f - (float) std::exp (-1.0 / std::max (1.0, newRate * 0.1));
    reset();
}

void LookAheadLimiter::reset() noexcept
{
    delay.clear();
    writeIndex = 0;
    heldGain.fill (1.0f);
    smoothGain.fill (1.0f);
    quietFrames.fill (maxLookahead); // the cleared delay holds silence
    zeroFrames.fill (maxLookahead);
}

bool LookAheadLimiter::passesUntouched (const float* left, const float* right, int frames) noexcept
{
    // A NaN or infinity counts as above the ceiling here, so that it goes
    // the way that makes it silent.
    return ! hasBrokenSamples (left, frames, ceiling) && ! hasBrokenSamples (right, frames, ceiling);
}

void LookAheadLimiter::delayAtRest (float* left, float* right, float* delayLeft, float* delayRight, int frames,
                                    bool delayQuiet) noexcept
{
    // Frame by frame this is: out = delayed; delayed = in; the gain applied
    // is 1 unless the delayed frame's peak is above the ceiling, which only
    // a frame taken in before the gains came back to rest can be. With no
    // such frame in the delay the pair only trades places with it.
    int index = writeIndex;
    for (int done = 0; done < frames;)
    {
        const int count = std::min (frames - done, lookaheadFrames - index);
        if (delayQuiet)
        {
            auto trade = [count] (float* __restrict a, float* __restrict b)
            {
                for (int i = 0; i < count; ++i)
                {
                    const float t = b[i];
                    b[i] = a[i];
                    a[i] = t;
                }
            };
            trade (left + done, delayLeft + index);
            trade (right + done, delayRight + index);
            done += count;
            index += count;
            if (index >= lookaheadFrames)
                index = 0;
            continue;
        }
        for (int i = 0; i < count; ++i)
        {
            const float outL = delayLeft[index + i];
            const float outR = delayRight[index + i];
            delayLeft[index + i] = left[done + i];
            delayRight[index + i] = right[done + i];
            const float delayedPeak = std::max (std::abs (outL), std::abs (outR));
            const float g = delayedPeak > ceiling ? ceiling / delayedPeak : 1.0f;
            left[done + i] = outL * g;
            right[done + i] = outR * g;
        }
        done += count;
        index += count;
        if (index >= lookaheadFrames)
            index = 0;
    }
}

void LookAheadLimiter::process (juce::AudioBuffer<float>& work, int firstChannel, int numChannels, int frames) noexcept
{
    numChannels = std::min ({ numChannels, work.getNumChannels() - firstChannel, delay.getNumChannels() });
    const int pairs = std::min (pairCount, numChannels / 2);
    if (pairs < 1 || frames < 1 || lookaheadFrames < 1)
        return;

    for (int p = 0; p < pairs; ++p)
    {
        float* left = work.getWritePointer (firstChannel + 2 * p);
        float* right = work.getWritePointer (firstChannel + 2 * p + 1);
        float* delayLeft = delay.getWritePointer (2 * p);
        float* delayRight = delay.getWritePointer (2 * p + 1);
        float held = heldGain[(size_t) p];
        float smooth = smoothGain[(size_t) p];
        int index = writeIndex;

        auto& quiet = quietFrames[(size_t) p];
        auto& zero = zeroFrames[(size_t) p];
        if (held == 1.0f && smooth == 1.0f)
        {
            const bool zeroIn = isPositiveZero (left, frames) && isPositiveZero (right, frames);
            if (zeroIn && zero >= lookaheadFrames)
            {
                // Silence in, and the delay holds nothing but silence: what
                // comes out is what went in, and the delay stays as it is.
                quiet = std::min (maxLookahead, quiet + frames);
                continue;
            }
            if (zeroIn || passesUntouched (left, right, frames))
            {
                // At rest and nothing new above the ceiling: both gains stay at
                // exactly 1, so the pair only goes through the delay.
                delayAtRest (left, right, delayLeft, delayRight, frames, quiet >= lookaheadFrames);
                quiet = std::min (maxLookahead, quiet + frames);
                zero = zeroIn ? std::min (maxLookahead, zero + frames) : 0;
                continue;
            }
        }
        quiet = 0;
        zero = 0;

        for (int i = 0; i < frames; ++i)
        {
            // A sample that is not finite is not audio: it goes through as
            // silence, and neither holds the gain down nor reaches the delay.
            const float inL = std::isfinite (left[i]) ? left[i] : 0.0f;
            const float inR = std::isfinite (right[i]) ? right[i] : 0.0f;
            const float peak = std::max (std::abs (inL), std::abs (inR));
            const float wanted = peak > ceiling ? ceiling / peak : 1.0f;
            if (wanted < held)
                held = wanted;
            else
                held += (wanted - held) * releaseCoef;
            smooth += (held - smooth) * attackCoef;

            const float outL = delayLeft[index];
            const float outR = delayRight[index];
            delayLeft[index] = inL;
            delayRight[index] = inR;

            const float delayedPeak = std::max (std::abs (outL), std::abs (outR));
            const float g = delayedPeak * smooth > ceiling ? ceiling / delayedPeak : smooth;
            left[i] = outL * g;
            right[i] = outR * g;

            if (++index >= lookaheadFrames)
                index = 0;
        }
        heldGain[(size_t) p] = held;
        smoothGain[(size_t) p] = smooth;
    }
    writeIndex = (writeIndex + frames) % lookaheadFrames;
}
} // namespace plinova
