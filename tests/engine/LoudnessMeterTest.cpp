// The meter's true peak against an 8x-oversampled reference, on the signals
// where a short interpolator reads low: tones near the top of the band and
// full-band pink noise; and the meter's figures whatever the blocks it is fed
// in and whichever measures it takes.

#include "engine/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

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
namespace
{
    struct Figures
    {
        float lufs = 0.0f;
        float truePeak = 0.0f;
        double samplePeak = 0.0;
    };

    // Feeds the audio to a fresh meter in blocks of `block` frames (the last
    // one shorter).
    Figures meterInBlocks (const juce::AudioBuffer<float>& audio, double rate, int block,
                           LoudnessMeter::Measures measures = LoudnessMeter::Measures::loudnessAndTruePeak)
    {
        LoudnessMeter meter (audio.getNumChannels(), rate, measures);
        std::vector<const float*> channels ((size_t) audio.getNumChannels());
        for (int start = 0; start < audio.getNumSamples(); start += block)
        {
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                channels[(size_t) ch] = audio.getReadPointer (ch) + start;
            meter.process (channels.data(), audio.getNumChannels(), std::min (block, audio.getNumSamples() - start));
        }
        Figures f;
        EXPECT_TRUE (meter.finish (f.lufs, f.truePeak));
        f.samplePeak = meter.samplePeak();
        return f;
    }
} // namespace

TEST (LoudnessMeter, BlockLengthsDoNotChangeTheFigures)
{
    // Three channels: one pair and one single channel in the meter. 1.3 s of
    // pink noise with a loud burst, so the gates and the peak both matter;
    // a non-finite sample counts as silence.
    auto audio = pinkNoise (48000.0, 7);
    audio.setSize (3, 62400, true, true);
    audio.copyFrom (2, 0, audio, 0, 0, audio.getNumSamples());
    audio.applyGain (2, 0, audio.getNumSamples(), 0.5f);
    audio.applyGain (0, 20000, 2000, 1.8f);
    audio.setSample (1, 30000, std::numeric_limits<float>::quiet_NaN());

    const auto whole = meterInBlocks (audio, 48000.0, audio.getNumSamples());
    EXPECT_GT (whole.lufs, -40.0f);
    EXPECT_GT ((double) whole.truePeak, toDb (whole.samplePeak));

    // Around the meter's own pieces (4096 frames), the true-peak filter
    // length (48) and the 100 ms hop (4800), and single frames.
    for (const int block : { 1, 47, 48, 1000, 4095, 4096, 4097, 4800, 8192, 12289, 62399 })
    {
        SCOPED_TRACE (block);
        const auto inBlocks = meterInBlocks (audio, 48000.0, block);
        EXPECT_EQ (inBlocks.lufs, whole.lufs);
        EXPECT_EQ (inBlocks.truePeak, whole.truePeak);
        EXPECT_EQ (inBlocks.samplePeak, whole.samplePeak);
    }

    // Each measure alone gives the same figure as both together, and the
    // one not taken reads as the floor.
    const auto loudnessOnly = meterInBlocks (audio, 48000.0, 5000, LoudnessMeter::Measures::loudness);
    EXPECT_EQ (loudnessOnly.lufs, whole.lufs);
    EXPECT_EQ (loudnessOnly.truePeak, kLevelFloorDb);
    const auto truePeakOnly = meterInBlocks (audio, 48000.0, 5000, LoudnessMeter::Measures::truePeak);
    EXPECT_EQ (truePeakOnly.truePeak, whole.truePeak);
    EXPECT_EQ (truePeakOnly.lufs, kLevelFloorDb);
    EXPECT_EQ (LoudnessMeter::integratedLoudness (audio, 48000.0, kLevelFloorDb), (double) whole.lufs);
}

TEST (LoudnessMeter, EveryChannelCountsOnce)
{
    // The same tone on 1 to 5 channels: each further channel adds its own
    // power, whether it is metered in a pair or alone.
    juce::AudioBuffer<float> one (1, 48000);
    for (int i = 0; i < one.getNumSamples(); ++i)
        one.setSample (0, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 997.0 * i / 48000.0));
    const double single = LoudnessMeter::integratedLoudness (one, 48000.0, kLevelFloorDb);

    for (int channels = 2; channels <= 5; ++channels)
    {
        SCOPED_TRACE (channels);
        juce::AudioBuffer<float> audio (channels, one.getNumSamples());
        for (int ch = 0; ch < channels; ++ch)
            audio.copyFrom (ch, 0, one, 0, 0, one.getNumSamples());
        EXPECT_NEAR (LoudnessMeter::integratedLoudness (audio, 48000.0, kLevelFloorDb), single + 10.0 * std::log10 (channels), 1e-6);
        EXPECT_EQ (LoudnessMeter::measure (audio, 48000.0).truePeakDb, LoudnessMeter::measure (one, 48000.0).truePeakDb);
    }
}
} // namespace plinova
