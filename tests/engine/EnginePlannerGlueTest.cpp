#include "EngineTestSupport.h"
#include "engine/PlannerGrants.h"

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

    PlannerGrant acquireFullGrant (int32_t slot, uint64_t key) noexcept override
    {
        PlannerGrant g;
        if (! full || slot != 3 || key != 9)
            return g;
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
    PlannerGrant acquireStreamGrant (int32_t, uint64_t) noexcept override { return {}; }
    PlannerGrant acquireHeadGrant (int32_t, uint64_t) noexcept override { return {}; }
    PlannerProbe probeGrant (void*, int32_t, uint64_t) noexcept override { return {}; }
    bool touchCue (void*, int32_t) noexcept override { return false; }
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
    explicit GlueRig (FakeGrants& grants, double rate = 48000.0) : CoreRig (rate), slot (&grants)
    {
        core.setPlannerRuntime (&slot, true);
    }

    void press (SampleBuffer* buffer = nullptr, int cartId = 5)
    {
        auto c = trigger (cartId, buffer);
        c.plannerSlot = 3;
        c.plannerKey = 9;
        ASSERT_TRUE (post (c));
        render (blockFrames);
    }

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
    rig.core.stopGrantVoicesNow();
    EXPECT_EQ (grants.released.load(), 1) << "released exactly once";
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
    rig.core.stopAllVoicesNow();
}

// A device rate change from 48000 to 44100 Hz stops plain-buffer voices and
// keeps the full-grant voice at its pitch (resampled from the region's rate).
TEST (EnginePlannerGlue, RateChangeKeepsAFullGrantCueAtItsPitch)
{
    FakeGrants grants (48000 * 4, 48000.0, 1000.0);
    GlueRig rig (grants);
    auto plain = makeConstant (48000 * 4, 0.1f);
    auto c = trigger (6, plain.get());
    ASSERT_TRUE (rig.post (c));
    rig.press();
    rig.render (4800);

    rig.core.prepare (44100.0, rig.blockFrames);
    rig.rate = 44100.0;
    rig.render (44100);
    EXPECT_EQ (rig.core.countGrantVoices(), 1);
    EXPECT_FALSE (rig.core.isCartPlaying (6)) << "the plain buffer at the old rate stopped";
    EXPECT_TRUE (rig.core.isCartPlaying (5));
    EXPECT_NEAR (rig.crossingsPerSecond (22050), 2000.0, 20.0) << "1 kHz keeps its pitch";
    rig.core.stopAllVoicesNow();
    EXPECT_EQ (grants.released.load(), 1);
}
} // namespace plinova::test
