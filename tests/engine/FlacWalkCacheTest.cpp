#include "common/ReadFailingStream.h"
#include "common/TestSupport.h"
#include "engine/FlacFileFrames.h"
#include "engine/FlacTestFiles.h"
#include "engine/FlacFrameDecoder.h"
#include "engine/FlacWalkCache.h"
#include "engine/ProgramFlacReader.h"
#include "engine/ProgramAudioFormats.h"
#include "platform/OpenedFileInputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <juce_events/juce_events.h>
#include <memory>
#include <thread>
#include <vector>

namespace plinova
{
namespace
{
std::shared_ptr<FlacWalk> walkOfPlaces (size_t places)
{
    return std::make_shared<FlacWalk> (FlacWalkReach::whole, std::vector<FlacFramePlace> (places), 0);
}

OpenedFileIdentity identity (int64_t inode)
{
    return { 1, inode, 1000, 5 };
}

// The walks kept are bounded in number and in places: those used least
// lately go first, and a walk of more places than all may hold is not kept.
// Only a known identity is kept or found.
TEST (FlacWalkCache, KeepsTheWalksUsedLatelyWithinItsBounds)
{
    FlacWalkCache cache;
    for (int64_t i = 0; i < (int64_t) FlacWalkCache::maxEntries + 10; ++i)
    {
        cache.keep (identity (i), walkOfPlaces (1));
        if (i >= 2)
            ASSERT_NE (cache.find (identity (0)), nullptr); // used lately each time
    }
    EXPECT_NE (cache.find (identity (0)), nullptr);
    EXPECT_EQ (cache.find (identity (1)), nullptr);
    EXPECT_NE (cache.find (identity ((int64_t) FlacWalkCache::maxEntries + 9)), nullptr);

    cache.keep (identity (-5), walkOfPlaces (FlacWalkCache::maxPlaces + 1));
    EXPECT_EQ (cache.find (identity (-5)), nullptr);
    cache.keep (identity (7000), walkOfPlaces (FlacWalkCache::maxPlaces));
    EXPECT_NE (cache.find (identity (7000)), nullptr);
    EXPECT_EQ (cache.find (identity (0)), nullptr) << "the places of all the others make room";

    cache.keep ({}, walkOfPlaces (1));
    EXPECT_EQ (cache.find ({}), nullptr);
}

// A walk is the walk of the file as it was: the same file rewritten in place
// (same inode, other bytes) or another file put under its name is walked
// again, and a second file of the same bytes has a walk of its own.
TEST (FlacWalkCache, AWalkIsOfTheFileAsItWasWalked)
{
    test::TempFolder folder;
    const auto second = test::streamedFlacFile (test::Signal::noise, 48000);
    const auto threeSeconds = test::streamedFlacFile (test::Signal::noise, 48000 * 3);
    ASSERT_FALSE (second.bytes.empty());
    ASSERT_FALSE (threeSeconds.bytes.empty());
    const auto f = folder.file ("rewritten.flac");
    ASSERT_TRUE (f.replaceWithData (second.bytes.data(), second.bytes.size()));
    const auto lengthOf = [] (const juce::File& file)
    {
        OpenedFileInputStream in (file);
        return flacStreamLength (in, true).frames;
    };
    EXPECT_EQ (lengthOf (f), 48000);
    EXPECT_NE (knownFlacWalk (OpenedFileInputStream (f)), nullptr);
    {
        juce::FileOutputStream out (f);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.setPosition (0));
        ASSERT_TRUE (out.write (threeSeconds.bytes.data(), threeSeconds.bytes.size()));
    }
    EXPECT_EQ (knownFlacWalk (OpenedFileInputStream (f)), nullptr);
    EXPECT_EQ (lengthOf (f), 48000 * 3);

    ASSERT_TRUE (f.replaceWithData (second.bytes.data(), second.bytes.size()));
    EXPECT_EQ (lengthOf (f), 48000);
    const auto copy = folder.file ("copy.flac");
    ASSERT_TRUE (copy.replaceWithData (second.bytes.data(), second.bytes.size()));
    EXPECT_EQ (knownFlacWalk (OpenedFileInputStream (copy)), nullptr);
}
// Readers of one file on several threads at once, some walking it, some
// reading its header only, each reading far into it: every one has the
// file's length once walked, and reads what the others read.
TEST (FlacWalkCache, ReadersOnSeveralThreadsShareTheWalks)
{
    test::TempFolder folder;
    const auto s = test::streamedFlacFile (test::Signal::noise, 48000 * 6);
    ASSERT_FALSE (s.bytes.empty());
    const auto f = folder.file ("shared.flac");
    ASSERT_TRUE (f.replaceWithData (s.bytes.data(), s.bytes.size()));

    constexpr int threads = 4;
    constexpr int64_t place = 48000 * 5;
    std::vector<std::vector<int>> firstSamples (threads);
    std::atomic<int> failures { 0 };
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back ([&, t]
        {
            juce::AudioFormatManager formats;
            registerProgramAudioFormats (formats);
            for (int round = 0; round < 3; ++round)
            {
                const auto check = (t + round) % 2 == 0 ? ReaderLengthCheck::walkWhenInDoubt : ReaderLengthCheck::headerAndEnd;
                bool unsure = false;
                const auto reader = createReaderForAudioFile (formats, f, nullptr, check, &unsure);
                std::vector<int> left (100), right (100);
                int* channels[2] = { left.data(), right.data() };
                if (reader == nullptr || ! reader->read (channels, 2, place, 100, false)
                    || (! unsure && reader->lengthInSamples != 48000 * 6))
                    ++failures;
                firstSamples[(size_t) t] = left;
            }
        });
    for (auto& thread : running)
        thread.join();
    EXPECT_EQ (failures.load(), 0);
    for (int t = 1; t < threads; ++t)
        EXPECT_EQ (firstSamples[(size_t) t], firstSamples[0]);
    EXPECT_NE (knownFlacWalk (OpenedFileInputStream (f)), nullptr);
}

// One walk of a file runs at a time: readers of it opened on four threads at
// once, each asking for its length, have the walk the first began, the
// others waiting for it (held where it begins, none begins another), and
// every one has the length once it is done.
TEST (FlacWalkCache, OneWalkOfAFileRunsAtATimeAndEveryAskerHasIt)
{
    test::TempFolder folder;
    const auto f = folder.file ("asked-four-times.flac");
    constexpr int64_t frames = 48000 * 8;
    ASSERT_TRUE (test::encodeFlac (f, test::Signal::music, 2, 16, 48000, 192, 5, frames));

    test::HeldFlacWalks held;
    constexpr int threads = 4;
    std::vector<int64_t> lengths (threads, -1);
    std::vector<std::thread> asking;
    for (int t = 0; t < threads; ++t)
        asking.emplace_back ([&, t]
        {
            juce::AudioFormatManager formats;
            registerProgramAudioFormats (formats);
            bool unsure = true;
            if (const auto reader = createReaderForAudioFile (formats, f, nullptr, ReaderLengthCheck::walkWhenInDoubt, &unsure);
                reader != nullptr && ! unsure)
                lengths[(size_t) t] = reader->lengthInSamples;
        });
    ASSERT_TRUE (test::pollUntil ([&] { return FlacWalkCache::instance().waitingForWalks() == threads - 1 || held.held() > 1; }));
    EXPECT_EQ (held.held(), 1);
    EXPECT_EQ (held.begun(), 1u);
    held.release();
    for (auto& thread : asking)
        thread.join();
    for (const auto length : lengths)
        EXPECT_EQ (length, frames);
    EXPECT_EQ (held.begun(), 1u);
    EXPECT_EQ (FlacWalkCache::instance().waitingForWalks(), 0);
}

// A walk whose thread is asked to stop gives up, and what it found is kept:
// the next walk of the file takes it up from its last place (the places
// before it are the ones it left, which here are only the first and that
// last), and counts the file whole.
TEST (FlacWalkCache, AWalkGivenUpIsTakenUpFromItsLastPlace)
{
    test::TempFolder folder;
    const auto f = folder.file ("given-up.flac");
    constexpr int64_t frames = 48000 * 30;
    ASSERT_TRUE (test::encodeFlac (f, test::Signal::tone, 2, 16, 48000, 4096, 5, frames));
    const auto identity = OpenedFileInputStream (f).file().identity();

    // A walk on a thread asked to stop while it was held where it begins.
    {
        test::HeldFlacWalks held;
        struct Walker : juce::Thread
        {
            explicit Walker (juce::File file) : juce::Thread ("flac walker"), file_ (std::move (file)) {}
            void run() override { counted = flacFramesInFile (file_, frames); }
            juce::File file_;
            std::atomic<int64_t> counted { 0 };
        } walker (f);
        ASSERT_TRUE (walker.startThread());
        ASSERT_TRUE (test::pollUntil ([&] { return held.held() == 1; }));
        walker.signalThreadShouldExit();
        held.release();
        ASSERT_TRUE (walker.waitForThreadToExit (test::stateWaitMs));
        EXPECT_EQ (walker.counted.load(), -2) << "no length from a walk given up";
    }
    const auto left = FlacWalkCache::instance().find (identity);
    ASSERT_NE (left, nullptr);
    EXPECT_EQ (left->reach(), FlacWalkReach::givenUp) << "to be taken up";
    ASSERT_GE (left->places.size(), 3u);

    // What it left, thinned out to its first place and its last.
    FlacWalkCache::instance().keep (identity, std::make_shared<FlacWalk> (FlacWalkReach::givenUp,
                                                                          std::vector<FlacFramePlace> { left->places.front(), left->places.back() },
                                                                          left->places.back().sample));

    ASSERT_EQ (flacFramesInFile (f, frames), frames);
    const auto walked = FlacWalkCache::instance().find (identity);
    ASSERT_NE (walked, nullptr);
    EXPECT_TRUE (walked->whole());
    ASSERT_GE (walked->places.size(), 3u);
    EXPECT_EQ (walked->places[0].byte, left->places.front().byte);
    EXPECT_EQ (walked->places[1].byte, left->places.back().byte);
    EXPECT_EQ (walked->places[1].sample, left->places.back().sample);
    EXPECT_GE (walked->places[2].sample - walked->places[1].sample, kFlacPlaceSpacing);
}

// The message thread (the test's own) waits for no walk: while another
// thread's walk of a file is held, a reader of it opened there, even one
// that may walk, opens at once with its length unsure, and begins no walk.
TEST (FlacWalkCache, TheMessageThreadNeverWaitsForAWalk)
{
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    test::TempFolder folder;
    const auto f = folder.file ("walked-elsewhere.flac");
    constexpr int64_t frames = 48000 * 5;
    ASSERT_TRUE (test::encodeFlac (f, test::Signal::music, 2, 16, 48000, 4096, 5, frames));

    test::HeldFlacWalks held;
    std::thread walking ([&] { flacFramesInFile (f, frames); });
    ASSERT_TRUE (test::pollUntil ([&] { return held.held() == 1; }));

    juce::AudioFormatManager formats;
    registerProgramAudioFormats (formats);
    bool unsure = false;
    const auto reader = createReaderForAudioFile (formats, f, nullptr, ReaderLengthCheck::walkWhenInDoubt, &unsure);
    ASSERT_NE (reader, nullptr);
    EXPECT_TRUE (unsure);
    EXPECT_EQ (reader->lengthInSamples, frames) << "the header's total";
    EXPECT_EQ (held.begun(), 1u);

    held.release();
    walking.join();
    EXPECT_EQ (flacFramesInFile (f, frames), frames);
}

// A read of the file that fails part way is no end of its frames: a walk
// that meets one counts no length (not the frames before it), the reader's
// read there fails and leaves its length as it was, its walk of its reads is
// not whole, and once the file reads again the reader reads on.
TEST (FlacWalkCache, AReadThatFailsIsNoEndOfTheFrames)
{
    test::TempFolder folder;
    const auto f = folder.file ("fails-part-way.flac");
    constexpr int rate = 48000;
    constexpr int64_t frames = rate * 20;
    ASSERT_TRUE (test::encodeFlac (f, test::Signal::music, 2, 16, rate, 4096, 5, frames));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (f.loadFileAsData (bytes));
    const int64_t failFrom = (int64_t) bytes.getSize() / 2;

    {
        test::ReadFailingStream in (bytes, failFrom);
        EXPECT_EQ (flacFramesInStream (in, frames), -2);
        in.failing = false;
        EXPECT_EQ (flacFramesInStream (in, frames), frames);
    }
    {
        test::ReadFailingStream in (bytes, failFrom);
        FlacFrameDecoder decoder (in, nullptr);
        int64_t taken = 0;
        while (decoder.decodeNextFrame())
            taken += decoder.frameLength();
        EXPECT_TRUE (decoder.readFailed());
        EXPECT_GT (taken, 0);
        EXPECT_LT (taken, frames);

        juce::MemoryInputStream whole (bytes, false);
        FlacFrameDecoder wholeDecoder (whole, nullptr);
        while (wholeDecoder.decodeNextFrame())
        {
        }
        EXPECT_FALSE (wholeDecoder.readFailed()) << "the end of the stream is no failure";
    }

    // The samples of the file, read in order from its start.
    ProgramFlacReader inOrder (new juce::MemoryInputStream (bytes, true));
    juce::AudioBuffer<float> expected (2, (int) frames);
    ASSERT_TRUE (inOrder.read (&expected, 0, (int) frames, 0, true, true));

    auto* failing = new test::ReadFailingStream (bytes, failFrom);
    ProgramFlacReader reader (failing);
    ASSERT_EQ (reader.lengthInSamples, frames);
    juce::AudioBuffer<float> audio (2, (int) frames);
    EXPECT_FALSE (reader.read (&audio, 0, (int) frames, 0, true, true));
    EXPECT_EQ (reader.lengthInSamples, frames) << "not lowered where the read failed";
    const auto walk = reader.walkOfReads();
    ASSERT_NE (walk, nullptr);
    EXPECT_FALSE (walk->whole());
    EXPECT_FALSE (walk->framesEnd().has_value());

    failing->failing = false;
    constexpr int count = 4800;
    juce::AudioBuffer<float> tail (2, count);
    ASSERT_TRUE (reader.read (&tail, 0, count, frames - count, true, true));
    EXPECT_EQ (reader.lengthInSamples, frames);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (tail.getReadPointer (ch), expected.getReadPointer (ch, (int) frames - count), sizeof (float) * count), 0);
}
} // namespace
} // namespace plinova
