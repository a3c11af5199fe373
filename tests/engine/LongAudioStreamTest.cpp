// The long-audio decode session and the decoded-chunk cache.

#include "common/AudioFixtures.h"
#include "common/TestSupport.h"
#include "engine/DecodedChunkCache.h"
#include "engine/HandWrittenAudioHeaders.h"
#include "engine/LongAudioStreamDecodeSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace plinova::test
{
namespace
{
    // A ramp (frame index / 100000) on channel 0, its negative on channel 1,
    // further channels 0.5 + c / 10: each sample names its frame.
    juce::AudioBuffer<float> rampAudio (int channels, int frames)
    {
        juce::AudioBuffer<float> audio (channels, frames);
        for (int i = 0; i < frames; ++i)
        {
            audio.setSample (0, i, (float) i / 100000.0f);
            if (channels > 1)
                audio.setSample (1, i, -(float) i / 100000.0f);
            for (int c = 2; c < channels; ++c)
                audio.setSample (c, i, 0.5f + (float) c / 10.0f);
        }
        return audio;
    }

    LongAudioStreamInfo streamInfo (uint64_t token, int64_t total) { return { token, 44100.0, total, 2 }; }

    // A stereo block whose frame i holds start + i on both channels.
    juce::AudioBuffer<float> countingBlock (int64_t start, int frames, int channels = 2)
    {
        juce::AudioBuffer<float> block (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                block.setSample (c, i, (float) (start + i));
        return block;
    }
} // namespace

TEST (LongAudioStreamSession, OpensOnlyReadableFilesWithALength)
{
    TempFolder temp;
    EXPECT_EQ (stream::openLongAudioStreamDecodeSession (temp.file ("missing.wav"), 1), nullptr);
    temp.file ("junk.wav").replaceWithText ("this is not audio at all");
    EXPECT_EQ (stream::openLongAudioStreamDecodeSession (temp.file ("junk.wav"), 1), nullptr);
    ASSERT_TRUE (writeWav (temp.file ("empty.wav"), juce::AudioBuffer<float> (2, 0), 44100.0, 16));
    EXPECT_EQ (stream::openLongAudioStreamDecodeSession (temp.file ("empty.wav"), 1), nullptr);

    // A header the program cannot play (its reads would never end) is refused.
    const auto wide = handWrittenWav ({ 65535, 16, 48000, 0xFFFFFFFEu, 1000 });
    ASSERT_TRUE (temp.file ("wide.wav").replaceWithData (wide.getData(), wide.getSize()));
    EXPECT_EQ (stream::openLongAudioStreamDecodeSession (temp.file ("wide.wav"), 1), nullptr);
}

// A header announcing 4 GiB in a file of 200 KB: the stream is as long as the
// data and ends where it does.
TEST (LongAudioStreamSession, EndsWhereTheDataEnds)
{
    TempFolder temp;
    const auto bytes = handWrittenWav ({ 2, 16, 48000, 0xFFFFFFFCu, 200 * 1024 });
    ASSERT_TRUE (temp.file ("big.wav").replaceWithData (bytes.getData(), bytes.getSize()));
    auto session = stream::openLongAudioStreamDecodeSession (temp.file ("big.wav"), 3);
    ASSERT_NE (session, nullptr);
    const auto chunk = session->decode (51200 - 10, 4096);
    ASSERT_TRUE (chunk.ok);
    EXPECT_EQ (chunk.info.totalFrames, 51200);
    EXPECT_EQ (chunk.frameCount, 10);
    EXPECT_GT (chunk.samples.getMagnitude (0, 10), 0.1f);
}

TEST (LongAudioStreamSession, DecodesClampedRangesAsStereo)
{
    TempFolder temp;
    const int total = 10000;
    ASSERT_TRUE (writeWav (temp.file ("mono.wav"), rampAudio (1, total), 44100.0));
    ASSERT_TRUE (writeWav (temp.file ("six.wav"), rampAudio (6, total), 44100.0));

    auto mono = stream::openLongAudioStreamDecodeSession (temp.file ("mono.wav"), 42);
    ASSERT_NE (mono, nullptr);
    auto first = mono->decode (100, 10);
    ASSERT_TRUE (first.ok);
    EXPECT_EQ (first.info.token, 42u);
    EXPECT_EQ (first.info.totalFrames, total);
    EXPECT_EQ (first.info.sampleRate, 44100.0);
    EXPECT_EQ (first.info.channels, 2);
    EXPECT_EQ (first.sourceChannels, 1);
    ASSERT_EQ (first.samples.getNumChannels(), 2);
    EXPECT_FLOAT_EQ (first.samples.getSample (0, 3), 103.0f / 100000.0f);
    EXPECT_FLOAT_EQ (first.samples.getSample (1, 3), 103.0f / 100000.0f);

    auto six = stream::openLongAudioStreamDecodeSession (temp.file ("six.wav"), 7);
    ASSERT_NE (six, nullptr);
    const auto sixChunk = six->decode (50, 4);
    ASSERT_TRUE (sixChunk.ok);
    EXPECT_EQ (sixChunk.sourceChannels, 6);
    EXPECT_FLOAT_EQ (sixChunk.samples.getSample (0, 1), 51.0f / 100000.0f);
    EXPECT_FLOAT_EQ (sixChunk.samples.getSample (1, 1), -51.0f / 100000.0f);

    struct Case
    {
        int64_t start;
        int32_t count;
        int64_t wantStart;
        int64_t wantFrames;
    };
    const Case cases[] = {
        { total - 10, 4096, total - 10, 10 }, // 10 frames before the end
        { total + 5, 100, total, 0 },         // past the end
        { -100, 50, 0, 0 },                   // wholly before the start
        { -100, 200, 0, 100 },                // straddling the start
        { 1234, 0, 0, 0 },                    // nothing asked for
        { 1234, -5, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto chunk = mono->decode (c.start, c.count);
        SCOPED_TRACE ("start " + std::to_string (c.start) + " count " + std::to_string (c.count));
        EXPECT_TRUE (chunk.ok);
        EXPECT_EQ (chunk.startFrame, c.wantStart);
        EXPECT_EQ (chunk.frameCount, c.wantFrames);
        EXPECT_EQ (chunk.samples.getNumSamples(), c.wantFrames);
        EXPECT_TRUE (chunk.errorText.isEmpty());
        if (c.wantFrames > 0)
        {
            EXPECT_FLOAT_EQ (chunk.samples.getSample (0, 0), (float) c.wantStart / 100000.0f);
        }
    }
}

TEST (DecodedChunkCache, RefusesBadStores)
{
    DecodedChunkCache cache;
    cache.configure (streamInfo (5, 100000), 1024, 4);
    EXPECT_FALSE (cache.store (5, 0, countingBlock (0, 1025)));  // longer than a slot
    EXPECT_FALSE (cache.store (5, 0, countingBlock (0, 10, 1))); // wrong channel count
    EXPECT_FALSE (cache.store (5, -1, countingBlock (0, 10)));   // negative start
    EXPECT_FALSE (cache.store (6, 0, countingBlock (0, 10)));    // another stream
    EXPECT_FALSE (cache.store (5, 0, juce::AudioBuffer<float> (2, 0)));
    EXPECT_TRUE (cache.store (5, 0, countingBlock (0, 1024)));

    DecodedChunkCache unset;
    EXPECT_FALSE (unset.store (0, 0, countingBlock (0, 10)));
}

TEST (DecodedChunkCache, EvictsTheOldestUnpinnedSlotAndNeverAPinnedOne)
{
    DecodedChunkCache cache;
    cache.configure (streamInfo (1, 100000), 100, 3);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (cache.store (1, i * 100, countingBlock (i * 100, 100)));
    ASSERT_TRUE (cache.store (1, 300, countingBlock (300, 100)));
    EXPECT_EQ (cache.findSlotContaining (0), -1); // the first stored went
    EXPECT_EQ (cache.slot (0).startFrame.load(), 300);

    // Storing again at a start held by an unpinned slot overwrites that slot.
    ASSERT_TRUE (cache.store (1, 100, countingBlock (100, 50)));
    EXPECT_EQ (cache.findSlotContaining (100), 1);
    EXPECT_EQ (cache.slot (1).validFrames.load(), 50);
    EXPECT_EQ (cache.findSlotContaining (160), -1);

    const DecodedChunkCache::FrameRange all { 0, 1000 };
    cache.pinWindow (&all, 1);
    EXPECT_FALSE (cache.store (1, 900, countingBlock (900, 100)));
    EXPECT_FALSE (cache.store (1, 100, countingBlock (100, 100))); // pinned: not rewritten either
    const DecodedChunkCache::FrameRange nothing { 0, 0 };
    cache.pinWindow (&nothing, 1);
    EXPECT_TRUE (cache.store (1, 900, countingBlock (900, 100)));
}

TEST (DecodedChunkCache, ReadsAllOrNothing)
{
    DecodedChunkCache cache;
    cache.configure (streamInfo (9, 1000), 100, 8);
    ASSERT_TRUE (cache.store (9, 0, countingBlock (0, 100)));
    ASSERT_TRUE (cache.store (9, 100, countingBlock (100, 100)));
    ASSERT_TRUE (cache.store (9, 300, countingBlock (300, 100)));
    juce::AudioBuffer<float> out (2, 512);

    out.clear();
    auto r = cache.read (9, 50, 100, out, 10); // spans two adjacent slots
    EXPECT_TRUE (r.complete);
    EXPECT_EQ (r.framesCopied, 100);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (out.getSample (1, 10 + i), (float) (50 + i));

    out.clear();
    r = cache.read (9, 150, 200, out, 0); // frames 200..299 are missing
    EXPECT_FALSE (r.complete);
    EXPECT_EQ (r.framesCopied, 0);
    EXPECT_EQ (r.resumeFrame, 200);
    EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);

    r = cache.read (8, 0, 10, out, 0);
    EXPECT_FALSE (r.complete);
    EXPECT_EQ (r.resumeFrame, 0);

    r = cache.read (9, 0, 0, out, 0);
    EXPECT_TRUE (r.complete);
    EXPECT_EQ (r.framesCopied, 0);
    r = cache.read (9, 1000, 10, out, 0); // at the end: nothing left
    EXPECT_TRUE (r.complete);
    EXPECT_EQ (r.resumeFrame, 1000);
    r = cache.read (9, 0, 100, out, 480); // too little room after the offset
    EXPECT_FALSE (r.complete);
    EXPECT_EQ (r.resumeFrame, 32);
    r = cache.read (9, 0, 10, out, -1);
    EXPECT_FALSE (r.complete);
    juce::AudioBuffer<float> mono (1, 512);
    EXPECT_FALSE (cache.read (9, 0, 10, mono, 0).complete);
}
// The reader rewrites slots while the audio thread copies from them: a read
// that overlaps a rewrite reports the range as not cached, and a read that
// reports it cached holds exactly the frames asked for. The writer keeps
// rewriting until the reader has had a good number of whole reads while it
// ran (however the two threads are scheduled, one processor included), so
// the check always has reads to check.
TEST (DecodedChunkCache, AReadDuringRewritesIsWholeOrReportedMissing)
{
    constexpr int chunk = 256;
    constexpr int starts = 8; // more chunks than slots: every store evicts
    constexpr int minimumStores = 2000;
    constexpr int wholeReadsWanted = 500;
    DecodedChunkCache cache;
    cache.configure (streamInfo (3, chunk * starts), chunk, 3);
    std::vector<juce::AudioBuffer<float>> blocks;
    for (int i = 0; i < starts; ++i)
        blocks.push_back (countingBlock (i * chunk, chunk));

    std::atomic<bool> writing { false }, done { false };
    std::atomic<int> wholeReads { 0 };
    int lastStored = -1;
    std::thread writer ([&] {
        // The deadline only ends a run whose reads never succeed (checked below).
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) stateWaitMs;
        writing.store (true);
        for (int n = 0; n < minimumStores || wholeReads.load() < wholeReadsWanted; ++n)
        {
            lastStored = n % starts;
            cache.store (3, lastStored * chunk, blocks[(size_t) lastStored]);
            if (n % 1024 == 0 && juce::Time::getMillisecondCounter() > deadline)
                break;
        }
        done.store (true);
    });

    while (! writing.load())
        std::this_thread::yield();
    juce::AudioBuffer<float> out (2, chunk);
    int torn = 0;
    for (int n = 0; ! done.load(); ++n) // each read starts while the writer still rewrites
    {
        const int64_t start = (n % starts) * chunk + (n % 7) * 16;
        const int length = chunk - 112;
        if (! cache.read (3, start, length, out, 0).complete)
            continue;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                if (out.getSample (c, i) != (float) (start + i))
                    ++torn;
        wholeReads.fetch_add (1);
    }
    writer.join();
    EXPECT_GE (wholeReads.load(), wholeReadsWanted) << "reads that found their frames during the rewrites";
    EXPECT_EQ (torn, 0);
    // The last chunk stored is whole.
    ASSERT_GE (lastStored, 0);
    ASSERT_TRUE (cache.read (3, lastStored * chunk, chunk, out, 0).complete);
    EXPECT_EQ (out.getSample (1, chunk - 1), (float) ((lastStored + 1) * chunk - 1));
}
} // namespace plinova::test
