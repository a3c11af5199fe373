// Loudness of the import pass against the EBU Tech 3341 stated values and
// against libebur128 on the same signals, and its true peak against an
// 8x-oversampled reference.

#include <gtest/gtest.h>

#include "analysis/AnalyseImportedAudio.h"
#include "analysis/SyntheticReader.h"

#include <ebur128.h>

#include <cmath>
#include <vector>

namespace plinova
{
namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Segments of a 1 kHz sine: (level in dBFS per channel, seconds).
struct Segment
{
    double dbfs;
    double seconds;
};

// The sample index runs on across segments, so the sine keeps its phase where the level changes. A
// level names the peak of the sine, not its RMS: -20 dBFS gives an amplitude of 0.1.
std::vector<float> sineSegments (const std::vector<Segment>& segments)
{
    std::vector<float> out;
    int64_t n = 0;
    for (const auto& s : segments)
    {
        const double amplitude = std::pow (10.0, s.dbfs / 20.0);
        // Rounding matters for lengths a double cannot hold exactly, such as 20.1 s, where a plain
        // cast could lose one of the 964800 frames.
        const auto frames = (int64_t) std::llround (s.seconds * rate);
        for (int64_t i = 0; i < frames; ++i, ++n)
            out.push_back ((float) (amplitude * std::sin (twoPi * 1000.0 * (double) n / rate)));
    }
    return out;
}

// The callback ignores its channel argument, so each channel gets the same samples. It holds the
// signal by reference, so the signal must outlive the reader. EXPECT is used because gtest's
// ASSERT macros need a function that returns void.
float passLoudness (const std::vector<float>& signal, int channels)
{
    test::SyntheticReader reader (rate, channels, (int64_t) signal.size(), [&] (int, int64_t n) { return signal[(size_t) n]; });
    const auto a = analyseImportedAudio (reader, (int64_t) signal.size(), {});
    EXPECT_TRUE (a.ok);
    return a.lufs;
}

// libebur128 with every channel weighted 1.0, as the pass weighs them.
double referenceLoudness (const std::vector<float>& signal, int channels)
{
    auto* st = ebur128_init ((unsigned) channels, (unsigned long) rate, EBUR128_MODE_I);
    for (int ch = 0; ch < channels; ++ch)
        ebur128_set_channel (st, (unsigned) ch, EBUR128_LEFT);
    // Frame i of channel ch sits at i * channels + ch. The library counts frames, so it is given
    // signal.size() and not the interleaved length.
    std::vector<float> interleaved (signal.size() * (size_t) channels);
    for (size_t i = 0; i < signal.size(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            interleaved[i * (size_t) channels + (size_t) ch] = signal[i];
    ebur128_add_frames_float (st, interleaved.data(), signal.size());
    double loudness = 0.0;
    ebur128_loudness_global (st, &loudness);
    ebur128_destroy (&st);
    return loudness;
}

struct LoudnessCase
{
    const char* name;
    std::vector<Segment> segments;
    // Zero means no stated value: the stated-value test skips the case, the libebur128 comparison
    // still runs it.
    double stated; // stated integrated loudness for stereo
};

const std::vector<LoudnessCase>& cases()
{
    // A stereo 1 kHz sine peaking at -23 dBFS reads -23 LUFS, as its second channel makes up the
    // 3.01 dB between peak and RMS. In case 3 the ungated mean is about -24.2, which puts the
    // relative gate near -34.2 and drops the -36 parts. Case 4 adds -72 parts below the absolute
    // gate of -70. In case 5 nothing is gated and the power average itself comes to -23.0.
    static const std::vector<LoudnessCase> all = {
        { "3341 case 1", { { -23.0, 20.0 } }, -23.0 },
        { "3341 case 2", { { -33.0, 20.0 } }, -33.0 },
        { "3341 case 3", { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }, -23.0 },
        { "3341 case 4", { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } }, -23.0 },
        { "3341 case 5", { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }, -23.0 },
        { "3342 case 1", { { -20.0, 20.0 }, { -30.0, 20.0 } }, 0.0 },
        { "3342 case 2", { { -20.0, 20.0 }, { -15.0, 20.0 } }, 0.0 },
        { "3342 case 3", { { -40.0, 20.0 }, { -20.0, 20.0 } }, 0.0 },
        { "3342 case 4", { { -50.0, 20.0 }, { -35.0, 20.0 }, { -20.0, 20.0 }, { -35.0, 20.0 }, { -50.0, 20.0 } }, 0.0 },
    };
    return all;
}

TEST (LoudnessAccuracy, Tech3341StatedValues)
{
    for (const auto& c : cases())
    {
        if (c.stated == 0.0)
            continue;
        const auto signal = sineSegments (c.segments);
        EXPECT_NEAR (passLoudness (signal, 2), c.stated, 0.1) << c.name << " stereo";
        // Mono carries the stereo pair's power in its one channel (+3.01 dB).
        std::vector<float> mono (signal);
        for (auto& v : mono)
            v *= (float) std::sqrt (2.0);
        EXPECT_NEAR (passLoudness (mono, 1), c.stated, 0.1) << c.name << " mono";
    }
}

TEST (LoudnessAccuracy, AgreesWithLibebur128)
{
    for (const auto& c : cases())
    {
        const auto signal = sineSegments (c.segments);
        for (const int channels : { 1, 2 })
            EXPECT_NEAR (passLoudness (signal, channels), referenceLoudness (signal, channels), 0.1)
                << c.name << " channels " << channels;
    }
}

// Peak of the signal band-limited-interpolated 8 times (a long windowed sinc).
double reference8x (const std::vector<float>& x)
{
    // Taps run from k = -63 to 64, centred on the gap between samples n and n + 1. With frac from
    // 1/8 to 7/8, t stays within 64 of zero, inside the window.
    constexpr int half = 64;
    double peak = 0.0;
    for (size_t n = 0; n + 1 < x.size(); ++n)
    {
        peak = std::max (peak, (double) std::abs (x[n]));
        // Starting at 1 keeps t away from zero, where the sinc would divide zero by zero. The
        // sample itself, p = 0, is taken directly above.
        for (int p = 1; p < 8; ++p)
        {
            const double frac = p / 8.0;
            double v = 0.0;
            for (int k = -half + 1; k <= half; ++k)
            {
                const auto idx = (int64_t) n + k;
                // Samples beyond either end count as silence.
                if (idx < 0 || idx >= (int64_t) x.size())
                    continue;
                const double t = frac - k;
                const double w = 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * t / half);
                v += x[(size_t) idx] * w * std::sin (juce::MathConstants<double>::pi * t) / (juce::MathConstants<double>::pi * t);
            }
            peak = std::max (peak, std::abs (v));
        }
    }
    return 20.0 * std::log10 (peak);
}

TEST (LoudnessAccuracy, TruePeakAgainstAn8xReference)
{
    struct Signal
    {
        const char* name;
        std::vector<float> samples;
    };
    std::vector<Signal> signals;
    // At 18 kHz the samples fall on eight phases 45 degrees apart, so plain samples can miss the
    // crest by up to 0.69 dB. The three starting phases vary that miss.
    for (const double phase : { 0.0, 0.7, 1.9 })
    {
        std::vector<float> tone (9600);
        for (size_t n = 0; n < tone.size(); ++n)
        {
            // Ramps of 480 samples (10 ms) bring both ends to zero, so an abrupt edge does not add
            // a peak of its own.
            const double fade = std::min ({ 1.0, (double) n / 480.0, (double) (tone.size() - 1 - n) / 480.0 });
            tone[n] = (float) (0.5 * fade * std::sin (twoPi * 18000.0 * (double) n / rate + phase));
        }
        signals.push_back ({ "18 kHz", tone });
    }
    {
        // The fixed seed gives the same noise on each run.
        juce::Random random (11);
        std::vector<float> pink (9600);
        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        for (auto& v : pink)
        {
            const double white = random.nextDouble() * 2.0 - 1.0;
            b0 = 0.99886 * b0 + white * 0.0555179;
            b1 = 0.99332 * b1 + white * 0.0750759;
            b2 = 0.96900 * b2 + white * 0.1538520;
            b3 = 0.86650 * b3 + white * 0.3104856;
            b4 = 0.55000 * b4 + white * 0.5329522;
            b5 = -0.7616 * b5 - white * 0.0168980;
            v = (float) (0.1 * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362));
            // Set after v is computed, so b6 feeds the previous white value into the next sample.
            b6 = white * 0.115926;
        }
        signals.push_back ({ "pink noise", pink });
    }
    for (const auto& s : signals)
    {
        test::SyntheticReader reader (rate, 1, (int64_t) s.samples.size(), [&] (int, int64_t n) { return s.samples[(size_t) n]; });
        const auto a = analyseImportedAudio (reader, (int64_t) s.samples.size(), {});
        ASSERT_TRUE (a.ok);
        const double ref = reference8x (s.samples);
        // The reference can itself read low: its points are 16.9 degrees apart at 18 kHz, a miss
        // of up to about 0.09 dB. A reading slightly above it can therefore be right.
        EXPECT_LE (a.truePeakDb, ref + 0.2) << s.name;
        EXPECT_GE (a.truePeakDb, ref - 0.4) << s.name;
    }
}
} // namespace
} // namespace plinova
