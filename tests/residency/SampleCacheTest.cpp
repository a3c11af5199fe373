/*
 * Pins down how SampleCache holds, swaps and gives up decoded buffers. A buffer is installed as a
 * cart's full or head, goes to the retired list when it is replaced or evicted, and leaves that
 * list in reapRetired once its grace time has passed and no voice holds it. The fixture's clock
 * stands still until a test moves it, which makes grace times exact, but the freeing itself
 * happens later and has to be waited for. The cache starts at 48000 Hz, and buffers meant to be
 * accepted come within 1 Hz of that.
 */
#include "residency/CacheTestAudio.h"

#include "common/TestSupport.h"
#include "residency/SampleCache.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
std::unique_ptr<SampleBuffer> makeBuffer (double rate, int frames, int channels = 2, const juce::File& source = {})
{
    auto buffer = std::make_unique<SampleBuffer>();
    buffer->sampleRate = rate;
    buffer->audio.setSize (channels, frames);
    // A ramp from 0 towards 1: frame i holds i / frames, so a sample read from a cut buffer tells
    // which source frame it came from. Frame 12000 of 48000 reads 0.25.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer->audio.setSample (ch, i, (float) i / (float) frames);
    buffer->lengthSeconds = frames / rate;
    buffer->sourceFile = source;
    return buffer;
}

// A cache on a clock the test moves by hand.
class SampleCacheTest : public ::testing::Test
{
protected:
    SampleCacheTest()
    {
        cache.setMillisecondClock ([this] { return now; });
    }

    // Waits (briefly) until the reaper has freed `count` buffers in total.
    bool reaperFreed (uint64_t count)
    {
        // reapRetired takes a buffer off the retired list at once but its delete comes later, so
        // the test has to wait for it. count is a total since the cache was made, not since the
        // last call.
        return test::runMessageLoopUntil ([&] { return cache.buffersFreed() >= count; });
    }

    uint32_t now = 1000;
    SampleCache cache;
};

TEST (SampleBufferRecord, FreshBufferDefaults)
{
    SampleBuffer buffer;
    EXPECT_EQ (buffer.sampleRate, 48000.0);
    EXPECT_EQ (buffer.audio.getNumSamples(), 0);
    EXPECT_EQ (buffer.sizeBytes(), 0);
    EXPECT_FALSE (buffer.isHead);
}

TEST_F (SampleCacheTest, RateChangesBeyondOneHertzRetireEverything)
{
    struct Case
    {
        double rate;
        bool retires;
    };
    // Only a change of more than 1 Hz counts: 48000.5 and 47999.0 lie 0.5 and 1.0 away and leave
    // even the stored rate alone. Zero and negative rates are ignored, however far off they lie.
    for (const auto& c : { Case { 48000.5, false }, Case { 47999.0, false }, Case { 0.0, false }, Case { -1.0, false },
                           Case { 44100.0, true } })
    {
        // A new cache for each row, since a row that retires would pass its rate and its retired
        // buffers on to the next.
        SampleCache local;
        local.installFull (1, makeBuffer (48000.0, 100));
        local.installHead (2, makeBuffer (48000.0, 50));
        local.setSampleRate (c.rate);
        const auto s = local.stats();
        EXPECT_EQ (s.fullCount + s.headCount, c.retires ? 0 : 2) << c.rate;
        EXPECT_EQ (s.retiredCount, c.retires ? 2 : 0) << c.rate;
        EXPECT_EQ (local.getSampleRate(), c.retires ? c.rate : 48000.0);
    }
}

TEST_F (SampleCacheTest, InstallsRejectBuffersAtAnotherRate)
{
    EXPECT_EQ (cache.installFull (1, nullptr), nullptr);
    EXPECT_EQ (cache.installFull (1, makeBuffer (44100.0, 100)), nullptr);
    EXPECT_EQ (cache.installHead (1, makeBuffer (44100.0, 100)), nullptr);
    // 0.9 Hz off is within the limit that setSampleRate also uses, so this buffer is taken.
    EXPECT_NE (cache.installFull (1, makeBuffer (48000.9, 100)), nullptr);
    const auto s = cache.stats();
    EXPECT_EQ (s.fullCount, 1);
    EXPECT_EQ (s.headCount, 0);
    EXPECT_EQ (s.retiredCount, 0) << "a rejected buffer is deleted, not retired";
}

TEST_F (SampleCacheTest, FullReplacesHeadAndHeadKeepsFull)
{
    auto* head = cache.installHead (5, makeBuffer (48000.0, 10));
    ASSERT_NE (head, nullptr);
    auto* full = cache.installFull (5, makeBuffer (48000.0, 100));
    EXPECT_EQ (cache.findFull (5), full);
    EXPECT_EQ (cache.findHead (5), nullptr);

    auto* head2 = cache.installHead (5, makeBuffer (48000.0, 20));
    EXPECT_EQ (cache.findHead (5), head2);
    EXPECT_EQ (cache.findFull (5), full) << "a head leaves the full buffer";

    // With 2 channels of 4-byte floats, the full of 100 frames is 800 bytes and the second head
    // 160. The first head, pushed out by the full, is 80 bytes on the retired list. Retired bytes
    // count towards the total because that memory is still held.
    const auto s = cache.stats();
    EXPECT_EQ (s.fullBytes, 2u * 100u * 4u);
    EXPECT_EQ (s.headBytes, 2u * 20u * 4u);
    EXPECT_EQ (s.retiredBytes, 2u * 10u * 4u);
    EXPECT_EQ (s.totalBytes, s.fullBytes + s.headBytes + s.retiredBytes);

    cache.evictHead (5);
    EXPECT_EQ (cache.findHead (5), nullptr);
    EXPECT_NE (cache.findFull (5), nullptr);
    cache.evict (5);
    EXPECT_EQ (cache.findFull (5), nullptr);
    // The two heads and the full; nothing has been reaped in between.
    EXPECT_EQ (cache.stats().retiredCount, 3);
}

TEST_F (SampleCacheTest, StatsCountPlayingBuffers)
{
    auto* full = cache.installFull (1, makeBuffer (48000.0, 100));
    auto* retiring = cache.installFull (2, makeBuffer (48000.0, 50));
    full->activeVoices = 1;
    // Two voices on one buffer still make one playing buffer, so playingCount is 2 and not 3. The
    // bytes are (100 + 50) x 8 = 1200, of which the evicted buffer gives 400.
    retiring->activeVoices = 2;
    cache.evict (2);

    const auto s = cache.stats();
    EXPECT_EQ (s.playingCount, 2);
    EXPECT_EQ (s.playingBytes, 2u * 150u * 4u);
    EXPECT_EQ (s.playingRetiredBytes, 2u * 50u * 4u);
    // An evicted buffer is still alive on the retired list, so retiring may be written to. The
    // counts go back to zero so that no buffer is held when the fixture's cache is destroyed.
    full->activeVoices = 0;
    retiring->activeVoices = 0;
}

TEST_F (SampleCacheTest, ReapWaitsForTheGraceTime)
{
    cache.installFull (1, makeBuffer (48000.0, 100));
    cache.evict (1);

    now += 150;
    cache.reapRetired();
    EXPECT_EQ (cache.stats().retiredCount, 1) << "150 ms: still within the 200 ms grace";

    // 250 ms since the eviction, now past the grace time.
    now += 100;
    cache.reapRetired();
    EXPECT_EQ (cache.stats().retiredCount, 0);
    EXPECT_TRUE (reaperFreed (1));
}

TEST_F (SampleCacheTest, ReapIsSafeAcrossTheCounterWrap)
{
    // This is 256 ms before the 32-bit counter wraps, and 0x20 is 32 ms after it. The age comes
    // out as 288 ms only as an unsigned difference; comparing the two times directly would put the
    // eviction in the future and keep the buffer.
    now = 0xffffff00u;
    cache.installFull (1, makeBuffer (48000.0, 100));
    cache.evict (1);
    now = 0x20u; // 288 ms later, after the wrap
    cache.reapRetired();
    EXPECT_EQ (cache.stats().retiredCount, 0);

    cache.installFull (2, makeBuffer (48000.0, 100));
    cache.evict (2);
    // 50 ms on a plain stretch of the counter: after a wrap the cache must still not reap too
    // early.
    now += 50;
    cache.reapRetired();
    EXPECT_EQ (cache.stats().retiredCount, 1);
    EXPECT_TRUE (reaperFreed (1));
}

TEST_F (SampleCacheTest, NeverFreesABufferWhileAVoicePlaysIt)
{
    // A grace of 20 ms and a wait of more than 60 ms rule out the grace time as the reason the
    // buffer stays, which leaves activeVoices.
    cache.setRetireGraceMs (20);
    cache.setMillisecondClock (nullptr); // the real counter: the grace time truly passes

    auto* buffer = cache.installFull (1, makeBuffer (48000.0, 1000));
    buffer->activeVoices.fetch_add (1); // a voice (or a queued trigger) holds it
    cache.evict (1);

    const auto retiredAt = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounter() - retiredAt > 60; }));
    // Neither repeated reaps nor retireAll may override a held buffer, and retireAll must not list
    // it a second time.
    for (int i = 0; i < 3; ++i)
        cache.reapRetired();
    cache.retireAll();
    EXPECT_EQ (cache.stats().retiredCount, 1);
    EXPECT_EQ (cache.buffersFreed(), 0u);
    // Still alive and readable: the voice keeps playing it.
    EXPECT_EQ (buffer->audio.getNumSamples(), 1000);
    EXPECT_EQ (cache.stats().playingRetiredBytes, 2u * 1000u * 4u);

    buffer->activeVoices.fetch_sub (1);
    // The grace time ran out long ago, so one reap after the voice lets go is enough.
    cache.reapRetired();
    EXPECT_EQ (cache.stats().retiredCount, 0);
    EXPECT_TRUE (reaperFreed (1));
}

TEST_F (SampleCacheTest, DemotionTable)
{
    // Longer than the 48000 frames of the full buffers, so a cut from their start is limited by
    // the audio and not by this value.
    constexpr int kMaxHead = 96000;
    struct Case
    {
        const char* name;
        bool full, head, fullPlaying, headPlaying;
        int trimStartMs;
        DemoteResult expected;
        bool fullRemains, headRemains;
    };
    // The last row starts 60 s into a buffer of 1 s. There is no audio to cut a head from, so the
    // full has to stay or the cart would be left with nothing.
    const Case cases[] = {
        { "nothing held", false, false, false, false, 0, DemoteResult::noFull, false, false },
        { "head only", false, true, false, false, 0, DemoteResult::alreadyHeadOnly, false, true },
        { "full playing", true, true, true, false, 0, DemoteResult::protectedFullPlaying, true, true },
        { "head playing", true, true, false, true, 0, DemoteResult::protectedHeadPlaying, true, true },
        { "head kept", true, true, false, false, 0, DemoteResult::demoted, false, true },
        { "head cut", true, false, false, false, 0, DemoteResult::demoted, false, true },
        { "trim past end", true, false, false, false, 60000, DemoteResult::cannotSynthesizeHead, true, false },
    };
    for (const auto& c : cases)
    {
        SampleCache local;
        SampleBuffer* full = nullptr;
        SampleBuffer* head = nullptr;
        // Covers the row that has a head alone. Where there is a full as well, installing it drops
        // this head, so a second one goes in afterwards and the pointer moves to that.
        if (c.head)
            head = local.installHead (1, makeBuffer (48000.0, 480));
        if (c.full)
        {
            full = local.installFull (1, makeBuffer (48000.0, 48000));
            if (c.head)
                head = local.installHead (1, makeBuffer (48000.0, 480));
        }
        if (c.fullPlaying)
            full->activeVoices = 1;
        if (c.headPlaying)
            head->activeVoices = 1;

        // Asked before the demotion, which changes what the cache holds. The answer is yes for
        // just the rows that end as demoted.
        EXPECT_EQ (local.canSynthesizeHead (1, c.trimStartMs, -1, kMaxHead),
                   c.full && ! c.fullPlaying && ! c.headPlaying && c.expected != DemoteResult::cannotSynthesizeHead)
            << c.name;
        EXPECT_EQ (local.demoteFullToHead (1, c.trimStartMs, -1, kMaxHead), c.expected) << c.name;
        EXPECT_EQ (local.findFull (1) != nullptr, c.fullRemains) << c.name;
        EXPECT_EQ (local.findHead (1) != nullptr, c.headRemains) << c.name;
        if (c.head && c.headRemains && ! c.fullPlaying)
        {
            EXPECT_EQ (local.findHead (1), head) << c.name << ": an existing head is kept";
        }

        // full may have been demoted by now, so this write needs the cache to have kept the
        // buffer. No reap comes in between.
        if (full != nullptr)
            full->activeVoices = 0;
        if (head != nullptr)
            head->activeVoices = 0;
    }
    EXPECT_STREQ (demoteResultName (DemoteResult::protectedHeadPlaying), "protectedHeadPlaying");
}

TEST_F (SampleCacheTest, CutHeadCoversTheTrimmedWindow)
{
    cache.installFull (1, makeBuffer (48000.0, 48000));
    // 250 ms is frame 12000, and the limit of 4800 makes the head cover frames 12000 to 16800 of
    // 48000, so it is not the whole cue. Its source length is still the full's 1.0 s, not its own
    // 0.1 s.
    ASSERT_EQ (cache.demoteFullToHead (1, 250, -1, 4800), DemoteResult::demoted);
    const auto* head = cache.findHead (1);
    ASSERT_NE (head, nullptr);
    EXPECT_TRUE (head->isHead);
    EXPECT_EQ (head->headFrames, 4800);
    EXPECT_EQ (head->headStartFrame, 12000);
    EXPECT_EQ (head->audio.getNumChannels(), 2);
    EXPECT_FLOAT_EQ (head->audio.getSample (0, 0), 12000.0f / 48000.0f);
    EXPECT_DOUBLE_EQ (head->sourceLengthSeconds, 1.0);
    EXPECT_FALSE (head->headIsWholeCue);

    // A head that reaches the cue's end, at the file's end or its trim end,
    // is the whole cue.
    const struct
    {
        int trimStartMs;
        int trimEndMs;
        int frames;
    } wholeCues[] = { { 950, -1, 2400 }, { 0, 50, 2400 }, { 0, -1, 4800 } };
    // 950 ms is frame 45600, which leaves 2400 to the file's end. A trim end at 50 ms is frame
    // 2400. The last row uses a file of 4800 frames, which the head limit fits exactly.
    for (const auto& tc : wholeCues)
    {
        cache.installFull (2, makeBuffer (48000.0, tc.trimEndMs < 0 && tc.trimStartMs == 0 ? 4800 : 48000));
        // A demotion keeps a head that is already there, so none may be left from the round before
        // to pass for a fresh cut.
        cache.evictHead (2);
        ASSERT_EQ (cache.demoteFullToHead (2, tc.trimStartMs, tc.trimEndMs, 4800), DemoteResult::demoted);
        ASSERT_NE (cache.findHead (2), nullptr);
        EXPECT_EQ (cache.findHead (2)->headFrames, tc.frames);
        EXPECT_TRUE (cache.findHead (2)->headIsWholeCue) << tc.trimStartMs << " " << tc.trimEndMs;
    }
}

TEST_F (SampleCacheTest, SynchronousLoadsUseTheHeldBufferOfTheSameFile)
{
    test::TempFolder temp;
    const auto a = temp.file ("a.wav");
    const auto b = temp.file ("b.wav");
    ASSERT_TRUE (test::writeToneWav (a, 2, 48000.0, 48000 * 3));
    // Mono and at another rate, so loading it also shows the resampling: 132300 frames become
    // 144000.
    ASSERT_TRUE (test::writeToneWav (b, 1, 44100.0, 44100 * 3));

    auto* full = cache.getOrLoadFull (1, a);
    ASSERT_NE (full, nullptr);
    EXPECT_EQ (cache.getOrLoadFull (1, a), full);
    // Same cart, other file: a held buffer is reused by its source file, not by the cart id alone.
    auto* other = cache.getOrLoadFull (1, b);
    ASSERT_NE (other, nullptr);
    EXPECT_NE (other, full);
    EXPECT_EQ (other->audio.getNumSamples(), 48000 * 3);
    EXPECT_EQ (cache.getOrLoadFull (1, temp.file ("missing.wav")), nullptr);
    EXPECT_EQ (cache.findFull (1), other) << "a failed load changes nothing";

    auto* head = cache.getOrDecodeHead (2, a, 4800, 0, -1, 1.0);
    ASSERT_NE (head, nullptr);
    EXPECT_EQ (head->headFrames, 4800);
    EXPECT_EQ (cache.getOrDecodeHead (2, a, 4800, 0, -1, 1.0), head);
    auto* head2 = cache.getOrDecodeHead (2, b, 4800, 0, -1, 1.0);
    ASSERT_NE (head2, nullptr);
    EXPECT_NE (head2, head);
    EXPECT_EQ (head2->sourceFile, b);
    // The files last 3 s, which passes a threshold of 1.0 but not one of 10.0.
    EXPECT_EQ (cache.getOrDecodeHead (3, a, 4800, 0, -1, 10.0), nullptr) << "below the threshold";
}
} // namespace
} // namespace plinova
