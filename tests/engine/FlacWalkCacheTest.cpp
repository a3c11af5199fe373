#include "common/TestSupport.h"
#include "engine/FlacFileFrames.h"
#include "engine/FlacTestFiles.h"
#include "engine/FlacWalkCache.h"
#include "engine/ProgramAudioFormats.h"
#include "platform/OpenedFileInputStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace plinova
{
namespace
{
std::shared_ptr<FlacWalk> walkOfPlaces (size_t places)
{
    auto walk = std::make_shared<FlacWalk>();
    walk->places.resize (places);
    return walk;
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
} // namespace
} // namespace plinova
