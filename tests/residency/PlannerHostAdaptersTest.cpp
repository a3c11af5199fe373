/*
 * These tests drive the planner's host adapters one at a time, with fakes in place of the clock,
 * the memory figures, the message poster and the audio source. The fakes do nothing by themselves:
 * time moves when a test adds to it, and posted callbacks run when a test calls them, so no test
 * here has to wait or poll. The decoder session tests read a ramp whose sample values give their
 * own source position, which makes a wrong rate, offset or channel visible in the output.
 */
#include "common/AudioFixtures.h"
#include "common/TestSupport.h"
#include "residency/ShadowPlannerHost.h"
#include "residency/host/CueTopologyProvider.h"
#include "residency/host/FileDecoderService.h"
#include "residency/host/SmoothedHostInfo.h"
#include "residency/host/TrampolineListener.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plinova::test
{
namespace
{
// A source of `frames` frames at `rate`: channel c of frame f holds f + c/10.
struct RampReader final : host::IAudioFileReader
{
    RampReader (double r, int ch, int64_t n) : rate (r), channels (ch), frames (n) {}
    double sampleRate() override { return rate; }
    int32_t numChannels() override { return channels; }
    int64_t lengthFrames() override { return frames; }
    int64_t read (float* dst, int64_t start, int64_t n) override
    {
        // A start beyond the end would make the difference negative, so the count is held at 0 and
        // the read reports the end of the source.
        const auto count = std::max<int64_t> (0, std::min (n, frames - start));
        for (int64_t f = 0; f < count; ++f)
            for (int c = 0; c < channels; ++c)
                dst[f * channels + c] = (float) (start + f) + (float) c / 10.0f;
        // Counts the frames really handed out, so a test can see how much source a session
        // consumed.
        framesRead += count;
        return count;
    }
    double rate;
    int channels;
    int64_t frames;
    int64_t framesRead = 0;
};

struct ManualClock final : host::IClock
{
    int64_t nowMs() override { return now; }
    int64_t now = 1000;
};

struct FixedInfo final : IHostInfo
{
    uint64_t totalBytes() override { return 1ull << 30; }
    double freeFraction() override { return value; }
    double value = 0.6;
};

struct QueuePoster final : host::IMessagePoster
{
    // Only stores the callback. The test picks the moment it runs, which may be after the object
    // that posted it is gone.
    uint8_t post (std::function<void()> f) override
    {
        posted.push_back (std::move (f));
        return 1;
    }
    std::vector<std::function<void()>> posted;
};

struct CountingListener final : IPlannerListener
{
    void onContractReady (uint64_t) override { ++ready; }
    void onContractDegraded (uint64_t, uint64_t) override {}
    void onCueFaulted (uint64_t) override { ++faulted; }
    int ready = 0, faulted = 0;
};
} // namespace

TEST (PlannerHostAdapters, TopologyIsRescaledToThePlannerRate)
{
    host::CueTopologyProvider provider (48000.0);
    // Start 22050 at 44100 is half a second, so 24000 at 48000; the length 44100 becomes 48000.
    provider.upsert ({ 1, 10, 22050, 44100, 44100.0, 0 });
    provider.upsert ({ 2, 10, 0, 0, 44100.0, 0 }); // empty: left out
    // Cue 3 is listed but was never registered, so it must be left out like the empty cue 2. Cue 1
    // stands in two lists and must appear in both.
    provider.setLists ({ 1, 2, 3 }, {}, {}, { 1 });
    TopologySnapshot snapshot;
    provider.snapshot (snapshot);
    ASSERT_EQ (snapshot.active.size(), 1u);
    EXPECT_EQ (snapshot.active[0].startFrame, 24000);
    EXPECT_EQ (snapshot.active[0].lengthFrames, 48000);
    EXPECT_EQ (snapshot.other.size(), 1u);
    // The lists are not set again: dropping the registration alone must take the cue out of both.
    provider.drop (1);
    provider.snapshot (snapshot);
    EXPECT_TRUE (snapshot.active.empty());
    EXPECT_TRUE (snapshot.other.empty());
}

TEST (PlannerHostAdapters, SessionConvertsRateAndChannels)
{
    struct Case
    {
        const char* name;
        int sourceChannels;
    };
    for (const auto& tc : { Case { "mono to stereo", 1 }, Case { "six channels keep two", 6 }, Case { "stereo", 2 } })
    {
        // The session owns the reader. The raw pointer is good only while the session lives, here
        // until the end of the loop body.
        auto* raw = new RampReader (44100.0, tc.sourceChannels, 100000);
        host::FileDecoderService::Session session (std::unique_ptr<host::IAudioFileReader> (raw), 48000.0, 2, 0, 48000);
        std::vector<float> out (4800 * 2);
        ASSERT_EQ (session.read (out.data(), 4800), 4800) << tc.name;
        // 4800 frames at 48000 take 4800 * 44100 / 48000 = 4410 source frames. The small tolerance
        // leaves room for interpolation but fails a session that reads far ahead.
        EXPECT_NEAR ((double) raw->framesRead, 4411.0, 3.0) << tc.name;
        // Frame 480 at 48000 is source frame 441.
        EXPECT_NEAR (out[480 * 2], 441.0f, 0.01f) << tc.name;
        // Channel 1 of the ramp lies 0.1 above channel 0, so 441.1 shows the source's own second
        // channel and 441.0 shows mono copied to both sides.
        EXPECT_NEAR (out[480 * 2 + 1], tc.sourceChannels == 1 ? 441.0f : 441.1f, 0.01f) << tc.name;
    }
}

TEST (PlannerHostAdapters, SessionShorterSourceRepeatsItsLastFrameThenEnds)
{
    // The session is asked for 4000 frames of a source that has 1000.
    host::FileDecoderService::Session session (std::make_unique<RampReader> (48000.0, 2, 1000), 48000.0, 2, 0, 4000);
    std::vector<float> out (2000 * 2);
    ASSERT_EQ (session.read (out.data(), 2000), 2000);
    EXPECT_FLOAT_EQ (out[1500 * 2], 999.0f);
    // 2000 of the requested frames are still undelivered, yet the session ends because the source
    // ran out during the first read.
    EXPECT_EQ (session.read (out.data(), 2000), 0);
}

TEST (PlannerHostAdapters, SmoothedFreeMemoryFallsAtOnceAndRisesLate)
{
    FixedInfo inner;
    ManualClock clock;
    host::SmoothedHostInfo smoothed (inner, clock);
    EXPECT_NEAR (smoothed.freeFraction(), 0.6, 1e-9);
    inner.value = 0.1;
    // The test keeps whatever value the fall gave, since smoothing need not go all the way down to
    // 0.1.
    const auto fallen = smoothed.freeFraction();
    EXPECT_LT (fallen, 0.6);
    inner.value = 0.6;
    clock.now += 500;
    EXPECT_DOUBLE_EQ (smoothed.freeFraction(), fallen) << "a rise waits";
    // Now 2000 ms have passed since the fall, against 500 ms at the check above.
    clock.now += 1500;
    EXPECT_GT (smoothed.freeFraction(), fallen);
}

TEST (PlannerHostAdapters, EventsPostedAfterTheHostIsGoneReachNoListener)
{
    CountingListener ui;
    QueuePoster poster;
    {
        host::TrampolineListener trampoline (&ui, &poster);
        trampoline.onContractReady (1);
        poster.posted.back()();
        EXPECT_EQ (ui.ready, 1);
        trampoline.onCueFaulted (5);
    }
    // The fault was queued while the trampoline lived and runs after its end. The listener itself
    // still exists, so a count of 0 means the callback held the event back.
    poster.posted.back()();
    EXPECT_EQ (ui.faulted, 0);
}

TEST (PlannerHostAdapters, ShadowHostWithoutOwnerIsDisabledWithItsReason)
{
    ShadowPlannerHost::Request request;
    auto host = ShadowPlannerHost::create (request, {});
    // A refused request still yields an object; the failure is told by isOk and reason, not by a
    // null pointer.
    ASSERT_NE (host, nullptr);
    EXPECT_FALSE (host->isOk());
    EXPECT_TRUE (host->reason().contains ("meta (IMetaBackend)"));
    EXPECT_FALSE (host->startPlanner());
}

TEST (PlannerHostAdapters, ShadowReaderClampsAndRefusesBadRanges)
{
    TempFolder folder;
    const auto file = folder.file ("tone.wav");
    ASSERT_TRUE (writeWav (file, makeSine (2, 480, 48000.0, 440.0, 0.5f), 48000.0));
    ShadowAudioFileReaderFactory factory;
    EXPECT_EQ (factory.open (77), nullptr) << "never registered";
    factory.setFile (1, file);
    auto reader = factory.open (1);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthFrames(), 480);
    std::vector<float> out (20);
    // Only frame 479 is left of the 480, so ten asked for give one.
    EXPECT_EQ (reader->read (out.data(), 479, 10), 1);
    EXPECT_EQ (reader->read (out.data(), -1, 10), -1);
    EXPECT_EQ (reader->read (nullptr, 0, 10), -1);
    // Starting exactly at the end is a normal end of file and gives 0, unlike the -1 for a bad
    // argument.
    EXPECT_EQ (reader->read (out.data(), 480, 10), 0);
    factory.setFile (2, folder.file ("missing.wav"));
    EXPECT_EQ (factory.open (2), nullptr);
}
} // namespace plinova::test
