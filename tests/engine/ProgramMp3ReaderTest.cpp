// The program's MP3 reader ends its audio where the frames the length probe
// counts end (a file cut inside a frame, bytes after them in which no frame
// follows, frames of another rate), whatever length it guessed at its
// opening, reads a mono file as one channel, and refuses what it does not
// read (Layer II), saying why: no other reader takes an MP3 file.

#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "engine/Mp3ExactLength.h"
#include "engine/Mp3FrameWalk.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/ProgramMp3Format.h"
#include "platform/OpenedFileInputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace plinova
{
namespace
{
// The file's frames [from, from + count) of every channel, as the reader
// gives them.
juce::AudioBuffer<float> readFrames (juce::AudioFormatReader& reader, int64_t from, int count)
{
    juce::AudioBuffer<float> audio ((int) reader.numChannels, count);
    EXPECT_TRUE (reader.read (&audio, 0, count, from, true, true));
    return audio;
}

bool sameFrames (const juce::AudioBuffer<float>& a, int fromA, const juce::AudioBuffer<float>& b, int fromB, int count)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (! std::equal (a.getReadPointer (ch, fromA), a.getReadPointer (ch, fromA) + count, b.getReadPointer (ch, fromB)))
            return false;
    return true;
}

class ProgramMp3ReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! test::ffmpegAvailable())
            GTEST_SKIP() << "ffmpeg not installed";
        registerProgramAudioFormats (manager_);
    }

    // A tone encoded without tags or information frame, so that files can
    // be put together from its bytes.
    juce::StringArray encode (const char* name, int rate, int channels, const juce::StringArray& codec)
    {
        juce::StringArray args { "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=" + juce::String (rate) + ":duration=3",
                                 "-ac", juce::String (channels) };
        args.addArray (codec);
        args.add (folder_.file (name).getFullPathName());
        return test::ffmpegCommand (args);
    }

    juce::MemoryBlock bytesOf (const char* name)
    {
        juce::MemoryBlock data;
        EXPECT_TRUE (folder_.file (name).loadFileAsData (data));
        return data;
    }

    std::unique_ptr<juce::AudioFormatReader> open (const juce::File& file)
    {
        juce::String reason;
        auto reader = createReaderForAudioFile (manager_, file, &reason);
        EXPECT_NE (reader, nullptr) << reason;
        return reader;
    }

    juce::AudioFormatManager manager_;
    test::TempFolder folder_;
};

TEST_F (ProgramMp3ReaderTest, AudioEndsWhereTheFramesEnd)
{
    const auto plain = test::bareMp3Codec ("128k");
    ASSERT_TRUE (test::runToolsInParallel ({ encode ("tone-48000.mp3", 48000, 2, plain), encode ("tone-44100.mp3", 44100, 2, plain) }));
    const auto tone = bytesOf ("tone-48000.mp3");
    const auto toneSamples = probeMp3Length (folder_.file ("tone-48000.mp3")).totalSamples;
    ASSERT_GT (toneSamples, 0);

    juce::MemoryBlock cut (tone);
    cut.setSize (tone.getSize() - 100);
    juce::MemoryBlock junkBetween (tone);
    junkBetween.append (juce::MemoryBlock (4096, true).getData(), 4096);
    junkBetween.append (tone.getData(), tone.getSize());
    juce::MemoryBlock junkAfter (tone);
    junkAfter.append (juce::MemoryBlock (4096, true).getData(), 4096);

    struct Case
    {
        const char* name;
        const juce::MemoryBlock& bytes;
        int64_t audioFrames;
    };
    const Case cases[] = {
        { "cut-inside-a-frame.mp3", cut, toneSamples - 1152 },
        { "junk-between-the-frames.mp3", junkBetween, 2 * toneSamples },
        { "junk-after-the-frames.mp3", junkAfter, toneSamples },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder_.file (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        // Read from the start through the end of the frames.
        auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        const int total = (int) c.audioFrames + 5000;
        const auto inOrder = readFrames (*reader, 0, total);
        EXPECT_EQ (reader->lengthInSamples, c.audioFrames);
        EXPECT_GT (inOrder.getMagnitude (0, (int) c.audioFrames - 1152, 1152), 0.05f) << "the last frame is audio";
        EXPECT_EQ (inOrder.getMagnitude ((int) c.audioFrames, 5000), 0.0f) << "nothing after it";

        // A fresh reader's reads across the end give the same.
        auto seeking = open (file);
        ASSERT_NE (seeking, nullptr);
        for (const int64_t from : { c.audioFrames - 3000, c.audioFrames / 2, c.audioFrames - 1 })
            EXPECT_TRUE (sameFrames (readFrames (*seeking, from, 4000), 0, inOrder, (int) from, 4000)) << "from " << from;
    }
}

// A file whose frames change rate is refused, saying why, where its frames
// are walked; a reader that was not given the walk (for a stream started at
// once) ends where the rate changes, and notes it in the log.
TEST_F (ProgramMp3ReaderTest, FramesThatChangeRateAreRefusedOrEndTheAudio)
{
    const auto plain = test::bareMp3Codec ("128k");
    ASSERT_TRUE (test::runToolsInParallel ({ encode ("tone-48000.mp3", 48000, 2, plain), encode ("tone-44100.mp3", 44100, 2, plain) }));
    auto bytes = bytesOf ("tone-48000.mp3");
    const auto other = bytesOf ("tone-44100.mp3");
    bytes.append (other.getData(), other.getSize());
    const auto file = folder_.file ("frames-of-another-rate.mp3");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto toneSamples = probeMp3Length (folder_.file ("tone-48000.mp3")).totalSamples;

    test::LogCapture log;
    ProgramMp3Format format;
    std::unique_ptr<juce::AudioFormatReader> stream (format.createReaderFor (new OpenedFileInputStream (file), true));
    ASSERT_NE (stream, nullptr);
    const auto audio = readFrames (*stream, toneSamples - 2000, 4000);
    EXPECT_EQ (stream->lengthInSamples, toneSamples);
    EXPECT_EQ (audio.getMagnitude (2000, 2000), 0.0f);
    EXPECT_EQ (log.linesStartingWith ("[decode] MP3 frames change sample rate after frame").size(), 1);

    juce::String reason;
    EXPECT_EQ (createReaderForAudioFile (manager_, file, &reason), nullptr);
    EXPECT_TRUE (reason.startsWith ("its MP3 frames change sample rate (from 48000 Hz to 44100 Hz after 3.0 s)")) << reason;
    EXPECT_EQ (probeMp3Length (file).frameCount, 0);
}

// The first frame is looked for as far into the file as it lies, but on the
// message thread (the test's own), which never does work that grows with a
// file, no further than 4 MiB of bytes that are no tag: frames after 5 MiB of
// junk open no reader there and leave no walk, where a reader opened on
// another thread plays them; after 3 MiB they open anywhere.
TEST_F (ProgramMp3ReaderTest, TheMessageThreadLooksForTheFirstFrameNoFurtherThanFourMebibytes)
{
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    ASSERT_TRUE (test::runToolsInParallel ({ encode ("tone.mp3", 44100, 2, test::bareMp3Codec ("128k")) }));
    const auto tone = bytesOf ("tone.mp3");
    const auto toneSamples = probeMp3Length (folder_.file ("tone.mp3")).totalSamples;
    ASSERT_GT (toneSamples, 0);

    for (const int mebibytes : { 5, 3 })
    {
        SCOPED_TRACE (mebibytes);
        juce::MemoryBlock bytes ((size_t) mebibytes << 20, true);
        bytes.append (tone.getData(), tone.getSize());
        const auto file = folder_.file ("after-" + juce::String (mebibytes) + "-mebibytes.mp3");
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        const bool here = mebibytes < 4;
        EXPECT_EQ (createReaderForAudioFile (manager_, file, nullptr, ReaderLengthCheck::headerAndEnd) != nullptr, here);
        EXPECT_EQ (probeMp3Length (file).totalSamples, here ? toneSamples : 0);
        const OpenedFileInputStream opened (file);
        EXPECT_EQ (knownMp3Walk (opened) != nullptr, here) << "a search cut short is no walk";

        std::unique_ptr<juce::AudioFormatReader> elsewhere;
        std::thread ([&] { elsewhere = createReaderForAudioFile (manager_, file); }).join();
        ASSERT_NE (elsewhere, nullptr);
        EXPECT_EQ (elsewhere->lengthInSamples, toneSamples);
        EXPECT_GT (readFrames (*elsewhere, toneSamples - 2000, 1000).getMagnitude (0, 1000), 0.05f);
        EXPECT_NE (knownMp3Walk (opened), nullptr);
    }
}

// The reader opens on a guess at its length; reads past it give the frames
// there and raise it, a read across the frames' end sets it there. Opened to
// be walked, its length is its frames' count at once; opened for a stream,
// the guess, said to be unsure, until a walk of the file is known.
TEST_F (ProgramMp3ReaderTest, ItsLengthIsAGuessUntilTheFramesAreCounted)
{
    ASSERT_TRUE (test::runToolsInParallel ({ encode ("loud.mp3", 44100, 2, test::bareMp3Codec ("320k")),
                                             encode ("quiet.mp3", 44100, 2, test::bareMp3Codec ("64k")) }));
    const auto loud = bytesOf ("loud.mp3");
    const auto quiet = bytesOf ("quiet.mp3");
    const auto loudFrames = probeMp3Length (folder_.file ("loud.mp3")).totalSamples;
    const auto quietFrames = probeMp3Length (folder_.file ("quiet.mp3")).totalSamples;
    ASSERT_GT (loudFrames, 0);
    ASSERT_GT (quietFrames, 0);

    // One loud frame before the quiet ones: a guess far short of the frames.
    const auto firstFrame = parseMp3FrameHeader (static_cast<const uint8_t*> (loud.getData()));
    ASSERT_TRUE (firstFrame.valid);
    juce::MemoryBlock shortGuess (loud.getData(), (size_t) firstFrame.frameBytes);
    shortGuess.append (quiet.getData(), quiet.getSize());
    // Junk after loud frames: a guess past them.
    juce::MemoryBlock longGuess (loud);
    longGuess.append (juce::MemoryBlock (20000, true).getData(), 20000);

    struct Case
    {
        const char* name;
        const juce::MemoryBlock& bytes;
        int64_t frames;
        int32_t status; // of the exact length
    };
    const Case cases[] = {
        { "guess-too-short.mp3", shortGuess, 1152 + quietFrames, ExactLength::exact },
        { "guess-too-long.mp3", longGuess, loudFrames, ExactLength::damaged },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder_.file (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        bool unsure = false;
        auto stream = createReaderForAudioFile (manager_, file, nullptr, ReaderLengthCheck::forStream, &unsure);
        ASSERT_NE (stream, nullptr);
        EXPECT_TRUE (unsure);
        const int64_t guess = stream->lengthInSamples;
        EXPECT_NE (guess, c.frames);
        if (guess < c.frames)
        {
            readFrames (*stream, guess, 1000);
            EXPECT_EQ (stream->lengthInSamples, guess + 1000) << "raised to the read's end";
        }
        readFrames (*stream, c.frames - 500, 1000);
        EXPECT_EQ (stream->lengthInSamples, c.frames) << "set where the frames end";

        auto walked = createReaderForAudioFile (manager_, file);
        ASSERT_NE (walked, nullptr);
        EXPECT_EQ (walked->lengthInSamples, c.frames);
        const auto exact = exactLengthForReader (file, *walked);
        EXPECT_EQ (exact.status, c.status);
        EXPECT_EQ (exact.length, c.frames);
        EXPECT_EQ (exactLengthInSamples (file, *walked), c.frames);

        // The walk is known now: a stream's reader takes it.
        auto known = createReaderForAudioFile (manager_, file, nullptr, ReaderLengthCheck::forStream, &unsure);
        ASSERT_NE (known, nullptr);
        EXPECT_FALSE (unsure);
        EXPECT_EQ (known->lengthInSamples, c.frames);
    }
}

TEST_F (ProgramMp3ReaderTest, MonoIsOneChannelAndLayerTwoIsRefusedSayingWhy)
{
    ASSERT_TRUE (test::runToolsInParallel ({ encode ("mono.mp3", 44100, 1, { "-c:a", "libmp3lame", "-b:a", "64k" }),
                                             encode ("layer2.mp3", 48000, 2, { "-c:a", "mp2", "-b:a", "192k", "-f", "mp2" }) }));

    auto mono = open (folder_.file ("mono.mp3"));
    ASSERT_NE (mono, nullptr);
    EXPECT_EQ (mono->numChannels, 1u);
    const int length = (int) exactLengthInSamples (folder_.file ("mono.mp3"), *mono);
    const auto inOrder = readFrames (*mono, 0, length);
    auto seeking = open (folder_.file ("mono.mp3"));
    ASSERT_NE (seeking, nullptr);
    juce::Random random (3);
    for (int r = 0; r < 20; ++r)
    {
        const int from = random.nextInt (length - 2000);
        EXPECT_TRUE (sameFrames (readFrames (*seeking, from, 2000), 0, inOrder, from, 2000)) << "from " << from;
    }

    const auto layer2 = folder_.file ("layer2.mp3");
    juce::String reason;
    EXPECT_EQ (createReaderForAudioFile (manager_, layer2, &reason), nullptr);
    EXPECT_EQ (reason, "no whole MP3 audio frame (MPEG audio Layer III) was found in it: " + layer2.getFullPathName());
    ProgramMp3Format format;
    EXPECT_EQ (format.createReaderFor (new OpenedFileInputStream (layer2), true), nullptr);
}
} // namespace
} // namespace plinova
