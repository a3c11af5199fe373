#include <gtest/gtest.h>

#include "analysis/AnalysableAudioFile.h"
#include "analysis/AnalyseImportedAudio.h"
#include "analysis/EncodeWaveformPayload.h"
#include "analysis/WaveformFingerprint.h"
#include "common/AudioFixtures.h"
#include "common/TestSupport.h"
#include "engine/ProgramAudioFormats.h"

namespace plinova
{
namespace
{
TEST (WaveformPayload, LayoutIsLittleEndianClampedAndScaled)
{
    WaveformBin bin { -2.0f, 0.5f, 0.25f, 1.0f, -1.0f, 0.0f, 3.0f };
    const auto seeker = encodeWaveformPayload (WaveformResolution::seeker, { bin });
    ASSERT_EQ (seeker.getSize(), 4u);
    const auto* s = static_cast<const uint8_t*> (seeker.getData());
    EXPECT_EQ ((int16_t) (s[0] | (s[1] << 8)), -32767);
    EXPECT_EQ ((int16_t) (s[2] | (s[3] << 8)), 16384);

    const auto overview = encodeWaveformPayload (WaveformResolution::overview, { bin, bin });
    ASSERT_EQ (overview.getSize(), 28u);
    const auto* o = static_cast<const uint8_t*> (overview.getData());
    const int16_t expected[] = { -32767, 16384, 8192, 32767, -32767, 0, 32767 };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ ((int16_t) (o[14 + 2 * i] | (o[15 + 2 * i] << 8)), expected[i]) << i;
}

TEST (WavChunkWalk, CountsFramesAndRefusesBrokenHeaders)
{
    test::TempFolder temp;
    const auto good = temp.file ("a.wav");
    ASSERT_TRUE (test::writeWav (good, test::makeSine (2, 12345, 48000.0, 440.0, 0.5f), 48000.0, 24));
    int64_t frames = 0;
    EXPECT_TRUE (isAnalysableAudioFile (good));
    EXPECT_TRUE (readExactWavFrameCount (good, nullptr, frames));
    EXPECT_EQ (frames, 12345);

    // Cut short: only whole frames present count.
    juce::MemoryBlock bytes;
    good.loadFileAsData (bytes);
    const auto cut = temp.file ("cut.bwf");
    cut.replaceWithData (bytes.getData(), bytes.getSize() - 6 * 100 - 3);
    EXPECT_TRUE (readExactWavFrameCount (cut, nullptr, frames));
    EXPECT_EQ (frames, 12345 - 101);

    const auto junk = temp.file ("junk.wav");
    junk.replaceWithText ("RIFF....WAVEjunk");
    EXPECT_FALSE (isAnalysableAudioFile (junk));
    EXPECT_FALSE (readExactWavFrameCount (junk, nullptr, frames));
    const auto other = temp.file ("x.flac");
    other.replaceWithText ("whatever");
    EXPECT_TRUE (isAnalysableAudioFile (other));
    EXPECT_FALSE (isAnalysableAudioFile (temp.file ("missing.flac")));
    EXPECT_FALSE (isAnalysableAudioFile (juce::File ("/dev/zero")));

    EXPECT_EQ (waveformFingerprint (good, 257), "size:" + juce::String (good.getSize()) + "|mtime:"
                                                   + juce::String (good.getLastModificationTime().toMilliseconds()) + "|dur:257");
}

// Loudness against ffmpeg's ebur128 filter on the same file.
TEST (ImportAnalysis, LoudnessAgreesWithFfmpegAndTrimsFindSilence)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";
    test::TempFolder temp;
    const auto file = temp.file ("tone.wav");
    juce::AudioBuffer<float> audio (2, 48000 * 3);
    audio.clear();
    const auto tone = test::makeSine (2, 48000 * 2, 48000.0, 997.0, 0.3f);
    for (int ch = 0; ch < 2; ++ch)
        audio.copyFrom (ch, 24000, tone, ch, 0, tone.getNumSamples());
    ASSERT_TRUE (test::writeWav (file, audio, 48000.0, 24));

    const auto out = test::runTool (test::ffmpegCommand ({ "-v", "info", "-nostats", "-i", file.getFullPathName(), "-af", "ebur128=peak=true", "-f", "null", "-" }));
    ASSERT_TRUE (out.has_value());
    const auto summary = out->fromLastOccurrenceOf ("Summary:", false, false);
    const auto reference = summary.fromFirstOccurrenceOf ("I:", false, false).trim().getDoubleValue();

    auto manager = makeProgramAudioFormatManager();
    auto reader = createReaderForAudioFile (*manager, file);
    ASSERT_NE (reader, nullptr);
    int asked = 0;
    const auto analysis = analyseImportedAudio (*reader, reader->lengthInSamples, CancelToken ([&] { ++asked; return false; }));
    ASSERT_TRUE (analysis.success);
    EXPECT_GT (asked, 0);
    EXPECT_NEAR (analysis.lufs, reference, 0.2) << *out;
    EXPECT_NEAR (analysis.truePeakDb, juce::Decibels::gainToDecibels (0.3f), 0.3);
    EXPECT_TRUE (analysis.autoTrimValid);
    EXPECT_NEAR (analysis.autoTrimStartMs, 500, 2);
    EXPECT_NEAR (analysis.autoTrimEndMs, 2500, 2);
    EXPECT_EQ (analysis.overview.size(), (size_t) kOverviewBins);
    EXPECT_EQ (analysis.seeker.size(), (size_t) kSeekerBins);
    EXPECT_EQ (analysis.detail.size(), (size_t) (3 * kDetailBinsPerSecond));
    EXPECT_GT (analysis.overview[500].max, 0.25f);
    EXPECT_EQ (analysis.overview[10].max, 0.0f);

    EXPECT_FALSE (analyseImportedAudio (*reader, reader->lengthInSamples, CancelToken ([] { return true; })).success);
}
} // namespace
} // namespace plinova
