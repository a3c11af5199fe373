// The meter's true peak against an 8x-oversampled reference, on the signals
// where a short interpolator reads low: tones near the top of the band and
// full-band pink noise.

#include "engine/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace plinova
{
namespace
{
    double toDb (double linear) { return 20.0 * std::log10 (linear); }

    // Fades the first and last 10 ms in and out, so the signal has no edges
    // that would ring differently in the two interpolators.
    void fadeEdges (juce::AudioBuffer<float>& audio, double rate)
    {
        const int ramp = (int) (rate * 0.01);
        const int frames = audio.getNumSamples();
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < ramp; ++i)
            {
                const auto g = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / ramp));
                audio.setSample (ch, i, audio.getSample (ch, i) * g);
                audio.setSample (ch, frames - 1 - i, audio.getSample (ch, frames - 1 - i) * g);
            }
    }

    juce::AudioBuffer<float> tone (double rate, double frequency, double phase)
    {
        juce::AudioBuffer<float> audio (2, (int) rate);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate + phase));
        fadeEdges (audio, rate);
        return audio;
    }

    // Pink noise (Kellet's filter on white noise) over the full band, scaled
    // to a sample peak of 0.5; with `clipAt` > 0 then cut flat at that level,
    // as a loud master is.
    juce::AudioBuffer<float> pinkNoise (double rate, int seed, float clipAt = 0.0f)
    {
        juce::AudioBuffer<float> audio (2, (int) rate);
        juce::Random random (seed);
        for (int ch = 0; ch < 2; ++ch)
        {
            double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const double white = random.nextDouble() * 2.0 - 1.0;
                b0 = 0.99886 * b0 + white * 0.0555179;
                b1 = 0.99332 * b1 + white * 0.0750759;
                b2 = 0.96900 * b2 + white * 0.1538520;
                b3 = 0.86650 * b3 + white * 0.3104856;
                b4 = 0.55000 * b4 + white * 0.5329522;
                b5 = -0.7616 * b5 - white * 0.0168980;
                audio.setSample (ch, i, (float) (b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362));
                b6 = white * 0.115926;
            }
        }
        fadeEdges (audio, rate);
        audio.applyGain (0.5f / audio.getMagnitude (0, audio.getNumSamples()));
        if (clipAt > 0.0f)
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::clip (audio.getWritePointer (ch), audio.getReadPointer (ch), -clipAt, clipAt,
                                                   audio.getNumSamples());
        return audio;
    }

    // True peak by 8x oversampling with a long Kaiser-windowed sinc (256
    // taps each side), in double precision.
    double referenceTruePeak (const juce::AudioBuffer<float>& audio)
    {
        constexpr int half = 256;
        constexpr double beta = 12.0;
        auto i0 = [] (double x)
        {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 200 && term > 1e-17 * sum; ++k)
            {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }
            return sum;
        };

        std::vector<std::vector<double>> phases;
        for (int m = 1; m < 8; ++m)
        {
            std::vector<double> w (2 * half);
            for (int j = 0; j < 2 * half; ++j)
            {
                const double t = m / 8.0 - (j - (half - 1));
                const double pt = juce::MathConstants<double>::pi * t;
                const double r = t / half;
                w[(size_t) j] = std::sin (pt) / pt * i0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0 (beta);
            }
            phases.push_back (std::move (w));
        }

        double peak = 0.0;
        const int frames = audio.getNumSamples();
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const float* x = audio.getReadPointer (ch);
            for (int k = 0; k < frames; ++k)
            {
                peak = std::max (peak, (double) std::abs (x[k]));
                for (const auto& w : phases)
                {
                    double v = 0.0;
                    const int first = k - (half - 1);
                    for (int j = std::max (0, -first); j < 2 * half && first + j < frames; ++j)
                        v += w[(size_t) j] * x[first + j];
                    peak = std::max (peak, std::abs (v));
                }
            }
        }
        return peak;
    }
} // namespace

TEST (LoudnessMeter, TruePeakHoldsTheToleranceAgainstAn8xReference)
{
    struct Case
    {
        const char* name;
        std::function<juce::AudioBuffer<float>()> make;
    };
    const Case cases[] = {
        // Phases where the peaks fall between the 4x points (an 8-tap
        // interpolator reads 0.66 and 0.56 dB low on these two).
        { "18 kHz at 48 kHz", [] { return tone (48000.0, 18000.0, 0.4); } },
        { "18 kHz at 48 kHz, shifted", [] { return tone (48000.0, 18000.0, 2.0); } },
        { "18 kHz at 44.1 kHz", [] { return tone (44100.0, 18000.0, 0.4); } },
        { "19.5 kHz at 48 kHz", [] { return tone (48000.0, 19500.0, 2.0); } },
        { "pink noise", [] { return pinkNoise (48000.0, 11); } },
        { "pink noise, other seed", [] { return pinkNoise (48000.0, 12345); } },
        // Flat tops: an 8-tap interpolator reads such noise over 0.5 dB low.
        { "clipped pink noise", [] { return pinkNoise (48000.0, 11, 0.25f); } },
        { "clipped pink noise, other seed", [] { return pinkNoise (48000.0, 12345, 0.25f); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto audio = c.make();
        const float samplePeak = audio.getMagnitude (0, audio.getNumSamples());
        const double reference = toDb (referenceTruePeak (audio));
        const double measured = toDb (LoudnessMeter::truePeak (audio, samplePeak));
        EXPECT_GE (measured - reference, -0.4) << "measured " << measured << " dB, reference " << reference << " dB";
        EXPECT_LE (measured - reference, 0.2) << "measured " << measured << " dB, reference " << reference << " dB";
    }
}

TEST (LoudnessMeter, TruePeakEdgesAndEmptyAudio)
{
    // A single full-scale sample rings on both sides of it; the peak is the
    // sample itself.
    juce::AudioBuffer<float> click (1, 5);
    click.clear();
    click.setSample (0, 0, 1.0f);
    EXPECT_NEAR (LoudnessMeter::truePeak (click, 1.0f), 1.0, 1e-6);

    juce::AudioBuffer<float> empty;
    EXPECT_EQ (LoudnessMeter::truePeak (empty, 0.0f), 0.0);
    EXPECT_EQ (LoudnessMeter::measure (empty, 48000.0).truePeakDb, kLevelFloorDb);
}
} // namespace plinova
