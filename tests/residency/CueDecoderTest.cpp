#include "common/AdtsTestFiles.h"
#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "engine/AacWalkCache.h"
#include "engine/FlacFileFrames.h"
#include "engine/FlacFrameDecoder.h"
#include "engine/FlacTestFiles.h"
#include "engine/FlacWalkCache.h"
#include "engine/HandWrittenAudioHeaders.h"
#include "engine/LongAudioStreamDecodeSession.h"
#include "engine/Mp3ExactLength.h"
#include "engine/PreviewSampleCache.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/WholeDecodeLimit.h"
#include "residency/CueDecoder.h"
#include "residency/CueDurationProbe.h"
#include "residency/CueStreamDecoder.h"
#include "residency/HotStartHead.h"
#include "residency/ShadowAudioFileReader.h"
#include "platform/OpenedFileInputStream.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace plinova
{
namespace
{
double toDb (double linear) { return 20.0 * std::log10 (linear); }

// What a stream of the file gives (its reader's length unsure, as for a
// long cue), read to where its audio ends.
int64_t framesStreamed (juce::AudioFormatManager& formats, const juce::File& file, double rate)
{
    bool unsure = false;
    auto reader = createReaderForAudioFile (formats, file, nullptr, ReaderLengthCheck::forStream, &unsure);
    if (reader == nullptr)
    {
        ADD_FAILURE() << "no reader";
        return -1;
    }
    EXPECT_TRUE (unsure);
    const auto length = reader->lengthInSamples;
    CueStreamDecoder stream (std::move (reader), rate, 0, length);
    std::vector<float> left (65536), right (65536);
    int64_t made = 0;
    for (int n; (n = stream.read (left.data(), right.data(), (int) left.size())) > 0;)
        made += n;
    return made;
}

class CueDecoderTest : public ::testing::Test
{
protected:
    void SetUp() override { registerProgramAudioFormats (formats_); }

    juce::File writeWav (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate)
    {
        const auto f = folder_.file (name);
        EXPECT_TRUE (test::writeWav (f, audio, rate));
        return f;
    }

    juce::AudioFormatManager formats_;
    test::TempFolder folder_;
};

TEST_F (CueDecoderTest, MonoBecomesTwoIdenticalChannels)
{
    const auto mono = test::makeSine (1, 5000, 44100.0, 440.0, 0.5f);
    auto buffer = decodeFullBuffer (formats_, writeWav ("mono.wav", mono, 44100.0), 44100.0);
    ASSERT_NE (buffer, nullptr);
    ASSERT_EQ (buffer->audio.getNumChannels(), 2);
    ASSERT_EQ (buffer->audio.getNumSamples(), 5000);
    for (int i = 0; i < 5000; ++i)
    {
        ASSERT_EQ (buffer->audio.getSample (0, i), mono.getSample (0, i));
        ASSERT_EQ (buffer->audio.getSample (1, i), mono.getSample (0, i));
    }
}

TEST_F (CueDecoderTest, SixChannelsMixDownWithHalfGainForTheExtraChannels)
{
    juce::AudioBuffer<float> six (6, 1000);
    for (int ch = 0; ch < 6; ++ch)
        juce::FloatVectorOperations::fill (six.getWritePointer (ch), 0.01f * (float) (1 << ch), 1000);

    auto buffer = decodeFullBuffer (formats_, writeWav ("six.wav", six, 48000.0), 48000.0);
    ASSERT_NE (buffer, nullptr);
    ASSERT_EQ (buffer->audio.getNumChannels(), 2);
    // left = ch0 + 0.5 (ch2 + ch4), right = ch1 + 0.5 (ch3 + ch5)
    EXPECT_FLOAT_EQ (buffer->audio.getSample (0, 500), 0.01f + 0.5f * (0.04f + 0.16f));
    EXPECT_FLOAT_EQ (buffer->audio.getSample (1, 500), 0.02f + 0.5f * (0.08f + 0.32f));
}

TEST_F (CueDecoderTest, ResamplesToTheDeviceRate)
{
    const auto source = test::makeSine (2, 441000, 44100.0, 1000.0, 0.5f);
    const auto file = writeWav ("ten-seconds.wav", source, 44100.0);

    auto buffer = decodeFullBuffer (formats_, file, 48000.0);
    ASSERT_NE (buffer, nullptr);
    EXPECT_EQ (buffer->audio.getNumSamples(), 480000);
    EXPECT_EQ (buffer->sampleRate, 48000.0);
    EXPECT_DOUBLE_EQ (buffer->lengthSeconds, 10.0);
    EXPECT_DOUBLE_EQ (buffer->sourceLengthSeconds, 10.0);
    EXPECT_EQ (buffer->sourceFile, file);
    EXPECT_TRUE (buffer->cacheKey.isEmpty());

    // The tone is still a 1 kHz tone at the new rate (the interpolator lags
    // by a couple of samples).
    double worst = 0.0;
    for (int i = 1000; i < 479000; i += 7)
    {
        double best = 1.0;
        for (int lag = 0; lag <= 3; ++lag)
            best = std::min (best, std::abs (buffer->audio.getSample (0, i) - 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (i - lag) / 48000.0)));
        worst = std::max (worst, best);
    }
    EXPECT_LT (worst, 0.05);

    EXPECT_EQ (resampledFrameCount (441000, 44100.0, 48000.0), 480000);
    EXPECT_EQ (resampledFrameCount (480000, 48000.0, 44100.0), 441000);
    EXPECT_EQ (resampledFrameCount (1, 96000.0, 8000.0), 1);

    // Within 1 Hz of the device rate nothing is resampled.
    auto near = decodeFullBuffer (formats_, file, 44100.9);
    ASSERT_NE (near, nullptr);
    EXPECT_EQ (near->audio.getNumSamples(), 441000);
    EXPECT_EQ (near->audio.getSample (1, 12345), source.getSample (1, 12345));
    EXPECT_EQ (near->sampleRate, 44100.9);
}

TEST_F (CueDecoderTest, OverviewPeakBins)
{
    struct Case
    {
        int frames;
        size_t bins;
    };
    for (const auto c : { Case { 600, 600 }, Case { 1000, 1000 }, Case { 1024, 512 }, Case { 1000000, 513 } })
    {
        SCOPED_TRACE (c.frames);
        SampleBuffer buffer;
        buffer.audio = test::makeSine (2, c.frames, 48000.0, 50.0, 0.25f);
        buffer.audio.setSample (1, c.frames - 1, -0.9f);
        computeOverviewPeaks (buffer);
        ASSERT_EQ (buffer.peakMin.size(), c.bins);
        ASSERT_EQ (buffer.peakMax.size(), c.bins);
        EXPECT_FLOAT_EQ (buffer.peakMin.back(), -0.9f); // the short last bin sees the last frame
        for (size_t b = 0; b < c.bins; ++b)
        {
            ASSERT_LE (buffer.peakMin[b], 0.0f);
            ASSERT_GE (buffer.peakMax[b], 0.0f);
        }
    }

    SampleBuffer empty;
    computeOverviewPeaks (empty);
    EXPECT_TRUE (empty.peakMin.empty());

    auto full = decodeFullBuffer (formats_, writeWav ("peaks.wav", test::makeSine (1, 600, 48000.0, 100.0, 0.5f), 48000.0), 48000.0);
    ASSERT_NE (full, nullptr);
    EXPECT_EQ (full->peakMin.size(), 600u);
}

TEST_F (CueDecoderTest, SilenceMeasuresMinus120Everywhere)
{
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    for (const auto& audio : { silence, juce::AudioBuffer<float>() })
    {
        const auto levels = LoudnessMeter::measure (audio, 48000.0);
        EXPECT_EQ (levels.peakDb, -120.0f);
        EXPECT_EQ (levels.rmsDb, -120.0f);
        EXPECT_EQ (levels.lufsDb, -120.0f);
        EXPECT_EQ (levels.truePeakDb, -120.0f);
    }

    EXPECT_EQ (LoudnessMeter::loudnessFromMeanSquare (0.0), -1000.0);
    EXPECT_DOUBLE_EQ (LoudnessMeter::loudnessFromMeanSquare (1.0), -0.691);
}

TEST_F (CueDecoderTest, LevelsOfAKnownTone)
{
    // A full-scale 997 Hz sine in one channel measures -3.01 LUFS.
    const auto oneChannel = test::makeSine (1, 48000 * 4, 48000.0, 997.0, 1.0f);
    EXPECT_NEAR (LoudnessMeter::integratedLoudness (oneChannel, 48000.0, -120.0f), -3.01, 0.05);

    auto tone = test::makeSine (2, 48000 * 3, 48000.0, 997.0, 0.5f);
    tone.copyFrom (1, 0, tone, 0, 0, tone.getNumSamples());
    SampleBuffer buffer;
    buffer.audio = tone;
    buffer.sampleRate = 48000.0;
    buffer.measureLevels();
    EXPECT_NEAR (buffer.peakDb, toDb (0.5), 0.01);
    EXPECT_NEAR (buffer.rmsDb, toDb (0.5 / std::sqrt (2.0)), 0.01);
    EXPECT_NEAR (buffer.lufsDb, toDb (0.5) - 3.01 + 3.01, 0.05);
    EXPECT_GE (buffer.truePeakDb, buffer.peakDb);
    EXPECT_NEAR (buffer.truePeakDb, buffer.peakDb, 0.05);

    const auto stored = buffer.levels();
    const auto again = SampleBuffer::measureLevels (tone, 48000.0);
    EXPECT_EQ (again.lufsDb, stored.lufsDb);
    EXPECT_EQ (LoudnessMeter::measure (buffer.audio, 0.0).lufsDb, stored.lufsDb); // rate 0 counts as 48000

    // 300 ms is shorter than one 400 ms block: the ungated mean still gives
    // the tone's loudness.
    juce::AudioBuffer<float> shortTone (2, 14400);
    shortTone.copyFrom (0, 0, tone, 0, 0, 14400);
    shortTone.copyFrom (1, 0, tone, 1, 0, 14400);
    EXPECT_NEAR (LoudnessMeter::integratedLoudness (shortTone, 48000.0, -120.0f), buffer.lufsDb, 0.2);

    // Below the absolute gate only the floor is left.
    juce::AudioBuffer<float> faint (tone);
    faint.applyGain (1.0e-4f);
    EXPECT_EQ (LoudnessMeter::integratedLoudness (faint, 48000.0, -90.0f), -90.0);
}

TEST_F (CueDecoderTest, TruePeakFindsInterSamplePeaks)
{
    // A quarter-rate sine at 45 degrees: every sample sits at 0.707 of the
    // waveform's peak.
    juce::AudioBuffer<float> audio (1, 4800);
    for (int i = 0; i < 4800; ++i)
        audio.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::pi * (0.5 * i + 0.25)));
    const float samplePeak = audio.getMagnitude (0, 4800);
    const double truePeak = LoudnessMeter::truePeak (audio, samplePeak);
    EXPECT_NEAR (samplePeak, 0.5f * std::sqrt (0.5f), 1e-4);
    EXPECT_GT (toDb (truePeak), toDb (samplePeak) + 2.5);

    // Never below the given sample peak.
    juce::AudioBuffer<float> tiny (1, 4);
    tiny.clear();
    EXPECT_EQ (LoudnessMeter::truePeak (tiny, 0.25f), 0.25);
}

// Loudness and true peak agree with an independent BS.1770 meter (ffmpeg's
// ebur128 filter).
TEST_F (CueDecoderTest, AgreesWithAnIndependentMeter)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";

    struct Case
    {
        const char* name;
        double rate;
        std::function<juce::AudioBuffer<float>()> make;
        bool bandLimited;
    };

    auto noise = [] (double rate, int seconds, float level, bool quietMiddle)
    {
        juce::Random rng (42);
        const int frames = (int) rate * seconds;
        juce::AudioBuffer<float> audio (2, frames);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
            {
                const bool quiet = quietMiddle && i > frames / 3 && i < 2 * frames / 3;
                audio.setSample (ch, i, (quiet ? level * 0.05f : level) * (rng.nextFloat() * 2.0f - 1.0f));
            }
        return audio;
    };

    auto tones = [] (double rate, double f1, double f2, float a)
    {
        auto audio = test::makeSine (2, (int) rate * 4, rate, f1, a);
        const auto second = test::makeSine (1, (int) rate * 4, rate, f2, a * 0.5f);
        audio.addFrom (0, 0, second, 0, 0, audio.getNumSamples());
        return audio;
    };

    const Case cases[] = {
        { "tone-1k-48k.wav", 48000.0, [&] { return test::makeSine (2, 48000 * 4, 48000.0, 1000.0, 0.3f); }, true },
        { "tone-100-44k.wav", 44100.0, [&] { return test::makeSine (2, 44100 * 4, 44100.0, 100.0, 0.6f); }, true },
        { "tones-5k-48k.wav", 48000.0, [&] { return tones (48000.0, 5000.0, 7100.0, 0.4f); }, true },
        { "tones-3k-44k.wav", 44100.0, [&] { return tones (44100.0, 3100.0, 6300.0, 0.4f); }, true },
        { "noise-48k.wav", 48000.0, [&] { return noise (48000.0, 6, 0.3f, false); }, false },
        { "gated-noise-44k.wav", 44100.0, [&] { return noise (44100.0, 6, 0.5f, true); }, false },
    };

    std::vector<juce::AudioBuffer<float>> audio;
    std::vector<juce::StringArray> meters;
    for (const auto& c : cases)
    {
        audio.push_back (c.make());
        const auto wav = writeWav (c.name, audio.back(), c.rate);
        meters.push_back ({ "ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-i", wav.getFullPathName(),
                            "-af", "ebur128=peak=true:metadata=1,ametadata=mode=print:file=" + wav.getFullPathName() + ".meta",
                            "-f", "null", "-" });
    }
    std::vector<juce::String> outputs;
    ASSERT_TRUE (test::runToolsInParallel (meters, &outputs));

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);

        // The summary's true peak ("Peak: -10.4 dBFS") and the last
        // integrated value of the per-frame metadata (three decimals).
        const auto summaryPeak = outputs[i].fromLastOccurrenceOf ("Peak:", false, false).trim().getDoubleValue();
        juce::StringArray metaLines;
        folder_.file (juce::String (c.name) + ".meta").readLines (metaLines);
        double referenceI = 0.0;
        bool found = false;
        for (const auto& line : metaLines)
            if (line.startsWith ("lavfi.r128.I="))
            {
                referenceI = line.fromFirstOccurrenceOf ("=", false, false).getDoubleValue();
                found = true;
            }
        ASSERT_TRUE (found);

        const auto levels = LoudnessMeter::measure (audio[i], c.rate);
        EXPECT_NEAR (levels.lufsDb, referenceI, 0.1);
        if (c.bandLimited)
        {
            EXPECT_NEAR (levels.truePeakDb, summaryPeak, 0.2);
        }
    }
}

TEST_F (CueDecoderTest, DecodesEncodedFormatsThroughTheProgramsFormats)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";

    const auto wav = writeWav ("src.wav", test::makeSine (2, 44100 * 2, 44100.0, 440.0, 0.5f), 44100.0);
    auto fromWav = decodeFullBuffer (formats_, wav, 48000.0);
    ASSERT_NE (fromWav, nullptr);
    const auto mp3 = folder_.file ("cue.mp3");
    const auto m4a = folder_.file ("cue.m4a");
    ASSERT_TRUE (test::runToolsInParallel ({ test::ffmpegCommand ({ "-i", wav.getFullPathName(), "-c:a", "libmp3lame", "-b:a", "128k", mp3.getFullPathName() }),
                                             test::ffmpegCommand ({ "-i", wav.getFullPathName(), "-c:a", "aac", m4a.getFullPathName() }) }));

    // MP3: the length is the counted frames, not the reader's estimate.
    auto fromMp3 = decodeFullBuffer (formats_, mp3, 44100.0);
    ASSERT_NE (fromMp3, nullptr);
    EXPECT_EQ (fromMp3->audio.getNumSamples(), probeMp3Length (mp3).totalSamples);
    EXPECT_NEAR (fromMp3->peakDb, toDb (0.5), 0.5);

    auto fromM4a = decodeFullBuffer (formats_, m4a, 48000.0);
    ASSERT_NE (fromM4a, nullptr);
    EXPECT_EQ (fromM4a->audio.getNumSamples(), 96000);
    EXPECT_NEAR (fromM4a->sourceLengthSeconds, 2.0, 1e-9);
    EXPECT_NEAR (fromM4a->lufsDb, fromWav->lufsDb, 0.3);
}

// A raw ADTS stream's length is what its packets decode to, whatever bare
// headers follow its audio: a whole decode holds that many frames (ffmpeg's
// count) and reserves no more, rather than the most the bytes could hold.
TEST_F (CueDecoderTest, AWholeDecodeOfRawAacHoldsWhatItsPacketsDecodeTo)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";

    const auto clean = folder_.file ("clean.aac");
    ASSERT_TRUE (test::runFfmpeg ({ "-f", "lavfi", "-i", "anoisesrc=color=pink:seed=3:duration=5:sample_rate=48000:amplitude=0.4",
                                    "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts", clean.getFullPathName() }));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (clean.loadFileAsData (bytes));
    const auto frames = test::adtsFrames (bytes);
    ASSERT_GT (frames.size(), 2u);
    juce::MemoryOutputStream out;
    for (const auto& f : frames)
        out << f;
    const auto bare = test::adtsHeaderOfLength (frames[1], 7);
    for (int i = 0; i < 20000; ++i)
        out << bare;
    const auto file = folder_.file ("bare-headers.aac");
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    const auto expected = test::ffmpegDecodedFrames (file, 2, folder_.file ("scratch.raw"));
    ASSERT_GT (expected, 0);

    // A memory limit a little above what the audio needs: the most the
    // bytes could hold (hundreds of megabytes) is refused by it.
    const uint64_t needs = (uint64_t) expected * 2 * sizeof (float);
    juce::String reason;
    const auto full = decodeFullBuffer (formats_, file, 48000.0, &reason, needs + needs / 4);
    ASSERT_NE (full, nullptr) << reason;
    EXPECT_EQ (full->audio.getNumSamples(), expected);
    EXPECT_EQ (full->reservation.bytes(), needs);
    EXPECT_DOUBLE_EQ (CueDurationProbe::probeNow (formats_, file), (double) expected / 48000.0);
}

// The full decode reads, mixes and resamples the file block by block; the
// result must be what one read of the whole file, mixed and resampled at
// once, gives, at every length around the block boundaries.
TEST_F (CueDecoderTest, DecodingInBlocksGivesTheWholeReadsResult)
{
    struct Case
    {
        int channels;
        double sourceRate;
        double targetRate;
        int frames;
    };
    const Case cases[] = {
        { 2, 44100.0, 48000.0, 32767 },  { 2, 44100.0, 48000.0, 32768 },  { 2, 44100.0, 48000.0, 32769 },
        { 2, 44100.0, 48000.0, 100003 }, { 1, 22050.0, 48000.0, 65537 },  { 6, 48000.0, 44100.0, 70000 },
        { 2, 96000.0, 44100.0, 98305 },  { 2, 48000.0, 48000.0, 65536 },  { 6, 48000.0, 48000.0, 40000 },
        { 1, 44100.0, 44100.0, 3 },      { 2, 8000.0, 48000.0, 40000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels, " + juce::String (c.sourceRate) + " Hz to "
                      + juce::String (c.targetRate) + " Hz, " + juce::String (c.frames) + " frames");
        juce::AudioBuffer<float> source (c.channels, c.frames);
        juce::Random random (c.frames);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.frames; ++i)
                source.setSample (ch, i, 0.8f * (float) std::sin (0.01 * (ch + 1) * i) + 0.1f * (random.nextFloat() - 0.5f));
        const auto file = writeWav ("blocks.wav", source, c.sourceRate);

        auto decoded = decodeFullBuffer (formats_, file, c.targetRate);
        ASSERT_NE (decoded, nullptr);

        std::unique_ptr<juce::AudioFormatReader> reader (formats_.createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        const auto whole = readStereoMix (*reader, 0, c.frames);
        ASSERT_EQ (whole.getNumChannels(), 2);
        juce::AudioBuffer<float> expected;
        if (c.sourceRate == c.targetRate)
        {
            expected.setSize (2, c.frames);
            for (int ch = 0; ch < 2; ++ch)
                expected.copyFrom (ch, 0, whole, ch, 0, c.frames);
        }
        else
        {
            expected = resampleChannels (whole, c.sourceRate, c.targetRate,
                                         (int) resampledFrameCount (c.frames, c.sourceRate, c.targetRate));
        }

        ASSERT_EQ (decoded->audio.getNumSamples(), expected.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (decoded->audio.getReadPointer (ch), expected.getReadPointer (ch),
                                    sizeof (float) * (size_t) expected.getNumSamples()),
                       0)
                << "channel " << ch;
        EXPECT_EQ (decoded->lufsDb, LoudnessMeter::measure (expected, c.targetRate).lufsDb);
    }
}

// Preload jobs decode on several threads at once, each with its own format
// manager.
TEST_F (CueDecoderTest, ParallelDecodesGiveIdenticalBuffers)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";

    const auto wav = writeWav ("par.wav", test::makeSine (2, 44100, 44100.0, 330.0, 0.5f), 44100.0);
    const auto m4a = folder_.file ("par.m4a");
    ASSERT_TRUE (test::runFfmpeg ({ "-i", wav.getFullPathName(), "-c:a", "aac", m4a.getFullPathName() }));

    constexpr int threads = 4;
    std::vector<std::unique_ptr<SampleBuffer>> results (threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t] {
            juce::AudioFormatManager formats;
            registerProgramAudioFormats (formats);
            results[(size_t) t] = decodeFullBuffer (formats, t % 2 == 0 ? m4a : wav, 48000.0);
        });
    for (auto& w : workers)
        w.join();

    for (int t = 0; t < threads; ++t)
    {
        ASSERT_NE (results[(size_t) t], nullptr);
        const auto& a = results[(size_t) t]->audio;
        const auto& b = results[(size_t) (t % 2)]->audio;
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()), 0);
        EXPECT_EQ (results[(size_t) t]->lufsDb, results[(size_t) (t % 2)]->lufsDb);
    }
}

TEST_F (CueDecoderTest, RefusesWhatCannotBeDecodedWithAReason)
{
    juce::String reason;
    EXPECT_EQ (decodeFullBuffer (formats_, folder_.file ("missing.wav"), 48000.0, &reason), nullptr);
    EXPECT_TRUE (reason.startsWith ("file not found")) << reason;

    const auto fifo = folder_.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (decodeFullBuffer (formats_, fifo, 48000.0, &reason), nullptr);
    EXPECT_TRUE (reason.startsWith ("not a regular file")) << reason;

    EXPECT_EQ (decodeFullBuffer (formats_, juce::File ("/dev/null"), 48000.0, &reason), nullptr);
    EXPECT_TRUE (reason.startsWith ("not a regular file")) << reason;

    const auto text = folder_.file ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("these are not samples"));
    EXPECT_EQ (decodeFullBuffer (formats_, text, 48000.0, &reason), nullptr);
    EXPECT_TRUE (reason.startsWith ("no reader")) << reason;

    juce::AudioBuffer<float> none (2, 0);
    const auto empty = writeWav ("empty.wav", none, 48000.0);
    EXPECT_EQ (decodeFullBuffer (formats_, empty, 48000.0, &reason), nullptr);
    EXPECT_TRUE (reason.startsWith ("no audio frames")) << reason;

    const auto fine = writeWav ("fine.wav", test::makeSine (2, 100, 48000.0, 100.0, 0.1f), 48000.0);
    EXPECT_EQ (decodeFullBuffer (formats_, fine, 0.0, &reason), nullptr);
    EXPECT_NE (decodeFullBuffer (formats_, fine, 48000.0), nullptr);
}

TEST_F (CueDecoderTest, ADecodeAskedToStopEndsBetweenBlocks)
{
    // Ten seconds: several blocks at either rate.
    for (const double rate : { 48000.0, 44100.0 })
    {
        const auto file = writeWav ("ten.wav", test::makeSine (2, (int) rate * 10, rate, 100.0, 0.1f), rate);
        int asked = 0;
        juce::String reason;
        EXPECT_EQ (decodeFullBuffer (formats_, file, 48000.0, &reason, 0, nullptr, [&] { return ++asked > 2; }), nullptr);
        EXPECT_TRUE (reason.startsWith ("decode stopped")) << reason;
        EXPECT_EQ (asked, 3) << "asked once a block, and no further";
        EXPECT_NE (decodeFullBuffer (formats_, file, 48000.0, &reason, 0, nullptr, [] { return false; }), nullptr);
    }
}

// A file cut short (a copy stopped half-way, a download that broke off) gives
// the frames that decode, its length is what decoded (as ffmpeg decodes it,
// within one frame), and a log line names the file as incomplete. The bytes
// reserved for what its header claimed shrink to what the buffer holds.
TEST_F (CueDecoderTest, TruncatedFilesGiveWhatDecodes)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg is not installed";

    struct Case
    {
        const char* name;
        juce::StringArray encode; // ffmpeg arguments between the input and the output
        double keep;              // share of the bytes kept; 0: all but the last byte
        int frameSamples;
    };
    const Case cases[] = {
        { "cbr-info.mp3", { "-c:a", "libmp3lame", "-b:a", "128k" }, 0.5, 1152 },
        { "vbr-no-xing.mp3", { "-c:a", "libmp3lame", "-q:a", "4", "-write_xing", "0" }, 0.0, 1152 },
        { "vbr-no-xing-half.mp3", { "-c:a", "libmp3lame", "-q:a", "4", "-write_xing", "0" }, 0.5, 1152 },
        { "index-in-front.m4a", { "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart" }, 0.5, 1024 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = folder_.file (juce::String ("whole-") + c.name);
        juce::StringArray args { "-f", "lavfi", "-i", "anoisesrc=d=20:a=0.3:seed=5,aformat=channel_layouts=stereo", "-ar", "44100" };
        args.addArray (c.encode);
        args.add (whole.getFullPathName());
        ASSERT_TRUE (test::runFfmpeg (args));

        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        const auto cut = folder_.file (c.name);
        const size_t kept = c.keep > 0.0 ? (size_t) ((double) bytes.getSize() * c.keep) : bytes.getSize() - 1;
        ASSERT_TRUE (cut.replaceWithData (bytes.getData(), kept));

        // What ffmpeg decodes of the cut file.
        const auto raw = folder_.file (juce::String (c.name) + ".f32");
        ASSERT_TRUE (test::runFfmpeg ({ "-i", cut.getFullPathName(), "-f", "f32le", "-ac", "2", raw.getFullPathName() }));
        const auto referenceFrames = raw.getSize() / 8;
        ASSERT_GT (referenceFrames, 44100);

        test::LogCapture log;
        juce::String reason;
        const auto held = WholeDecodeLimit::heldBytes();
        auto buffer = decodeFullBuffer (formats_, cut, 44100.0, &reason);
        if (buffer == nullptr)
        {
            ADD_FAILURE() << "refused: " << reason;
            continue;
        }
        EXPECT_EQ (buffer->reservation.bytes(), (uint64_t) buffer->sizeBytes());
        EXPECT_EQ (WholeDecodeLimit::heldBytes(), held + (uint64_t) buffer->sizeBytes());
        EXPECT_NEAR ((double) buffer->audio.getNumSamples(), (double) referenceFrames, c.frameSamples)
            << "decoded " << buffer->audio.getNumSamples() << ", ffmpeg " << referenceFrames;
        EXPECT_NEAR (buffer->sourceLengthSeconds * 44100.0, (double) referenceFrames, c.frameSamples + 0.5);
        EXPECT_EQ (log.linesStartingWith ("[decode] incomplete file: " + cut.getFullPathName()).size(), 1) << log.lines().joinIntoString ("\n");

        // The whole file is not called incomplete.
        test::LogCapture wholeLog;
        EXPECT_NE (decodeFullBuffer (formats_, whole, 44100.0), nullptr);
        EXPECT_TRUE (wholeLog.linesStartingWith ("[decode] incomplete file").isEmpty());

        // Audio up to the end, no silence filling the missing part.
        const int tail = std::min (4410, buffer->audio.getNumSamples());
        EXPECT_GT (buffer->audio.getMagnitude (0, buffer->audio.getNumSamples() - tail, tail), 0.01f);
    }
}

// Headers from a hostile or broken file: the program's decoders refuse what
// they cannot play and never read or reserve past the data the file holds.
class HostileHeaderTest : public CueDecoderTest
{
protected:
    juce::File write (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto f = folder_.file (name);
        EXPECT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));
        return f;
    }

    // Every decoder of cue audio: full, head, duration probe, planner reader.
    struct Outcome
    {
        std::unique_ptr<SampleBuffer> full;
        juce::String reason;
        std::unique_ptr<SampleBuffer> head;
        double probedSeconds = 0.0;
        std::unique_ptr<host::IAudioFileReader> plannerReader;
        std::unique_ptr<SampleBuffer> preview;
    };

    Outcome decodeEveryWay (const juce::File& file, double rate)
    {
        Outcome o;
        o.full = decodeFullBuffer (formats_, file, rate, &o.reason);
        o.head = decodeHeadBuffer (formats_, file, rate, 4800, 0, -1, 0.0);
        o.probedSeconds = CueDurationProbe::probeNow (formats_, file);
        ShadowAudioFileReaderFactory factory;
        factory.setFile (7, file);
        o.plannerReader = factory.open (7);
        o.preview = PreviewSampleCache().decode (file, rate);
        return o;
    }
};

// JUCE's readers cannot read a frame wider than their staging buffer: a
// header claiming 65,535 channels (or samples of 65,535 bits) made them go
// round for ever without reading a byte. Such files are refused at once.
TEST_F (HostileHeaderTest, RefusesChannelCountsAndSampleSizesItCannotPlay)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* reason;
    };
    const Case cases[] = {
        { "65535-channels.wav", test::handWrittenWav ({ 65535, 16, 48000, 0xFFFFFFFEu, 1000 }), "unsupported channel count 65535" },
        { "65-channels.wav", test::handWrittenWav ({ 65, 16, 48000, 100 * 130, 100 * 130 }), "unsupported channel count 65" },
        { "wide-samples.aiff", test::handWrittenAiff ({ 2, 65535, 44100, 4, 0xFFFFFFF0u, 1000 }), "unsupported sample size of 65535 bits" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::LogCapture log;
        const auto file = write (c.name, c.bytes);
        const auto o = decodeEveryWay (file, 48000.0);
        EXPECT_EQ (o.full, nullptr);
        EXPECT_TRUE (o.reason.startsWith (c.reason)) << o.reason;
        EXPECT_TRUE (o.reason.endsWith (file.getFullPathName())) << o.reason;
        EXPECT_EQ (o.head, nullptr);
        EXPECT_LT (o.probedSeconds, 0.0);
        EXPECT_EQ (o.plannerReader, nullptr);
    }

    // Up to 64 channels play, mixed down as always.
    const auto wide = write ("64-channels.wav", test::handWrittenWav ({ 64, 16, 48000, 100 * 128, 100 * 128 }));
    const auto o = decodeEveryWay (wide, 48000.0);
    ASSERT_NE (o.full, nullptr) << o.reason;
    EXPECT_EQ (o.full->audio.getNumSamples(), 100);
    EXPECT_NE (o.head, nullptr);
    EXPECT_NEAR (o.probedSeconds, 100.0 / 48000.0, 1e-9);
    EXPECT_NE (o.plannerReader, nullptr);
}

// A 200 KB WAV whose header announces 4 GiB of data had the decoder reserve
// 8.6 GB and read silence up to there. The frames are bounded by what the
// file holds; the reading stops at the real end of the data, which is
// logged as a file cut short.
TEST_F (HostileHeaderTest, StopsAtTheRealEndOfTheData)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        double rate;
        int frames; // what the file holds
    };
    const Case cases[] = {
        { "announces-4-gib.wav", test::handWrittenWav ({ 2, 16, 48000, 0xFFFFFFFEu, 200 * 1024 }), 48000.0, 51200 },
        { "cut-inside-a-frame.wav", test::handWrittenWav ({ 1, 16, 48000, 1000000, 20001 }), 48000.0, 10000 },
        { "announces-ten-million-frames.aiff", test::handWrittenAiff ({ 2, 16, 44100, 10000000, 0xFFFFFFF0u, 40000 }), 44100.0, 10000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = write (c.name, c.bytes);
        test::LogCapture log;
        const auto o = decodeEveryWay (file, c.rate);
        ASSERT_NE (o.full, nullptr) << o.reason;
        EXPECT_EQ (o.full->audio.getNumSamples(), c.frames);
        EXPECT_EQ (o.full->reservation.bytes(), (uint64_t) o.full->sizeBytes());
        EXPECT_DOUBLE_EQ (o.full->sourceLengthSeconds, c.frames / c.rate);
        // Audio up to the end: no silence was made up for the missing part.
        EXPECT_GT (o.full->audio.getMagnitude (0, c.frames - 16, 16), 0.1f);
        EXPECT_EQ (log.linesStartingWith ("[decode] incomplete file: " + file.getFullPathName()).size(), 1)
            << log.lines().joinIntoString ("\n");

        ASSERT_NE (o.head, nullptr);
        EXPECT_DOUBLE_EQ (o.head->sourceLengthSeconds, c.frames / c.rate);
        EXPECT_DOUBLE_EQ (o.probedSeconds, c.frames / c.rate);
        ASSERT_NE (o.plannerReader, nullptr);
        EXPECT_EQ (o.plannerReader->lengthFrames(), c.frames);
    }
}

// The buffer's size is checked against the memory there is before anything
// is allocated (a compressed file may announce hours it does not hold).
TEST_F (HostileHeaderTest, RefusesABufferLargerThanTheMemoryLimit)
{
    const auto file = writeWav ("second.wav", test::makeSine (2, 48000, 48000.0, 440.0, 0.5f), 48000.0);
    const uint64_t needed = 48000u * 2u * sizeof (float);

    juce::String reason;
    EXPECT_EQ (decodeFullBuffer (formats_, file, 48000.0, &reason, needed - 1), nullptr);
    EXPECT_TRUE (reason.startsWith ("audio too long to hold in memory")) << reason;

    // Resampled to a higher rate, the buffer grows with it.
    EXPECT_EQ (decodeFullBuffer (formats_, file, 96000.0, &reason, 2 * needed - 1), nullptr);
    EXPECT_TRUE (reason.startsWith ("audio too long to hold in memory")) << reason;

    auto fits = decodeFullBuffer (formats_, file, 48000.0, &reason, needed);
    ASSERT_NE (fits, nullptr) << reason;
    EXPECT_EQ (fits->audio.getNumSamples(), 48000);
}
// A 22 KB FLAC file whose STREAMINFO announced an hour decoded to 1.35 GB of
// silence, reported as a full cue, and a failed allocation ended the
// program. Every decoder takes the length from the frames the file holds
// (noted in the log), and the full decode fits in the memory of its real
// length. A file whose STREAMINFO gives no total (as an encoder writing to
// a stream leaves it) decodes whole.
TEST_F (HostileHeaderTest, AFlacHeaderDoesNotSetTheCuesLength)
{
    const auto second = test::makeSine (2, 48000, 48000.0, 440.0, 0.5f);
    const auto source = folder_.file ("source.flac");
    ASSERT_TRUE (test::writeFlac (source, second, 48000.0));
    juce::MemoryBlock written;
    ASSERT_TRUE (source.loadFileAsData (written));

    constexpr uint64_t hour = 48000u * 3600u;
    struct Case
    {
        const char* name;
        uint64_t announced;
        bool noted;
    };
    const Case cases[] = {
        { "announces-an-hour.flac", hour, true },
        { "announces-two-hours.flac", 2 * hour, true },
        { "streamed.flac", 0, false },
    };

    // The stereo float buffer of one second, and a little room: far below
    // the 1.3 GB an hour takes.
    const uint64_t memoryLimit = 2u * 48000u * 2u * sizeof (float);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto bytes = written;
        test::setFlacTotalSamples (bytes, c.announced);
        const auto file = write (c.name, bytes);
        ASSERT_LT (file.getSize(), 100000);

        test::LogCapture log;
        auto o = decodeEveryWay (file, 48000.0);
        ASSERT_NE (o.full, nullptr) << o.reason;
        EXPECT_EQ (o.full->audio.getNumSamples(), 48000);
        EXPECT_DOUBLE_EQ (o.full->sourceLengthSeconds, 1.0);
        EXPECT_NEAR (o.full->peakDb, toDb (0.5), 0.01);
        // The whole second, up to its end.
        EXPECT_GT (o.full->audio.getMagnitude (0, 47000, 1000), 0.4f);
        EXPECT_EQ (log.linesStartingWith ("[decode] header announces more audio than the file holds: " + file.getFullPathName()).isEmpty(),
                   ! c.noted)
            << log.lines().joinIntoString ("\n");

        ASSERT_NE (o.head, nullptr);
        EXPECT_DOUBLE_EQ (o.head->sourceLengthSeconds, 1.0);
        EXPECT_DOUBLE_EQ (o.probedSeconds, 1.0);
        ASSERT_NE (o.plannerReader, nullptr);
        EXPECT_EQ (o.plannerReader->lengthFrames(), 48000);
        ASSERT_NE (o.preview, nullptr);
        EXPECT_EQ (o.preview->audio.getNumSamples(), 48000);

        juce::String reason;
        auto bounded = decodeFullBuffer (formats_, file, 48000.0, &reason, memoryLimit);
        ASSERT_NE (bounded, nullptr) << reason;
        EXPECT_EQ (bounded->audio.getNumSamples(), 48000);
    }
}

// FLAC files made to claim more than their frames hold, by a run of frames
// at the end numbered on from each other far past the audio or by a
// STREAMINFO total (a run of constant frames, frames of 16 samples, the
// file's own frames renumbered, another file's frames, a total past the
// frames): no decoder of the cue holds or gives more than the frames, and
// the length the cue is given is no more either. A stream of the file,
// whose length is not known ahead, ends where the frames end, at the file's
// rate or resampled.
TEST_F (HostileHeaderTest, ForgedFlacFramesNeverMakeTheCueLonger)
{
    const auto& files = test::forgedFlacFiles();
    ASSERT_FALSE (files.empty());
    constexpr double rate = test::kForgedFlacRate;
    for (const auto& forged : files)
    {
        SCOPED_TRACE (forged.name);
        const auto file = write (forged.name, juce::MemoryBlock (forged.bytes.data(), forged.bytes.size()));
        const double heldSeconds = (double) forged.held / rate;

        test::LogCapture log;
        auto o = decodeEveryWay (file, rate);
        ASSERT_NE (o.full, nullptr) << o.reason;
        EXPECT_LE (o.full->audio.getNumSamples(), forged.held);
        EXPECT_GE (o.full->audio.getNumSamples(), forged.trusted);
        EXPECT_LE (o.full->sourceLengthSeconds, heldSeconds);
        ASSERT_NE (o.head, nullptr);
        EXPECT_GT (o.head->sourceLengthSeconds, 0.0);
        EXPECT_LE (o.head->sourceLengthSeconds, heldSeconds);
        EXPECT_GT (o.probedSeconds, 0.0);
        EXPECT_LE (o.probedSeconds, heldSeconds);
        ASSERT_NE (o.plannerReader, nullptr);
        EXPECT_LE (o.plannerReader->lengthFrames(), forged.held);
        ASSERT_NE (o.preview, nullptr);
        EXPECT_LE (o.preview->audio.getNumSamples(), forged.held);

        // The head a press makes on the message thread, without a walk; a
        // head longer than the frames finds where they end, and is the cue.
        const auto pressed = decodeHeadBuffer (formats_, file, rate, 4800, 0, -1, 0.0, nullptr, HeadLengthWalk::forPress);
        ASSERT_NE (pressed, nullptr);
        EXPECT_LE (pressed->sourceLengthSeconds, heldSeconds);
        if (forged.held < 2 * rate)
        {
            const auto whole = decodeHeadBuffer (formats_, file, rate, (int) (2 * rate), 0, -1, 0.0, nullptr, HeadLengthWalk::forPress);
            ASSERT_NE (whole, nullptr);
            EXPECT_LE (whole->headFrames, forged.held);
            EXPECT_GE (whole->headFrames, forged.trusted);
            // Its read reached where the frames end: the head is the cue,
            // and its length the frames'.
            EXPECT_EQ (whole->headFrames, test::decodeWithLibFlac (forged.bytes).frames);
            EXPECT_TRUE (whole->headIsWholeCue);
            EXPECT_DOUBLE_EQ (whole->sourceLengthSeconds, whole->headFrames / rate);
        }

        for (const double deviceRate : { rate, 44100.0 })
        {
            SCOPED_TRACE (deviceRate);
            auto reader = createReaderForAudioFile (formats_, file, nullptr, ReaderLengthCheck::forStream);
            ASSERT_NE (reader, nullptr);
            const auto length = reader->lengthInSamples;
            CueStreamDecoder stream (std::move (reader), deviceRate, 0, length);
            std::vector<float> left (8192), right (8192);
            int64_t made = 0;
            for (int n; (n = stream.read (left.data(), right.data(), (int) left.size())) > 0;)
                made += n;
            EXPECT_LE (made, resampledFrameCount (forged.held, rate, deviceRate));
            EXPECT_GE (made, resampledFrameCount (forged.trusted, rate, deviceRate));
        }
    }
}

// Four seconds of FLAC made to claim nine minutes: frames after its last
// that libFLAC takes (constant frames numbered on to 554.8 s: they are
// audio, and the walk counts them), frames after its last that libFLAC does
// not take (their CRC-16 broken: no decode plays them), and a STREAMINFO
// total of 554.8 s. Once the walk is known, the whole decode, the head
// decoded off the message thread, the stream of the rest after a head, the
// planner's reader and the reservation of the whole decode, the preview, the
// length the pads show (the duration probe's, or the whole decode's) and
// the deck's session all come to the frames the walk counts, and the head a
// press makes on the message thread, before the walk is known, shows no
// length at all.
TEST_F (HostileHeaderTest, FramesAddedOrAClaimedTotalComeToTheWalkedLengthEverywhere)
{
    constexpr double rate = test::kForgedFlacRate;
    constexpr int64_t block = test::kForgedFlacBlock;
    const auto s = test::streamedFlacFile (test::Signal::noise, (int64_t) rate * 4);
    ASSERT_FALSE (s.bytes.empty());
    const auto claimedBlocks = (int64_t) (554.8 * rate) / block;

    struct Case
    {
        const char* name;
        test::Bytes bytes;
        int64_t walked; // the frames libFLAC takes
    };
    std::vector<Case> cases;
    {
        auto bytes = s.bytes;
        for (int64_t n = claimedBlocks - 30; n < claimedBlocks; ++n)
            test::append (bytes, test::flacFrame ((uint64_t) n, test::constantSubframes()));
        cases.push_back ({ "frames-libflac-takes-added.flac", std::move (bytes), (int64_t) rate * 4 + 30 * block });
    }
    {
        auto bytes = s.bytes;
        for (int64_t n = claimedBlocks - 30; n < claimedBlocks; ++n)
        {
            auto frame = test::flacFrame ((uint64_t) n, test::constantSubframes());
            frame.back() ^= 0x01;
            test::append (bytes, frame);
        }
        cases.push_back ({ "frames-libflac-refuses-added.flac", std::move (bytes), (int64_t) rate * 4 });
    }
    {
        auto bytes = s.bytes;
        test::setStreamInfoTotal (bytes, (uint64_t) (claimedBlocks * block));
        cases.push_back ({ "total-far-past-the-frames.flac", std::move (bytes), (int64_t) rate * 4 });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::LogCapture log;
        ASSERT_EQ (test::decodeWithLibFlac (c.bytes).frames, c.walked);
        const auto file = write (c.name, juce::MemoryBlock (c.bytes.data(), c.bytes.size()));
        const double seconds = (double) c.walked / rate;

        const auto o = decodeEveryWay (file, rate);
        ASSERT_NE (o.full, nullptr) << o.reason;
        EXPECT_EQ (o.full->audio.getNumSamples(), c.walked);
        EXPECT_DOUBLE_EQ (o.full->sourceLengthSeconds, seconds);
        EXPECT_EQ (o.full->reservation.bytes(), (uint64_t) c.walked * 2 * sizeof (float));
        ASSERT_NE (o.head, nullptr);
        EXPECT_DOUBLE_EQ (o.head->sourceLengthSeconds, seconds);
        EXPECT_DOUBLE_EQ (o.probedSeconds, seconds);
        ASSERT_NE (o.plannerReader, nullptr);
        EXPECT_EQ (o.plannerReader->lengthFrames(), c.walked);
        ASSERT_NE (o.preview, nullptr);
        EXPECT_EQ (o.preview->audio.getNumSamples(), c.walked);
        EXPECT_DOUBLE_EQ (o.preview->lengthSeconds, seconds);

        const auto deck = stream::openLongAudioStreamDecodeSession (file, 1);
        ASSERT_NE (deck, nullptr);
        EXPECT_EQ (deck->decode (0, 0).info.totalFrames, c.walked);

        // Once walked, the press's head knows the length.
        const auto pressedWalked = decodeHeadBuffer (formats_, file, rate, (int) rate, 0, -1, 0.0, nullptr, HeadLengthWalk::forPress);
        ASSERT_NE (pressedWalked, nullptr);
        EXPECT_DOUBLE_EQ (pressedWalked->sourceLengthSeconds, seconds);

        // Before the walk is known (the same bytes, another file): the
        // press's head says nothing of the length, and is not taken for the
        // cue; a head job's read as far as the threshold of 30 s finds where
        // the frames end, and the cue is shorter: no head.
        const auto unwalked = write (juce::String ("unwalked-") + c.name, juce::MemoryBlock (c.bytes.data(), c.bytes.size()));
        const auto pressed = decodeHeadBuffer (formats_, unwalked, rate, (int) rate, 0, -1, 0.0, nullptr, HeadLengthWalk::forPress);
        ASSERT_NE (pressed, nullptr);
        EXPECT_EQ (pressed->sourceLengthSeconds, 0.0);
        EXPECT_FALSE (pressed->headIsWholeCue);
        bool skipped = false;
        EXPECT_EQ (decodeHeadBuffer (formats_, unwalked, rate, (int) rate, 0, -1, 30.0, &skipped, HeadLengthWalk::headOnly), nullptr);
        EXPECT_TRUE (skipped);

        // The stream of the rest after that head, opened without a walk,
        // ends where the frames do: with the head, the walked length.
        for (const double deviceRate : { rate, 44100.0 })
        {
            SCOPED_TRACE (deviceRate);
            bool unsure = false;
            auto reader = createReaderForAudioFile (formats_, unwalked, nullptr, ReaderLengthCheck::forStream, &unsure);
            ASSERT_NE (reader, nullptr);
            const auto length = reader->lengthInSamples;
            EXPECT_GE (length, c.walked);
            CueStreamDecoder stream (std::move (reader), deviceRate, 0, length);
            std::vector<float> left (8192), right (8192);
            int64_t made = 0;
            for (int n; (n = stream.read (left.data(), right.data(), (int) left.size())) > 0;)
                made += n;
            EXPECT_EQ (made, deviceRate == rate ? c.walked : resampledFrameCount (c.walked, rate, deviceRate));
            EXPECT_EQ (stream.sourceEnd(), c.walked);
        }
    }
}

// A float WAV holding NaN, infinity or 1e30 decoded as a cue with a +600 dB
// peak. Such samples (anything not finite or beyond +60 dBFS) are made
// silent by every decoder, with a note; a float sample past full scale but
// within +60 dBFS is audio and stays as it is.
TEST_F (HostileHeaderTest, BrokenFloatSamplesBecomeSilenceWithANote)
{
    struct Case
    {
        const char* name;
        float value;
        bool broken;
    };
    const Case cases[] = {
        { "nan.wav", std::numeric_limits<float>::quiet_NaN(), true },
        { "infinity.wav", std::numeric_limits<float>::infinity(), true },
        { "minus-infinity.wav", -std::numeric_limits<float>::infinity(), true },
        { "1e30.wav", 1.0e30f, true },
        { "just-past-60-db.wav", -1001.0f, true },
        { "6-db-over.wav", 2.0f, false },
        { "59-db-over.wav", -900.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto audio = test::makeSine (2, 48000, 48000.0, 440.0, 0.5f);
        audio.setSample (0, 1000, c.value);
        audio.setSample (1, 30000, c.value);
        const auto file = writeWav (c.name, audio, 48000.0);

        test::LogCapture log;
        const auto o = decodeEveryWay (file, 48000.0);
        ASSERT_NE (o.full, nullptr) << o.reason;
        ASSERT_EQ (o.full->audio.getNumSamples(), 48000);
        ASSERT_NE (o.head, nullptr);
        ASSERT_NE (o.plannerReader, nullptr);
        std::vector<float> planner (2 * 48000);
        ASSERT_EQ (o.plannerReader->read (planner.data(), 0, 48000), 48000);

        const float expected = c.broken ? 0.0f : c.value;
        EXPECT_EQ (o.full->audio.getSample (0, 1000), expected);
        EXPECT_EQ (o.full->audio.getSample (1, 30000), expected);
        EXPECT_EQ (o.head->audio.getSample (0, 1000), expected);
        EXPECT_EQ (planner[2 * 1000], expected);
        EXPECT_EQ (planner[2 * 30000 + 1], expected);
        ASSERT_NE (o.preview, nullptr);
        EXPECT_EQ (o.preview->audio.getSample (0, 1000), expected);
        EXPECT_EQ (o.preview->audio.getSample (1, 30000), expected);
        int nonFinite = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 48000; ++i)
                nonFinite += std::isfinite (o.full->audio.getSample (ch, i)) ? 0 : 1;
        EXPECT_EQ (nonFinite, 0);
        for (const float level : { o.full->peakDb, o.full->rmsDb, o.full->lufsDb, o.full->truePeakDb })
            EXPECT_TRUE (std::isfinite (level));

        if (c.broken)
            EXPECT_NEAR (o.full->peakDb, toDb (0.5), 0.01);
        else
            EXPECT_NEAR (o.full->peakDb, toDb (std::abs (c.value)), 0.01);
        // One note per reader that met a broken sample (the full decode, the
        // head, the planner's reader, the preview).
        EXPECT_EQ (log.linesStartingWith ("[decode] broken samples made silent: " + file.getFullPathName()
                                          + " (not finite or beyond +60 dBFS, first at frame 1000)").size(),
                   c.broken ? 4 : 0)
            << log.lines().joinIntoString ("\n");
    }
}
// The decode a whole decode makes of a FLAC file not walked yet is the file's
// walk: one pass over its frames gives the audio, the length and the places
// (the frames libFLAC wrote for every decoder of the process grow by the
// file's frames once, not twice), kept as the one walk of the file, which
// the duration probe and every reader after it take as it is. A file whose
// header gives its total, decoded at its rate and resampled, and one whose
// header gives none (as an encoder writing to a pipe leaves it), decoded
// block by block to where its frames end.
TEST_F (CueDecoderTest, AWholeDecodeOfAFlacNotWalkedIsItsWalk)
{
    constexpr int rate = 48000;
    constexpr int64_t frames = (int64_t) rate * 20;
    struct Case
    {
        const char* name;
        bool streamed;
        double deviceRate;
    };
    const Case cases[] = {
        { "announced.flac", false, 48000.0 },
        { "announced-resampled.flac", false, 44100.0 },
        { "streamed.flac", true, 48000.0 },
        { "streamed-resampled.flac", true, 44100.0 },
    };
    const auto source = test::signalSamples (test::Signal::music, 2, 16, rate, 0, frames);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = folder_.file (c.name);
        int64_t frameCount = 0;
        if (c.streamed)
        {
            const auto s = test::streamedFlacFile (test::Signal::music, frames);
            ASSERT_FALSE (s.bytes.empty());
            ASSERT_TRUE (f.replaceWithData (s.bytes.data(), s.bytes.size()));
            frameCount = (int64_t) s.frames.size();
        }
        else
        {
            ASSERT_TRUE (test::encodeFlac (f, test::Signal::music, 2, 16, rate, 1152, 5, frames));
            frameCount = (frames + 1151) / 1152;
        }

        auto& walks = FlacWalkCache::instance();
        const auto begun = walks.walksBegun();
        const auto written = FlacFrameDecoder::framesWrittenByAll();
        juce::String reason;
        const auto full = decodeFullBuffer (formats_, f, c.deviceRate, &reason);
        ASSERT_NE (full, nullptr) << reason;
        EXPECT_LE (FlacFrameDecoder::framesWrittenByAll() - written, frameCount + 2) << "one pass over the frames";
        EXPECT_EQ (walks.walksBegun(), begun + 1);
        const auto expected = resampledFrameCount (frames, rate, c.deviceRate);
        EXPECT_EQ (full->audio.getNumSamples(), expected);
        EXPECT_DOUBLE_EQ (full->sourceLengthSeconds, 20.0);
        EXPECT_EQ (full->reservation.bytes(), (uint64_t) expected * 2 * sizeof (float));
        if (c.deviceRate == rate)
            for (const int64_t i : { (int64_t) 0, frames / 2 + 11, frames - 1 })
                for (int ch = 0; ch < 2; ++ch)
                    EXPECT_FLOAT_EQ (full->audio.getSample (ch, (int) i), (float) source[(size_t) ch][(size_t) i] / 2147483648.0f);

        const auto walk = knownFlacWalk (OpenedFileInputStream (f));
        ASSERT_NE (walk, nullptr);
        EXPECT_TRUE (walk->whole());
        EXPECT_EQ (walk->framesEnd(), frames);
        EXPECT_GE ((int64_t) walk->places.size(), frames / kFlacPlaceSpacing);
        EXPECT_DOUBLE_EQ (CueDurationProbe::probeNow (formats_, f), 20.0);
        if (! c.streamed)
            EXPECT_EQ (flacFramesInFile (f, frames), frames);
        EXPECT_EQ (walks.walksBegun(), begun + 1) << "the probe and the reader after it walk nothing";
    }
}

// A whole decode asks no walk under way to end: while a probe's walk of the
// file is held where it begins, the decode runs to its end and keeps its
// walk, and the probe, let go, has that length at once, one walk begun.
TEST_F (CueDecoderTest, AWholeDecodeGoesOnBesideAWalkUnderWayAndEndsIt)
{
    const auto f = folder_.file ("walked-and-decoded.flac");
    constexpr int64_t frames = 48000 * 20;
    ASSERT_TRUE (test::encodeFlac (f, test::Signal::music, 2, 16, 48000, 4096, 5, frames));

    test::HeldFlacWalks held;
    std::atomic<double> probed { 0.0 };
    std::thread probing ([&]
    {
        juce::AudioFormatManager formats;
        registerProgramAudioFormats (formats);
        probed = CueDurationProbe::probeNow (formats, f);
    });
    ASSERT_TRUE (test::pollUntil ([&] { return held.held() == 1; }));

    juce::String reason;
    const auto full = decodeFullBuffer (formats_, f, 48000.0, &reason);
    ASSERT_NE (full, nullptr) << reason;
    EXPECT_EQ (full->audio.getNumSamples(), frames);
    const auto walk = knownFlacWalk (OpenedFileInputStream (f));
    ASSERT_NE (walk, nullptr);
    EXPECT_TRUE (walk->whole());

    held.release();
    probing.join();
    EXPECT_DOUBLE_EQ (probed.load(), 20.0);
    EXPECT_EQ (held.begun(), 1u);
}

// A walk that runs out of its work before the frames end (the bound, and the
// audio it allows, lowered here) gives no length: the file plays on to where its frames end. Two
// minutes of eight channels of silence, its header giving the total and
// giving none: the walk counts no length (the probe shows the header's
// total, or for a header that gives none the frames the walk counted), a
// stream of the cue and its whole decode play the two minutes, and the
// decode's walk then gives the length.
TEST_F (CueDecoderTest, AWalkThatRunsOutOfItsWorkCutsNothing)
{
    struct LowerWalkWork
    {
        LowerWalkWork()
        {
            setFlacWalkBaseWork ((int64_t) 1 << 24);
            setFlacWalkAudio ((int64_t) 1 << 20);
        }
        ~LowerWalkWork()
        {
            setFlacWalkBaseWork (0);
            setFlacWalkAudio (0);
        }
    } lower;
    constexpr int rate = 48000;
    constexpr int64_t frames = (int64_t) rate * 120;
    for (const bool streamed : { false, true })
    {
        SCOPED_TRACE (streamed ? "streamed" : "announced");
        const auto f = folder_.file (streamed ? "silence-streamed.flac" : "silence.flac");
        if (streamed)
        {
            juce::MemoryOutputStream out;
            ASSERT_TRUE (test::encodeStreamedFlac (out, test::Signal::silence, 8, 16, rate, 65535, 0, 0, frames));
            ASSERT_TRUE (f.replaceWithData (out.getData(), out.getDataSize()));
        }
        else
        {
            ASSERT_TRUE (test::encodeFlac (f, test::Signal::silence, 8, 16, rate, 65535, 0, frames));
            EXPECT_EQ (flacFramesInFile (f, frames), -2);
        }
        const auto probed = CueDurationProbe::probeNow (formats_, f);
        const auto walk = knownFlacWalk (OpenedFileInputStream (f));
        ASSERT_NE (walk, nullptr);
        EXPECT_EQ (walk->reach(), FlacWalkReach::outOfWork);
        EXPECT_GT (walk->framesTaken(), 0);
        EXPECT_LT (walk->framesTaken(), frames);
        EXPECT_DOUBLE_EQ (probed, streamed ? (double) walk->framesTaken() / rate : 120.0);

        EXPECT_EQ (framesStreamed (formats_, f, rate), frames);

        juce::String reason;
        const auto full = decodeFullBuffer (formats_, f, rate, &reason);
        ASSERT_NE (full, nullptr) << reason;
        EXPECT_EQ (full->audio.getNumSamples(), frames);
        EXPECT_DOUBLE_EQ (full->sourceLengthSeconds, 120.0);
        EXPECT_EQ (full->reservation.bytes(), (uint64_t) frames * 2 * sizeof (float));
        const auto decoded = knownFlacWalk (OpenedFileInputStream (f));
        ASSERT_NE (decoded, nullptr);
        EXPECT_TRUE (decoded->whole());
        EXPECT_EQ (decoded->framesEnd(), frames);
        EXPECT_DOUBLE_EQ (CueDurationProbe::probeNow (formats_, f), 120.0);
    }
}

// A raw AAC stream whose walk runs out of its work (a bound of 300 packets
// and one a 64 bytes: it runs out in the silence before a minute of tone):
// its probed duration is what the walk counted, and a stream and a whole
// decode of it hold every frame its packets decode to.
TEST_F (CueDecoderTest, ARawAacWalkThatRunsOutOfItsWorkCutsNothing)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";
    const auto f = folder_.file ("silence-then-tone.aac");
    ASSERT_TRUE (test::writeSilenceThenTone (f, folder_.file ("scratch.aac"), 4000));
    const auto frames = test::ffmpegDecodedFrames (f, 1, folder_.file ("decoded.raw"));
    ASSERT_GT (frames, 4000 * 1024);

    constexpr double rate = 8000.0;
    test::ScopedAacWalkBaseWork lower (300);
    test::LogCapture log;
    const auto probed = CueDurationProbe::probeNow (formats_, f);
    const auto walk = AacWalkCache::instance().find (OpenedFileInputStream (f).file().identity());
    ASSERT_NE (walk, nullptr);
    EXPECT_EQ (walk->end, FfmpegStreamWalk::End::workRanOut);
    EXPECT_GT (walk->frames, 0);
    EXPECT_LT (walk->frames, 4000 * 1024);
    EXPECT_DOUBLE_EQ (probed, (double) walk->frames / rate);

    EXPECT_EQ (framesStreamed (formats_, f, rate), frames);

    juce::String reason;
    const auto full = decodeFullBuffer (formats_, f, rate, &reason);
    ASSERT_NE (full, nullptr) << reason;
    EXPECT_EQ (full->audio.getNumSamples(), frames);
    EXPECT_EQ (full->reservation.bytes(), (uint64_t) frames * 2 * sizeof (float));
    EXPECT_GT (full->audio.getMagnitude (0, (int) frames - 8000, 8000), 0.1f) << "the tone to its end";
    EXPECT_TRUE (log.linesStartingWith ("[decode] incomplete file").isEmpty()) << "the stream's end is just its end";
}
} // namespace
} // namespace plinova
