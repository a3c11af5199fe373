// The walk of a raw AAC (ADTS) stream, the decode of every packet that
// counts its length, is bounded in its work by a real stream's length and the
// file's size, and ends when its thread is asked to stop. Every reader of
// the file takes the walk as far as it is: not begun, under way, whole,
// ended at its bound, failed, stopped; a length the walk did not count is
// unsure, and the reads play on to where the frames really end.

#include "common/AdtsTestFiles.h"
#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "engine/AacWalkCache.h"
#include "engine/MfAacReader.h"
#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"
#include "platform/OpenedFileInputStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace plinova
{
namespace
{
// A reader opened on a thread of its own, as a pool's job opens one for a
// decode: `length` is its length once it opened, -2 when that is unsure.
struct ReaderThread : juce::Thread
{
    ReaderThread (juce::AudioFormatManager& m, juce::File f) : juce::Thread ("aac reader"), manager (m), file (std::move (f)) {}
    ~ReaderThread() override { stopThread (test::stateWaitMs); }

    void run() override
    {
        bool unsure = false;
        if (auto reader = createReaderForAudioFile (manager, file, nullptr, ReaderLengthCheck::walkWhenInDoubt, &unsure))
            length = unsure ? -2 : (int64_t) reader->lengthInSamples;
    }

    juce::AudioFormatManager& manager;
    juce::File file;
    std::atomic<int64_t> length { -1 };
};

class AacWalkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! test::ffmpegAvailable())
            GTEST_SKIP() << "ffmpeg not installed";
        registerProgramAudioFormats (manager_);
    }

    // A minute of stereo pink noise at 48 kHz as raw ADTS, under `name`.
    juce::File minute (const char* name)
    {
        const auto file = folder_.file (name);
        EXPECT_TRUE (test::runFfmpeg ({ "-f", "lavfi", "-i", "anoisesrc=color=pink:seed=5:duration=60:sample_rate=48000:amplitude=0.4",
                                        "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts", file.getFullPathName() }));
        return file;
    }

    int64_t ffmpegFrames (const juce::File& file, int channels)
    {
        return test::ffmpegDecodedFrames (file, channels, folder_.file ("decoded.raw"));
    }

    std::unique_ptr<juce::AudioFormatReader> open (const juce::File& file, ReaderLengthCheck check, bool& unsure)
    {
        juce::String why;
        auto reader = createReaderForAudioFile (manager_, file, &why, check, &unsure);
        EXPECT_NE (reader, nullptr) << why;
        return reader;
    }

    static std::shared_ptr<const FfmpegStreamWalk> keptWalk (const juce::File& file)
    {
        return AacWalkCache::instance().find (OpenedFileInputStream (file).file().identity());
    }

    juce::AudioFormatManager manager_;
    test::TempFolder folder_;
};

// Two hours of silence (packets of 11 bytes) count whole; a file of the
// same packets an hour longer, whose bytes are too few for its packets to be
// audio, runs out of its walk's work: its length is unsure (the log says
// so), no reader walks it again, and the reads play its frames to their
// real end. The work is two hours of packets at the stream's rate and one a
// 64 bytes of the file.
TEST_F (AacWalkTest, ARealTwoHourStreamCountsWholeAndTinyPacketsRunOutOfTheWork)
{
    const auto real = folder_.file ("two-hours-of-silence.aac");
    ASSERT_TRUE (test::runFfmpeg ({ "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "7200", "-c:a", "aac", "-b:a", "8k", "-f",
                                    "adts", real.getFullPathName() }));
    const auto tiny = test::tinySilentPackets (folder_.file ("scratch.aac"), 3 * 3600 * 8000 / 1024);
    ASSERT_GT (tiny.getSize(), 0u);
    const auto hostile = folder_.file ("three-hours-of-tiny-packets.aac");
    ASSERT_TRUE (hostile.replaceWithData (tiny.getData(), tiny.getSize()));

    struct Case
    {
        juce::File file;
        bool whole;
    };
    for (const auto& c : { Case { real, true }, Case { hostile, false } })
    {
        SCOPED_TRACE (c.file.getFileName());
        const auto frames = ffmpegFrames (c.file, 1);
        ASSERT_GE (frames, (int64_t) 7200 * 8000);
        const int64_t work = aacWalkWork (c.file.getSize(), 8000.0);
        EXPECT_EQ (work, 56250 + c.file.getSize() / 64);

        test::LogCapture log;
        test::HeldAacWalks walks (false);
        bool unsure = ! c.whole;
        auto reader = open (c.file, ReaderLengthCheck::walkWhenInDoubt, unsure);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (walks.begun(), 1);
        EXPECT_EQ (unsure, ! c.whole);
        const auto walk = keptWalk (c.file);
        ASSERT_NE (walk, nullptr);
        EXPECT_EQ (walk->isWhole(), c.whole);
        const auto notCounted = log.linesStartingWith ("[decode] raw AAC length not counted: " + c.file.getFullPathName());
        if (c.whole)
        {
            EXPECT_TRUE (notCounted.isEmpty());
            EXPECT_EQ (reader->lengthInSamples, frames);
            EXPECT_EQ (exactLengthForReader (c.file, *reader).status, ExactLength::exact);
            continue;
        }
        ASSERT_EQ (notCounted.size(), 1) << log.lines().joinIntoString ("\n");
        EXPECT_TRUE (notCounted[0].contains ("the walk's work ran out after " + juce::String (work) + " packets")) << notCounted[0];
        EXPECT_EQ (walk->end, FfmpegStreamWalk::End::workRanOut);
        EXPECT_EQ (walk->work, work);
        EXPECT_GT (walk->frames, 0);
        EXPECT_LT (walk->frames, frames);
        EXPECT_GT (reader->lengthInSamples, frames);
        EXPECT_EQ (exactLengthForReader (c.file, *reader).status, ExactLength::unavailable);
        EXPECT_EQ (exactLengthInSamples (c.file, *reader), reader->lengthInSamples);

        // As far as it is walked: another reader takes the walk as it is.
        auto again = open (c.file, ReaderLengthCheck::walkWhenInDoubt, unsure);
        ASSERT_NE (again, nullptr);
        EXPECT_TRUE (unsure);
        EXPECT_EQ (walks.begun(), 1);

        // A read across the frames' end finds it.
        juce::AudioBuffer<float> last (1, 4096);
        ASSERT_TRUE (again->read (&last, 0, 4096, frames - 2048, true, false));
        EXPECT_EQ (again->lengthInSamples, frames);
    }
}

// A walk not begun is made by a reader that may walk; one under way is waited
// for by such a reader off the message thread (until its thread is asked to
// stop), never on it, and never by a reader for a stream or the message
// thread's first seconds, which open at once with their length unsure.
TEST_F (AacWalkTest, AWalkUnderWayIsWaitedForOnlyWhereAReaderMayWalk)
{
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    const auto file = minute ("under-way.aac");
    const auto frames = ffmpegFrames (file, 2);
    ASSERT_GT (frames, 59 * 48000);

    test::HeldAacWalks walks;
    ReaderThread walker (manager_, file);
    ASSERT_TRUE (walker.startThread());
    ASSERT_TRUE (test::pollUntil ([&] { return walks.begun() == 1; }));

    // Here, on the message thread: nothing waits.
    for (const auto check : { ReaderLengthCheck::headerAndEnd, ReaderLengthCheck::forStream, ReaderLengthCheck::walkWhenInDoubt })
    {
        bool unsure = false;
        auto reader = open (file, check, unsure);
        ASSERT_NE (reader, nullptr);
        EXPECT_TRUE (unsure);
        EXPECT_GT (reader->lengthInSamples, frames);
    }

    // A thread that may walk waits for the walk under way; one asked to
    // stop while it waits gives up waiting, its length unsure.
    ReaderThread stopped (manager_, file), waiting (manager_, file);
    ASSERT_TRUE (stopped.startThread());
    ASSERT_TRUE (test::pollUntil ([] { return AacWalkCache::instance().waitingForWalks() == 1; }));
    stopped.signalThreadShouldExit();
    ASSERT_TRUE (stopped.waitForThreadToExit (test::stateWaitMs));
    EXPECT_EQ (stopped.length.load(), -2);
    ASSERT_TRUE (waiting.startThread());
    ASSERT_TRUE (test::pollUntil ([] { return AacWalkCache::instance().waitingForWalks() == 1; }));
    EXPECT_EQ (walks.begun(), 1);

    walks.release();
    ASSERT_TRUE (walker.waitForThreadToExit (test::stateWaitMs));
    ASSERT_TRUE (waiting.waitForThreadToExit (test::stateWaitMs));
    EXPECT_EQ (walker.length.load(), frames);
    EXPECT_EQ (waiting.length.load(), frames);
    EXPECT_EQ (walks.begun(), 1) << "one walk of the file";
    EXPECT_EQ (AacWalkCache::instance().waitingForWalks(), 0);

    // Done: every reader knows the length.
    for (const auto check : { ReaderLengthCheck::headerAndEnd, ReaderLengthCheck::forStream, ReaderLengthCheck::walkWhenInDoubt })
    {
        bool unsure = true;
        auto reader = open (file, check, unsure);
        ASSERT_NE (reader, nullptr);
        EXPECT_FALSE (unsure);
        EXPECT_EQ (reader->lengthInSamples, frames);
    }
    EXPECT_EQ (walks.begun(), 1);
}

// A walk whose thread is asked to stop ends (at once, here: it was asked
// before its first packet) and what it found is kept, not taken for the
// file's length; the next walk takes it up and counts the file whole. A walk
// that ran out of its work is as far as the file is walked: no reader walks
// it again, and each plays the audio to its real end.
TEST_F (AacWalkTest, AWalkStoppedIsTakenUpAndOneEndedShortIsAsFarAsTheFileIsWalked)
{
    const auto stoppedFile = minute ("stopped.aac");
    const auto frames = ffmpegFrames (stoppedFile, 2);
    ASSERT_GT (frames, 59 * 48000);
    {
        test::HeldAacWalks walks;
        ReaderThread walker (manager_, stoppedFile);
        ASSERT_TRUE (walker.startThread());
        ASSERT_TRUE (test::pollUntil ([&] { return walks.begun() == 1; }));
        walker.signalThreadShouldExit();
        walks.release();
        ASSERT_TRUE (walker.waitForThreadToExit (test::stateWaitMs));
        EXPECT_EQ (walker.length.load(), -2) << "no length from a walk stopped";
    }
    const auto left = keptWalk (stoppedFile);
    ASSERT_NE (left, nullptr);
    EXPECT_EQ (left->end, FfmpegStreamWalk::End::stopped);
    EXPECT_EQ (left->work, 0);
    {
        bool unsure = false;
        auto reader = open (stoppedFile, ReaderLengthCheck::headerAndEnd, unsure);
        ASSERT_NE (reader, nullptr);
        EXPECT_TRUE (unsure) << "a walk stopped is no length";
    }
    {
        test::HeldAacWalks walks (false);
        bool unsure = true;
        auto reader = open (stoppedFile, ReaderLengthCheck::walkWhenInDoubt, unsure);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (walks.begun(), 1) << "taken up";
        EXPECT_FALSE (unsure);
        EXPECT_EQ (reader->lengthInSamples, frames);
        const auto whole = keptWalk (stoppedFile);
        ASSERT_NE (whole, nullptr);
        EXPECT_TRUE (whole->isWhole());
        ASSERT_FALSE (whole->places.empty());
        EXPECT_EQ (whole->places.front().byteOffset, left->places.front().byteOffset);
    }

    // Ended short for its work: a bound of 300 packets and one a 64 bytes,
    // which runs out in the silence before a minute of tone at 8 kHz.
    const auto ranOutFile = folder_.file ("ran-out.aac");
    ASSERT_TRUE (test::writeSilenceThenTone (ranOutFile, folder_.file ("scratch.aac"), 4000));
    {
        test::ScopedAacWalkBaseWork small (300);
        bool unsure = false;
        EXPECT_NE (open (ranOutFile, ReaderLengthCheck::walkWhenInDoubt, unsure), nullptr);
        EXPECT_TRUE (unsure);
    }
    const auto ranOut = keptWalk (ranOutFile);
    ASSERT_NE (ranOut, nullptr);
    EXPECT_EQ (ranOut->end, FfmpegStreamWalk::End::workRanOut);
    EXPECT_EQ (ranOut->work, 300 + ranOutFile.getSize() / 64);
    const auto played = ffmpegFrames (ranOutFile, 1);
    test::HeldAacWalks walks (false);
    for (const auto check : { ReaderLengthCheck::walkWhenInDoubt, ReaderLengthCheck::forWholeDecode, ReaderLengthCheck::headerAndEnd,
                              ReaderLengthCheck::forStream })
    {
        bool unsure = false;
        auto reader = open (ranOutFile, check, unsure);
        ASSERT_NE (reader, nullptr);
        EXPECT_TRUE (unsure);
        EXPECT_EQ (exactLengthForReader (ranOutFile, *reader).status, ExactLength::unavailable);
        EXPECT_GT (reader->lengthInSamples, played);
    }
    EXPECT_EQ (walks.begun(), 0) << "not walked again";

    bool unsure = false;
    auto reader = open (ranOutFile, ReaderLengthCheck::walkWhenInDoubt, unsure);
    ASSERT_NE (reader, nullptr);
    const auto audio = test::readToTheEnd (*reader, 8000);
    EXPECT_EQ (audio.getNumSamples(), played);
    EXPECT_EQ (reader->lengthInSamples, audio.getNumSamples());
    EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples() - 8000, 8000), 0.01f) << "the last second holds the tone";
}

// A walk that cannot read the stream on (here one that makes none, held where
// it begins) is no walk of the file: a reader waiting for it makes its own
// once it ends, and counts the file whole; a reader that does not walk, while
// it is under way or after it, has its length unsure.
TEST_F (AacWalkTest, AWalkThatFailsLeavesTheFileToBeWalkedAfresh)
{
    const auto file = minute ("fails.aac");
    const auto frames = ffmpegFrames (file, 2);
    ASSERT_GT (frames, 59 * 48000);
    const auto key = OpenedFileInputStream (file).file().identity();

    test::HeldAacWalks walks;
    std::thread failing ([&] { AacWalkCache::instance().findOrWalk (key, [] (auto) { return nullptr; }); });
    ASSERT_TRUE (test::pollUntil ([&] { return walks.begun() == 1; }));
    ReaderThread waiting (manager_, file);
    ASSERT_TRUE (waiting.startThread());
    ASSERT_TRUE (test::pollUntil ([] { return AacWalkCache::instance().waitingForWalks() == 1; }));

    bool unsure = false;
    EXPECT_NE (open (file, ReaderLengthCheck::headerAndEnd, unsure), nullptr);
    EXPECT_TRUE (unsure);

    walks.release();
    failing.join();
    ASSERT_TRUE (waiting.waitForThreadToExit (test::stateWaitMs));
    EXPECT_EQ (waiting.length.load(), frames);
    EXPECT_EQ (walks.begun(), 2) << "walked afresh";
    const auto walk = keptWalk (file);
    ASSERT_NE (walk, nullptr);
    EXPECT_TRUE (walk->isWhole());
    EXPECT_EQ (walk->frames, frames);

    // Failed with none waiting: nothing is kept, and the next reader that
    // may walk walks.
    const auto other = minute ("fails-alone.aac");
    EXPECT_EQ (AacWalkCache::instance().findOrWalk (OpenedFileInputStream (other).file().identity(), [] (auto) { return nullptr; }),
               nullptr);
    EXPECT_EQ (keptWalk (other), nullptr);
    EXPECT_NE (open (other, ReaderLengthCheck::headerAndEnd, unsure), nullptr);
    EXPECT_TRUE (unsure);
    EXPECT_NE (open (other, ReaderLengthCheck::walkWhenInDoubt, unsure), nullptr);
    EXPECT_FALSE (unsure);
    EXPECT_EQ (walks.begun(), 4);
}
} // namespace
} // namespace plinova
