/*
 * Checks the detection of silence at the head and tail of a sound, first on buffers in memory and
 * then on WAV files. The buffers have sound at known frames, so the expected trims can be worked
 * out in milliseconds. Two kinds of negative result are kept apart: analysed audio without sound
 * still reports its duration, while refused input reports a duration of 0. The file tests go
 * through the header check, the reader and the size limit before they reach the same detection.
 */
#include <cstring>
#include "analysis/AutoTrimSilence.h"
#include "analysis/WavFileChecks.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/SampleBuffer.h"

#include "common/AudioFixtures.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// Two seconds at 48 kHz: silence, a 1 kHz tone at -20 dBFS from 1.000 s to
// 1.500 s, silence.
juce::AudioBuffer<float> toneInSilence (int channels = 1)
{
    const double rate = 48000.0;
    juce::AudioBuffer<float> audio (channels, 96000);
    audio.clear();
    const float amp = dbToGain (-20.0f);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 48000; i < 72000; ++i)
            audio.setSample (ch, i, amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
    return audio;
}
} // namespace

TEST (AutoTrimSilence, ToneInSilenceGivesTheDocumentedTrims)
{
    // The start is 8 ms before the tone's onset at 1000 ms and the end 40 ms after its last sample
    // at 1500 ms, so attack and decay are not clipped. Trailing silence is what lies after the
    // end: 2000 - 1540 = 460.
    const auto r = detectSilenceTrimInAudioBuffer (toneInSilence(), 48000.0, {});
    EXPECT_TRUE (r.found);
    EXPECT_EQ (r.trimStartMs, 992);
    EXPECT_EQ (r.trimEndMs, 1540);
    EXPECT_EQ (r.trailingSilenceMs, 460);
    EXPECT_EQ (r.leadingSilenceMs, 992);
    EXPECT_EQ (r.durationMs, 2000);
}

TEST (AutoTrimSilence, BlockSizeDoesNotChangeTheResult)
{
    const auto audio = toneInSilence (2);
    const auto whole = detectSilenceTrimInAudioBuffer (audio, 48000.0, {});
    // At 48 kHz, 239 and 241 lie one frame either side of 240, which is 5 ms, so block borders
    // drift slowly across the audio. Apart from 1, none of these sizes divides 96000, so the last
    // block is a short one: with 4096 it has 1792 frames.
    for (int blockFrames : { 1, 7, 239, 241, 4096 })
    {
        AutoTrimSilenceDetector detector;
        detector.prepare (48000.0, {});
        for (int start = 0; start < audio.getNumSamples(); start += blockFrames)
        {
            const int n = std::min (blockFrames, audio.getNumSamples() - start);
            juce::AudioBuffer<float> block (2, n);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, audio, ch, start, n);
            detector.feed (block, n);
        }
        // The detector is told the total frame count only here, once the last block has been fed.
        const auto r = detector.finish (audio.getNumSamples());
        EXPECT_EQ (r.trimStartMs, whole.trimStartMs) << blockFrames;
        EXPECT_EQ (r.trimEndMs, whole.trimEndMs) << blockFrames;
    }
}

TEST (AutoTrimSilence, EdgeCases)
{
    const double rate = 48000.0;
    struct Case
    {
        const char* name;
        int frames;
        int loudFrom, loudTo; // frames holding a peak sample
        float level;
        bool found;
        int start, end;
    };
    // Level of the default threshold, -50 dB: a sample exactly on it counts as sound, one at 0.999
    // of it does not.
    const float exactThreshold = dbToGain (-50.0f);
    // An end of -1 means no cut at the tail. In the threshold case the single loud frame 24000
    // lies at 500 ms, which gives a start of 492, 8 ms earlier, and an end of 545. In the last
    // case the sound begins at 480 frames, or 10 ms; 8 ms earlier is 2 ms, and so small a head cut
    // is dropped to 0.
    const Case cases[] = {
        { "silence throughout", 48000, 0, 0, 0.0f, false, 0, -1 },
        { "threshold exactly counts", 48000, 24000, 24001, exactThreshold, true, 492, 545 },
        { "just below threshold", 48000, 24000, 24001, exactThreshold * 0.999f, false, 0, -1 },
        { "sound from the start, small head cut dropped", 48000, 0, 48000, 0.5f, true, 0, -1 },
        { "sound in the first 12 ms", 48000, 480, 48000, 0.5f, true, 0, -1 },
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> audio (1, c.frames);
        audio.clear();
        for (int i = c.loudFrom; i < c.loudTo; ++i)
            audio.setSample (0, i, c.level);
        const auto r = detectSilenceTrimInAudioBuffer (audio, rate, {});
        EXPECT_EQ (r.found, c.found) << c.name;
        EXPECT_EQ (r.trimStartMs, c.start) << c.name;
        EXPECT_EQ (r.trimEndMs, c.end) << c.name;
        // Silence throughout is a valid analysis: the duration is reported though nothing was
        // found.
        EXPECT_EQ (r.durationMs, 1000) << c.name;
    }

    juce::AudioBuffer<float> early (1, 48000);
    early.clear();
    for (int i = 480; i < 48000; ++i)
        early.setSample (0, i, 0.5f);
    // The measured leading silence keeps its 10 - 8 = 2 ms even though the trim start for the same
    // audio is 0.
    EXPECT_EQ (detectSilenceTrimInAudioBuffer (early, rate, {}).leadingSilenceMs, 2);
}

TEST (AutoTrimSilence, RefusedInputGivesTheFailureResult)
{
    juce::AudioBuffer<float> one (1, 1000);
    one.clear();
    // A full-scale peak, so that with a good rate this buffer would be found and the rate alone
    // decides.
    one.setSample (0, 500, 1.0f);
    // NaN is among the rates because it compares false with everything, so a check for too low or
    // too high alone would let it through. 768000 itself is still accepted, as the next check
    // shows.
    for (double badRate : { 0.0, -1.0, 768001.0, std::numeric_limits<double>::quiet_NaN() })
    {
        const auto r = detectSilenceTrimInAudioBuffer (one, badRate, {});
        EXPECT_FALSE (r.found);
        EXPECT_EQ (r.durationMs, 0);
        EXPECT_EQ (r.trimEndMs, -1);
    }
    EXPECT_TRUE (detectSilenceTrimInAudioBuffer (one, 768000.0, {}).found);
    EXPECT_EQ (detectSilenceTrimInAudioBuffer (juce::AudioBuffer<float> (1, 0), 48000.0, {}).durationMs, 0);

    // 33,554,432 samples are analysed; one more is refused.
    juce::AudioBuffer<float> limit (1, (int) kAutoTrimMaxSamples);
    limit.clear();
    limit.setSample (0, 1000000, 1.0f);
    EXPECT_TRUE (detectSilenceTrimInAudioBuffer (limit, 48000.0, {}).found);
    // The resize keeps the existing samples and clears the added one. The peak is still there, so
    // only the length can be the reason for the refusal.
    limit.setSize (1, (int) kAutoTrimMaxSamples + 1, true, true);
    const auto over = detectSilenceTrimInAudioBuffer (limit, 48000.0, {});
    EXPECT_FALSE (over.found);
    EXPECT_EQ (over.durationMs, 0);

    SampleBuffer buffer;
    buffer.audio = toneInSilence();
    buffer.sampleRate = 48000.0;
    EXPECT_EQ (detectSilenceTrimInBuffer (buffer, {}).trimStartMs, 992);
}

TEST (AutoTrimSilence, FrameConversions)
{
    // 47999 frames are 999.98 ms, which shows the two roundings apart: 999 down, 1000 up.
    EXPECT_EQ (framesToMsFloor (47999, 48000.0), 999);
    EXPECT_EQ (framesToMsCeil (47999, 48000.0), 1000);
    EXPECT_EQ (framesToMsCeil (0, 48000.0), 0);
    // A rate of 0 gives 0 in place of a division by zero. In the next line the frame count times
    // 1000 would not fit 64 bits, and the result stops at the largest 32-bit integer.
    EXPECT_EQ (framesToMsCeil (10, 0.0), 0);
    EXPECT_EQ (framesToMsCeil (std::numeric_limits<int64_t>::max() / 2, 1.0), 2147483647);
}

class AutoTrimFile : public ::testing::Test
{
protected:
    test::TempFolder temp;
    std::unique_ptr<juce::AudioFormatManager> formats = makeProgramAudioFormatManager();
};

TEST_F (AutoTrimFile, WavFileIsAnalysedLikeTheBuffer)
{
    const auto file = temp.file ("tone.wav");
    ASSERT_TRUE (test::writeWav (file, toneInSilence (2), 48000.0, 16));
    EXPECT_TRUE (validateRiffWaveHeader (file));
    auto reader = createReaderForAudioFile (*formats, file);
    ASSERT_NE (reader, nullptr);
    int64_t frames = 0;
    EXPECT_TRUE (countWavDataFrames (file, *reader, frames));
    // Frames are counted per channel: the stereo file holds 192000 samples but 96000 frames.
    EXPECT_EQ (frames, 96000);
    const auto r = analyseFileAutoTrim (*formats, file, {});
    EXPECT_TRUE (r.found);
    EXPECT_EQ (r.trimStartMs, 992);
    EXPECT_EQ (r.trimEndMs, 1540);
    EXPECT_EQ (r.trailingSilenceMs, 460);
}

TEST_F (AutoTrimFile, RefusedFiles)
{
    const auto empty = temp.file ("empty.wav");
    empty.create();
    EXPECT_FALSE (analyseFileAutoTrim (*formats, empty, {}).found);
    EXPECT_FALSE (analyseFileAutoTrim (*formats, temp.file ("missing.wav"), {}).found);

    const auto notWav = temp.file ("junk.wav");
    // The RIFF and WAVE tags are in their places, but no proper chunk follows, so the tags alone
    // must not pass the header check.
    notWav.replaceWithText ("RIFF....WAVEjunkjunkjunk");
    EXPECT_FALSE (validateRiffWaveHeader (notWav));
    EXPECT_FALSE (analyseFileAutoTrim (*formats, notWav, {}).found);

    // A valid WAV whose silent tail fills it to 64 MiB is analysed; one
    // byte more (a stray trailing byte) is refused by size.
    const auto big = temp.file ("big.wav");
    ASSERT_TRUE (test::writeWav (big, toneInSilence (1), 48000.0, 16));
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (big.loadFileAsData (bytes));
        const auto* data = static_cast<const char*> (bytes.getData());
        // Chunks begin at byte 12, after the RIFF tag, its size and the WAVE tag. Each has a
        // 4-byte name and a 4-byte little-endian payload size, so the next one is 8 bytes plus
        // that size further on.
        size_t dataChunk = 12;
        while (std::memcmp (data + dataChunk, "data", 4) != 0)
            dataChunk += 8 + (size_t) juce::ByteOrder::littleEndianInt (data + dataChunk + 4);
        // Zeros appended at the end of the file become part of the audio, as the data chunk is the
        // last one. At 2 bytes per mono sample, 64 MiB stay just below the limit of 33,554,432
        // samples, so the file size is the limit being tested.
        const auto grow = (size_t) kAutoTrimMaxFileBytes - bytes.getSize();
        juce::FileOutputStream out (big);
        out.setPosition (big.getSize());
        juce::HeapBlock<char> zeros (grow, true);
        out.write (zeros.get(), grow);
        // Both sizes must be rewritten to match the longer file: the RIFF size excludes its own
        // 8-byte header, and the data size excludes everything up to the start of the samples.
        out.setPosition (4);
        out.writeInt ((int) (kAutoTrimMaxFileBytes - 8));
        out.setPosition ((int64_t) dataChunk + 4);
        out.writeInt ((int) (kAutoTrimMaxFileBytes - (int64_t) dataChunk - 8));
    }
    ASSERT_EQ (big.getSize(), kAutoTrimMaxFileBytes);
    EXPECT_TRUE (analyseFileAutoTrim (*formats, big, {}).found);
    {
        // The headers stay as they are; only the file's total size changes. The scope closes the
        // stream, so the byte is on disk before the size is read.
        juce::FileOutputStream out (big);
        out.setPosition (big.getSize());
        out.writeByte (0);
    }
    ASSERT_EQ (big.getSize(), kAutoTrimMaxFileBytes + 1);
    const auto r = analyseFileAutoTrim (*formats, big, {});
    EXPECT_FALSE (r.found);
    EXPECT_EQ (r.durationMs, 0);
}

TEST_F (AutoTrimFile, SevenMinuteStereoCueIsRefused)
{
    // 7 min of stereo 44.1 kHz is above the sample limit: the failure result.
    juce::AudioBuffer<float> audio (2, 44100 * 420);
    audio.clear();
    audio.setSample (0, 44100, 0.5f);
    EXPECT_FALSE (detectSilenceTrimInAudioBuffer (audio, 44100.0, {}).found);
    EXPECT_EQ (detectSilenceTrimInAudioBuffer (audio, 44100.0, {}).durationMs, 0);
}
