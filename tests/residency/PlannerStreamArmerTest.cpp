/*
 * Checks how StreamArmerService arms, fills, ends and frees the streams that carry a cue on after
 * its head. Arming opens the media near the head's end and pre-fills a ring; a fill thread then
 * tops it up as a voice reads, and takes back released slots. The ramp decoder gives each frame
 * its own index as its value, so the tests can tell exactly which frame a voice got. A handle of 0
 * means that arming failed.
 */
#include "residency/PlannerFakes.h"

#include "residency/host/StreamArmerService.h"

#include <gtest/gtest.h>

#include <set>

namespace plinova::test
{
namespace
{
using host::StreamArmerService;
using host::StreamSlot;

// The frames of a cue that its head covers, told to the armer through a callback; the stream
// delivers what follows.
constexpr int64_t headFrames = 144000;

// The decoder is declared before the armer and so is destroyed after it, staying alive while the
// fill thread may still read.
struct ArmerRig
{
    ArmerRig() : decoder (2), armer (decoder, 2, [] { return headFrames; }) {}

    // Reads n frames from the stream as a voice would, waiting for the fill
    // thread; answers the first channel of each frame.
    std::vector<float> consume (uint64_t handle, int64_t n)
    {
        auto& slot = *StreamSlot::fromHandle (handle);
        std::vector<float> frames (static_cast<size_t> (n) * 2);
        std::vector<float> firstChannel;
        int64_t got = 0;
        // The end flag is checked before the ring: once it is set no more frames come, so an empty
        // ring is final. The result can then be shorter than n, which is why callers check its
        // size.
        pollUntil ([&]
                 {
                     got += slot.read (frames.data() + got * 2, std::min<int64_t> (n - got, 1024));
                     return got == n || (slot.endOfStream.load() != 0 && slot.available() == 0);
                 },
                 20000);
        for (int64_t i = 0; i < got; ++i)
            firstChannel.push_back (frames[size_t (i) * 2]);
        return firstChannel;
    }

    RampDecoder decoder;
    StreamArmerService armer;
};

TEST (PlannerStreamArmerTest, SixteenStreamsThenRefusalUntilOneIsReleased)
{
    ArmerRig rig;
    // After the length come a flag that makes opening fail, a flag that makes reads fail, and an
    // optional gate that holds reads.
    rig.decoder.addMedia (1, { 480000, false, false, nullptr });
    std::set<uint64_t> handles;
    for (int i = 0; i < 16; ++i)
        handles.insert (rig.armer.arm (1, 0, 480000));
    // A set drops duplicates, so 16 entries without a 0 mean 16 distinct streams and no failed
    // arm.
    EXPECT_EQ (handles.size(), 16u);
    EXPECT_EQ (handles.count (0), 0u);
    EXPECT_EQ (rig.armer.freeSlots(), 0u);

    EXPECT_EQ (rig.armer.arm (1, 0, 480000), 0u);
    EXPECT_EQ (rig.armer.counters().armFailures, 1u);
    EXPECT_EQ (rig.armer.counters().arms, 16u);

    rig.armer.release (*handles.begin());
    // The slot is freed on the fill thread, not inside release, so arming again without this wait
    // could still be refused.
    ASSERT_TRUE (pollUntil ([&] { return rig.armer.freeSlots() == 1; }));
    EXPECT_NE (rig.armer.arm (1, 0, 480000), 0u);
}

TEST (PlannerStreamArmerTest, StreamStartsExactlyWhereTheHeadEnds)
{
    ArmerRig rig;
    rig.decoder.addMedia (1, { 480000, false, false, nullptr });
    const auto handle = rig.armer.arm (1, 0, 480000);
    ASSERT_NE (handle, 0u);

    const auto opens = rig.decoder.opens();
    ASSERT_EQ (opens.size(), 1u);
    // The media is opened 8192 frames early, at 135808, for 344192 frames. The extra frames never
    // reach the voice, whose first frame is 144000.
    EXPECT_EQ (opens[0].start, headFrames - 8192);
    EXPECT_EQ (opens[0].frames, 480000 - headFrames + 8192);

    auto& slot = *StreamSlot::fromHandle (handle);
    EXPECT_GE (slot.available(), 32768) << "pre-filled";
    EXPECT_EQ (rig.armer.isConsumed (handle), 0);

    const auto frames = rig.consume (handle, 480000 - headFrames);
    ASSERT_EQ (frames.size(), size_t (480000 - headFrames));
    // Exact comparison works because a float holds whole numbers up to 16777216 without rounding,
    // and the ramp ends at 479999.
    for (size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ (frames[i], float (headFrames + int64_t (i))) << i;
    EXPECT_EQ (rig.armer.isConsumed (handle), 1);
    // The voice can have its last frame before the fill thread marks the end, hence the poll.
    EXPECT_TRUE (pollUntil ([&] { return slot.endOfStream.load() != 0; }));
}

// Between refills the fill thread sleeps; a voice that drains a ring below
// its refill mark, and a release, wake it.
TEST (PlannerStreamArmerTest, FillThreadSleepsWhenTheRingsAreFullAndWakesForAReadOrARelease)
{
    ArmerRig rig;
    rig.decoder.addMedia (1, { 4800000, false, false, nullptr });
    const auto handle = rig.armer.arm (1, 0, 4800000);
    ASSERT_NE (handle, 0u);
    auto& slot = *StreamSlot::fromHandle (handle);
    // Both halves are needed: a full ring alone does not show that the thread has gone to sleep.
    auto toppedUpAndAsleep = [&] { return ! slot.wantsRefill (slot.available()) && rig.armer.isFillThreadWaiting(); };
    ASSERT_TRUE (pollUntil (toppedUpAndAsleep)) << "the pre-fill is topped up past the refill mark";

    // The read itself wakes the fill thread, which may top the ring up before
    // the test looks again: what the read left is worked out, not looked at.
    std::vector<float> frames (size_t (20000) * 2);
    const auto before = slot.available();
    const auto fills = rig.armer.counters().fills;
    ASSERT_EQ (slot.read (frames.data(), 20000), 20000);
    ASSERT_TRUE (slot.wantsRefill (before - 20000)) << "the read leaves the ring below its refill mark";
    EXPECT_TRUE (pollUntil ([&] { return rig.armer.counters().fills > fills && toppedUpAndAsleep(); }))
        << "the read woke the fill thread";

    ASSERT_EQ (rig.armer.freeSlots(), 15u);
    rig.armer.release (handle);
    EXPECT_TRUE (pollUntil ([&] { return rig.armer.freeSlots() == 16u; })) << "the release woke it";
}

// A busy machine keeps the fill thread from its refills (here its reads are
// held): a voice that drains the ring in blocks, as the audio callback does,
// still gets readAheadSeconds of frames, in order, before a block comes up
// short; once the thread reads again the stream goes on from the next frame.
TEST (PlannerStreamArmerTest, AVoicePlaysOnForTheReadAheadWhileTheFillThreadCannotRead)
{
    for (const double rate : { 32000.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto readAhead = (int64_t) (rate * StreamArmerService::readAheadSeconds);
        // Three read-aheads past the head leave frames to play after the ring has been drained
        // once.
        const auto length = headFrames + 3 * readAhead;
        Gate busy;
        RampDecoder decoder (2);
        decoder.addMedia (1, { length, false, false, &busy });
        StreamArmerService armer (decoder, 2, [] { return headFrames; }, StreamArmerService::defaultSlotCount,
                                  StreamArmerService::ringFramesFor (rate));
        // Whatever the checks find, the fill thread reads again before the armer ends.
        const struct Reopen
        {
            Gate& gate;
            ~Reopen() { gate.open(); }
        } reopen { busy };
        const auto handle = armer.arm (1, 0, length);
        ASSERT_NE (handle, 0u);
        auto& slot = *StreamSlot::fromHandle (handle);
        ASSERT_TRUE (pollUntil ([&] { return ! slot.wantsRefill (slot.available()) && armer.isFillThreadWaiting(); }));

        // The gate closes only when the ring is topped up and the thread sleeps, so the voice
        // starts with the full read-ahead.
        busy.close();
        constexpr int64_t block = 256;
        std::vector<float> frames (size_t (block) * 2);
        int64_t played = 0;
        // The first short block ends the loop, but its frames are still added to played, which
        // therefore names the next frame due.
        for (int64_t got = block; got == block; played += got)
        {
            got = slot.read (frames.data(), block);
            for (int64_t i = 0; i < got; ++i)
                ASSERT_EQ (frames[size_t (i) * 2], float (headFrames + played + i));
        }
        EXPECT_GE (played, readAhead) << "frames played while the fill thread could not read";
        EXPECT_TRUE (pollUntil ([&] { return busy.waiting() == 1; })) << "the voice woke the fill thread";

        busy.open();
        int64_t more = 0;
        // The lambda returns a bool, so it uses EXPECT_EQ; ASSERT_EQ would need a function
        // returning void.
        ASSERT_TRUE (pollUntil ([&] {
            const auto got = slot.read (frames.data(), block);
            for (int64_t i = 0; i < got; ++i)
                EXPECT_EQ (frames[size_t (i) * 2], float (headFrames + played + more + i));
            more += got;
            return more >= block * 16;
        }));
        armer.release (handle);
    }
}

TEST (PlannerStreamArmerTest, CueNoLongerThanItsHeadIsAtItsEndAtOnce)
{
    ArmerRig rig;
    rig.decoder.addMedia (1, { headFrames, false, false, nullptr });
    const auto handle = rig.armer.arm (1, 0, headFrames);
    ASSERT_NE (handle, 0u);
    auto& slot = *StreamSlot::fromHandle (handle);
    // Nothing lies beyond the head, so arming succeeds with a stream that has already ended and
    // holds no frames.
    EXPECT_EQ (slot.endOfStream.load(), 1);
    EXPECT_EQ (slot.writeFrames.load(), 0);
}

TEST (PlannerStreamArmerTest, MediaThatCannotBeOpenedGivesTheSlotBack)
{
    ArmerRig rig;
    rig.decoder.addMedia (1, { 480000, true, false, nullptr });
    // The failed open returns the slot before arm does, so the free count needs no poll.
    EXPECT_EQ (rig.armer.arm (1, 0, 480000), 0u);
    EXPECT_EQ (rig.armer.freeSlots(), 16u);
    EXPECT_EQ (rig.armer.counters().armFailures, 1u);
}

TEST (PlannerStreamArmerTest, LoopingStreamWrapsToTheLoopStart)
{
    ArmerRig rig;
    const int64_t loopStart = 1000, loopLength = 200000;
    rig.decoder.addMedia (1, { loopStart + loopLength, false, false, nullptr });
    const auto handle = rig.armer.armLoop (1, { loopStart, loopLength, loopStart + headFrames, 1 });
    ASSERT_NE (handle, 0u);

    // The first pass starts at 145000 and has 56000 frames left; at i = 56000 the expected frame
    // is 1000 again.
    const int64_t firstPass = loopLength - headFrames;
    const auto frames = rig.consume (handle, firstPass + 2 * loopLength + 10);
    ASSERT_EQ (frames.size(), size_t (firstPass + 2 * loopLength + 10));
    for (int64_t i = 0; i < int64_t (frames.size()); ++i)
    {
        const auto expected = i < firstPass ? loopStart + headFrames + i : loopStart + (i - firstPass) % loopLength;
        ASSERT_EQ (frames[size_t (i)], float (expected)) << i;
    }
    EXPECT_GE (rig.armer.counters().loopWraps, 2u);
    rig.armer.release (handle);
}

TEST (PlannerStreamArmerTest, ReadFailureEndsTheStream)
{
    ArmerRig rig;
    rig.decoder.addMedia (1, { 480000, false, true, nullptr });
    const auto handle = rig.armer.arm (1, 0, 480000);
    ASSERT_NE (handle, 0u);
    // The media opens, so arm still gives a handle. The read failure shows up in the pre-fill, and
    // the stream is at its end when arm returns.
    EXPECT_EQ (StreamSlot::fromHandle (handle)->endOfStream.load(), 1);
    EXPECT_GE (rig.armer.counters().streamDecodeFails, 1u);
}
} // namespace
} // namespace plinova::test
