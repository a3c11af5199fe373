/*
 * Drives EngineCore with fake planners and checks which kind of grant a trigger gets, what is then
 * heard, and that grants are given back once. A rig hands the core a planner, posts a trigger with
 * slot 3 and key 9, and renders blocks; the core asks the fake for a grant, reports the kind and
 * plays the samples the grant points to. The fakes own those samples and count the releases, so a
 * fake has to outlive its rig and is declared first. Levels and pitches differ between sources, so
 * the output shows which one was playing.
 */
#include "EngineTestSupport.h"

#include "engine/PlannerGrants.h"
#include "engine/TailStream.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plinova::test
{
namespace
{
// A planner with one fully decoded cue (slot 3, key 9): a sine at the
// region's rate. Counts grants taken and given back.
struct FakeGrants final : IPlannerGrants
{
    explicit FakeGrants (int frames = 48000, double rate = 48000.0, double frequency = 1000.0) : regionRate (rate)
    {
        samples.resize ((size_t) frames * 2);
        for (int i = 0; i < frames; ++i)
            samples[(size_t) i * 2] = samples[(size_t) i * 2 + 1]
                = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate);
    }

    // A grant with a null cue is the refusal, and only grants really handed out are counted. The
    // samples stay owned by this fake; the grant merely points at them.
    PlannerGrant acquireFullGrant (int32_t slot, uint64_t key) noexcept override
    {
        PlannerGrant g;
        if (! full || slot != 3 || key != 9)
            return g;
        // Only the addresses of the markers matter: releaseGrant compares them to see that the
        // voice gives back the same grant it took.
        g.cue = &cueMarker;
        g.token = &tokenMarker;
        g.fullSamples = samples.data();
        g.channels = 2;
        g.frames = (int64_t) samples.size() / 2;
        g.sampleRate = regionRate;
        g.isFull = true;
        acquired.fetch_add (1);
        return g;
    }
    // With neither stream nor head on offer, a refused full grant leaves a trigger nothing but the
    // buffer it brought along.
    PlannerGrant acquireStreamGrant (int32_t, uint64_t) noexcept override { return {}; }
    PlannerGrant acquireHeadGrant (int32_t, uint64_t) noexcept override { return {}; }
    PlannerProbe probeGrant (void*, int32_t, uint64_t) noexcept override { return {}; }
    bool touchCue (void*, int32_t) noexcept override { return false; }
    // An empty grant is ignored, and a released one is cleared, so giving the same object back
    // twice counts once. A copy released as well would count again and fail the tests that expect
    // equal numbers.
    void releaseGrant (PlannerGrant& grant) noexcept override
    {
        if (grant.cue == nullptr)
            return;
        EXPECT_EQ (grant.cue, &cueMarker);
        EXPECT_EQ (grant.token, &tokenMarker);
        released.fetch_add (1);
        grant = {};
    }
    int64_t readStream (uint64_t, float*, int64_t) noexcept override { return 0; }
    bool streamEnded (uint64_t) noexcept override { return true; }

    bool full = true;
    double regionRate;
    std::vector<float> samples;
    int cueMarker = 0, tokenMarker = 0;
    std::atomic<int> acquired { 0 }, released { 0 };
};

struct GlueRig : CoreRig
{
    explicit GlueRig (IPlannerGrants& grants, double rate = 48000.0) : CoreRig (rate), slot (&grants)
    {
        // The core receives the address of the rig's pointer, not the planner itself, so slot has
        // to stay in place as long as the core may use it.
        core.setPlannerRuntime (&slot, true);
    }

    // Renders one block after posting, since the core takes up the command while rendering;
    // reports and voice counts are meaningful only after that.
    void press (SampleBuffer* buffer = nullptr, int cartId = 5)
    {
        auto c = trigger (cartId, buffer);
        c.plannerSlot = 3;
        c.plannerKey = 9;
        ASSERT_TRUE (post (c));
        render (blockFrames);
    }

    // Empties the report queue and returns the newest kind, or -1 if nothing was reported since
    // the last call.
    int lastReport()
    {
        int kind = -1;
        for (EngineCore::TriggerReport r; core.popTriggerReport (r);)
            kind = r.kind;
        return kind;
    }

    // Zero crossings per second of device channel 0 over the last `frames`.
    double crossingsPerSecond (int frames) const
    {
        // A sine crosses zero twice per cycle, so 1 kHz gives about 2000. At least `frames` frames
        // must have been rendered, or the start index would wrap below zero.
        const auto& o = output[0];
        int crossings = 0;
        for (size_t i = o.size() - (size_t) frames + 1; i < o.size(); ++i)
            if ((o[i - 1] < 0.0f) != (o[i] < 0.0f))
                ++crossings;
        return crossings * rate / frames;
    }

    IPlannerGrants* slot;
};
} // namespace

TEST (EnginePlannerGlue, FullGrantStartsTheCueAndIsReleasedOnceWhenItEnds)
{
    FakeGrants grants (2000);
    GlueRig rig (grants);
    rig.press();
    EXPECT_EQ (rig.lastReport(), EngineCore::grantFull);
    EXPECT_STREQ (EngineCore::triggerKindTag (EngineCore::grantFull), "G-FULL");
    EXPECT_EQ (rig.core.grantStatistics.full.load(), 1u);
    EXPECT_EQ (rig.core.countGrantVoices(), 1);
    EXPECT_GT (std::abs (rig.at (0, 100)), 0.0f);

    rig.render (4096); // past the region's end
    EXPECT_EQ (rig.core.countGrantVoices(), 0);
    EXPECT_EQ (grants.acquired.load(), 1);
    EXPECT_EQ (grants.released.load(), 1);
    // The voice has already ended by itself, so this call must find nothing left to give back.
    rig.core.stopGrantVoicesNow();
    EXPECT_EQ (grants.released.load(), 1) << "released exactly once";
}

// A looped cue on a full grant, stopped just before the region's end, fades
// out across the wrap instead of stopping dead at the end.
TEST (EnginePlannerGlue, LoopedFullGrantCueFadesOutAcrossTheRegionEnd)
{
    FakeGrants grants (2000);
    GlueRig rig (grants);
    auto c = trigger (5, nullptr);
    c.plannerSlot = 3;
    c.plannerKey = 9;
    c.looping = true;
    c.fadeOutFrames = 400;
    ASSERT_TRUE (rig.post (c));
    // The region has 2000 frames and the fade takes 400, so a stop at 1900 puts 100 frames of the
    // fade before the wrap and 300 after it.
    rig.render (1900); // 100 frames before the wrap
    ASSERT_EQ (rig.lastReport(), EngineCore::grantFull);
    rig.post (command (EngineCommandType::stopAllCarts));
    rig.render (1024);

    // The region's sine goes on after the wrap, at the fade's level: a
    // quarter of the way in, 3/4 of it; past the fade, silence.
    auto peak = [&] (int from, int to)
    {
        float p = 0.0f;
        for (int f = from; f < to; ++f)
            p = std::max (p, std::abs (rig.at (0, f)));
        return p;
    };
    // At 1 kHz a cycle is 48 frames, so a window of 50 holds a whole one. 100 frames into the fade
    // the level is 3/4, giving 0.5 * 0.75 = 0.375; 200 frames in it is 1/2, giving 0.25. The
    // limits lie a little below these, as the fade goes on inside the window.
    EXPECT_GT (peak (1900 + 100, 1900 + 150), 0.3f); // just after the wrap
    EXPECT_GT (peak (1900 + 200, 1900 + 250), 0.2f);
    EXPECT_EQ (peak (1900 + 400, 1900 + 1000), 0.0f);
    EXPECT_EQ (rig.core.countGrantVoices(), 0);
    EXPECT_EQ (grants.released.load(), 1);
}

TEST (EnginePlannerGlue, EveryWayAGrantVoiceEndsReleasesItOnce)
{
    struct Case
    {
        const char* name;
        EngineCommandType type;
    };
    const Case cases[] = {
        { "stop cart", EngineCommandType::stopCart },
        { "release grant voices", EngineCommandType::releaseGrantVoices },
        { "retrigger", EngineCommandType::triggerCart },
    };
    for (const auto& tc : cases)
    {
        FakeGrants grants;
        GlueRig rig (grants);
        rig.press();
        ASSERT_EQ (rig.core.countGrantVoices(), 1) << tc.name;
        if (tc.type == EngineCommandType::triggerCart)
        {
            rig.press(); // the same pad again: the old voice stops, a new one takes a new grant
            EXPECT_EQ (grants.acquired.load(), 2) << tc.name;
            // The old voice's grant is back after the one block that press renders, while the new
            // voice still holds its own until stopGrantVoicesNow.
            EXPECT_EQ (grants.released.load(), 1) << tc.name;
            rig.core.stopGrantVoicesNow();
        }
        else
        {
            ASSERT_TRUE (rig.post (command (tc.type, 5)));
            rig.render (48000);
        }
        EXPECT_EQ (rig.core.countGrantVoices(), 0) << tc.name;
        EXPECT_EQ (grants.released.load(), grants.acquired.load()) << tc.name;
    }
}

TEST (EnginePlannerGlue, RefusedGrantFallsBackToThePassedBuffer)
{
    FakeGrants grants;
    grants.full = false;
    GlueRig rig (grants);
    auto buffer = makeConstant (4800, 0.25f);
    rig.press (buffer.get());
    EXPECT_EQ (rig.lastReport(), EngineCore::coldFallback);
    EXPECT_EQ (rig.core.grantStatistics.fellBack.load(), 1u);
    EXPECT_EQ (rig.core.countGrantVoices(), 0);
    // The voice plays from the buffer, which is declared after the rig and so destroyed before it.
    // Stopping here ends the voice while its samples still exist.
    rig.core.stopAllVoicesNow();
}

// A device rate change from 48000 to 44100 Hz stops plain-buffer voices and
// keeps the full-grant voice at its pitch (resampled from the region's rate).
TEST (EnginePlannerGlue, RateChangeKeepsAFullGrantCueAtItsPitch)
{
    // Four seconds, longer than all that is rendered below, so a cue that is no longer playing was
    // stopped by the rate change and did not just run out.
    FakeGrants grants (48000 * 4, 48000.0, 1000.0);
    GlueRig rig (grants);
    auto plain = makeConstant (48000 * 4, 0.1f);
    // Cart 6 gets no planner slot or key, so it plays the plain buffer next to the granted cue on
    // cart 5.
    auto c = trigger (6, plain.get());
    ASSERT_TRUE (rig.post (c));
    rig.press();
    rig.render (4800);

    rig.core.prepare (44100.0, rig.blockFrames);
    // The rig's own rate has to follow the core's, because crossingsPerSecond turns its count into
    // a rate with it.
    rig.rate = 44100.0;
    rig.render (44100);
    EXPECT_EQ (rig.core.countGrantVoices(), 1);
    EXPECT_FALSE (rig.core.isCartPlaying (6)) << "the plain buffer at the old rate stopped";
    EXPECT_TRUE (rig.core.isCartPlaying (5));
    // Played without resampling, the sine would drop to 1000 * 44100 / 48000 = 918.75 Hz, or about
    // 1838 crossings, far outside the tolerance. Only the last half second is measured, well after
    // the change.
    EXPECT_NEAR (rig.crossingsPerSecond (22050), 2000.0, 20.0) << "1 kHz keeps its pitch";
    rig.core.stopAllVoicesNow();
    EXPECT_EQ (grants.released.load(), 1);
}
namespace
{
// A cue held as a 1000-frame head followed by a stream (or, for a head
// grant, a full region that shows up later).
struct FakeHeadGrants final : IPlannerGrants
{
    // Samples are interleaved stereo: 2000 values make the 1000-frame head and 8000 make the
    // 4000-frame region. Head and region share the level 0.25, while readStream delivers 0.5, so a
    // move into the stream can be told from the output.
    FakeHeadGrants()
    {
        head.assign (2000, 0.25f);
        full.assign (8000, 0.25f);
        streamData.assign (4000, 0.5f);
    }
    PlannerGrant acquireFullGrant (int32_t, uint64_t) noexcept override { return {}; }
    PlannerGrant acquireStreamGrant (int32_t, uint64_t) noexcept override
    {
        // armed decides between the two kinds: when set, a trigger gets the head with a stream,
        // otherwise the head alone. Both are never on offer together.
        if (! armed)
            return {};
        auto g = headGrant();
        g.isStream = true;
        g.stream = 1;
        return g;
    }
    PlannerGrant acquireHeadGrant (int32_t, uint64_t) noexcept override
    {
        if (armed)
            return {};
        auto g = headGrant();
        g.isHead = true;
        return g;
    }
    PlannerProbe probeGrant (void* token, int32_t slot, uint64_t key) noexcept override
    {
        // The voice has to ask with the token of its grant and the slot and key of its trigger, or
        // it could be handed another cue's region.
        EXPECT_EQ (token, &tokenMarker);
        EXPECT_EQ (slot, 3);
        EXPECT_EQ (key, 9u);
        PlannerProbe p;
        if (fullReady.load())
        {
            p.kind = 1;
            p.samples = full.data();
            p.frames = 4000;
            p.channels = 2;
        }
        return p;
    }
    bool touchCue (void*, int32_t) noexcept override
    {
        touches.fetch_add (1);
        // False plays the part of a full request ring: the planner cannot be told that the cue is
        // wanted.
        return touchAccepted;
    }
    void releaseGrant (PlannerGrant& grant) noexcept override
    {
        if (grant.cue == nullptr)
            return;
        released.fetch_add (1);
        grant = {};
    }
    int64_t readStream (uint64_t, float* destination, int64_t frames) noexcept override
    {
        // Hands out no more than has arrived, so a short or zero count means that the stream is
        // starved for now. Each frame is two samples, hence n * 2 values.
        const auto n = std::min<int64_t> (frames, streamAvailable - streamRead);
        for (int64_t i = 0; i < n * 2; ++i)
            destination[i] = 0.5f;
        streamRead += std::max<int64_t> (0, n);
        return std::max<int64_t> (0, n);
    }
    // Having read everything available is not yet the end: with streamAvailable at 200 the stream
    // is merely dry. It ends once all 2000 frames have arrived and been read.
    bool streamEnded (uint64_t) noexcept override { return streamRead >= 2000 && streamAvailable >= 2000; }

    PlannerGrant headGrant()
    {
        PlannerGrant g;
        g.cue = &cueMarker;
        g.token = &tokenMarker;
        g.headSamples = head.data();
        g.headFrames = 1000;
        g.channels = 2;
        g.sampleRate = 48000.0;
        return g;
    }

    bool armed = false;
    bool touchAccepted = true;
    std::atomic<bool> fullReady { false };
    int64_t streamAvailable = 2000, streamRead = 0;
    std::vector<float> head, full, streamData;
    int cueMarker = 0, tokenMarker = 0;
    std::atomic<int> touches { 0 }, released { 0 };
};

// The largest change of the output from one frame to the next in [from, to).
float largestStep (const CoreRig& rig, int from, int to)
{
    float largest = 0.0f;
    // Each frame is compared with the one before it, so from has to be at least 1.
    for (int f = from; f < to; ++f)
        largest = std::max (largest, std::abs (rig.at (0, f) - rig.at (0, f - 1)));
    return largest;
}

struct HeadRig : CoreRig
{
    explicit HeadRig (FakeHeadGrants& g) : CoreRig (48000.0, 2, 256), slot (&g) { core.setPlannerRuntime (&slot, true); }
    int press()
    {
        auto c = trigger (5, nullptr);
        c.plannerSlot = 3;
        c.plannerKey = 9;
        EXPECT_TRUE (post (c));
        render (blockFrames);
        int kind = -1;
        for (EngineCore::TriggerReport r; core.popTriggerReport (r);)
            kind = r.kind;
        return kind;
    }
    IPlannerGrants* slot;
};
} // namespace

TEST (EnginePlannerGlue, StreamGrantPlaysTheHeadThenTheStreamToItsEnd)
{
    FakeHeadGrants grants;
    grants.armed = true;
    HeadRig rig (grants);
    EXPECT_EQ (rig.press(), EngineCore::grantStream);
    EXPECT_STREQ (EngineCore::triggerKindTag (EngineCore::grantStream), "G-STREAM");
    rig.render (1792);
    EXPECT_NEAR (rig.at (0, 500), 0.25f, 0.01f) << "the head";
    EXPECT_NEAR (rig.at (0, 1500), 0.5f, 0.02f) << "the stream goes on where the head ends";
    // The cue is 1000 + 2000 = 3000 frames long. The output stood at 2048 after the checks above,
    // so this render goes past the end.
    rig.render (4096);
    EXPECT_EQ (rig.core.countGrantVoices(), 0) << "ends with its stream";
    EXPECT_EQ (grants.released.load(), 1);
    EXPECT_EQ (rig.core.grantStatistics.stream.load(), 1u);
    EXPECT_EQ (rig.core.grantStatistics.underruns.load(), 0u);
}

TEST (EnginePlannerGlue, StarvedStreamCountsOneUnderrunAndResumes)
{
    FakeHeadGrants grants;
    grants.armed = true;
    // The head lasts to frame 1000 and these 200 frames to 1200. The rest of the 2048 frames finds
    // the stream dry over several blocks, yet that counts as a single underrun.
    grants.streamAvailable = 200;
    HeadRig rig (grants);
    EXPECT_EQ (rig.press(), EngineCore::grantStream);
    rig.render (2048);
    EXPECT_EQ (rig.core.grantStatistics.underruns.load(), 1u);
    grants.streamAvailable = 2000;
    rig.render (4096);
    EXPECT_EQ (rig.core.countGrantVoices(), 0);
    EXPECT_EQ (grants.released.load(), 1);
}

TEST (EnginePlannerGlue, HeadGrantContinuesWithTheFullRegionOnceItIsReady)
{
    FakeHeadGrants grants;
    HeadRig rig (grants);
    EXPECT_EQ (rig.press(), EngineCore::grantHead);
    EXPECT_STREQ (EngineCore::triggerKindTag (EngineCore::grantHead), "G-HEAD");
    EXPECT_GE (grants.touches.load(), 1) << "the press reaches the planner";
    // Set while the voice is still inside its 1000-frame head, so the region is there before the
    // head runs out and no gap needs bridging.
    grants.fullReady = true;
    rig.render (2048);
    EXPECT_EQ (rig.core.countGrantVoices(), 1) << "past the head on the full region";
    EXPECT_NEAR (rig.at (0, 2000), 0.25f, 0.01f);
    rig.render (4096);
    EXPECT_EQ (rig.core.countGrantVoices(), 0);
    EXPECT_EQ (grants.released.load(), 1);
    // The press touches the cue once; a count of 2 or more shows that the voice goes on asking
    // while it has only its head.
    EXPECT_GE (rig.core.grantStatistics.headTouches.load(), 2u);
}

TEST (EnginePlannerGlue, AHeadWithoutContinuationGoesOnFromItsTailUntilTheFullRegionTakesOver)
{
    struct Case
    {
        const char* name;
        bool fullComes; // else the tail carries the cue to its end
    };
    for (const auto& tc : { Case { "full region later", true }, Case { "tail to the end", false } })
    {
        FakeHeadGrants grants;
        // Head 0.25, tail 0.4 and region 0.6 differ, so any output level names its source and a
        // halfway point lies exactly between two of them.
        grants.full.assign (8000, 0.6f);
        HeadRig rig (grants);
        TailStream tail (1 << 14, 48000.0);
        // Stands for the hold that the voice takes over with the trigger. The core has to bring it
        // back to 0 when it is done with the tail, which both cases check.
        tail.holders.store (1);
        tail.setTakeoverCrossfade (100);
        const std::vector<float> rest (1500, 0.4f);
        tail.write (rest.data(), rest.data(), (int) rest.size());
        // Only the second case marks the tail as finished. In the first it stays open, and the
        // region takes over before its 1500 frames are used up.
        if (! tc.fullComes)
            tail.end (false);
        auto c = trigger (5, nullptr);
        c.plannerSlot = 3;
        c.plannerKey = 9;
        c.tail = &tail;
        ASSERT_TRUE (rig.post (c));
        rig.render (2048);
        // 1000 head frames minus the crossfade of 100 put the tail's first frame at 900, so its
        // 1500 frames reach to 2400.
        EXPECT_EQ (tail.headFrames(), 900) << tc.name << ": the stream starts a crossfade before the planner's head ends";
        EXPECT_NEAR (rig.at (0, 500), 0.25f, 0.01f) << tc.name << ": the head";
        EXPECT_NEAR (rig.at (0, 950), 0.325f, 0.01f) << tc.name << ": halfway from the head into the tail";
        EXPECT_NEAR (rig.at (0, 1500), 0.4f, 0.01f) << tc.name << ": the tail where the head ends";
        // From 0.25 to 0.4 over 100 frames is 0.0015 per frame, plus a little for rounding. A hard
        // switch would show a step of 0.15.
        EXPECT_LE (largestStep (rig, 890, 1010), 0.15f / 100.0f + 1.0e-4f) << tc.name << ": the head fades into the tail";
        EXPECT_EQ (rig.core.countGrantVoices(), 1) << tc.name << ": no grace runs out while the tail plays";
        if (tc.fullComes)
        {
            grants.fullReady = true;
            rig.render (512);
            // The region (decoded elsewhere, 0.6) takes over from the tail
            // (0.4) over the crossfade: no step between two frames larger
            // than a hundredth of the difference.
            EXPECT_LE (largestStep (rig, 2040, 2400), 0.2f / 100.0f + 1.0e-4f) << tc.name;
            // The region becomes ready at frame 2048, so the crossfade runs to about 2148; at 2100
            // it is halfway from 0.4 to 0.6.
            EXPECT_NEAR (rig.at (0, 2100), 0.5f, 0.01f) << tc.name << ": halfway through the crossfade";
            EXPECT_NEAR (rig.at (0, 2400), 0.6f, 0.01f) << tc.name << ": the full region where the voice is";
            EXPECT_EQ (tail.holders.load(), 0) << tc.name << ": the tail is let go";
        }
        rig.render (8192);
        EXPECT_EQ (rig.core.countGrantVoices(), 0) << tc.name;
        EXPECT_EQ (grants.released.load(), 1) << tc.name;
        EXPECT_EQ (tail.holders.load(), 0) << tc.name;
        if (! tc.fullComes)
            EXPECT_EQ (rig.at (0, 2600), 0.0f) << tc.name << ": the cue ends with its tail";
    }
}

TEST (EnginePlannerGlue, HeadWithoutContinuationEndsAfterItsGraceOrIsRefusedOnAFullRing)
{
    {
        FakeHeadGrants grants;
        HeadRig rig (grants);
        EXPECT_EQ (rig.press(), EngineCore::grantHead);
        // No stream, tail or region ever follows this head, so the voice can only wait. One second
        // outlasts that wait, and the voice must end and give its head back by itself.
        rig.render (48000);
        EXPECT_EQ (rig.core.countGrantVoices(), 0);
        EXPECT_EQ (grants.released.load(), 1);
    }
    {
        FakeHeadGrants grants;
        grants.touchAccepted = false;
        HeadRig rig (grants);
        // The fake does grant a head here, but the refused touch means nothing would follow it, so
        // the trigger reports noGrant. It brought no buffer to fall back to, which is why it
        // counts as noSample.
        EXPECT_EQ (rig.press(), EngineCore::noGrant);
        EXPECT_EQ (grants.released.load(), 1) << "the refused head is given back at once";
        EXPECT_EQ (rig.core.grantStatistics.noSample.load(), 1u);
    }
}
} // namespace plinova::test
namespace plinova::test
{
namespace
{
// A cue of a 1 kHz sine at 48000 Hz, armed as a 1000-frame head and a stream
// that goes on where the head ends.
struct FakeSineStream final : IPlannerGrants
{
    static constexpr int headFrames = 1000;

    // Head and stream are cut from this one continuous sine, so any jump in the output comes from
    // the playing and not from the material.
    explicit FakeSineStream (int totalFrames)
    {
        audio.resize ((size_t) totalFrames * 2);
        for (int i = 0; i < totalFrames; ++i)
            audio[(size_t) i * 2] = audio[(size_t) i * 2 + 1]
                = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0);
    }
    PlannerGrant acquireFullGrant (int32_t, uint64_t) noexcept override { return {}; }
    PlannerGrant acquireStreamGrant (int32_t, uint64_t) noexcept override
    {
        PlannerGrant g;
        g.cue = &cueMarker;
        g.token = &tokenMarker;
        g.headSamples = audio.data();
        g.headFrames = headFrames;
        g.channels = 2;
        g.sampleRate = 48000.0;
        g.isStream = true;
        g.stream = 1;
        return g;
    }
    PlannerGrant acquireHeadGrant (int32_t, uint64_t) noexcept override { return {}; }
    PlannerProbe probeGrant (void*, int32_t, uint64_t) noexcept override { return {}; }
    bool touchCue (void*, int32_t) noexcept override { return true; }
    void releaseGrant (PlannerGrant& grant) noexcept override
    {
        if (grant.cue != nullptr)
            released.fetch_add (1);
        grant = {};
    }
    int64_t readStream (uint64_t, float* destination, int64_t frames) noexcept override
    {
        const auto total = (int64_t) audio.size() / 2;
        // next starts behind the head and only moves forward, so one fake serves one playback. At
        // the end total - next is 0 and nothing is copied.
        const auto n = std::min<int64_t> (frames, total - next);
        std::copy (audio.begin() + (next * 2), audio.begin() + ((next + n) * 2), destination);
        next += n;
        return n;
    }
    bool streamEnded (uint64_t) noexcept override { return next >= (int64_t) audio.size() / 2; }

    std::vector<float> audio;
    int64_t next = headFrames;
    int cueMarker = 0, tokenMarker = 0;
    std::atomic<int> released { 0 };
};
} // namespace

// A streamed cue through a device rate change from 48000 to 44100 Hz: the
// stream is resampled like the head, so it keeps its pitch, and the output
// runs on without a jump.
TEST (EnginePlannerGlue, RateChangeKeepsAStreamedCueAtItsPitch)
{
    FakeSineStream grants (48000 * 3);
    GlueRig rig (grants);
    rig.press();
    ASSERT_EQ (rig.lastReport(), EngineCore::grantStream);
    rig.render (4800);
    // A window of 4096 frames holds about 171 crossings, and one more or less shifts the result by
    // 48000 / 4096, or about 12. The tolerance is therefore wider than for the longer window
    // below.
    EXPECT_NEAR (rig.crossingsPerSecond (4096), 2000.0, 30.0) << "at the device's own rate";

    rig.core.prepare (44100.0, rig.blockFrames);
    rig.rate = 44100.0;
    // Taken before the next render, so it is the index of the first frame produced at the new
    // rate.
    const auto before = rig.output[0].size();
    rig.render (44100);
    EXPECT_TRUE (rig.core.isCartPlaying (5));
    EXPECT_NEAR (rig.crossingsPerSecond (22050), 2000.0, 20.0) << "1 kHz keeps its pitch";

    // No jump from the head into the stream, before or after the restart (the
    // restart itself starts the master chain's look-ahead afresh): a 1 kHz
    // sine of 0.5 moves less than 0.075 per frame.
    const auto lookahead = (size_t) rig.core.limiter.lookaheadFrames;
    auto largestStep = [&] (size_t from, size_t to) {
        float largest = 0.0f;
        for (size_t i = from; i < to; ++i)
            largest = std::max (largest, std::abs (rig.output[0][i] - rig.output[0][i - 1]));
        return largest;
    };
    // The steepest step of the sine is 0.5 * 2 * pi * 1000 / rate, about 0.065 at 48000 Hz and
    // 0.071 at 44100 Hz. Both ranges leave out the start of the look-ahead, where the signal sets
    // in abruptly.
    EXPECT_LT (largestStep (lookahead + 64, before), 0.08f);
    EXPECT_LT (largestStep (before + 2 * lookahead, rig.output[0].size()), 0.08f);
    EXPECT_GT (rig.output[0].size(), before);

    // The whole cue of 144000 source frames lasts 132300 frames at 44100 Hz, so this render alone
    // is longer than what is left of it.
    rig.render (48000 * 3); // to the stream's end
    EXPECT_EQ (rig.core.countGrantVoices(), 0);
    EXPECT_EQ (grants.released.load(), 1);
    // Reaching the end of the stream must not be taken for starvation, nor may the rate change
    // leave the voice short of data.
    EXPECT_EQ (rig.core.grantStatistics.underruns.load(), 0u);
}
} // namespace plinova::test
