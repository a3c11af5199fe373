/*
 * Checks the tempo and key analyses, from their numeric steps up to the JSON text their producers
 * return. The signals are synthetic, clicks at a fixed spacing or sums of sines, so the right
 * answer is known beforehand. A producer takes a job, decodes the first part of the media file to
 * mono, runs its estimate on those samples and formats the result; the tests enter this path at
 * each of these stages. Failures and cancellations are compared by their exact text, which names
 * the analysis or the step.
 */
#include <gtest/gtest.h>

#include "analysis/BpmAnalysis.h"
#include "analysis/BpmAnalysisProducer.h"
#include "analysis/IngestAnalysisPrefixDecode.h"
#include "analysis/KeyAnalysis.h"
#include "analysis/KeyAnalysisProducer.h"
#include "common/AudioFixtures.h"
#include "common/TestSupport.h"

#include <clocale>
#include <cmath>
#include <cstdlib>

namespace plinova
{
namespace
{
// Short 2 ms bursts every periodSamples samples.
std::vector<float> clickTrain (size_t samples, size_t periodSamples, double rate)
{
    std::vector<float> out (samples, 0.0f);
    // The fraction is dropped: 88 samples at 44.1 kHz, 4 at 2 kHz. The inner loop cuts a burst
    // short where it would run over the end.
    const auto burst = (size_t) (rate * 0.002);
    for (size_t start = 0; start < samples; start += periodSamples)
        for (size_t i = 0; i < burst && start + i < samples; ++i)
            out[start + i] = 0.8f;
    return out;
}

juce::AudioBuffer<float> toBuffer (const std::vector<float>& samples)
{
    juce::AudioBuffer<float> buffer (1, (int) samples.size());
    std::copy (samples.begin(), samples.end(), buffer.getWritePointer (0));
    return buffer;
}

// Sum of sines (equal amplitude) on one channel.
std::vector<float> chord (std::initializer_list<double> frequencies, size_t samples, double rate)
{
    std::vector<float> out (samples, 0.0f);
    for (const double f : frequencies)
        for (size_t i = 0; i < samples; ++i)
            out[i] += 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * f * (double) i / rate);
    return out;
}

class BpmKeyAnalysisTest : public ::testing::Test
{
protected:
    // The producer id stays the BPM one even where the job is only used to decode.
    IngestAnalysisJob jobFor (const juce::File& file)
    {
        IngestAnalysisJob job;
        job.mediaAssetId = "media_1";
        job.mediaPath = file.getFullPathName();
        job.producerId = "plinova.analysis.bpm";
        return job;
    }

    test::TempFolder temp;
};
} // namespace

TEST_F (BpmKeyAnalysisTest, ThirtySecondClickTrackGivesItsTempoBucketAndAnalysisSeconds)
{
    constexpr double rate = 44100.0;
    const auto file = temp.file ("clicks.wav");
    // 120 BPM: one click every 0.5 s, i.e. every 25 frames of 882 samples.
    ASSERT_TRUE (test::writeWav (file, toBuffer (clickTrain (30 * 44100, 22050, rate)), rate, 16));

    const auto prefix = decodeAnalysisPrefix (jobFor (file), {}, "BPM");
    ASSERT_TRUE (prefix.ok) << prefix.error;
    // The clip is shorter than the part the analysis reads, so all 30 * 44100 = 1323000 frames are
    // decoded.
    EXPECT_EQ (prefix.frames, 1323000);

    // Status is asserted first, since on failure there is no payload to compare and the error text
    // says more. The confidence is left out of the comparison; the texts before and after it are
    // fixed.
    const auto out = BpmAnalysisProducer().analyse (jobFor (file), {});
    ASSERT_EQ (out.status, IngestAnalysisStatus::Ready) << out.error;
    // Every candidate whose lag rounds to 25 frames scores alike; the tie rule
    // takes the highest of them, 122.0 (122.5 rounds to 24 frames).
    EXPECT_TRUE (out.scalarJson.startsWith ("{\"producer\":\"plinova.analysis.bpm\",\"version\":1,\"bpm\":122.00,\"confidence\":"))
        << out.scalarJson;
    EXPECT_TRUE (out.scalarJson.endsWith (",\"analysis_seconds\":30.00}")) << out.scalarJson;
}

TEST_F (BpmKeyAnalysisTest, BpmEstimateEdges)
{
    // Too short: 15 frames of 20 ms.
    EXPECT_FALSE (estimateBpm (clickTrain (15 * 882, 882 * 5, 44100.0), 44100.0, {}).ok);
    // Digital silence has no onsets.
    EXPECT_FALSE (estimateBpm (std::vector<float> (44100 * 2, 0.0f), 44100.0, {}).ok);
    // At 2 kHz frames are raised to 64 samples: 16 frames need 1024 samples.
    EXPECT_FALSE (estimateBpm (clickTrain (1023, 128, 2000.0), 2000.0, {}).ok);
    // Clicks every 640 samples are 10 frames of 64 apart: the 10-frame
    // bucket tops out at 180 BPM (frames of 40 samples would put them 16
    // frames apart, out of range).
    const auto lowRate = estimateBpm (clickTrain (2000 * 20, 640, 2000.0), 2000.0, {});
    ASSERT_TRUE (lowRate.ok);
    EXPECT_EQ (lowRate.bpm, 180.0);

    int calls = 0;
    // The callback agrees to the first three calls and cancels on the fourth, so the estimate is
    // stopped after it has begun. A canceled result is never ok as well, and callers can tell it
    // from a failed estimate.
    const auto canceled = estimateBpm (clickTrain (44100 * 4, 22050, 44100.0), 44100.0, [&] { return ++calls > 3; });
    EXPECT_TRUE (canceled.canceled);
    EXPECT_FALSE (canceled.ok);
}

TEST_F (BpmKeyAnalysisTest, KeyOfAnAMajorTriad)
{
    constexpr double rate = 44100.0;
    // The notes A, C sharp and E, held for 20 stretches of 4096 samples. The C sharp is what makes
    // the triad major; a C would make it minor.
    const auto est = estimateKey (chord ({ 220.0, 277.18, 329.63 }, 4096 * 20, rate), rate, {});
    ASSERT_TRUE (est.ok);
    EXPECT_EQ (keyTonicName (est.tonic), "A");
    EXPECT_TRUE (est.major);

    EXPECT_FALSE (estimateKey (std::vector<float> (4095, 0.5f), rate, {}).ok) << "fewer than 4096 samples";
    // Here 8192 samples are long enough, so silence is the reason for the failure. With a callback
    // that cancels, the same silence reports the cancellation instead.
    EXPECT_FALSE (estimateKey (std::vector<float> (8192, 0.0f), rate, {}).ok) << "silence";
    EXPECT_TRUE (estimateKey (std::vector<float> (8192, 0.0f), rate, [] { return true; }).canceled);
}

TEST_F (BpmKeyAnalysisTest, ChromaOnPitchClassNineIsAMajorWithItsConfidence)
{
    // Pitch classes count up from C as 0, so index 9 is A.
    std::array<double, 12> chroma {};
    chroma[9] = 1.0;
    // With all energy on one pitch class the score is the profile's tonic weight divided by the
    // sum of its twelve weights: 0.1520 for major and 0.1422 for minor.
    EXPECT_NEAR (keyProfileScore (chroma, kMajorKeyProfile, 9), 6.35 / 41.79, 1e-12);
    EXPECT_NEAR (keyProfileScore (chroma, kMinorKeyProfile, 9), 6.33 / 44.51, 1e-12);
    const auto est = selectKeyFromChroma (chroma, {});
    ASSERT_TRUE (est.ok);
    EXPECT_EQ (est.tonic, 9);
    EXPECT_TRUE (est.major);
    // The confidence equals the winner's lead over the runner-up as a share of the winner: (0.1520
    // - 0.1422) / 0.1520 is about 0.064. A major and A minor are that close because only their
    // shared tonic sounds.
    EXPECT_EQ (formatFixedDecimal (est.confidence, 3), "0.064");
}

TEST_F (BpmKeyAnalysisTest, GoertzelAndNoteFrequencies)
{
    // Notes are numbered as in MIDI, twelve to the octave with 69 at 440 Hz. Note 36 lies 33
    // semitones lower, and 440 * 2^(-33/12) is 65.406.
    EXPECT_DOUBLE_EQ (noteFrequencyHz (69), 440.0);
    EXPECT_NEAR (noteFrequencyHz (36), 65.406, 1e-3);
    const auto tone = chord ({ 440.0 }, 4096, 44100.0);
    bool canceled = false;
    // The power at the tone is compared with that an octave above as a ratio, so the test does not
    // depend on how the power is scaled.
    EXPECT_GT (goertzelPower (tone.data(), 4096, 44100.0, 440.0, {}, canceled),
               100.0 * goertzelPower (tone.data(), 4096, 44100.0, 880.0, {}, canceled));
    // A frequency at half the sample rate gives 0 instead of a meaningless power, and so does an
    // empty stretch of samples.
    EXPECT_EQ (goertzelPower (tone.data(), 4096, 44100.0, 22050.0, {}, canceled), 0.0);
    EXPECT_EQ (goertzelPower (tone.data(), 0, 44100.0, 440.0, {}, canceled), 0.0);
    int asked = 0;
    // The callback is asked once per 1024 samples, starting with the first, which bounds how long
    // a cancellation can wait without a call for each sample.
    goertzelPower (tone.data(), 4096, 44100.0, 440.0, [&] { ++asked; return false; }, canceled);
    EXPECT_EQ (asked, 4) << "asked at samples 0, 1024, 2048 and 3072";
    EXPECT_FALSE (canceled);
}

TEST_F (BpmKeyAnalysisTest, PayloadsAreExactOneLiners)
{
    // Tempo and seconds have two decimals and confidence three, rounded: 0.8734 becomes 0.873 and,
    // in the key payload, 0.4567 becomes 0.457. Trailing zeros are kept.
    EXPECT_EQ (formatBpmJson (120.5, 0.8734, 90.0),
               "{\"producer\":\"plinova.analysis.bpm\",\"version\":1,\"bpm\":120.50,\"confidence\":0.873,\"analysis_seconds\":90.00}");
    KeyEstimate key;
    key.ok = true;
    key.tonic = 6;
    key.major = false;
    key.confidence = 0.4567;
    // The seconds are frames over rate: 3969000 / 44100 is exactly 90. Tonic 6 is F sharp, and its
    // name appears both in the full key and by itself.
    EXPECT_EQ (formatKeyJson (key, 3969000.0 / 44100.0),
               "{\"producer\":\"plinova.analysis.key\",\"version\":1,\"key\":\"F# minor\",\"tonic\":\"F#\",\"mode\":\"minor\","
               "\"confidence\":0.457,\"analysis_seconds\":90.00}");
    EXPECT_EQ (escapeJsonText ("a\"b\\c"), "a\\\"b\\\\c");
}

TEST_F (BpmKeyAnalysisTest, PayloadNumbersKeepAPointUnderAGermanLocale)
{
    // Builds de_DE from the system's locale sources into a private folder.
    const auto locales = temp.file ("locales");
    locales.createDirectory();
    juce::ChildProcess build;
    const bool built = build.start (juce::StringArray { "localedef", "-i", "de_DE", "-f", "UTF-8",
                                                        locales.getChildFile ("de_DE.UTF-8").getFullPathName() })
                       && build.waitForProcessToFinish (60000);
    // Copied into a string at once, because a later setlocale call may overwrite the text the
    // pointer leads to.
    const juce::String oldLocale (std::setlocale (LC_ALL, nullptr));
    setenv ("LOCPATH", locales.getFullPathName().toRawUTF8(), 1);
    // The locale is looked up only if it was built. When setlocale fails it returns null and
    // leaves the current locale in place, so the skip below has nothing to restore.
    const bool german = built && std::setlocale (LC_ALL, "de_DE.UTF-8") != nullptr;
    unsetenv ("LOCPATH");
    if (! german)
        GTEST_SKIP() << "no German locale could be built (localedef and the locales sources)";

    char probe[32];
    // The C library's own formatting shows whether the decimal comma is really in force. Without
    // this probe the test would also pass when the switch had no effect.
    std::snprintf (probe, sizeof (probe), "%.2f", 1.5);
    const juce::String printed (probe);
    const auto bpm = formatBpmJson (120.5, 0.8734, 90.0);
    KeyEstimate key;
    key.confidence = 0.5;
    const auto keyJson = formatKeyJson (key, 12.25);
    // The locale belongs to the whole process, so it is put back once the texts are made and
    // before they are compared; otherwise the tests that follow would run under the German one.
    std::setlocale (LC_ALL, oldLocale.toRawUTF8());

    EXPECT_EQ (printed, "1,50") << "the locale is in force";
    EXPECT_TRUE (bpm.contains ("\"bpm\":120.50,\"confidence\":0.873,\"analysis_seconds\":90.00")) << bpm;
    EXPECT_TRUE (keyJson.contains ("\"confidence\":0.500,\"analysis_seconds\":12.25")) << keyJson;
}

TEST_F (BpmKeyAnalysisTest, DecodeFailuresNameTheAnalysis)
{
    constexpr double rate = 44100.0;
    const auto nanFile = temp.file ("nan.wav");
    auto withNan = clickTrain (44100, 22050, rate);
    withNan[30000] = std::numeric_limits<float>::quiet_NaN();
    // Written with 32 bits because a 16-bit integer sample cannot hold a NaN.
    ASSERT_TRUE (test::writeWav (nanFile, toBuffer (withNan), rate, 32));

    // A header promising more frames than the file holds.
    const auto cut = temp.file ("cut.wav");
    ASSERT_TRUE (test::writeWav (cut, toBuffer (clickTrain (44100, 22050, rate)), rate, 16));
    {
        juce::MemoryBlock bytes;
        cut.loadFileAsData (bytes);
        // The first half of the bytes keeps the header as it was written, still promising 44100
        // frames.
        cut.replaceWithData (bytes.getData(), bytes.getSize() / 2);
    }
    const auto notAudio = temp.file ("notes.wav");
    notAudio.replaceWithText ("not a wave file at all");
    const auto shortFile = temp.file ("short.wav");
    // 4000 samples are too few for both analyses: they hold 4 whole frames of 882 where BPM needs
    // 16, and they are below the 4096 the key needs. The silent file is long enough for both and
    // fails for want of any sound.
    ASSERT_TRUE (test::writeWav (shortFile, toBuffer (clickTrain (4000, 2000, rate)), rate, 16));
    const auto silent = temp.file ("silent.wav");
    ASSERT_TRUE (test::writeWav (silent, toBuffer (std::vector<float> (44100, 0.0f)), rate, 16));

    struct Case
    {
        const char* name;
        juce::String path;
        bool key;
        juce::String error;
    };
    // `key` picks the producer. The first three errors come from opening or decoding the media and
    // name the analysis that asked; the others come from the estimate, after a decode that worked.
    const std::vector<Case> cases {
        { "truncated payload", cut.getFullPathName(), true, "Incomplete media payload for key analysis" },
        { "missing file", temp.file ("gone.wav").getFullPathName(), false, "BPM analysis media file is missing" },
        { "not audio", notAudio.getFullPathName(), true, "Could not open media for key analysis" },
        { "too short for BPM", shortFile.getFullPathName(), false, "Could not estimate BPM" },
        { "too short for key", shortFile.getFullPathName(), true, "Could not estimate key" },
        { "silence", silent.getFullPathName(), false, "Could not estimate BPM" },
        { "silence", silent.getFullPathName(), true, "Could not estimate key" },
    };
    for (const auto& c : cases)
    {
        IngestAnalysisJob job;
        // The id has to be set, since a job without one is refused for that reason, as the end of
        // this test shows.
        job.mediaAssetId = "media_1";
        job.mediaPath = c.path;
        const auto out = c.key ? KeyAnalysisProducer().analyse (job, {}) : BpmAnalysisProducer().analyse (job, {});
        EXPECT_EQ (out.status, IngestAnalysisStatus::Failed) << c.name;
        EXPECT_EQ (out.error, c.error) << c.name;
    }

    // A sample that is not finite decodes as silence (the program's readers
    // make it so, with a note in the log): the analysis goes on over the rest.
    const auto prefix = decodeAnalysisPrefix (jobFor (nanFile), {}, "BPM");
    ASSERT_TRUE (prefix.ok) << prefix.error;
    ASSERT_EQ (prefix.frames, 44100);
    // The sample is replaced in its place and not dropped: the frame count stays 44100 and later
    // samples keep their times.
    EXPECT_EQ (prefix.samples[30000], 0.0f);

    IngestAnalysisJob noAsset;
    noAsset.mediaPath = silent.getFullPathName();
    EXPECT_EQ (BpmAnalysisProducer().analyse (noAsset, {}).error, "missing media asset id");
}

TEST_F (BpmKeyAnalysisTest, CancelTextsNameTheStep)
{
    const auto file = temp.file ("clicks.wav");
    ASSERT_TRUE (test::writeWav (file, toBuffer (clickTrain (44100 * 2, 22050, 44100.0)), 44100.0, 16));
    IngestAnalysisJob job;
    job.mediaAssetId = "media_1";
    job.mediaPath = file.getFullPathName();

    // Canceled at the first question, so the text says the analysis had not begun.
    auto out = BpmAnalysisProducer().analyse (job, [] { return true; });
    EXPECT_EQ (out.status, IngestAnalysisStatus::Canceled);
    EXPECT_EQ (out.error, "canceled before BPM analysis");

    // Canceled while decoding: the producer's own text, not the decoder's.
    int asked = 0;
    // The first two questions are answered with no, so the analysis is under way when the third
    // one cancels it.
    out = KeyAnalysisProducer().analyse (job, [&] { return ++asked > 2; });
    EXPECT_EQ (out.status, IngestAnalysisStatus::Canceled);
    EXPECT_EQ (out.error, "canceled during key analysis");

    // Called directly, the decoder reports a cancellation in its own words, which do not name the
    // analysis although it is passed in.
    EXPECT_EQ (decodeAnalysisPrefix (job, [] { return true; }, "key").error, "canceled before decode");
}

TEST_F (BpmKeyAnalysisTest, KeyProducerReadsOnlyNinetySecondsOfStereo)
{
    constexpr double rate = 8000.0;
    const auto file = temp.file ("long.wav");
    // 95 seconds at 8 kHz are 760000 frames, 5 seconds more than the analysis reads. The low rate
    // keeps the file small.
    auto mono = chord ({ 220.0, 277.18, 329.63 }, (size_t) (rate * 95), rate);
    juce::AudioBuffer<float> stereo (2, (int) mono.size());
    stereo.copyFrom (0, 0, mono.data(), (int) mono.size());
    stereo.copyFrom (1, 0, mono.data(), (int) mono.size());
    ASSERT_TRUE (test::writeWav (file, stereo, rate, 16));

    IngestAnalysisJob job;
    job.mediaAssetId = "media_1";
    job.mediaPath = file.getFullPathName();
    const auto prefix = decodeAnalysisPrefix (job, {}, "key");
    ASSERT_TRUE (prefix.ok) << prefix.error;
    // 90 s * 8000 = 720000 frames: the limit is in seconds and follows the file's rate.
    EXPECT_EQ (prefix.frames, 720000);
    // Both channels carry the same signal, so their mean is the mono sample again, while a plain
    // sum would be twice as large. The tolerance leaves room for 16-bit rounding.
    EXPECT_NEAR (prefix.samples[1000], mono[1000], 1e-3) << "the channels' mean";

    const auto out = KeyAnalysisProducer().analyse (job, {});
    ASSERT_EQ (out.status, IngestAnalysisStatus::Ready) << out.error;
    EXPECT_TRUE (out.scalarJson.startsWith ("{\"producer\":\"plinova.analysis.key\",\"version\":1,\"key\":\"A major\",\"tonic\":\"A\",\"mode\":\"major\",\"confidence\":"))
        << out.scalarJson;
    // The seconds are those analysed, 720000 / 8000, and not the 95 of the file.
    EXPECT_TRUE (out.scalarJson.endsWith (",\"analysis_seconds\":90.00}")) << out.scalarJson;
}
} // namespace plinova
