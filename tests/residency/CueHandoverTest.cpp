// A cue with a trim start is read from inside its file by its head, by the
// planner's region decode and by the stream that takes over from the head;
// its whole decode reads the file from the start. Each gives the whole
// decode's samples at its place, in every format, so a voice that moves from
// one to the next meets the same audio where they join. A FLAC head used to
// come back silent, an MP3 head a frame away from the whole decode, an AAC
// head with other noise.

#include "common/AudioFixtures.h"
#include "common/PinkNoiseSource.h"
#include "common/TestSupport.h"
#include "engine/ProgramAudioFormats.h"
#include "residency/CueDecoder.h"
#include "residency/HotStartHead.h"
#include "residency/ShadowAudioFileReader.h"
#include "residency/host/FileDecoderService.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace plinova::test
{
namespace
{
constexpr double kRate = 48000.0;
constexpr int kHeadFrames = 96000;
// The frames a stream decodes and drops before the end of the head.
constexpr int64_t kStreamPreroll = 8192;

// The frames [from, from + count) of the buffer equal `frames` (interleaved
// stereo); the first frame that differs, or -1.
int64_t firstDifference (const juce::AudioBuffer<float>& whole, int64_t from, const float* frames, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        for (int ch = 0; ch < 2; ++ch)
            if (frames[i * 2 + ch] != whole.getSample (ch, (int) (from + i)))
                return i;
    return -1;
}
} // namespace

TEST (CueHandover, HeadRegionAndStreamEqualTheWholeDecodeWhereTheyStart)
{
    if (! ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";

    TempFolder folder;
    const auto source = folder.file ("source.wav");
    ASSERT_TRUE (writePcm16Wav (source, pinkNoise (2, (int64_t) kRate * 12, 99), 2, kRate));

    struct Format
    {
        const char* name;
        juce::StringArray encode; // none: the source itself
    };
    const Format formats[] = {
        { "source.wav", {} },
        { "cue.aiff", { "-c:a", "pcm_s16be" } },
        { "cue.flac", { "-c:a", "flac", "-compression_level", "0" } }, // blocks of 1,152
        { "cue.mp3", { "-c:a", "libmp3lame", "-b:a", "128k" } },
        { "cue-without-info-frame.mp3", { "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0" } },
        { "cue.m4a", { "-c:a", "aac", "-b:a", "128k" } },
        { "cue.ogg", { "-c:a", "libvorbis" } },
    };
    std::vector<juce::StringArray> encodes;
    for (const auto& f : formats)
        if (! f.encode.isEmpty())
        {
            juce::StringArray args { "-i", source.getFullPathName() };
            args.addArray (f.encode);
            args.add (folder.file (f.name).getFullPathName());
            encodes.push_back (ffmpegCommand (args));
        }
    ASSERT_TRUE (runToolsInParallel (encodes));

    auto manager = makeProgramAudioFormatManager();
    ShadowAudioFileReaderFactory readers;
    const double plannerRate = kRate;
    host::FileDecoderService regions (readers, plannerRate, 2);

    uint64_t mediaId = 0;
    for (const auto& f : formats)
    {
        SCOPED_TRACE (f.name);
        const auto file = folder.file (f.name);
        const auto whole = decodeFullBuffer (*manager, file, kRate);
        ASSERT_NE (whole, nullptr);
        readers.setFile (++mediaId, file);

        // 240 ms is frame 11,520, where a block of 1,152 starts.
        for (const int trimStartMs : { 1, 240, 731, 1234, 4987 })
        {
            SCOPED_TRACE (trimStartMs);
            const auto start = (int64_t) std::llround (trimStartMs / 1000.0 * kRate);

            // The head, from the trim start.
            const auto head = decodeHeadBuffer (*manager, file, kRate, kHeadFrames, trimStartMs, -1, 0.0);
            ASSERT_NE (head, nullptr);
            ASSERT_EQ (head->headStartFrame, start);
            ASSERT_EQ (head->headFrames, kHeadFrames);
            std::vector<float> headFrames ((size_t) kHeadFrames * 2);
            for (int i = 0; i < kHeadFrames; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    headFrames[(size_t) (i * 2 + ch)] = head->audio.getSample (ch, i);
            EXPECT_EQ (firstDifference (whole->audio, start, headFrames.data(), kHeadFrames), -1) << "head";

            // The planner's decode of the cue's region from the trim start.
            auto region = regions.openRegion (mediaId, start, kHeadFrames);
            ASSERT_NE (region, nullptr);
            std::vector<float> regionFrames ((size_t) kHeadFrames * 2);
            ASSERT_EQ (region->read (regionFrames.data(), kHeadFrames), kHeadFrames);
            EXPECT_EQ (firstDifference (whole->audio, start, regionFrames.data(), kHeadFrames), -1) << "region";

            // The stream that takes over at the end of the head, after its
            // pre-roll.
            const int64_t headEnd = start + kHeadFrames;
            auto stream = regions.openRegion (mediaId, headEnd - kStreamPreroll, kStreamPreroll + kHeadFrames);
            ASSERT_NE (stream, nullptr);
            std::vector<float> streamFrames ((size_t) (kStreamPreroll + kHeadFrames) * 2);
            ASSERT_EQ (stream->read (streamFrames.data(), kStreamPreroll + kHeadFrames), kStreamPreroll + kHeadFrames);
            EXPECT_EQ (firstDifference (whole->audio, headEnd, streamFrames.data() + kStreamPreroll * 2, kHeadFrames), -1)
                << "stream";
        }
    }
}
} // namespace plinova::test
