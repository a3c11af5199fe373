#include "common/AudioFixtures.h"
#include "common/TestSupport.h"
#include "platform/FfmpegAudioSource.h"
#include "platform/OpenedFileInputStream.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// Decodes everything from the current position into one interleaved vector.
std::vector<float> decodeRest (FfmpegAudioSource& source, int64_t& firstFrame)
{
    std::vector<float> all;
    juce::MemoryBlock block;
    int frames = 0;
    int64_t start = 0;
    bool first = true;
    while (source.readBlock (block, frames, start) == FfmpegAudioSource::BlockResult::block)
    {
        if (first)
            firstFrame = start;
        first = false;
        const auto* data = static_cast<const float*> (block.getData());
        all.insert (all.end(), data, data + (size_t) frames * (size_t) source.getNumChannels());
    }
    return all;
}

class FfmpegAudioSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! test::ffmpegAvailable())
            GTEST_SKIP() << "ffmpeg not installed";
    }

    juce::File make (const juce::String& name, const juce::StringArray& codecArgs)
    {
        const auto out = folder_.file (name);
        juce::StringArray args { "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=4",
                                 "-f", "lavfi", "-i", "sine=frequency=557:sample_rate=44100:duration=4",
                                 "-filter_complex", "[0][1]amerge=inputs=2" };
        args.addArray (codecArgs);
        args.add (out.getFullPathName());
        EXPECT_TRUE (test::runFfmpeg (args));
        return out;
    }

    test::TempFolder folder_;
};

TEST_F (FfmpegAudioSourceTest, SeeksExactlyToTheFrameInEachContainer)
{
    struct Case
    {
        const char* name;
        juce::StringArray args;
    };
    const Case cases[] = {
        { "a.m4a", { "-c:a", "aac", "-aac_pns", "0", "-b:a", "160k" } },
        { "a.aac", { "-c:a", "aac", "-aac_pns", "0", "-b:a", "160k", "-f", "adts" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = make (c.name, c.args);
        juce::FileInputStream in (file);
        FfmpegAudioSource source (in);
        ASSERT_TRUE (source.isOpen());
        ASSERT_EQ (source.getNumChannels(), 2);
        ASSERT_EQ (source.getSampleRate(), 44100);
        EXPECT_NEAR ((double) source.getDurationHns() / 1.0e7, 4.0, 0.05);

        int64_t first = -1;
        const auto reference = decodeRest (source, first);
        EXPECT_EQ (first, 0);
        const auto referenceFrames = (int64_t) reference.size() / 2;
        ASSERT_GT (referenceFrames, 4 * 44100 - 2048);

        for (const int64_t target : { (int64_t) 0, (int64_t) 1, (int64_t) 1023, (int64_t) 1024, (int64_t) 50000,
                                      (int64_t) 100001, (int64_t) 7, referenceFrames - 10 })
        {
            SCOPED_TRACE (target);
            ASSERT_TRUE (source.seekToFrame (target));
            juce::MemoryBlock block;
            int frames = 0;
            int64_t start = -1;
            ASSERT_EQ (source.readBlock (block, frames, start), FfmpegAudioSource::BlockResult::block);
            EXPECT_EQ (start, target);
            const auto* data = static_cast<const float*> (block.getData());
            int mismatches = 0;
            float worst = 0.0f;
            for (int i = 0; i < frames * 2 && (size_t) (target * 2 + i) < reference.size(); ++i)
                if (data[i] != reference[(size_t) (target * 2 + i)])
                {
                    ++mismatches;
                    worst = std::max (worst, std::abs (data[i] - reference[(size_t) (target * 2 + i)]));
                }
            EXPECT_EQ (mismatches, 0) << "worst " << worst;
        }
    }
}

// Where the encoder substituted noise for some bands, the decoder makes the
// noise up from a random sequence that runs on from its start: a place in
// the file is one sample whether it is reached by a seek or by reading on
// from the start, across the runs the audio is decoded in.
TEST_F (FfmpegAudioSourceTest, ANoisyFileReadsTheSameHoweverAPlaceIsReached)
{
    for (const char* name : { "noise.m4a", "noise.aac" })
    {
        SCOPED_TRACE (name);
        const auto out = folder_.file (name);
        ASSERT_TRUE (test::runFfmpeg ({ "-f", "lavfi", "-i", "anoisesrc=color=pink:seed=5:duration=8:sample_rate=44100:amplitude=0.5",
                                        "-ac", "2", "-c:a", "aac", "-b:a", "128k", out.getFullPathName() }));
        OpenedFileInputStream in (out);
        FfmpegAudioSource source (in);
        ASSERT_TRUE (source.isOpen());

        // From the start, block after block with no gap.
        std::vector<float> reference;
        juce::MemoryBlock block;
        int frames = 0;
        int64_t start = 0;
        while (source.readBlock (block, frames, start) == FfmpegAudioSource::BlockResult::block)
        {
            ASSERT_EQ (start, (int64_t) reference.size() / 2);
            const auto* data = static_cast<const float*> (block.getData());
            reference.insert (reference.end(), data, data + frames * 2);
        }
        const auto referenceFrames = (int64_t) reference.size() / 2;
        ASSERT_GT (referenceFrames, 8 * 44100 - 2048);

        for (const int64_t target : { (int64_t) 5, (int64_t) 131071, (int64_t) 131072, (int64_t) 150000, (int64_t) 262140,
                                      (int64_t) 300001, referenceFrames - 3000 })
        {
            SCOPED_TRACE (target);
            ASSERT_TRUE (source.seekToFrame (target));
            std::vector<float> read;
            while ((int64_t) read.size() < 3000 * 2 && source.readBlock (block, frames, start) == FfmpegAudioSource::BlockResult::block)
            {
                ASSERT_EQ (start, target + (int64_t) read.size() / 2);
                const auto* data = static_cast<const float*> (block.getData());
                read.insert (read.end(), data, data + frames * 2);
            }
            ASSERT_GE (read.size(), (size_t) 3000 * 2);
            EXPECT_TRUE (std::equal (read.begin(), read.begin() + 3000 * 2, reference.begin() + target * 2));
        }
    }
}

// A file handed over as AAC must not make the decoder open other files or
// URLs: a playlist that points at a real, decodable file is refused.
TEST_F (FfmpegAudioSourceTest, RefusesPlaylistsAndOtherIndirections)
{
    const auto real = make ("real.m4a", { "-c:a", "aac" });
    const juce::String playlists[] = {
        "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:4.0,\n" + real.getFullPathName() + "\n#EXT-X-ENDLIST\n",
        "ffconcat version 1.0\nfile '" + real.getFullPathName() + "'\n",
        "ffconcat version 1.0\nfile 'real.m4a'\n", // relative to the working folder
    };

    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder_.path().setAsCurrentWorkingDirectory();
    for (const auto& text : playlists)
    {
        juce::MemoryInputStream in (text.toRawUTF8(), text.getNumBytesAsUTF8(), false);
        FfmpegAudioSource source (in);
        EXPECT_FALSE (source.isOpen()) << text;
    }
    previous.setAsCurrentWorkingDirectory();

    juce::FileInputStream in (real);
    FfmpegAudioSource source (in);
    EXPECT_TRUE (source.isOpen());
}

TEST_F (FfmpegAudioSourceTest, RefusesWhatItCannotDecode)
{
    juce::MemoryInputStream junk ("definitely not an audio file, just text", 40, false);
    FfmpegAudioSource source (junk);
    EXPECT_FALSE (source.isOpen());
    EXPECT_EQ (source.getSampleRate(), 0);
    juce::MemoryBlock block;
    int frames = 0;
    int64_t start = 0;
    EXPECT_EQ (source.readBlock (block, frames, start), FfmpegAudioSource::BlockResult::failed);
    EXPECT_FALSE (source.seekToFrame (0));
}
} // namespace
} // namespace plinova
