// The block render and the master chain, driven offline.

#include "EngineTestSupport.h"

#include "engine/LookAheadLimiter.h"
#include "engine/PreviewMixer.h"
#include "engine/ProcessingPresets.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace plinova::test
{
namespace
{
    // Largest absolute sample in [from, to). The end is cut to the data's size and an empty range
    // gives 0, so a caller that expects silence must have rendered that far.
    float peakOf (const std::vector<float>& data, size_t from, size_t to)
    {
        float peak = 0.0f;
        for (size_t i = from; i < std::min (to, data.size()); ++i)
            peak = std::max (peak, std::abs (data[i]));
        return peak;
    }

    // Bus 0 is master, bus 1 the phones, and the matrix buses start at 2; by default bus 2 comes
    // out on device channels 4 and 5 and bus 5 on 10 and 11.
    EngineCommand routed (int cartId, SampleBuffer* buffer, int bus, bool toPhones = false)
    {
        auto c = trigger (cartId, buffer);
        c.outputBus = bus;
        c.cueToHeadphones = toPhones;
        return c;
    }

    // Different levels left and right make a swap or a fold to mono visible: 0.2 and 0.4 folded
    // give 0.3, which neither side has.
    std::unique_ptr<SampleBuffer> stereoPair (float left, float right, int frames = 48000, double rate = 48000.0)
    {
        return makeBuffer (frames, 2, rate, [=] (int c, int) { return c == 0 ? left : right; });
    }
} // namespace

// ---- ducking ------------------------------------------------------------------

class DuckingTest : public ::testing::TestWithParam<double>
{
};

// The gain moves in a straight line between 1 and 0.25. Halfway down, at 37.5 ms, it is 1 - 0.75 /
// 2 = 0.625; at 70 ms it is 0.3, or 0.15 on this 0.5 cue, still above the 0.13 limit. The way back
// takes three times as long: 215 ms after the stop the gain is 0.25 + 0.75 * 215 / 225 = 0.967, or
// a level of 0.483, below the 0.495 limit.
TEST_P (DuckingTest, RoleTwoVoiceReachesItsDepthIn75msAndRecoversIn225ms)
{
    const double rate = GetParam();
    CoreRig rig (rate, 12, 64);
    auto ducker = makeConstant ((int) rate * 2, 0.1f, rate);
    auto ducked = makeConstant ((int) rate * 2, 0.5f, rate);

    auto d = routed (1, ducker.get(), 2); // the ducking voice plays on Matrix 1
    d.role = 1;
    rig.post (d);
    // Renders the ducking voice alone, so it is already sounding when the role 2 voice comes in at
    // frame 64.
    rig.render (64);

    auto v = trigger (2, ducked.get());
    v.role = 2;
    rig.post (v);
    const int start = 64;
    rig.render ((int) (rate * 0.3));

    // Rounds to whole frames: 75 ms at 44100 Hz are 3307.5 frames, taken as 3308. The checks at
    // the end of a ramp look one frame later still, so that rounding can't land them on the last
    // step.
    const auto ms = [rate] (double t) { return (int) std::lround (rate * t / 1000.0); };
    EXPECT_NEAR (rig.at (0, start), 0.5f, 0.01f);                // starts at full level
    EXPECT_NEAR (rig.at (0, start + ms (37.5)), 0.5f * 0.625f, 0.005f);
    EXPECT_GT (rig.at (0, start + ms (70)), 0.5f * 0.25f + 0.005f); // not yet at depth
    EXPECT_NEAR (rig.at (0, start + ms (75) + 1), 0.125f, 1.0e-4f);
    EXPECT_NEAR (rig.at (0, start + ms (200)), 0.125f, 1.0e-4f);

    // The ducking voice stops (no fade) at a block start: the ducked voice rises back.
    const int stopFrame = (int) rig.output[0].size();
    // stopFrame was taken before this command, when the output's size was also the first frame of
    // the next block, the one in which the stop takes effect.
    rig.post (command (EngineCommandType::stopCart, 1));
    rig.render ((int) (rate * 0.3));
    EXPECT_NEAR (rig.at (0, stopFrame), 0.125f, 0.002f);
    EXPECT_NEAR (rig.at (0, stopFrame + ms (112.5)), 0.5f * 0.625f, 0.005f);
    EXPECT_LT (rig.at (0, stopFrame + ms (215)), 0.5f - 0.005f);
    EXPECT_NEAR (rig.at (0, stopFrame + ms (225) + 1), 0.5f, 1.0e-4f);
}

INSTANTIATE_TEST_SUITE_P (Rates, DuckingTest, ::testing::Values (44100.0, 48000.0, 96000.0));

// Both voices play on master, so the sum shows any ducking: 0.2 + 0.3 = 0.5 untouched, against
// 0.275 if the role 0 voice had gone down to a quarter. Frame 9000 is 187.5 ms in at 48 kHz, well
// past the 75 ms ramp.
TEST (Ducking, RoleZeroAndOneVoicesAreNeverDucked)
{
    CoreRig rig;
    auto a = makeConstant (48000, 0.2f);
    auto b = makeConstant (48000, 0.3f);
    auto d = trigger (1, a.get());
    d.role = 1;
    rig.post (d);
    auto plain = routed (2, b.get(), 0);
    rig.post (plain);
    rig.render (9600);
    EXPECT_NEAR (rig.at (0, 9000), 0.5f, 1.0e-5f);
}

// ---- limiter and soft clip ---------------------------------------------------

TEST (MasterChain, FullScaleSineIsHeldAtTheLimiterCeilingWithoutClipping)
{
    CoreRig rig;
    auto sine = makeBuffer (48000, 2, 48000.0, [] (int, int i) { return (float) std::sin (6.283185307179586 * 1000.0 * i / 48000.0); });
    rig.post (trigger (1, sine.get()));
    // Gathered after each render, so a clip in an early block counts even if a later block clears
    // the flag.
    bool everClipped = false;
    for (int block = 0; block < 60; ++block)
    {
        rig.render (256);
        everClipped = everClipped || rig.core.clipped.load();
    }
    // Starts 100 ms in, when the limiter has settled. The lower bound catches a limiter that turns
    // down further than the ceiling asks for.
    const auto peak = peakOf (rig.output[0], 4800, rig.output[0].size());
    EXPECT_LE (peak, 0.891f + 1.0e-6f);
    EXPECT_GT (peak, 0.88f);
    EXPECT_FALSE (everClipped);
    EXPECT_NEAR (rig.core.masterPeakLeft.load(), 1.0f, 1.0e-3f); // before the chain
}

// The curve is straight up to the knee at 0.8911 and then bends into the 0.1084 left below 0.9995:
// with over = |x| - 0.8911 the output is 0.8911 + 0.1084 * over / (over + 0.1084), with the
// input's sign. For 1.0, over is 0.1089 and the output about 0.9454; an input of 1000 comes close
// to 0.9995 without reaching it.
TEST (MasterChain, SoftClipBendsSamplesAboveTheKnee)
{
    struct Case
    {
        float input;
        float expected;
        bool clipped;
    };
    const Case cases[] = {
        { 0.5f, 0.5f, false },
        { 0.89f, 0.89f, false },
        { 1.0f, 0.8911f + 0.1084f * 0.1089f / (0.1089f + 0.1084f), true },
        { -2.0f, -(0.8911f + 0.1084f * 1.1089f / (1.1089f + 0.1084f)), true },
        { 1000.0f, 0.9995f, true },
    };
    for (const auto& tc : cases)
    {
        CoreRig rig;
        rig.core.limiter.lookaheadFrames = 0; // take the limiter out to reach the clip
        auto buffer = makeConstant (4800, tc.input);
        rig.post (trigger (1, buffer.get()));
        rig.render (256);
        EXPECT_NEAR (rig.output[0][100], tc.expected, 2.0e-4f) << tc.input;
        EXPECT_LT (std::abs (rig.output[0][100]), 0.9995f) << tc.input;
        EXPECT_EQ (rig.core.clipped.load(), tc.clipped) << tc.input;
    }
}

// The look-ahead is 1.5 ms in whole frames: 72 at 48 kHz, and 66.15 taken as 66 at 44.1 kHz. It is
// capped at 320 frames, which shows at 384 kHz, where 1.5 ms would be 576.
TEST (MasterChain, LookAheadFollowsTheRate)
{
    const std::pair<double, int> cases[] = { { 8000.0, 12 }, { 44100.0, 66 }, { 48000.0, 72 }, { 96000.0, 144 }, { 192000.0, 288 }, { 384000.0, 320 } };
    for (const auto& [rate, frames] : cases)
    {
        EngineCore core;
        core.prepare (rate, 256);
        EXPECT_EQ (core.limiter.lookaheadFrames, frames) << rate;
    }
}

// The limiter frame by frame, as it runs when its gains move: the shortcuts
// it takes at rest must come out the same, bit for bit.
TEST (MasterChain, LimiterAtRestMatchesTheFrameByFrameLimiterBitForBit)
{
    LookAheadLimiter limiter;
    limiter.prepare (48000.0);
    const int lookahead = limiter.lookaheadFrames;
    std::vector<float> delayL ((size_t) lookahead), delayR ((size_t) lookahead);
    float held = 1.0f, smooth = 1.0f;
    int index = 0;
    // The gain is worked out from the frame going in but applied to the one that went in lookahead
    // frames ago, so it is already falling when a loud frame comes out. held drops at once and
    // rises by releaseCoef; smooth follows held by attackCoef. Both carry over from frame to
    // frame, so a small difference at one point can show in the frames after it.
    auto reference = [&] (float& l, float& r)
    {
        const float peak = std::max (std::abs (l), std::abs (r));
        // A peak of 1.5 against a ceiling near 0.891 asks for a gain of about 0.594; at or below
        // the ceiling the wanted gain is 1.
        const float wanted = peak > LookAheadLimiter::ceiling ? LookAheadLimiter::ceiling / peak : 1.0f;
        held = wanted < held ? wanted : held + (wanted - held) * limiter.releaseCoef;
        smooth += (held - smooth) * limiter.attackCoef;
        const float outL = delayL[(size_t) index], outR = delayR[(size_t) index];
        delayL[(size_t) index] = l;
        delayR[(size_t) index] = r;
        const float delayedPeak = std::max (std::abs (outL), std::abs (outR));
        // The smoothed gain may not have come down far enough when the loud frame leaves; that
        // frame then gets the gain that puts its peak right at the ceiling.
        const float g = delayedPeak * smooth > LookAheadLimiter::ceiling ? LookAheadLimiter::ceiling / delayedPeak : smooth;
        l = outL * g;
        r = outR * g;
        index = (index + 1) % lookahead;
    };

    // What goes in, stretch after stretch: quiet sound, silence shorter and
    // longer than the look-ahead, a peak above the ceiling and its release,
    // negative zeros, and sound again after a long silence.
    struct Stretch
    {
        int frames;
        float level; // 0: +0; -0.0f: negative zeros; otherwise a square wave of that height
    };
    // The look-ahead is 72 frames here, so the 40 frame silence ends while sound is still in the
    // delay line, and the one of 1000 frames empties it. The 48000 frames at 0.2 give the gain a
    // full second to climb back after the 1.5 passage.
    const Stretch stretches[] = { { 700, 0.3f }, { 40, 0.0f }, { 300, 0.5f }, { 1000, 0.0f }, { 200, 1.5f }, { 48000, 0.2f },
                                  { 30, 0.0f }, { 500, -0.0f }, { 5000, 0.0f }, { 64, 0.8f }, { 3000, 0.0f } };
    std::vector<float> inL, inR;
    for (const auto& stretch : stretches)
        for (int i = 0; i < stretch.frames; ++i)
        {
            // -0.0f == 0.0f holds, so both kinds of silence take the first branch and go in with
            // the sign they were given.
            const float v = stretch.level == 0.0f ? stretch.level : ((i / 7) % 2 == 0 ? stretch.level : -stretch.level);
            inL.push_back (v);
            inR.push_back (v * 0.5f);
        }

    juce::AudioBuffer<float> work (12, 512);
    // Uneven sizes, three of them shorter than the 72 frame look-ahead, so the limiter's state has
    // to carry over block borders that fall at changing places.
    const int blockSizes[] = { 512, 64, 13, 256, 1 };
    size_t done = 0;
    for (int block = 0; done < inL.size(); ++block)
    {
        const int n = (int) std::min<size_t> ((size_t) blockSizes[block % 5], inL.size() - done);
        work.clear();
        for (int i = 0; i < n; ++i)
        {
            work.setSample (0, i, inL[done + (size_t) i]);
            work.setSample (1, i, inR[done + (size_t) i]);
        }
        limiter.process (work, 0, 12, n);
        for (int i = 0; i < n; ++i)
        {
            float l = inL[done + (size_t) i], r = inR[done + (size_t) i];
            reference (l, r);
            // Compared as bit patterns, because == would take +0 and -0 for the same. On channels
            // 2 to 11, cleared before the call, the pattern 0 likewise rules out a negative zero.
            ASSERT_EQ (std::bit_cast<uint32_t> (work.getSample (0, i)), std::bit_cast<uint32_t> (l)) << "frame " << done + (size_t) i;
            ASSERT_EQ (std::bit_cast<uint32_t> (work.getSample (1, i)), std::bit_cast<uint32_t> (r)) << "frame " << done + (size_t) i;
            for (int ch = 2; ch < 12; ++ch)
                ASSERT_EQ (std::bit_cast<uint32_t> (work.getSample (ch, i)), 0u);
        }
        done += (size_t) n;
    }
}

TEST (MasterChain, NonFiniteSamplesBecomeSilenceBeforeMetersAndChain)
{
    CoreRig rig;
    // The compressor and the leveler carry a gain from block to block, and a NaN that got into it
    // would stay there; that is why both are switched on for this test.
    rig.core.compressor.enabled = true;
    rig.core.leveler.enabled = true;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto buffer = makeBuffer (2048, 2, 48000.0, [=] (int, int i)
    {
        if (i == 100) return nan;
        if (i == 200) return inf;
        if (i == 300) return -inf;
        return 0.25f;
    });
    rig.post (trigger (1, buffer.get()));
    rig.render (2048);
    int nonFinite = 0;
    for (const auto& ch : rig.output)
        for (float x : ch)
            nonFinite += std::isfinite (x) ? 0 : 1;
    EXPECT_EQ (nonFinite, 0);
    // The broken frames must come out as exact zeros, and by frame 1500 the cue is heard again, so
    // the damage ends with the frames themselves.
    EXPECT_EQ (rig.at (0, 100), 0.0f);
    EXPECT_EQ (rig.at (1, 200), 0.0f);
    EXPECT_EQ (rig.at (0, 300), 0.0f);
    EXPECT_GT (rig.at (0, 1500), 0.1f);
    EXPECT_TRUE (std::isfinite (rig.core.masterPeakLeft.load()));
    EXPECT_TRUE (std::isfinite (rig.core.compressorGainDb.load()));
    EXPECT_TRUE (std::isfinite (rig.core.levelerGainDb.load()));
    EXPECT_TRUE (std::isfinite (rig.core.outputMeanSquare.load()));
}

// One infinite sample held the limiter's gain down for half a second, and a
// NaN went straight through it. A sample that is not finite now goes
// through the limiter exactly as silence would: nothing else of what comes
// out changes, whether the limiter rests or is holding a loud passage down.
TEST (MasterChain, ABrokenSampleGoesThroughTheLimiterAsSilence)
{
    const float broken[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() };
    // A sine at 0.5 leaves the limiter at rest; one at 1.5 keeps it pulling the gain down.
    for (const float level : { 0.5f, 1.5f })
        for (const float value : broken)
        {
            SCOPED_TRACE (juce::String (level) + " " + juce::String (value));
            constexpr int frames = 24000;
            // Runs a fresh limiter over a 1 kHz sine in which frame 1000 of the left channel is
            // replaced by at1000; the right channel stays whole. Blocks have 256 frames, so the
            // 24000 are rounded up to 94 blocks, or 24064 frames. Left and right are stored in
            // turn: frame n is at 2n and 2n + 1.
            auto run = [&] (float at1000)
            {
                LookAheadLimiter limiter;
                limiter.prepare (48000.0);
                std::vector<float> out;
                juce::AudioBuffer<float> work (12, 256);
                for (int done = 0; done < frames; done += 256)
                {
                    work.clear();
                    for (int i = 0; i < 256; ++i)
                    {
                        const float x = level * (float) std::sin (6.283185307179586 * 1000.0 * (done + i) / 48000.0);
                        work.setSample (0, i, done + i == 1000 ? at1000 : x);
                        work.setSample (1, i, x);
                    }
                    limiter.process (work, 0, 12, 256);
                    for (int i = 0; i < 256; ++i)
                        out.push_back (work.getSample (0, i)), out.push_back (work.getSample (1, i));
                }
                return out;
            };
            const auto withBroken = run (value);
            const auto withSilence = run (0.0f);
            ASSERT_EQ (withBroken.size(), withSilence.size());
            int nonFinite = 0, differing = 0;
            for (size_t i = 0; i < withBroken.size(); ++i)
            {
                nonFinite += std::isfinite (withBroken[i]) ? 0 : 1;
                differing += std::bit_cast<uint32_t> (withBroken[i]) != std::bit_cast<uint32_t> (withSilence[i]) ? 1 : 0;
            }
            EXPECT_EQ (nonFinite, 0);
            EXPECT_EQ (differing, 0);
            if (level < LookAheadLimiter::ceiling)
            {
                // Below the ceiling the limiter only delays: no frame after
                // the broken one is any quieter than it went in.
                const int delay = LookAheadLimiter::lookaheadFramesForRate (48000.0);
                // Reads the right channel, where the sine is whole. A period has 48 frames and 97
                // = 2 * 48 + 1, so each step moves on by one frame within the period and the
                // checks pass through the whole waveform. The comparison is exact, as a gain of 1
                // leaves a sample unchanged.
                for (int i = 1001; i + delay < frames; i += 97)
                    ASSERT_EQ (withSilence[(size_t) (2 * (i + delay) + 1)], level * (float) std::sin (6.283185307179586 * 1000.0 * i / 48000.0)) << i;
            }
        }
}

// Nothing that is not audio reaches the master chain: a sample that is not
// finite or absurdly large (1e30, far past what any mix of decoded audio can
// add up to), a NaN or infinite gain. What comes out, frame by frame, is what
// the same cue gives without it: finite, and not ducked for a moment.
TEST (MasterChain, BrokenSamplesAndGainsNeitherDuckNorSilenceTheMaster)
{
    struct Case
    {
        const char* name;
        float sample;      // at frame 1000 of the left channel
        float gain;        // the voice's linear gain
        float masterGain;
        float expectedGain; // the gain the cue plays at
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The gain cases put 0 at frame 1000, the value the expected render has there too, so that the
    // gain is the one difference. A NaN gain has to play as 1 and a negative voice gain as 0.
    const Case cases[] = {
        { "NaN sample", nan, 1.0f, 1.0f, 1.0f },
        { "infinite sample", inf, 1.0f, 1.0f, 1.0f },
        { "minus infinite sample", -inf, 1.0f, 1.0f, 1.0f },
        { "1e30 sample", 1.0e30f, 1.0f, 1.0f, 1.0f },
        { "largest float sample", -std::numeric_limits<float>::max(), 1.0f, 1.0f, 1.0f },
        { "NaN voice gain", 0.0f, nan, 1.0f, 1.0f },
        { "NaN master gain", 0.0f, 1.0f, nan, 1.0f },
        { "negative voice gain", 0.0f, -2.0f, 1.0f, 0.0f },
    };

    // Renders a whole second, far beyond the broken frame at 1000, with compressor and leveler on:
    // if that frame had shifted either gain, the frames after it would differ from the expected
    // render.
    auto render = [] (float sample, float gain, float masterGain)
    {
        CoreRig rig;
        rig.core.compressor.enabled = true;
        rig.core.leveler.enabled = true;
        rig.core.masterGain.store (masterGain);
        auto buffer = makeBuffer (48000, 2, 48000.0, [=] (int ch, int i)
        {
            if (ch == 0 && i == 1000)
                return sample;
            return 0.5f * (float) std::sin (6.283185307179586 * 440.0 * i / 48000.0);
        });
        auto t = trigger (1, buffer.get());
        t.gain = gain;
        rig.post (t);
        rig.render (48000);
        // rig.output is a member, so returning it plainly would copy it; the move hands the
        // vectors over before the rig goes.
        return std::move (rig.output);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto got = render (c.sample, c.gain, c.masterGain);
        // The expected output comes from the same render and not from a formula, so the chain's
        // own gains are in both and the two can be compared bit for bit.
        const auto expected = render (0.0f, c.expectedGain, 1.0f);
        for (size_t ch = 0; ch < got.size(); ++ch)
        {
            ASSERT_EQ (got[ch].size(), expected[ch].size());
            int nonFinite = 0, differing = 0;
            for (size_t i = 0; i < got[ch].size(); ++i)
            {
                nonFinite += std::isfinite (got[ch][i]) ? 0 : 1;
                differing += std::bit_cast<uint32_t> (got[ch][i]) != std::bit_cast<uint32_t> (expected[ch][i]) ? 1 : 0;
            }
            EXPECT_EQ (nonFinite, 0) << "channel " << ch;
            EXPECT_EQ (differing, 0) << "channel " << ch;
        }
    }

    // An infinite gain plays at the highest gain there is, limited: loud, but
    // audio.
    const auto loud = render (0.0f, inf, inf);
    for (const auto& ch : loud)
        for (const float x : ch)
            ASSERT_TRUE (std::isfinite (x) && std::abs (x) < 1.0f);
}

// Without a knee the reduction is (1 / ratio - 1) times the dB over the threshold: 20 dB over at
// 4:1 gives -15. Inside a knee of width k it is (1 / ratio - 1) * (over + k / 2)^2 / (2k): right
// at the threshold with k = 6, -0.75 * 9 / 12 = -0.5625. At 10 dB over, past the knee's upper half
// of 3 dB, the straight line is back with -7.5.
TEST (MasterChain, CompressorGainReductionFollowsThresholdRatioAndKnee)
{
    struct Case
    {
        float threshold, ratio, knee, levelDb, expectedDb;
    };
    const Case cases[] = {
        { -20.0f, 4.0f, 0.0f, 0.0f, -15.0f },
        { -20.0f, 4.0f, 0.0f, -25.0f, 0.0f },
        { -20.0f, 4.0f, 6.0f, -20.0f, -0.5625f },
        { -20.0f, 4.0f, 6.0f, -10.0f, -7.5f },
        { -20.0f, 1.0f, 0.0f, 0.0f, 0.0f },
    };
    for (const auto& tc : cases)
    {
        MasterCompressor comp;
        comp.prepare (48000.0);
        comp.enabled = true;
        comp.thresholdDb = tc.threshold;
        comp.ratio = tc.ratio;
        comp.kneeDb = tc.knee;
        // A short attack, so that the gain has settled by the end of the four blocks, 16384 frames
        // or 341 ms, and the static curve can be read off.
        comp.attackMs = 0.1f;
        const float level = std::pow (10.0f, tc.levelDb / 20.0f);
        juce::AudioBuffer<float> work (2, 4096);
        float result = 0.0f;
        for (int block = 0; block < 4; ++block)
        {
            // Filled again for each block because process changes the samples in place; otherwise
            // the next block would start from already reduced audio.
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (work.getWritePointer (c), level, 4096);
            result = comp.process (work, 0, 2, 4096);
        }
        EXPECT_NEAR (result, tc.expectedDb, 0.05f) << tc.levelDb << " knee " << tc.knee;
        // The gain found on the last sample must agree with the returned figure, so the value
        // reported is the one the audio really got.
        EXPECT_NEAR (20.0f * std::log10 (work.getSample (0, 4095) / level), tc.expectedDb, 0.05f);
    }
}

TEST (MasterChain, LevelerTargetsWithinItsLimitsHysteresisAndGate)
{
    struct Case
    {
        float levelDb;      // RMS of the input
        float startTargetDb; // the leveler's current target before the block
        float expectedTargetDb;
    };
    // The gain needed is -18 dB less the block's level, kept between -12 and +6 dB. The new target
    // is there after a single block, even though the gain itself glides toward it, so one process
    // call per case is enough.
    const Case cases[] = {
        { -30.0f, 0.0f, 6.0f },   // needs +12, limited to the largest boost
        { -20.0f, 0.0f, 2.0f },   // needs +2: taken (hysteresis reached)
        { -19.0f, 0.0f, 0.0f },   // needs +1: below the hysteresis, kept
        { 0.0f, 0.0f, -12.0f },   // needs -18, limited to the largest cut
        { -70.0f, 3.0f, 3.0f },   // below the gate: target kept
    };
    for (const auto& tc : cases)
    {
        MasterLeveler leveler;
        leveler.prepare (48000.0);
        leveler.enabled = true;
        // The leveler holds its target both in dB and as a linear factor; the two are set together
        // so that they agree before the block.
        leveler.targetGainDb = tc.startTargetDb;
        leveler.targetGain = std::pow (10.0f, tc.startTargetDb / 20.0f);
        juce::AudioBuffer<float> work (2, 1024);
        const float level = std::pow (10.0f, tc.levelDb / 20.0f);
        // A constant signal has an RMS equal to its level, so levelDb is exactly what the leveler
        // measures.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (work.getWritePointer (c), level, 1024);
        const float gainDb = leveler.process (work, 0, 2, 1024);
        EXPECT_NEAR (leveler.targetGainDb, tc.expectedTargetDb, 1.0e-3f) << tc.levelDb;
        EXPECT_TRUE (std::isfinite (gainDb));
    }
    // Switched off, the leveler doesn't jump to unity: from a gain of 2, one block of 256 frames
    // leaves it between 1 and 2, so that turning it off makes no step in the sound.
    MasterLeveler off;
    off.prepare (48000.0);
    off.gain = 2.0f;
    juce::AudioBuffer<float> work (2, 256);
    work.clear();
    off.process (work, 0, 2, 256);
    EXPECT_EQ (off.targetGainDb, 0.0f);
    EXPECT_LT (off.gain, 2.0f); // glides back toward unity
    EXPECT_GT (off.gain, 1.0f);
}

// A steady cue louder than the preset's leveler target is brought down
// slowly: under Clean the leveler aims at -18 dB mean square and falls with a
// 10 s time constant, so a 0.3 sine (-13.5 dB) starts at 0.3 plus the
// compressor's makeup and sinks by about 3.5 dB over 16 s; under Off it
// stays at 0.3. The whole glide is the leveler's: the level follows its gain.
TEST (MasterChain, PresetLevelerBringsASteadyCueTowardItsTargetAtItsAttackTime)
{
    struct Case
    {
        ProcessingPreset preset;
        float levelerTargetDb; // -18 dB less the sine's mean square
        float makeup;
    };
    // 0.3 squared over 2 is 0.045, or -13.47 dB, which leaves a target gain of about -4.53 dB.
    // That lies inside the leveler's limits.
    const float sineTargetDb = -18.0f - 10.0f * std::log10 (0.3f * 0.3f / 2.0f);
    const Case cases[] = {
        { ProcessingPreset::off, 0.0f, 1.0f },
        { ProcessingPreset::clean, sineTargetDb, std::pow (10.0f, 2.52f / 20.0f) },
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE ((int) tc.preset);
        CoreRig rig (48000.0, 2, 512);
        applyProcessingPreset (rig.core, processingPresetParameters (tc.preset));
        rig.render (512 * 4); // silence: the record is taken up, the leveler stays at unity
        auto sine = makeBuffer (48000 * 17, 2, 48000.0, [] (int, int i) { return 0.3f * (float) std::sin (6.283185307179586 * 440.0 * i / 48000.0); });
        // Drops the silent lead-in, so that frame 0 of the output is the sine's onset and the
        // seconds below count from there.
        rig.clearOutput();
        rig.post (trigger (1, sine.get()));

        // 0.1 s holds 44 periods at 440 Hz, so the peak in the window stands for the sine's
        // amplitude.
        const auto levelAt = [&rig] (double seconds) { // peak over the 0.1 s from `seconds`
            const auto from = (size_t) (seconds * 48000.0);
            return peakOf (rig.output[0], from, from + 4800);
        };
        // An exponential approach with a 10 s time constant. Under Clean the target factor is
        // about 0.593, so after 10 s the gain is 0.593 + 0.407 * 0.368 = 0.743, or -2.6 dB, and
        // after 16.1 s about 0.675, or -3.4 dB. Under Off the target is 1 and the gain stays
        // there.
        const auto gainAfter = [&] (double seconds) { // the leveler's glide from unity, per frame
            const float target = std::pow (10.0f, rig.core.leveler.targetGainDb / 20.0f);
            return target + (1.0f - target) * (float) std::exp (-seconds / 10.0);
        };

        rig.render (48000 / 10);
        EXPECT_NEAR (levelAt (0.0), 0.3f * tc.makeup, 0.005f); // the onset, before the compressor's attack
        EXPECT_NEAR (rig.core.leveler.targetGainDb, tc.levelerTargetDb, 0.2f);

        // Brings the total to exactly 10 s, the time handed to gainAfter.
        rig.render (48000 * 10 - 4800);
        EXPECT_NEAR (rig.core.levelerGainDb.load(), 20.0f * std::log10 (gainAfter (10.0)), 0.02f);

        // Brings the total to 16.1 s, so that the 0.1 s window from 16.0 is filled; the buffer
        // lasts 17 s and has not run out by then.
        rig.render (48000 * 6 + 4800);
        const float gain = gainAfter (16.1);
        EXPECT_NEAR (rig.core.levelerGainDb.load(), 20.0f * std::log10 (gain), 0.02f);
        EXPECT_NEAR (levelAt (16.0), 0.3f * gain * tc.makeup, 0.003f); // the compressor is below its knee by then
        EXPECT_EQ (rig.core.compressorGainDb.load(), 0.0f);
    }
}

// ---- routing, dual mono and meters --------------------------------------------

struct MappingCase
{
    const char* name;
    int deviceChannels;
    int bus;
    // Applied to the rig's routing before the cue is posted; an empty function leaves the defaults
    // in place.
    std::function<void (BusRouting&)> edit;
    std::vector<std::pair<int, float>> expected; // device channel -> level
    float meterLeft;
    float meterRight;
};

TEST (BusMapping, BusesReachTheirDeviceChannelsAndMeters)
{
    // Bit n of a mask stands for bus n, so 0x4 is bus 2. A one-channel bus folds the pair to its
    // mean, (0.2 + 0.4) / 2 = 0.3, and its meters show the fold. A pair that starts on the
    // device's last channel is folded as well, but there the meters still show 0.2 and 0.4. A bus
    // that reaches no device channel has its meters at 0.
    const MappingCase cases[] = {
        { "master", 12, 0, [] (BusRouting&) {}, { { 0, 0.2f }, { 1, 0.4f }, { 2, 0.0f } }, 0.2f, 0.4f },
        { "matrix 1 default", 12, 2, [] (BusRouting&) {}, { { 4, 0.2f }, { 5, 0.4f }, { 0, 0.0f } }, 0.2f, 0.4f },
        { "matrix 4 default", 12, 5, [] (BusRouting&) {}, { { 10, 0.2f }, { 11, 0.4f } }, 0.2f, 0.4f },
        { "moved", 12, 5, [] (BusRouting& r) { setField (r.startChannel[5], 6); }, { { 6, 0.2f }, { 7, 0.4f }, { 10, 0.0f } }, 0.2f, 0.4f },
        { "disabled", 12, 2, [] (BusRouting& r) { setField (r.enabled[2], false); }, { { 4, 0.0f }, { 5, 0.0f } }, 0.0f, 0.0f },
        { "no channels", 12, 2, [] (BusRouting& r) { setField (r.channelCount[2], 0); }, { { 4, 0.0f } }, 0.0f, 0.0f },
        { "fit-muted", 12, 2, [] (BusRouting& r) { setField (r.fitMuteMask, 0x4u); }, { { 4, 0.0f }, { 5, 0.0f } }, 0.0f, 0.0f },
        { "aux-routed", 12, 2, [] (BusRouting& r) { setField (r.auxRoutedMask, 0x4u); }, { { 4, 0.0f }, { 5, 0.0f } }, 0.0f, 0.0f },
        { "mono bus", 12, 2, [] (BusRouting& r) { setField (r.channelCount[2], 1); }, { { 4, 0.3f }, { 5, 0.0f } }, 0.3f, 0.3f },
        { "outside the device", 2, 2, [] (BusRouting&) {}, { { 0, 0.0f }, { 1, 0.0f } }, 0.0f, 0.0f },
        { "pair on the last channel", 5, 2, [] (BusRouting&) {}, { { 4, 0.3f } }, 0.2f, 0.4f },
    };
    for (const auto& tc : cases)
    {
        CoreRig rig (48000.0, tc.deviceChannels);
        tc.edit (rig.routing);
        auto buffer = stereoPair (0.2f, 0.4f);
        rig.post (routed (1, buffer.get(), tc.bus));
        rig.render (1024);
        // Channels that a case doesn't list are not checked; an entry of 0.0 marks one that must
        // stay silent.
        for (const auto& [channel, level] : tc.expected)
            EXPECT_NEAR (rig.at (channel, 500), level, 1.0e-6f) << tc.name << " channel " << channel;
        EXPECT_NEAR (rig.core.busPeakLeftFor (tc.bus), tc.meterLeft, 1.0e-6f) << tc.name;
        EXPECT_NEAR (rig.core.busPeakRightFor (tc.bus), tc.meterRight, 1.0e-6f) << tc.name;
    }
}

TEST (BusMapping, LaterBusReplacesAnEarlierOneOnTheSameChannels)
{
    CoreRig rig (48000.0, 12);
    // Moves bus 2 onto master's channels. The two buses must not add up there: 0.3 is the matrix
    // cue alone, where a sum would give 0.4.
    setField (rig.routing.startChannel[2], 0);
    auto master = stereoPair (0.1f, 0.1f);
    auto matrix = stereoPair (0.3f, 0.3f);
    rig.post (routed (1, master.get(), 0));
    rig.post (routed (2, matrix.get(), 2));
    rig.render (512);
    EXPECT_NEAR (rig.at (0, 300), 0.3f, 1.0e-6f);
    EXPECT_EQ (rig.core.busPeakLeftFor (7), 0.0f);
}

// The cue goes out twice: on bus 2 at full level, and on the phones pair, channels 2 and 3, scaled
// by the phone gain to 0.2 * 0.5 = 0.1 and 0.4 * 0.5 = 0.2. Channel 4 shows that the phone gain
// leaves the cue's own bus alone.
TEST (BusMapping, HeadphoneCueAddsTheVoiceToThePhonesPair)
{
    CoreRig rig (48000.0, 12);
    auto buffer = stereoPair (0.2f, 0.4f);
    rig.post (routed (1, buffer.get(), 2, true));
    auto phones = command (EngineCommandType::setPhoneGain);
    phones.phoneGain = 0.5f;
    rig.post (phones);
    rig.render (1024);
    EXPECT_NEAR (rig.at (4, 500), 0.2f, 1.0e-6f);
    EXPECT_NEAR (rig.at (2, 500), 0.1f, 1.0e-6f);
    EXPECT_NEAR (rig.at (3, 500), 0.2f, 1.0e-6f);
}

// Master and phones are folded to one channel apiece: (0.2 + 0.4) / 2 = 0.3 on the left and (0.1 +
// 0.3) / 2 = 0.2 on the right. The matrix bus has no channel in this mode; a leak from it would
// move those sums, and its meter reads 0.
TEST (BusMapping, DualMonoPlaysMasterLeftAndPhonesRight)
{
    CoreRig rig (48000.0, 2);
    rig.core.setOutputChannelMode (1);
    auto master = stereoPair (0.2f, 0.4f);
    auto phones = stereoPair (0.1f, 0.3f);
    auto matrix = stereoPair (0.05f, 0.05f);
    rig.post (routed (1, master.get(), 0));
    rig.post (routed (2, phones.get(), 1));
    rig.post (routed (3, matrix.get(), 2));
    rig.render (1024);
    EXPECT_NEAR (rig.at (0, 500), 0.3f, 1.0e-6f);
    EXPECT_NEAR (rig.at (1, 500), 0.2f, 1.0e-6f);
    EXPECT_NEAR (rig.core.busPeakLeftFor (0), 0.3f, 1.0e-6f);
    EXPECT_NEAR (rig.core.busPeakRightFor (1), 0.2f, 1.0e-6f);
    EXPECT_EQ (rig.core.busPeakLeftFor (2), 0.0f);

    // Clamped mode values, and a mono device keeps stereo rules.
    rig.core.setOutputChannelMode (7);
    EXPECT_EQ (rig.core.outputChannelMode.load(), 1);
    CoreRig mono (48000.0, 1);
    mono.core.setOutputChannelMode (1);
    auto m = stereoPair (0.2f, 0.4f);
    mono.post (routed (1, m.get(), 0));
    mono.render (512);
    EXPECT_NEAR (mono.at (0, 300), 0.3f, 1.0e-6f); // stereo pair folded onto the only channel
}

// The master meters are taken ahead of the master gain, the output meters after it: the louder
// side is 0.4 * 0.5 = 0.2, which is the output peak, and the mean square over both channels is
// (0.01 + 0.04) / 2 = 0.025. The 1024 frames make two blocks of 512, so the last one is steady and
// has no onset in it.
TEST (Meters, OutputAndMasterMetersDescribeTheLastBlock)
{
    CoreRig rig (48000.0, 2, 512);
    auto buffer = stereoPair (0.2f, 0.4f);
    rig.post (trigger (1, buffer.get()));
    auto gain = command (EngineCommandType::setMasterGain);
    gain.masterGain = 0.5f;
    rig.post (gain);
    rig.render (1024);
    EXPECT_NEAR (rig.core.masterPeakLeft.load(), 0.2f, 1.0e-6f);  // before the master gain
    EXPECT_NEAR (rig.core.masterPeakRight.load(), 0.4f, 1.0e-6f);
    EXPECT_NEAR (rig.core.outputPeak.load(), 0.2f, 1.0e-6f);
    EXPECT_NEAR (rig.core.outputMeanSquare.load(), (0.1f * 0.1f + 0.2f * 0.2f) / 2.0f, 1.0e-6f);
    EXPECT_EQ (rig.core.activeVoiceCount.load(), 1);
    EXPECT_NEAR (rig.at (0, 700), 0.1f, 1.0e-6f);
}

// A render handles at most 8192 frames. The rest of a 10000 frame block stays silent, and the play
// position moves by 8192 and not by 10000, so no part of the cue is skipped.
TEST (Meters, BlocksLongerThanTheWorkBufferRenderOnlyTheirFirstFrames)
{
    CoreRig rig (48000.0, 2, 10000);
    auto buffer = makeConstant (48000, 0.25f);
    rig.post (trigger (1, buffer.get()));
    rig.render (10000);
    EXPECT_NEAR (rig.output[0][8000], 0.25f, 1.0e-6f);
    EXPECT_EQ (rig.output[0][8192], 0.0f);
    EXPECT_EQ (rig.output[0][9999], 0.0f);
    EXPECT_EQ (rig.core.cartPlayPosition (1), 8192);
}

// ---- preset gain, tone, rate change -------------------------------------------

TEST (PresetGain, OutputTrimOfMinus100dbSilencesCartsOnMasterWithin15msButNotThePreview)
{
    CoreRig rig (48000.0, 12, 256);
    PreviewMixer preview;
    preview.prepare (48000.0);
    rig.core.setPreviewMixer (&preview);
    auto cart = makeConstant (48000, 0.2f);
    auto matrix = makeConstant (48000, 0.2f);
    auto listen = makeConstant (48000, 0.1f);
    rig.post (trigger (1, cart.get()));
    rig.post (routed (2, matrix.get(), 2));
    rig.render (256);

    ProcessingParameters p = processingPresetParameters (0);
    // -100 dB counts as silence: the gain becomes exactly 0, not the 0.00001 that the dB formula
    // would give.
    p.inputGainDb = -100.0f;
    applyProcessingPreset (rig.core, p);
    EXPECT_EQ (rig.core.presetOutputGain.load(), 1.0f); // taken up by the next block
    // Called by hand here to look at the state between publishing a record and rendering with it.
    rig.core.takeUpChainParameters();
    EXPECT_EQ (rig.core.presetOutputGain.load(), 0.0f);
    preview.load (listen.get());
    preview.play();
    rig.render (1024);
    // The gain falls in a straight line over 15 ms, 720 frames at 48 kHz. After 100 frames the
    // cart is at 0.2 * (1 - 100 / 720) = 0.172, and the preview's 0.1 comes on top at full level,
    // untouched by this gain.
    EXPECT_NEAR (rig.at (0, 256 + 100), 0.1f + 0.2f * (1.0f - 100.0f / 720.0f), 1.0e-5f);
    EXPECT_NEAR (rig.at (0, 256 + 800), 0.1f, 1.0e-6f); // cart gone, preview remains
    EXPECT_NEAR (rig.at (4, 256 + 800), 0.2f, 1.0e-6f); // other buses untouched
    // Unloads and then renders one more block, so that the render has moved on without the buffer
    // before listen is destroyed.
    preview.load (nullptr);
    rig.render (256);
}

TEST (PresetGain, PresetsCarryTheirChainParameters)
{
    EngineCore core;
    applyProcessingPreset (core, processingPresetParameters (ProcessingPreset::radio));
    EXPECT_FALSE (core.compressor.enabled.load()); // until a block takes it up
    core.takeUpChainParameters();
    EXPECT_TRUE (core.compressor.enabled.load());
    EXPECT_FLOAT_EQ (core.compressor.ratio.load(), 9.0f);
    EXPECT_FLOAT_EQ (core.compressor.thresholdDb.load(), -9.0f);
    EXPECT_FLOAT_EQ (core.leveler.targetDb.load(), -12.0f);
    EXPECT_FLOAT_EQ (core.leveler.releaseMs.load(), 35000.0f);
    // The radio preset's trim is +6 dB, a factor of about 1.995.
    EXPECT_NEAR (core.presetOutputGain.load(), std::pow (10.0f, 6.0f / 20.0f), 1.0e-6f);
    for (int preset = 0; preset < 6; ++preset)
        EXPECT_FALSE (processingPresetParameters (preset).normEnabled) << preset;
    // 9 lies outside the presets 0 to 5 and yields a fallback record, which differs from those six
    // in having normalisation switched on.
    const auto fallback = processingPresetParameters (9);
    EXPECT_TRUE (fallback.normEnabled);
    EXPECT_EQ (fallback.normTargetLufs, -12.0f);
    EXPECT_EQ (fallback.normMaxBoostDb, 9.0f);
    EXPECT_EQ (fallback.normMaxCutDb, -18.0f);
}

TEST (TestTone, PlaysOnTheChosenBusOrDeviceChannel)
{
    struct Case
    {
        const char* name;
        int deviceChannels;
        int output;
        int toneChannel;
        int silentChannel;
    };
    // Outputs 0 and 2 name a bus; from 100 on the number is a device channel plus 100. The master
    // tone fills both channels of its device, so no silent one is left to check and -1 skips that
    // step. A mono device has no channel 1, and the tone goes to channel 0 instead.
    const Case cases[] = {
        { "bus 2", 12, 2, 4, 0 },
        { "master", 2, 0, 1, -1 },
        { "device channel 0", 2, 100, 0, 1 },
        { "device channel 1", 2, 101, 1, 0 },
        { "channel 1 on a mono device", 1, 101, 0, -1 },
    };
    for (const auto& tc : cases)
    {
        CoreRig rig (48000.0, tc.deviceChannels);
        rig.core.startTestTone (tc.output, 0.5f);
        rig.render (4800);
        // Leaves out the first 1000 frames, where the tone sets in.
        EXPECT_NEAR (peakOf (rig.output[(size_t) tc.toneChannel], 1000, 4800), 0.5f, 2.0e-3f) << tc.name;
        if (tc.silentChannel >= 0)
        {
            EXPECT_EQ (peakOf (rig.output[(size_t) tc.silentChannel], 0, 4800), 0.0f) << tc.name;
        }
        rig.core.stopTestTone();
        EXPECT_FALSE (rig.core.isTestToneOn());
        rig.clearOutput();
        rig.render (1024);
        // Leaves the tone 200 frames to die away after the stop, so an immediate cut is not
        // demanded.
        EXPECT_LT (peakOf (rig.output[(size_t) tc.toneChannel], 200, 1024), 1.0e-6f) << tc.name;
    }
    EngineCore core;
    // A level of 3 is limited to full scale, 1.0.
    core.startTestTone (0, 3.0f);
    EXPECT_EQ (core.toneLevel.load(), 1.0f);
    EXPECT_EQ (core.toneFrequency.load(), 1000.0f);
}

// A new block size alone leaves the voice running. A new rate ends it inside prepare, with no
// block rendered in between, so the buffer's count is back at 0 as soon as prepare returns. The
// limiter's look-ahead follows too: 1.5 ms at 44.1 kHz are 66 frames.
TEST (RateChange, StopsPlainBufferVoicesAndGivesTheirBuffersBack)
{
    CoreRig rig;
    auto buffer = makeConstant (48000, 0.2f);
    rig.post (trigger (1, buffer.get()));
    rig.render (256);
    rig.core.prepare (48000.0, 512); // same rate: keeps playing
    EXPECT_TRUE (rig.core.isCartPlaying (1));
    rig.core.prepare (44100.0, 512);
    EXPECT_FALSE (rig.core.isCartPlaying (1));
    EXPECT_EQ (buffer->activeVoices.load(), 0);
    EXPECT_EQ (rig.core.limiter.lookaheadFrames, 66);
}
} // namespace plinova::test

namespace plinova::test
{
// Records published faster than blocks run: a block takes up the newest one
// whole; with nothing new it keeps what it has.
TEST (PresetGain, ABlockTakesUpTheNewestWholeRecord)
{
    EngineCore core;
    for (int round = 0; round < 5; ++round)
    {
        // Publishes the five other records first and the wanted one last. If blocks took them up
        // one at a time in order, the checks below would find an earlier preset's values.
        for (int preset = 0; preset < 6; ++preset)
            if (preset != round)
                applyProcessingPreset (core, processingPresetParameters (preset));
        applyProcessingPreset (core, processingPresetParameters (round));
        core.takeUpChainParameters();
        const auto p = processingPresetParameters (round);
        // Compressor and leveler fields are held against the same preset, so a record mixed from
        // two of them would show.
        EXPECT_EQ (core.compressor.enabled.load(), p.compEnabled) << round;
        EXPECT_FLOAT_EQ (core.compressor.ratio.load(), p.compRatio) << round;
        EXPECT_FLOAT_EQ (core.leveler.releaseMs.load(), p.agcReleaseMs) << round;
        // A second take-up without a new record must not bring back an older one.
        core.takeUpChainParameters(); // nothing new
        EXPECT_FLOAT_EQ (core.compressor.kneeDb.load(), p.compKneeDb) << round;
    }
}
} // namespace plinova::test
