// The AAC reader of a raw ADTS stream, as the program opens it: its length is
// the frames its packets decode to (held against ffmpeg's own decode), counted
// once per file where the reader may walk and otherwise found by its reads; a
// read from inside gives what the read in order gives. Long files (two hours)
// open and count whole.

#include "common/AdtsTestFiles.h"
#include "common/AudioFixtures.h"
#include "common/TestSupport.h"
#include "engine/MfAacReader.h"
#include "engine/ProgramAudioFormats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace plinova
{
namespace
{
class MfAacReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! test::ffmpegAvailable())
            GTEST_SKIP() << "ffmpeg not installed";
        registerProgramAudioFormats (manager_);
    }

    // A minute of stereo pink noise at 48 kHz as raw ADTS, taken apart into
    // its frames.
    std::vector<juce::MemoryBlock> minuteOfFrames()
    {
        const auto clean = folder_.file ("minute.aac");
        if (! test::runFfmpeg ({ "-f", "lavfi", "-i", "anoisesrc=color=pink:seed=7:duration=60:sample_rate=48000:amplitude=0.4",
                                 "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts", clean.getFullPathName() }))
            return {};
        juce::MemoryBlock bytes;
        return clean.loadFileAsData (bytes) ? test::adtsFrames (bytes) : std::vector<juce::MemoryBlock> {};
    }

    juce::File write (const char* name, const juce::MemoryOutputStream& bytes)
    {
        const auto file = folder_.file (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getDataSize()));
        return file;
    }

    // The minute followed by 100,000 headers of frames with nothing in them.
    juce::File withBareHeaders (const char* name, const std::vector<juce::MemoryBlock>& frames)
    {
        juce::MemoryOutputStream out;
        for (const auto& f : frames)
            out << f;
        const auto bare = test::adtsHeaderOfLength (frames[1], 7);
        for (int i = 0; i < 100000; ++i)
            out << bare;
        return write (name, out);
    }

    std::unique_ptr<juce::AudioFormatReader> open (const juce::File& file, ReaderLengthCheck check, bool& unsure)
    {
        juce::String why;
        auto reader = createReaderForAudioFile (manager_, file, &why, check, &unsure);
        EXPECT_NE (reader, nullptr) << why;
        return reader;
    }

    static bool sameFrames (const juce::AudioBuffer<float>& a, int fromA, const juce::AudioBuffer<float>& b, int fromB, int count)
    {
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (! std::equal (a.getReadPointer (ch, fromA), a.getReadPointer (ch, fromA) + count, b.getReadPointer (ch, fromB)))
                return false;
        return true;
    }

    juce::AudioFormatManager manager_;
    test::TempFolder folder_;
};

// 60 s of audio and 100,000 empty frames after it: the cue lasts 60 s (it
// opened as 36:33, the packets' count). Where the reader may walk, the
// length is counted at its opening; for the message thread and a stream it
// is a bound, said to be unsure, that the reads correct; a file walked
// before is known to every reader of it.
TEST_F (MfAacReaderTest, ARawStreamLastsAsLongAsTheAudioOfItsPackets)
{
    const auto frames = minuteOfFrames();
    ASSERT_GT (frames.size(), 2000u);
    const auto walked = withBareHeaders ("walked.aac", frames);
    const auto notWalked = withBareHeaders ("not-walked.aac", frames);
    const auto audio = test::ffmpegDecodedFrames (walked, 2, folder_.file ("decoded.raw"));
    ASSERT_EQ (audio, (int64_t) frames.size() * 1024);

    bool unsure = true;
    auto reader = open (walked, ReaderLengthCheck::walkWhenInDoubt, unsure);
    ASSERT_NE (reader, nullptr);
    EXPECT_FALSE (unsure);
    EXPECT_EQ (reader->lengthInSamples, audio);
    const auto inOrder = test::readToTheEnd (*reader);
    EXPECT_EQ (inOrder.getNumSamples(), audio);
    EXPECT_EQ (reader->lengthInSamples, audio);
    EXPECT_GT (inOrder.getMagnitude (0, (int) audio - 48000, 48000), 0.01f) << "the last second holds the audio";

    // Walked once: every reader of the file knows it, for the message
    // thread and the stream too.
    for (const auto check : { ReaderLengthCheck::headerAndEnd, ReaderLengthCheck::forStream })
    {
        auto again = open (walked, check, unsure);
        ASSERT_NE (again, nullptr);
        EXPECT_FALSE (unsure);
        EXPECT_EQ (again->lengthInSamples, audio);
    }

    // Not walked: the length is unsure, the most the bytes could hold (no
    // trim or place is cut short by it), and the reads end where the audio
    // really ends.
    for (const auto check : { ReaderLengthCheck::headerAndEnd, ReaderLengthCheck::forStream })
    {
        auto guessing = open (notWalked, check, unsure);
        ASSERT_NE (guessing, nullptr);
        EXPECT_TRUE (unsure);
        EXPECT_GT (guessing->lengthInSamples, audio);
        const auto read = test::readToTheEnd (*guessing);
        EXPECT_EQ (read.getNumSamples(), audio);
        EXPECT_EQ (guessing->lengthInSamples, audio);
        EXPECT_TRUE (sameFrames (read, 0, inOrder, 0, (int) audio));
    }
}

// Junk between frames: a read from inside, in a fresh reader whose first
// read seeks, gives what the read in order gives there (it came 1,024 to
// 3,712 frames away, placed by the packets' time stamps), in a file walked
// and in one that is not.
TEST_F (MfAacReaderTest, ReadsFromInsideAStreamWithJunkEqualTheReadInOrder)
{
    const auto frames = minuteOfFrames();
    ASSERT_GT (frames.size(), 2000u);
    juce::MemoryOutputStream out;
    juce::Random junk (99);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        out << frames[i];
        if (i % 37 == 36)
            for (int k = 1 + junk.nextInt (300); k > 0; --k)
                out.writeByte ((char) junk.nextInt (256));
    }
    const auto file = write ("junk.aac", out);
    const auto copy = write ("junk-copy.aac", out);

    bool unsure = true;
    auto reader = open (file, ReaderLengthCheck::walkWhenInDoubt, unsure);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, test::ffmpegDecodedFrames (file, 2, folder_.file ("decoded.raw")));
    const auto inOrder = test::readToTheEnd (*reader);
    const int total = inOrder.getNumSamples();
    ASSERT_GT (total, 55 * 48000);

    for (const auto& [f, check] : { std::pair { file, ReaderLengthCheck::walkWhenInDoubt },
                                    std::pair { copy, ReaderLengthCheck::headerAndEnd } })
    {
        SCOPED_TRACE (f.getFileName());
        juce::Random random (4711);
        int differing = 0;
        for (int i = 0; i < 20; ++i)
        {
            auto fresh = open (f, check, unsure);
            ASSERT_NE (fresh, nullptr);
            const int length = 1 + random.nextInt (6000);
            const int start = random.nextInt (total - length);
            juce::AudioBuffer<float> part (2, length);
            ASSERT_TRUE (fresh->read (&part, 0, length, start, true, true));
            differing += sameFrames (part, 0, inOrder, start, length) ? 0 : 1;
        }
        EXPECT_EQ (differing, 0);
    }
}

// A walk is kept for the file as it is: the same file rewritten in place,
// with its size and its modification time as before, is walked anew.
TEST_F (MfAacReaderTest, AFileRewrittenInPlaceIsWalkedAnew)
{
    const auto frames = minuteOfFrames();
    ASSERT_GT (frames.size(), 2000u);
    juce::MemoryOutputStream out;
    for (const auto& f : frames)
        out << f;
    const auto file = write ("rewritten.aac", out);

    bool unsure = true;
    auto before = open (file, ReaderLengthCheck::walkWhenInDoubt, unsure);
    ASSERT_NE (before, nullptr);
    EXPECT_EQ (before->lengthInSamples, (int64_t) frames.size() * 1024);
    before.reset();

    struct stat was {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &was), 0);
    // The second half becomes bytes that are no frame, in place.
    auto* f = std::fopen (file.getFullPathName().toRawUTF8(), "r+b");
    ASSERT_NE (f, nullptr);
    ASSERT_EQ (std::fseek (f, (long) (out.getDataSize() / 2), SEEK_SET), 0);
    const std::vector<char> zeros (out.getDataSize() - out.getDataSize() / 2, 0);
    EXPECT_EQ (std::fwrite (zeros.data(), 1, zeros.size(), f), zeros.size());
    std::fclose (f);
    const struct timespec times[2] = { was.st_atim, was.st_mtim };
    ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
    struct stat now {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &now), 0);
    ASSERT_EQ (now.st_size, was.st_size);
    ASSERT_EQ (now.st_ino, was.st_ino);
    ASSERT_EQ (now.st_mtim.tv_sec, was.st_mtim.tv_sec);
    ASSERT_EQ (now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);

    auto guessing = open (file, ReaderLengthCheck::headerAndEnd, unsure);
    ASSERT_NE (guessing, nullptr);
    EXPECT_TRUE (unsure) << "no walk of the file as it is now";
    auto after = open (file, ReaderLengthCheck::walkWhenInDoubt, unsure);
    ASSERT_NE (after, nullptr);
    EXPECT_FALSE (unsure);
    EXPECT_EQ (after->lengthInSamples, test::ffmpegDecodedFrames (file, 2, folder_.file ("decoded.raw")));
    EXPECT_LT (after->lengthInSamples, (int64_t) frames.size() * 1024 * 6 / 10);
}

// Two-hour cues: an M4A opens with its container's length, a raw stream
// counts every frame of its two hours, and both read their last second.
TEST_F (MfAacReaderTest, TwoHourFilesOpenAndCountWhole)
{
    const auto minute = folder_.file ("minute-8k.aac");
    const auto tenSeconds = folder_.file ("ten-seconds.m4a");
    const auto m4a = folder_.file ("two-hours.m4a");
    ASSERT_TRUE (test::runToolsInParallel (
        { test::ffmpegCommand ({ "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=60", "-c:a", "aac", "-b:a",
                                 "16k", "-f", "adts", minute.getFullPathName() }),
          test::ffmpegCommand ({ "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=10", "-c:a", "aac", "-b:a",
                                 "32k", tenSeconds.getFullPathName() }) }));
    ASSERT_TRUE (test::runFfmpeg ({ "-stream_loop", "719", "-i", tenSeconds.getFullPathName(), "-c", "copy", m4a.getFullPathName() }));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (minute.loadFileAsData (bytes));
    juce::MemoryOutputStream out;
    for (int i = 0; i < 120; ++i)
        out << bytes;
    const auto adts = write ("two-hours.aac", out);

    struct Case
    {
        juce::File file;
        double rate;
        int64_t expected; // the frames ffmpeg decodes; 0: the container's length, about two hours
    };
    const Case cases[] = { { m4a, 44100.0, 0 }, { adts, 8000.0, test::ffmpegDecodedFrames (adts, 1, folder_.file ("decoded.raw")) } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        bool unsure = true;
        auto reader = open (c.file, ReaderLengthCheck::walkWhenInDoubt, unsure);
        ASSERT_NE (reader, nullptr);
        EXPECT_FALSE (unsure);
        EXPECT_EQ (reader->sampleRate, c.rate);
        if (c.expected > 0)
            EXPECT_EQ (reader->lengthInSamples, c.expected);
        EXPECT_GE (reader->lengthInSamples, (int64_t) (7200 * c.rate));
        EXPECT_LE (reader->lengthInSamples, (int64_t) (7230 * c.rate)); // each part brings its encoder's priming

        const int second = (int) c.rate;
        juce::AudioBuffer<float> last (1, second);
        ASSERT_TRUE (reader->read (&last, 0, second, reader->lengthInSamples - second - 2048, true, false));
        EXPECT_GT (last.getMagnitude (0, 0, second), 0.1f);
    }
}
} // namespace
} // namespace plinova
