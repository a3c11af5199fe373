/*
 * Runs the imported-audio analysis over generated signals and checks the loudness, true peak,
 * waveform bins, trims and failure text it returns. A signal is a function of channel and frame
 * number; the analyse helper wraps it in a synthetic reader and hands that to the analysis, so no
 * audio file is involved. The expected numbers follow from the signals by arithmetic. Later tests
 * make the reader fail at a chosen frame, pass formats that are refused, cancel, and feed
 * non-finite samples.
 */
#include <gtest/gtest.h>

#include "analysis/AnalyseImportedAudio.h"
#include "analysis/SyntheticReader.h"
#include "analysis/WaveformPeaks.h"
#include "common/ScopedWholeDecodeLimit.h"

#include <cmath>
#include <limits>

namespace plinova
{
namespace
{
using juce::MathConstants;

// The returned function holds copies of the arguments, so it outlives this call. It ignores the
// channel number, so every channel carries the same wave.
test::SyntheticReader::Signal sine (double rate, double frequency, double amplitude, double phase = 0.0)
{
    return [=] (int, int64_t n) { return (float) (amplitude * std::sin (MathConstants<double>::twoPi * frequency * (double) n / rate + phase)); };
}

// The reader and the analysis are given the same length. The empty last argument is the cancel
// callback, so nothing asks to stop. failFrom is the first frame whose read fails: the default -1
// means no failure, while 0 fails at once.
ImportAudioAnalysis analyse (double rate, int channels, int64_t frames, test::SyntheticReader::Signal signal,
                             int64_t failFrom = -1)
{
    test::SyntheticReader reader (rate, channels, frames, std::move (signal), failFrom);
    return analyseImportedAudio (reader, frames, {});
}

TEST (ImportAnalysis, LoudnessOfSinesWeighsEveryChannelOne)
{
    // A full-scale sine has a mean power of one half, which is -3.01 dB, and at 997 Hz the
    // loudness weighting and its offset cancel out.
    const auto mono = analyse (48000.0, 1, 48000 * 5, sine (48000.0, 997.0, 1.0));
    ASSERT_TRUE (mono.ok);
    EXPECT_TRUE (mono.loudnessOk);
    EXPECT_NEAR (mono.lufs, -3.01, 0.02);

    // The same wave in a second channel doubles the summed power, which adds 3.01 dB and gives
    // 0.0. A mean over the channels would stay at -3.01.
    const auto stereo = analyse (48000.0, 2, 48000 * 5, sine (48000.0, 997.0, 1.0));
    ASSERT_TRUE (stereo.ok);
    EXPECT_NEAR (stereo.lufs, 0.0, 0.02);
    EXPECT_NEAR (stereo.truePeakDb, 0.0, 0.01);
    EXPECT_EQ (stereo.framesAnalysed, 48000 * 5);
    EXPECT_EQ (stereo.peaks.overview.size(), 2048u);
    EXPECT_EQ (stereo.peaks.seeker.size(), 512u);
    EXPECT_EQ (stereo.peaks.detail.size(), 750u);

    // Every sample is +-0.7071, the waveform between them reaches 1.0.
    const auto interSample = analyse (48000.0, 2, 48000 * 2, sine (48000.0, 12000.0, 1.0, juce::MathConstants<double>::pi / 4));
    ASSERT_TRUE (interSample.ok);
    // The largest sample alone would read -3.01 dB, so landing between -0.05 and 0.25 needs
    // interpolation between samples.
    EXPECT_NEAR (interSample.truePeakDb, 0.1, 0.15);
}

// A file longer than a whole decode may hold is analysed as a stream, block
// by block, to its end: loudness, waveform and trim as for a short one.
TEST (ImportAnalysis, AFileTooLongToHoldWholeIsAnalysedAsAStream)
{
    // One second of 48 kHz stereo becomes the limit, so 30 s are already too long. The object must
    // stay in scope while the analysis runs.
    test::ScopedWholeDecodeLimit limit (test::ScopedWholeDecodeLimit::stereoSeconds (1.0, 48000.0));
    const auto analysis = analyse (48000.0, 2, 48000 * 30, sine (48000.0, 997.0, 1.0));
    ASSERT_TRUE (analysis.ok);
    EXPECT_EQ (analysis.framesAnalysed, 48000 * 30);
    EXPECT_NEAR (analysis.lufs, 0.0, 0.02);
    EXPECT_TRUE (analysis.autoTrimOk);
    EXPECT_EQ (analysis.peaks.overview.size(), 2048u);
}

TEST (ImportAnalysis, SilenceShortFilesAndTrims)
{
    const auto silence = analyse (44100.0, 2, 44100 * 3, [] (int, int64_t) { return 0.0f; });
    ASSERT_TRUE (silence.ok);
    // -120 is the floor for measured silence; an analysis that was refused or failed reports -200
    // instead.
    EXPECT_EQ (silence.lufs, -120.0f);
    EXPECT_EQ (silence.truePeakDb, -120.0f);
    // autoTrimOk says that the trim search gave an answer, found says whether it met any sound.
    EXPECT_TRUE (silence.autoTrimOk);
    EXPECT_FALSE (silence.autoTrim.found);
    EXPECT_EQ (silence.autoTrim.trimStartMs, 0);
    EXPECT_EQ (silence.autoTrim.trimEndMs, -1);

    // 0.3 s is below one 400 ms block: the ungated mean of all frames.
    const auto shortFile = analyse (44100.0, 2, 13230, sine (44100.0, 997.0, 0.5));
    ASSERT_TRUE (shortFile.ok);
    EXPECT_NEAR (shortFile.lufs, 20.0 * std::log10 (0.5), 0.1);

    // A tone from 1.0 to 1.5 s in 2 s of silence.
    const auto burst = analyse (48000.0, 1, 96000, [] (int, int64_t n)
                                { return n >= 48000 && n < 72000 ? (float) (0.1 * std::sin (MathConstants<double>::twoPi * 1000.0 * (double) n / 48000.0)) : 0.0f; });
    ASSERT_TRUE (burst.ok);
    EXPECT_TRUE (burst.autoTrim.found);
    // The tone spans 1000 to 1500 ms, so the trims leave 8 ms before it and 40 ms after it.
    EXPECT_EQ (burst.autoTrim.trimStartMs, 992);
    EXPECT_EQ (burst.autoTrim.trimEndMs, 1540);

    // Detail bins: ceil(seconds x 150).
    EXPECT_EQ (analyse (44100.0, 1, 44100, sine (44100.0, 440.0, 0.5)).peaks.detail.size(), 150u);
    // One frame over a second gives 44101 / 44100 x 150 = 150.003, rounded up to 151.
    EXPECT_EQ (analyse (44100.0, 1, 44101, sine (44100.0, 440.0, 0.5)).peaks.detail.size(), 151u);

    // 8 channels: all measured, the waveform mixes channels 1 and 2 only.
    const auto surround = analyse (48000.0, 8, 48000, [] (int ch, int64_t n)
                                   { return ch < 2 ? 0.0f : (float) (0.5 * std::sin (MathConstants<double>::twoPi * 997.0 * (double) n / 48000.0)); });
    ASSERT_TRUE (surround.ok);
    // The six sounding channels are near -9.03 each and sum to about -1.25. Measuring only the
    // first two would give the silence floor.
    EXPECT_GT (surround.lufs, -10.0f);
    EXPECT_EQ (surround.peaks.overview[1000].max, 0.0f);

    // Above 33,554,432 samples there are no trims from the pass.
    const auto longStereo = analyse (44100.0, 2, 33554432 / 2 + 1, [] (int, int64_t) { return 0.25f; });
    ASSERT_TRUE (longStereo.ok);
    EXPECT_FALSE (longStereo.autoTrimOk);
    EXPECT_EQ (longStereo.autoTrim.trimEndMs, -1);
}

TEST (ImportAnalysis, ReadFailuresNearTheEndAreSalvagedOnlyWithinTheMargin)
{
    // 30 s are 1,440,000 frames. Losing the last 10,000 (about 208 ms) is accepted and the count
    // stops at 1,430,000; losing 20,000 (about 417 ms) fails the file.
    const int64_t frames = 48000 * 30;
    const auto nearEnd = analyse (48000.0, 2, frames, sine (48000.0, 440.0, 0.5), frames - 10000);
    ASSERT_TRUE (nearEnd.ok);
    EXPECT_EQ (nearEnd.framesAnalysed, frames - 10000);

    const auto tooEarly = analyse (48000.0, 2, frames, sine (48000.0, 440.0, 0.5), frames - 20000);
    EXPECT_FALSE (tooEarly.ok);
    EXPECT_EQ (tooEarly.lufs, -200.0f);
    EXPECT_EQ (tooEarly.failure, "decode error at frame " + juce::String (frames - 20000) + " of " + juce::String (frames));

    const auto atOnce = analyse (48000.0, 2, frames, sine (48000.0, 440.0, 0.5), 0);
    EXPECT_FALSE (atOnce.ok);
    EXPECT_EQ (atOnce.failure, "decode error at frame 0 of " + juce::String (frames));
}

TEST (ImportAnalysis, RefusalsLeaveLoudnessUnsetAndSayWhy)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        int64_t frames;
        const char* failure;
    };
    // Rate 0 must get the unsupported message and not the too-low one that 7999 gets. The NaN text
    // stops before the number, as only the start of the message is compared.
    const Case cases[] = {
        { "7999 Hz", 7999.0, 1, 8000, "sample rate 7999 Hz is below 8000 Hz" },
        { "65 channels", 48000.0, 65, 4800, "unsupported channel count 65" },
        { "rate 0", 0.0, 1, 4800, "unsupported sample rate 0 Hz" },
        { "rate NaN", std::numeric_limits<double>::quiet_NaN(), 1, 4800, "unsupported sample rate" },
        { "768001 Hz", 768001.0, 1, 4800, "unsupported sample rate 768001 Hz" },
        { "no frames", 48000.0, 1, 0, "no audio frames" },
    };
    for (const auto& c : cases)
    {
        const auto a = analyse (c.rate, c.channels, c.frames, [] (int, int64_t) { return 0.5f; });
        EXPECT_FALSE (a.ok) << c.name;
        EXPECT_EQ (a.lufs, -200.0f) << c.name;
        EXPECT_TRUE (a.failure.startsWith (c.failure)) << c.name << ": " << a.failure;
    }
}

// No length is refused before reading: each of these is read until its
// reader fails after two blocks, and the failure names that frame.
TEST (ImportAnalysis, NoLengthIsRefusedBeforeReading)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        int64_t frames;
    };
    // LL makes the products 64-bit: 8000 x 3600 x 1000 is 28,800,000,000, far past a 32-bit int.
    const Case cases[] = {
        { "5.1 at 48 kHz, 47 minutes", 48000.0, 6, 48000LL * 60 * 47 },
        { "stereo at 48 kHz, 2 h 30 min", 48000.0, 2, 48000LL * 60 * 150 },
        { "stereo at 192 kHz, 3 hours", 192000.0, 2, 192000LL * 3600 * 3 },
        { "mono at 8 kHz, 1000 hours", 8000.0, 1, 8000LL * 3600 * 1000 },
    };
    for (const auto& c : cases)
    {
        // The block size depends on the channel count, so the failing frame is worked out for each
        // case.
        const int64_t failFrom = 2 * analysisBlockFrames (c.channels);
        const auto a = analyse (c.rate, c.channels, c.frames, [] (int, int64_t) { return 0.25f; }, failFrom);
        EXPECT_FALSE (a.ok) << c.name;
        EXPECT_EQ (a.framesAnalysed, failFrom) << c.name;
        EXPECT_EQ (a.failure, "decode error at frame " + juce::String (failFrom) + " of " + juce::String (c.frames)) << c.name;
    }
}

TEST (ImportAnalysis, CancelBeforeTheFirstBlockReturnsAtOnce)
{
    test::SyntheticReader reader (48000.0, 2, 480000, sine (48000.0, 440.0, 0.5));
    int asked = 0;
    // A count of one shows that the callback is asked before the first read and that a true answer
    // ends the pass without a second question.
    const auto a = analyseImportedAudio (reader, 480000, [&] { ++asked; return true; });
    EXPECT_FALSE (a.ok);
    EXPECT_EQ (a.framesAnalysed, 0);
    EXPECT_EQ (asked, 1);
    EXPECT_EQ (a.failure, "cancelled");
}

// A float file holding NaN or Inf: those samples count as 0 everywhere, so
// every stored value stays finite.
TEST (ImportAnalysis, NonFiniteSamplesCountAsZero)
{
    const auto clean = [] (int, int64_t n) { return n >= 24000 && n < 48000 ? (float) (0.5 * std::sin (MathConstants<double>::twoPi * 997.0 * (double) n / 48000.0)) : 0.0f; };
    // The bad frames lie outside the tone, which runs from 24000 to 47999. The clean signal is 0
    // there, so once they count as 0 both inputs are equal and their results can be compared.
    const auto dirty = [clean] (int ch, int64_t n)
    {
        if (n == 100 || n == 60000)
            return std::numeric_limits<float>::infinity();
        if (n == 101 || n == 70000)
            return std::numeric_limits<float>::quiet_NaN();
        return n == 70001 ? -std::numeric_limits<float>::infinity() : clean (ch, n);
    };
    const auto reference = analyse (48000.0, 2, 96000, clean);
    const auto a = analyse (48000.0, 2, 96000, dirty);
    ASSERT_TRUE (a.ok);
    EXPECT_TRUE (std::isfinite (a.lufs));
    EXPECT_TRUE (std::isfinite (a.truePeakDb));
    EXPECT_NEAR (a.truePeakDb, reference.truePeakDb, 0.01);
    EXPECT_NEAR (a.lufs, reference.lufs, 0.05);
    EXPECT_EQ (a.autoTrim.trimStartMs, reference.autoTrim.trimStartMs);
    EXPECT_EQ (a.autoTrim.trimEndMs, reference.autoTrim.trimEndMs);
    for (const auto* bins : { &a.peaks.overview, &a.peaks.seeker, &a.peaks.detail })
        for (const auto& b : *bins)
            for (const float v : { b.min, b.max, b.rms, b.low, b.lowMid, b.highMid, b.high })
                ASSERT_TRUE (std::isfinite (v));
}
} // namespace
} // namespace plinova
