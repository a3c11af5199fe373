// Voices and command application, driven offline through the render core.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
    // Starts, stops, steals and hands over voices, then compares rendered samples, voice states
    // and buffer counts with values worked out by hand. Commands go in by one of two ways:
    // rig.post queues them until the next render applies them ahead of its block, while apply runs
    // them in the core at once, so state can be checked with no audio rendered. Ramp buffers show
    // which source frame was read, and constant ones show the gain. In a fresh rig voices are
    // taken from index 0 upwards, which is why several tests name a slot directly. The last part
    // starts voices straight from planner grants and follows when the grant is given back.
    constexpr float rampStep = 1.0e-5f;
    // The + 1 keeps frame 0 at 1e-5 instead of zero, so the first frame of the audio can be told
    // from silence.
    float rampAt (int frame) { return (float) (frame + 1) * rampStep; }

    // Applies a command at once, taking the count a poster would take.
    void apply (EngineCore& core, EngineCommand c)
    {
        // Taken before the core sees the command, because the core gives the count back itself
        // when a start is refused or its voice ends. Without it, activeVoices would fall below the
        // number of voices still using the buffer.
        if (c.holdsBufferReference())
            c.buffer->activeVoices.fetch_add (1);
        // Bypasses the queue, so there is no full-queue case to undo here as there is in
        // CoreRig::post.
        core.applyCommand (c);
    }

    // Finds the lowest slot that holds the cart in any state but idle. A voice still fading out
    // counts here, while isCartPlaying leaves it out, so the two can differ for the same cart.
    // Returns -1 if no slot holds the cart.
    int voiceOfCart (const EngineCore& core, int cartId)
    {
        for (const auto& v : core.voices)
            if (! v.isIdle() && v.cartId.load() == cartId)
                return v.voiceIndex;
        return -1;
    }
} // namespace

// ---- fades, trims, loops ------------------------------------------------------

struct PlaybackCase
{
    const char* name;
    int fadeIn;
    int trimStart;
    // Exclusive end frame: 200 makes 199 the last frame read. -1 plays to the end of the audio,
    // and a value beyond the audio is held to its length.
    int trimEnd;
    bool looping;
    std::vector<std::pair<int, float>> expected; // (output frame, value)
};

class VoicePlaybackTest : public ::testing::TestWithParam<PlaybackCase>
{
};

// Each case triggers a 1000-frame ramp and probes single output frames on both channels. As
// neighbouring ramp frames differ by 1e-5 and the tolerance is 1e-7, reading one frame too early
// or too late fails the check.
TEST_P (VoicePlaybackTest, OutputFollowsFadesTrimsAndLoops)
{
    const auto& p = GetParam();
    CoreRig rig;
    auto buffer = makeRamp (1000);
    auto c = trigger (1, buffer.get());
    c.fadeInFrames = p.fadeIn;
    c.trimStartFrames = p.trimStart;
    c.trimEndFrames = p.trimEnd;
    c.looping = p.looping;
    rig.post (c);
    // Longer than the highest probed frame, 1899, by enough to cover the limiter's look-ahead.
    // CoreRig::at gives 0 for frames not rendered, so too short a render would look like silence.
    rig.render (2048);

    for (const auto& [frame, value] : p.expected)
    {
        EXPECT_NEAR (rig.at (0, frame), value, 1.0e-7f) << p.name << " frame " << frame;
        EXPECT_NEAR (rig.at (1, frame), value, 1.0e-7f) << p.name << " frame " << frame;
    }
}

// In the loop from 100 to 200 the cycle is 100 frames long: output frame 250 reads 100 + 250 % 100
// = 150, and 1899 reads 199. In the 100-frame fade-in the gain is frame / 100, so frame 50 plays
// at half level, 99 at 0.99, and 100 is the first at full level.
INSTANTIATE_TEST_SUITE_P (
    Cases, VoicePlaybackTest,
    ::testing::Values (
        PlaybackCase { "whole buffer", 0, 0, -1, false, { { 0, rampAt (0) }, { 999, rampAt (999) }, { 1000, 0.0f }, { 1500, 0.0f } } },
        PlaybackCase { "trimmed", 0, 100, 200, false, { { 0, rampAt (100) }, { 99, rampAt (199) }, { 100, 0.0f } } },
        PlaybackCase { "trim end beyond the audio", 0, 900, 5000, false, { { 0, rampAt (900) }, { 99, rampAt (999) }, { 100, 0.0f } } },
        PlaybackCase { "negative trim start", 0, -50, -1, false, { { 0, rampAt (0) } } },
        PlaybackCase { "loop between trims", 0, 100, 200, true, { { 99, rampAt (199) }, { 100, rampAt (100) }, { 250, rampAt (150) }, { 1899, rampAt (199) } } },
        PlaybackCase { "loop whole buffer", 0, 0, -1, true, { { 999, rampAt (999) }, { 1000, rampAt (0) }, { 1500, rampAt (500) } } },
        PlaybackCase { "fade-in", 100, 0, -1, false, { { 0, 0.0f }, { 50, 0.5f * rampAt (50) }, { 99, 0.99f * rampAt (99) }, { 100, rampAt (100) } } }),
    [] (const auto& info)
    {
        // GoogleTest takes only letters, digits and underscores in a parameter's name, so spaces
        // and hyphens are replaced. Case names must stay different from each other after that
        // change.
        juce::String n (info.param.name);
        return n.replaceCharacter (' ', '_').replaceCharacter ('-', '_').toStdString();
    });

// With a fade of 100 frames the gain is (100 - n) / 100 at frame n after the stop: 0.5 at n = 0,
// 0.25 at 50, 0.005 at 99 and silence at 100. With a fade of 0 the first frame after the stop is
// already silent.
TEST (VoiceRelease, FadeOutStartsAtFullLevelAndEndsTheVoice)
{
    struct Case
    {
        int fadeOut;
        std::vector<std::pair<int, float>> expected; // relative to the release
    };
    const Case cases[] = {
        { 100, { { 0, 0.5f }, { 50, 0.25f }, { 99, 0.005f }, { 100, 0.0f } } },
        { 0, { { 0, 0.0f }, { 10, 0.0f } } },
    };
    for (const auto& tc : cases)
    {
        CoreRig rig;
        auto buffer = makeConstant (48000, 0.5f);
        auto c = trigger (7, buffer.get());
        c.fadeOutFrames = tc.fadeOut;
        rig.post (c);
        // Four whole blocks of 256. The stop is posted after them and applied at the start of the
        // next block, so the fade begins exactly at frame 1024.
        rig.render (1024);
        rig.post (command (EngineCommandType::stopCart, 7));
        rig.render (512);
        for (const auto& [frame, value] : tc.expected)
            EXPECT_NEAR (rig.at (0, 1024 + frame), value, 1.0e-6f) << "fade-out " << tc.fadeOut << " frame " << frame;
        // Both must be back at zero once the fade is over: the voice has left the active count and
        // has returned its hold on the buffer.
        EXPECT_EQ (rig.core.activeVoiceCount.load(), 0);
        EXPECT_EQ (buffer->activeVoices.load(), 0);
    }
}

// A looped cue stopped just before its loop's end fades out across the wrap:
// the fade ends it, not the end of the audio (that would be a click).
TEST (VoiceRelease, LoopedCueFadesOutAcrossTheLoopEnd)
{
    CoreRig rig;
    auto buffer = makeConstant (1000, 0.5f);
    auto c = trigger (7, buffer.get());
    c.fadeOutFrames = 200;
    c.looping = true;
    rig.post (c);
    rig.render (900); // 100 frames before the wrap
    rig.post (command (EngineCommandType::stopAllCarts));
    rig.render (512);
    // The gain falls by 1/200 a frame, so frame 99 gives 0.5 * 101 / 200 = 0.2525. The audio wraps
    // between frames 99 and 100 of the fade, and the values on both sides must lie on the same
    // straight line.
    for (const auto& [frame, value] : { std::pair { 0, 0.5f }, { 99, 0.2525f }, { 100, 0.25f }, { 150, 0.125f }, { 199, 0.0025f }, { 200, 0.0f } })
        EXPECT_NEAR (rig.at (0, 900 + frame), value, 1.0e-6f) << "frame " << frame << " of the fade";
    EXPECT_EQ (rig.core.activeVoiceCount.load(), 0);
    EXPECT_EQ (buffer->activeVoices.load(), 0);
}

// Ten milliseconds at 48000 Hz are 480 frames, so going from gain 1 to 0.5 lowers the 0.5 signal
// by 0.25 / 480 a frame.
TEST (VoiceGain, SetVoiceGainRampsOverTenMilliseconds)
{
    CoreRig rig;
    auto buffer = makeConstant (48000, 0.5f);
    rig.post (trigger (3, buffer.get()));
    rig.render (256);
    auto g = command (EngineCommandType::setVoiceGain, 3);
    g.gain = 0.5f;
    rig.post (g);
    rig.render (1024);
    // The first frame after the command has already taken one step of the ramp. Halfway, 241 steps
    // have been taken, which is why the next check allows 1e-3 around 0.375. By frame 480 the
    // target is reached, and it must hold from there.
    EXPECT_NEAR (rig.at (0, 256), 0.5f - 0.25f / 480.0f, 1.0e-6f);
    EXPECT_NEAR (rig.at (0, 256 + 240), 0.375f, 1.0e-3f);
    EXPECT_NEAR (rig.at (0, 256 + 480), 0.25f, 1.0e-6f);
    EXPECT_NEAR (rig.at (0, 256 + 700), 0.25f, 1.0e-6f);
}

// ---- exclusive groups, retrigger, epochs ------------------------------------------

TEST (VoiceCommands, ExclusiveGroupReleasesOtherCartsOfTheGroupOnly)
{
    CoreRig rig;
    auto buffer = makeConstant (48000, 0.1f);
    auto a = trigger (1, buffer.get());
    a.exclusiveGroup = 3;
    // Gives the released voice a fade to sit in. Nothing is rendered in this test, so it is still
    // releasing when the states are checked.
    a.fadeOutFrames = 480;
    auto other = trigger (2, buffer.get());
    other.exclusiveGroup = 4;
    apply (rig.core, a);
    apply (rig.core, other);

    auto b = trigger (5, buffer.get());
    b.exclusiveGroup = 3;
    apply (rig.core, b);

    EXPECT_EQ (rig.core.voices[0].state.load(), Voice::releasing);
    // A releasing voice no longer counts as playing, though it still holds its slot.
    EXPECT_FALSE (rig.core.isCartPlaying (1));
    EXPECT_TRUE (rig.core.isCartPlaying (2));
    EXPECT_TRUE (rig.core.isCartPlaying (5));
    // The released voice keeps its slot until its fade ends.
    EXPECT_EQ (voiceOfCart (rig.core, 5), 2);
}

// A start that comes later than it was pressed (its audio was read first)
// gives way as pressed: its exclusive group, and a stop bounded by its
// place, reach only the voices pressed before it; voices given no place
// count as pressed before any.
TEST (VoiceCommands, ALateStartStopsOnlyVoicesPressedBeforeIt)
{
    struct Case
    {
        const char* name;
        EngineCommandType late; // trigger_cart of the group, or stop_cart of each cart
        uint64_t place;         // of the late command; 0: none
        bool earlierPlays, laterPlays, unplacedPlays;
    };
    const Case cases[] = {
        { "group, placed", EngineCommandType::triggerCart, 20, false, true, false },
        { "group, no place", EngineCommandType::triggerCart, 0, false, false, false },
        { "stop, placed", EngineCommandType::stopCart, 20, false, true, false },
        { "stop, no place", EngineCommandType::stopCart, 0, false, false, false },
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        CoreRig rig;
        auto buffer = makeConstant (48000, 0.1f);
        // Three voices of group 3: pressed before the late one (place 10),
        // after it (place 30), and given no place. (Put in the group once
        // started: started in it they would give way to each other.)
        const std::pair<int, uint64_t> carts[] = { { 1, 10 }, { 2, 30 }, { 3, 0 } };
        for (const auto& [cartId, place] : carts)
        {
            auto c = trigger (cartId, buffer.get());
            c.fadeOutFrames = 480;
            c.pressOrder = place;
            apply (rig.core, c);
            // Written straight into the voice, which is possible because the test renders on its
            // own thread and nothing else reads the field meanwhile.
            rig.core.voices[(size_t) voiceOfCart (rig.core, cartId)].exclusiveGroup = 3;
        }
        if (tc.late == EngineCommandType::triggerCart)
        {
            auto c = trigger (9, buffer.get());
            c.exclusiveGroup = 3;
            c.pressOrder = tc.place;
            apply (rig.core, c);
            // The late start itself must play, whatever it stopped in its group.
            EXPECT_TRUE (rig.core.isCartPlaying (9));
        }
        else
        {
            for (const auto& [cartId, place] : carts)
            {
                auto c = command (EngineCommandType::stopCart, cartId);
                c.pressOrder = tc.place;
                apply (rig.core, c);
            }
        }
        EXPECT_EQ (rig.core.isCartPlaying (1), tc.earlierPlays);
        EXPECT_EQ (rig.core.isCartPlaying (2), tc.laterPlays);
        EXPECT_EQ (rig.core.isCartPlaying (3), tc.unplacedPlays);
    }
}

// A second start of the same cart replaces the first without a fade, even though a fade-out of 480
// frames is set. The new token is what lets later commands tell the two starts apart, even if both
// used the same slot.
TEST (VoiceCommands, RetriggerCutsTheEarlierStartAndChangesTheToken)
{
    CoreRig rig;
    auto buffer = makeConstant (48000, 0.1f);
    auto c = trigger (9, buffer.get());
    c.fadeOutFrames = 480;
    apply (rig.core, c);
    const auto first = rig.core.voiceSnapshotForCart (9);
    ASSERT_EQ (first.voiceIndex, 0);

    apply (rig.core, c);
    const auto second = rig.core.voiceSnapshotForCart (9);
    EXPECT_FALSE (rig.core.isVoiceCurrent (first.voiceIndex, first.voiceToken));
    EXPECT_TRUE (rig.core.isVoiceCurrent (second.voiceIndex, second.voiceToken));
    EXPECT_NE (first.voiceToken, second.voiceToken);
    EXPECT_GT (second.startStamp, first.startStamp);
    int sounding = 0;
    for (const auto& v : rig.core.voices)
        sounding += v.isIdle() ? 0 : 1;
    EXPECT_EQ (sounding, 1); // cut at once, not released
    // Two starts took two counts, and cutting the first gave one back. A count of 2 here would
    // mean the cut voice had leaked its hold.
    EXPECT_EQ (buffer->activeVoices.load(), 1);
}

// A voice started before the epoch moved on is out of reach for commands and queries by cart id,
// but it goes on sounding and is still listed by collectActiveVoices. Reattaching it by slot and
// token brings it into the current epoch, after which a stop by cart id works again.
TEST (VoiceCommands, SetEpochHidesOldVoicesUntilReattached)
{
    CoreRig rig;
    auto buffer = makeConstant (48000, 0.1f);
    apply (rig.core, trigger (4, buffer.get()));
    const auto snap = rig.core.voiceSnapshotForCart (4);

    apply (rig.core, command (EngineCommandType::bumpSetEpoch));
    EXPECT_FALSE (rig.core.isCartPlaying (4));
    // Must have no effect, as the voice belongs to the earlier epoch. The list collected next
    // shows that it is still active.
    apply (rig.core, command (EngineCommandType::stopCart, 4));
    std::vector<VoiceSnapshot> active;
    rig.core.collectActiveVoices (active);
    ASSERT_EQ (active.size(), 1u);
    EXPECT_EQ (active[0].cartId, 4);

    apply (rig.core, voiceCommand (EngineCommandType::reattachVoiceEpoch, snap.voiceIndex, snap.voiceToken));
    EXPECT_TRUE (rig.core.isCartPlaying (4));
    apply (rig.core, command (EngineCommandType::stopCart, 4));
    EXPECT_FALSE (rig.core.isCartPlaying (4));
}

TEST (VoiceCommands, StopCartVoiceActsOnlyOnThePlayingStartItNames)
{
    CoreRig rig;
    auto buffer = makeConstant (48000, 0.1f);
    auto c = trigger (6, buffer.get());
    c.fadeOutFrames = 480;
    apply (rig.core, c);
    const auto snap = rig.core.voiceSnapshotForCart (6);

    // The slot is right but the token is not, as it would be for a stop meant for another start in
    // that slot. The voice must play on.
    apply (rig.core, voiceCommand (EngineCommandType::stopCartVoice, snap.voiceIndex, snap.voiceToken + 1));
    EXPECT_EQ (rig.core.voices[0].state.load(), Voice::playing);

    apply (rig.core, voiceCommand (EngineCommandType::stopCartVoice, snap.voiceIndex, snap.voiceToken));
    EXPECT_EQ (rig.core.voices[0].state.load(), Voice::releasing);
    const int remaining = rig.core.voices[0].fadeOutRemaining;
    apply (rig.core, voiceCommand (EngineCommandType::stopCartVoice, snap.voiceIndex, snap.voiceToken));
    EXPECT_EQ (rig.core.voices[0].state.load(), Voice::releasing);
    EXPECT_EQ (rig.core.voices[0].fadeOutRemaining, remaining);
}

// Stop all puts the voices into their fades, while panic frees them at once, including those
// already releasing. No audio is rendered, so the idle slots and the zero buffer count come from
// the commands alone.
TEST (VoiceCommands, StopAllReleasesAndPanicCutsEveryVoice)
{
    CoreRig rig;
    auto buffer = makeConstant (48000, 0.1f);
    for (int cart = 0; cart < 4; ++cart)
    {
        auto c = trigger (cart, buffer.get());
        c.fadeOutFrames = 100;
        apply (rig.core, c);
    }
    apply (rig.core, command (EngineCommandType::bumpSetEpoch)); // stop_all ignores the epoch
    apply (rig.core, command (EngineCommandType::stopAll));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (rig.core.voices[(size_t) i].state.load(), Voice::releasing);
    apply (rig.core, command (EngineCommandType::panic));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (rig.core.voices[(size_t) i].isIdle());
    EXPECT_EQ (buffer->activeVoices.load(), 0);
}

// The three commands wait in the queue together and are applied in order before the first block,
// so the cart is already playing when the looping and routing changes look for it.
TEST (VoiceCommands, LoopingAndRoutingChangesReachTheCartsVoices)
{
    CoreRig rig (48000.0, 12);
    auto buffer = makeConstant (1000, 0.25f);
    rig.post (trigger (2, buffer.get()));
    auto loop = command (EngineCommandType::setCartLooping, 2);
    loop.looping = true;
    rig.post (loop);
    auto route = command (EngineCommandType::setCartRouting, 2);
    route.outputBus = 2;
    route.cueToHeadphones = true;
    rig.post (route);
    // Three times the length of the 1000-frame buffer: sound at frame 2500 is possible only if
    // looping reached the voice.
    rig.render (3000);
    EXPECT_NEAR (rig.at (4, 2500), 0.25f, 1.0e-6f); // Matrix 1 on device 4-5, still looping
    EXPECT_NEAR (rig.at (2, 2500), 0.25f, 1.0e-6f); // and on the headphones
    EXPECT_EQ (rig.at (0, 2500), 0.0f);
}

// ---- a full queue in one block ---------------------------------------------

namespace
{
    // What a voice carries that commands change.
    std::vector<int64_t> voiceState (const EngineCore& core)
    {
        std::vector<int64_t> state;
        for (size_t i = 0; i < core.voices.size(); ++i)
        {
            const auto& v = core.voices[i];
            // The gain target is scaled by 1e6 to keep six decimals in an integer. Token and start
            // stamp are included so that starts must also have happened in the same order, not
            // just have left the same carts playing.
            state.insert (state.end(), { v.state.load(), v.cartId.load(), v.setEpoch.load(), (int64_t) v.token.load(),
                                         v.currentPosition(), v.looping ? 1 : 0, v.exclusiveGroup, v.outputBus,
                                         v.cueToHeadphones ? 1 : 0, (int64_t) (v.gainTarget * 1.0e6f),
                                         v.fadeOutRemaining, (int64_t) core.startStamps[i].load() });
        }
        return state;
    }

    // Empties the core's report queue while reading it, so a second call returns just what was
    // reported since the first.
    std::vector<int> reportsOf (EngineCore& core)
    {
        std::vector<int> reports;
        for (EngineCore::TriggerReport r; core.popTriggerReport (r);)
            reports.insert (reports.end(), { r.cartId, r.kind });
        return reports;
    }
} // namespace

// A block applies its queued commands against an index of the voices that
// each command keeps current; applyCommand starts from a fresh look at the
// voices every time. Both must end in the same voices, reports and audio,
// whatever the mix: retriggers, steals of the voice furthest into its audio
// (looping changed within the batch), exclusive groups, stops by cart and by
// voice, epochs, stop all and panic.
TEST (VoiceCommands, AFullQueueInOneBlockEndsAsTheSameCommandsOneByOne)
{
    struct Mix
    {
        const char* name;
        int panicAt; // command number of a panic, -1 for none
    };
    for (const Mix mix : { Mix { "without panic", -1 }, Mix { "panic halfway", 500 } })
    {
        // Blocks of 64 frames, so one render call of 64 is exactly one block and takes in the
        // whole queue at once.
        CoreRig queued (48000.0, 12, 64), oneByOne (48000.0, 12, 64);
        std::vector<std::unique_ptr<SampleBuffer>> buffers;
        // Lengths run from 3000 to 9800 frames, and the repeating pattern has its own level for
        // each buffer and an offset between channels, so a wrong buffer, frame or channel changes
        // the output. Both rigs share these buffers, and their counts add up.
        for (int i = 0; i < 5; ++i)
            buffers.push_back (makeBuffer (3000 + 1700 * i, 2, 48000.0,
                                           [i] (int c, int f) { return 0.001f * (float) (i + 1) * (float) ((f + 31 * c) % 97); }));

        // Derives the whole command from cart and n, so both rigs get the same one. Cart 10 with n
        // = 8, for example, uses buffer 0 from frame 370, does not loop, has no fades, and is in
        // exclusive group 2 on bus 4. The trim start stays below 900, well inside the shortest
        // buffer.
        auto triggerOf = [&] (int cart, int n)
        {
            auto c = trigger (cart, buffers[(size_t) (cart % 5)].get());
            c.looping = n % 3 == 0;
            c.trimStartFrames = (cart * 37) % 900;
            c.fadeInFrames = n % 2 == 0 ? 0 : 100;
            c.fadeOutFrames = n % 4 == 0 ? 0 : 200;
            c.exclusiveGroup = cart % 5 == 0 ? 1 + cart % 3 : 0;
            c.outputBus = cart % 6;
            c.cueToHeadphones = cart % 4 == 1;
            c.gain = 0.2f + 0.01f * (float) (n % 50);
            return c;
        };
        // Every voice busy and at its own place in its audio.
        for (int cart = 0; cart < EngineCore::voiceCount; ++cart)
        {
            queued.post (triggerOf (cart, cart));
            oneByOne.post (triggerOf (cart, cart));
        }
        queued.render (64 * 5);
        oneByOne.render (64 * 5);
        // The batch names voices by tokens read from the queued rig alone. They mean the same in
        // the other rig only if the two start out equal, so the test stops here if they do not.
        ASSERT_EQ (voiceState (queued.core), voiceState (oneByOne.core));
        // Drained so that the later comparison covers the batch alone and the report queue starts
        // out empty in both rigs.
        reportsOf (queued.core);
        reportsOf (oneByOne.core);

        std::vector<EngineCommand> batch;
        // One less than the slot count is as many commands as the queue takes, and the posts below
        // check that each of them fits.
        for (int n = 0; (int) batch.size() < EngineCommandQueue::slotCount - 1; ++n)
        {
            const int cart = (n * 7) % 90; // carts 64 to 89 are new: they steal
            // Read before any command of the batch is applied. A trigger earlier in the batch may
            // have replaced that start by the time its token is used, so the mix holds both
            // current and outdated tokens, and both rigs must treat them alike.
            const auto& voice = queued.core.voices[(size_t) ((n * 13) % EngineCore::voiceCount)];
            EngineCommand c;
            // Picks the kind of command from n % 12, except at panicAt. Command 500 would have
            // been a stop by voice (500 % 12 = 8) and becomes the panic instead. With panicAt at
            // -1 no n matches, as n starts at 0.
            switch (n == mix.panicAt ? -1 : n % 12)
            {
                case -1: c = command (EngineCommandType::panic); break;
                case 0: case 1: case 2: case 3: c = triggerOf (cart, n); break;
                case 4: c = command (EngineCommandType::stopCart, cart); break;
                // Switches looping on at n = 5, off at 17, on again at 29, and so on. This changes
                // which voices count as plain when a later trigger in the batch has to steal.
                case 5: c = command (EngineCommandType::setCartLooping, cart); c.looping = n % 24 < 12; break;
                case 6: c = command (EngineCommandType::setVoiceGain, cart); c.gain = 0.5f; break;
                case 7: c = command (EngineCommandType::setCartRouting, cart); c.outputBus = n % 6; break;
                case 8:
                    c = voiceCommand (EngineCommandType::stopCartVoice, voice.voiceIndex, voice.token.load());
                    break;
                case 9:
                    // One in ten of these moves the epoch on (n = 9, 129, ...). The others bring a
                    // voice back into the current epoch, so voices of old and new epochs are mixed
                    // for the stops that follow.
                    c = command (n % 120 == 9 ? EngineCommandType::bumpSetEpoch : EngineCommandType::reattachVoiceEpoch);
                    c.voiceIndex = voice.voiceIndex;
                    c.voiceToken = voice.token.load();
                    break;
                // One in twenty is a stop all (n = 10, 250, ...), kept rare so that voices stay
                // busy between them. The rest set the phone gain, which changes none of the
                // compared voice fields.
                case 10: c = command (n % 240 == 10 ? EngineCommandType::stopAll : EngineCommandType::setPhoneGain); break;
                default: c = triggerOf (64 + n % 26, n); break;
            }
            batch.push_back (c);
        }

        for (const auto& c : batch)
            ASSERT_TRUE (queued.post (c));
        // Applies the whole batch ahead of one block. The other rig also renders a single block
        // after its commands, so both have moved on by the same 64 frames when they are compared.
        queued.render (64);
        for (const auto& c : batch)
            apply (oneByOne.core, c);
        oneByOne.render (64);

        EXPECT_EQ (voiceState (queued.core), voiceState (oneByOne.core)) << mix.name;
        EXPECT_EQ (reportsOf (queued.core), reportsOf (oneByOne.core)) << mix.name;
        EXPECT_EQ (queued.core.reportOverflow.load(), oneByOne.core.reportOverflow.load()) << mix.name;
        EXPECT_GT (queued.core.reportOverflow.load(), 0u) << mix.name; // more triggers than report slots

        queued.render (64 * 20);
        oneByOne.render (64 * 20);
        // Compared for equality, without a tolerance: the same voices in the same slots, mixed in
        // the same order, give the same floats. The extra 20 blocks let differences in fades,
        // loops or gains that a voice's state does not show come out in the audio.
        EXPECT_EQ (queued.output, oneByOne.output) << mix.name;
        EXPECT_EQ (voiceState (queued.core), voiceState (oneByOne.core)) << mix.name;
        queued.core.stopAllVoicesNow();
        oneByOne.core.stopAllVoicesNow();
        // Can be checked only after both cores have stopped, as the two rigs hold counts on the
        // same buffers.
        for (const auto& b : buffers)
            EXPECT_EQ (b->activeVoices.load(), 0) << mix.name;
    }
}

// ---- steal order ------------------------------------------------------------

struct StealCase
{
    const char* name;
    std::function<bool (int)> looping;     // voice i loops
    std::function<int (int)> position;     // voice i's position (its trim start)
    int releasedVoice;                     // -1 = none
    int expectedVoice;
};

// Fills the 64 voices so that voice i plays cart 100 + i, then starts one more. In "plain before
// looping" voice 30 is just at frame 1 but is the only plain one, so it goes before the looping
// voices at 800. In "releasing first" voice 44 goes although voice 17 is at 900.
TEST (VoiceSteal, ChoosesReleasingThenFurthestPlainThenFurthestLooping)
{
    const StealCase cases[] = {
        { "furthest plain", [] (int) { return false; }, [] (int i) { return i == 17 ? 900 : i; }, -1, 17 },
        { "tie goes to lower index", [] (int) { return false; }, [] (int i) { return i == 5 || i == 40 ? 900 : i; }, -1, 5 },
        { "plain before looping", [] (int i) { return i != 30; }, [] (int i) { return i == 30 ? 1 : 800; }, -1, 30 },
        { "all looping", [] (int) { return true; }, [] (int i) { return i == 63 ? 950 : i; }, -1, 63 },
        { "releasing first", [] (int) { return false; }, [] (int i) { return i == 17 ? 900 : i; }, 44, 44 },
    };
    for (const auto& tc : cases)
    {
        CoreRig rig;
        auto buffer = makeConstant (1000, 0.01f);
        for (int i = 0; i < EngineCore::voiceCount; ++i)
        {
            auto c = trigger (100 + i, buffer.get());
            c.looping = tc.looping (i);
            // The trim start places a voice in its audio without rendering. Positions stay below
            // the buffer's 1000 frames, since a start with nothing left to play would be refused.
            c.trimStartFrames = tc.position (i);
            // Keeps the stopped voice in its releasing state, so that it is there to be preferred
            // when the new start looks for a slot.
            c.fadeOutFrames = 100;
            apply (rig.core, c);
        }
        if (tc.releasedVoice >= 0)
            apply (rig.core, command (EngineCommandType::stopCart, 100 + tc.releasedVoice));

        apply (rig.core, trigger (999, buffer.get()));
        EXPECT_EQ (voiceOfCart (rig.core, 999), tc.expectedVoice) << tc.name;
        EXPECT_EQ (voiceOfCart (rig.core, 100 + tc.expectedVoice), -1) << tc.name;
        // The stolen voice's count moved to the new start: 64 voices, 64 counts.
        EXPECT_EQ (buffer->activeVoices.load(), 64) << tc.name;
    }
}

// ---- hand-off ---------------------------------------------------------------

TEST (VoiceHandoff, HeadContinuesOnTheFullBufferWithoutAJump)
{
    struct Case
    {
        const char* name;
        int handoffAfter;  // frames rendered before the hand-off is posted
        int crossfade;
    };
    const Case cases[] = { { "mid-head", 256, 100 }, { "default crossfade", 256, 0 }, { "crossfade past the head's end", 768, 480 } };
    for (const auto& tc : cases)
    {
        CoreRig rig;
        auto full = makeRamp (5000);
        auto head = makeRamp (1000);
        head->isHead = true;
        head->headFrames = 1000;

        rig.post (trigger (11, head.get()));
        rig.render (tc.handoffAfter);

        HandoffRequest request;
        // Starting a head makes the core ask for the full buffer. The request carries the slot and
        // token that the hand-off must quote, so it can be matched to this start.
        ASSERT_TRUE (rig.core.popHandoffRequest (request)) << tc.name;
        EXPECT_EQ (request.cartId, 11);
        EXPECT_TRUE (rig.core.isVoiceCurrent (request.voiceIndex, request.voiceToken));

        auto handoff = voiceCommand (EngineCommandType::postHandoff, request.voiceIndex, request.voiceToken);
        handoff.buffer = full.get();
        handoff.crossfadeFrames = tc.crossfade;
        rig.post (handoff);
        // Brings the total to 6000 frames: the 5000 of the full buffer, with room for the
        // limiter's delay and the silence after the end.
        rig.render (6000 - tc.handoffAfter);

        int mismatches = 0;
        // Reading one frame off at the seam shifts the value by 1e-5, ten times the tolerance.
        // Mismatches are counted rather than checked one by one, so a failure prints one line
        // instead of thousands.
        for (int f = 0; f < 5000; ++f)
            mismatches += std::abs (rig.at (0, f) - rampAt (f)) > 1.0e-6f ? 1 : 0;
        EXPECT_EQ (mismatches, 0) << tc.name;
        EXPECT_EQ (rig.at (0, 5000), 0.0f) << tc.name;
        // The head's count comes back once the voice has moved to the full buffer, and the full
        // buffer's count when the voice ends.
        EXPECT_EQ (head->activeVoices.load(), 0) << tc.name;
        EXPECT_EQ (full->activeVoices.load(), 0) << tc.name;
    }
}

// Different levels make the mix visible: at frame n of the 100 the output is 0.2 + 0.4 * n / 100,
// so 0.2 at the start, 0.4 at 50 and 0.6 at 100.
TEST (VoiceHandoff, CrossfadeMixesHeadAndFullLinearly)
{
    CoreRig rig;
    auto head = makeConstant (1000, 0.2f);
    head->isHead = true;
    auto full = makeConstant (5000, 0.6f);
    rig.post (trigger (1, head.get()));
    rig.render (256);
    HandoffRequest request;
    ASSERT_TRUE (rig.core.popHandoffRequest (request));
    auto handoff = voiceCommand (EngineCommandType::postHandoff, request.voiceIndex, request.voiceToken);
    handoff.buffer = full.get();
    handoff.crossfadeFrames = 100;
    rig.post (handoff);
    rig.render (512);
    EXPECT_NEAR (rig.at (0, 256), 0.2f, 1.0e-6f);
    EXPECT_NEAR (rig.at (0, 306), 0.4f, 1.0e-6f);
    EXPECT_NEAR (rig.at (0, 356), 0.6f, 1.0e-6f);
    EXPECT_EQ (head->activeVoices.load(), 0);
    // The voice has played 768 of 5000 frames, so it still holds the full buffer while the head
    // has been let go.
    EXPECT_EQ (full->activeVoices.load(), 1);
}

TEST (VoiceHandoff, StaleOrCancelledHandoffGivesTheBufferBack)
{
    CoreRig rig;
    auto head = makeConstant (1000, 0.2f);
    head->isHead = true;
    auto full = makeConstant (5000, 0.6f);
    rig.post (trigger (1, head.get()));
    rig.render (128);
    HandoffRequest request;
    ASSERT_TRUE (rig.core.popHandoffRequest (request));

    // A token that does not match the voice, as when the cart was started again while the full
    // buffer was being read. The buffer's count must come back as soon as the command is applied,
    // with the voice left alone.
    auto stale = voiceCommand (EngineCommandType::postHandoff, request.voiceIndex, request.voiceToken + 1);
    stale.buffer = full.get();
    rig.post (stale);
    rig.render (128);
    EXPECT_EQ (full->activeVoices.load(), 0);

    auto handoff = voiceCommand (EngineCommandType::postHandoff, request.voiceIndex, request.voiceToken);
    handoff.buffer = full.get();
    rig.post (handoff);
    // Queued right behind the hand-off, so both are applied before the next block and the
    // crossfade has no frame in which to begin.
    rig.post (voiceCommand (EngineCommandType::cancelHandoff, request.voiceIndex, request.voiceToken));
    rig.render (2000);
    EXPECT_EQ (full->activeVoices.load(), 0);
    // Frame 1000 is the first past the head. Had the full buffer taken over, 0.6 would be heard
    // here.
    EXPECT_EQ (rig.at (0, 1000), 0.0f); // the head played out alone
    EXPECT_EQ (head->activeVoices.load(), 0);
}

// ---- trigger reports --------------------------------------------------------

struct ReportCase
{
    const char* name;
    bool plannerOn;
    int plannerSlot;
    int buffer; // 0 none, 1 usable, 2 other rate, 3 empty trims
    int expectedKind; // -1 = no report
    uint64_t fellBack;
    uint64_t noSample;
};

// A start without a planner slot is unbound. With a slot it is legacy while the planner is off,
// and a cold fallback when the planner is on but grants nothing and there is a buffer to play. A
// start that fails reports noGrant, except when there is neither slot nor buffer, which reports
// nothing.
TEST (TriggerReports, KindTellsWhichSourceStartedTheCue)
{
    const ReportCase cases[] = {
        { "unbound", false, -1, 1, EngineCore::unbound, 0, 0 },
        { "legacy", false, 3, 1, EngineCore::legacy, 0, 0 },
        { "cold fallback", true, 3, 1, EngineCore::coldFallback, 1, 0 },
        { "planner without sample", true, 3, 0, EngineCore::noGrant, 0, 1 },
        { "buffer at another rate", false, -1, 2, EngineCore::noGrant, 0, 0 },
        { "empty trims", false, -1, 3, EngineCore::noGrant, 0, 0 },
        { "empty trims, planner bound", true, 3, 3, EngineCore::noGrant, 0, 0 },
        { "nothing to play", false, -1, 0, -1, 0, 0 },
    };
    for (const auto& tc : cases)
    {
        CoreRig rig;
        IPlannerGrants* runtime = nullptr;
        // The planner is switched on, but the grants pointer it is shown is null. No grant can
        // come from it, which forces the fallback and no-sample cases.
        if (tc.plannerOn)
            rig.core.setPlannerRuntime (&runtime, true);

        auto buffer = makeConstant (1000, 0.1f, tc.buffer == 2 ? 44100.0 : 48000.0);
        auto c = trigger (21, tc.buffer == 0 ? nullptr : buffer.get());
        c.plannerSlot = tc.plannerSlot;
        if (tc.buffer == 3)
        {
            // Start and end on the same frame leave nothing to play, even though both lie inside
            // the audio.
            c.trimStartFrames = 600;
            c.trimEndFrames = 600;
        }
        apply (rig.core, c);

        EngineCore::TriggerReport report;
        if (tc.expectedKind < 0)
        {
            EXPECT_FALSE (rig.core.popTriggerReport (report)) << tc.name;
        }
        else
        {
            ASSERT_TRUE (rig.core.popTriggerReport (report)) << tc.name;
            EXPECT_EQ (report.cartId, 21) << tc.name;
            EXPECT_EQ ((int) report.kind, tc.expectedKind) << tc.name;
        }
        const bool started = tc.expectedKind >= 0 && tc.expectedKind != EngineCore::noGrant;
        EXPECT_EQ (rig.core.isCartPlaying (21), started) << tc.name;
        // The count taken by apply must come back when the start is refused, so it stays at 1 only
        // for a voice that really plays.
        EXPECT_EQ (buffer->activeVoices.load(), started ? 1 : 0) << tc.name;
        EXPECT_EQ (rig.core.latestVoiceSnapshot().cartId, started ? 21 : -1) << tc.name;
        EXPECT_EQ (rig.core.grantStatistics.fellBack.load(), tc.fellBack) << tc.name;
        EXPECT_EQ (rig.core.grantStatistics.noSample.load(), tc.noSample) << tc.name;
    }
}

// With the 64 voices busy, a new start would have to steal one. Its trim start of 2000 lies past
// the 1000 frames of audio, so it must be refused before a voice is cut, and its own count
// returned: 64 playing, 64 counts.
TEST (TriggerReports, EmptyTrimsLeaveAStolenVoicePlaying)
{
    CoreRig rig;
    auto buffer = makeConstant (1000, 0.1f);
    for (int i = 0; i < EngineCore::voiceCount; ++i)
        apply (rig.core, trigger (i, buffer.get()));
    auto c = trigger (500, buffer.get());
    c.trimStartFrames = 2000;
    apply (rig.core, c);
    int playing = 0;
    for (const auto& v : rig.core.voices)
        playing += v.state.load() == Voice::playing ? 1 : 0;
    EXPECT_EQ (playing, 64);
    EXPECT_EQ (buffer->activeVoices.load(), 64);
}

TEST (TriggerReports, FullReportQueueCountsOverflow)
{
    CoreRig rig;
    auto buffer = makeConstant (1000, 0.1f, 44100.0); // never starts: only reports
    for (int i = 0; i < 300; ++i)
        apply (rig.core, trigger (i, buffer.get()));
    // The queue holds 255 reports. The other 45 of the 300 are counted as overflow, and the first
    // 255 stay there to be popped.
    EXPECT_EQ (rig.core.reportOverflow.load(), 300u - 255u);
    EngineCore::TriggerReport report;
    int popped = 0;
    while (rig.core.popTriggerReport (report))
        ++popped;
    EXPECT_EQ (popped, 255);
}

TEST (VoiceQueries, PositionsAndSnapshotsFollowThePlayingVoices)
{
    CoreRig rig;
    auto buffer = makeConstant (48000, 0.1f);
    rig.post (trigger (31, buffer.get()));
    rig.render (512);
    rig.post (trigger (32, buffer.get()));
    rig.render (256);
    // Positions count source frames read: cart 31 has run for 512 + 256 = 768 frames and cart 32
    // for the last 256. The limiter's delay is not part of them.
    EXPECT_EQ (rig.core.cartPlayPosition (31), 768);
    EXPECT_EQ (rig.core.cartPlayPosition (32), 256);
    EXPECT_EQ (rig.core.cartPlayPosition (33), -1);
    EXPECT_EQ (rig.core.firstPlayingCartId(), 31);
    EXPECT_EQ (rig.core.latestVoiceSnapshot().cartId, 32);
    EXPECT_FALSE (rig.core.voiceSnapshotForCart (31).plannerBacked);
    EXPECT_EQ (rig.core.voiceSnapshotForCart (99).voiceIndex, -1);
    // Index 64 is one past the last voice, and must be answered with false rather than looked up.
    EXPECT_FALSE (rig.core.isVoiceCurrent (64, 1));
    EXPECT_EQ (rig.core.countGrantVoices(), 0);

    rig.post (command (EngineCommandType::releaseGrantVoices));
    rig.post (command (EngineCommandType::plannerHostFence));
    // A single frame is enough for the queued commands to be applied.
    rig.render (1);
    EXPECT_EQ (rig.core.grantReleaseCount.load(), 1u);
    EXPECT_EQ (rig.core.fenceCount.load(), 1u);
    EXPECT_TRUE (rig.core.isCartPlaying (31)); // plain voices hold no grant
}
} // namespace plinova::test

// ---- full-grant voices ----------------------------------------------------------

namespace plinova::test
{
namespace
{
    // Plays the owner of the grants: counts how often a grant comes back and remembers the cue it
    // came with, so a lost or doubled release shows up.
    struct GrantLedger
    {
        int released = 0;
        void* lastCue = nullptr;

        // A plain function pointer with a context, so the ledger comes in as void* and is cast
        // back. It is noexcept because the core calls it while rendering.
        static void release (void* context, void* cue, void*, int) noexcept
        {
            auto* self = static_cast<GrantLedger*> (context);
            ++self->released;
            self->lastCue = cue;
        }

        // Passes the ledger's own address as the context, so the ledger must stay in place until
        // the grant has been released.
        Voice::GrantHold hold (void* cue) { return { cue, nullptr, &GrantLedger::release, this }; }
    };

    // Interleaved stereo ramp: frame i holds (i + 1) / 1e5 on both channels.
    std::vector<float> interleavedRamp (int frames)
    {
        std::vector<float> data ((size_t) frames * 2);
        for (int i = 0; i < frames; ++i)
            data[(size_t) i * 2] = data[(size_t) i * 2 + 1] = (float) (i + 1) * 1.0e-5f;
        return data;
    }
} // namespace

// Source frames advance by region rate / device rate per output frame. At 44.1k, output frame 480
// reads source frame 480 * 0.91875 = 441, which holds 442e-5. At 96k, frame 200 reads 400, which
// holds 401e-5. The looping region wraps at 1000, so frame 1500 reads 500.
TEST (FullGrantVoice, PlaysTheRegionAndGivesTheGrantBackAtItsEnd)
{
    struct Case
    {
        const char* name;
        double regionRate;
        bool looping;
        int probeFrame;     // device frame to check
        float expected;     // value there
        bool endsInTime;    // the voice has ended after 2048 frames
    };
    const Case cases[] = {
        { "device rate", 48000.0, false, 500, 501.0e-5f, true },
        { "resampled 44.1k", 44100.0, false, 480, (1.0f + 480.0f * 44100.0f / 48000.0f) * 1.0e-5f, true },
        { "resampled 96k", 96000.0, false, 200, 401.0e-5f, true },
        { "looping", 48000.0, true, 1500, 501.0e-5f, false },
    };
    for (const auto& tc : cases)
    {
        CoreRig rig;
        GrantLedger ledger;
        int cue = 0;
        // The region points into this vector, so it must outlive the playing voice. The looping
        // voice is ended by the release command below, before the vector goes.
        const auto data = interleavedRamp (1000);
        auto& voice = rig.core.voices[0];
        // Started on the voice itself, without a trigger command or a planner, so the test
        // controls the region's rate and the hold.
        ASSERT_TRUE (voice.startFromFullGrant ({ data.data(), 2, 1000, tc.regionRate }, ledger.hold (&cue), 5, 1.0f, 0, 0,
                                               tc.looping, 0, 0, 0, false)) << tc.name;
        EXPECT_TRUE (rig.core.voiceSnapshotForCart (5).plannerBacked) << tc.name;
        EXPECT_EQ (rig.core.countGrantVoices(), 1) << tc.name;
        rig.render (2048);
        EXPECT_NEAR (rig.at (0, tc.probeFrame), tc.expected, 2.0e-7f) << tc.name;
        EXPECT_EQ (voice.isIdle(), tc.endsInTime) << tc.name;
        EXPECT_EQ (ledger.released, tc.endsInTime ? 1 : 0) << tc.name;

        // Ends the looping voice, which would not end by itself. For the voices that already ended
        // it must do nothing, so their release count stays at 1.
        rig.post (command (EngineCommandType::releaseGrantVoices));
        rig.render (1);
        EXPECT_TRUE (voice.isIdle()) << tc.name;
        EXPECT_EQ (ledger.released, 1) << tc.name; // exactly once
        EXPECT_EQ (ledger.lastCue, &cue) << tc.name;
    }
}

// The hold passes to the voice with the call, even if the start fails: with no samples to read it
// returns false and gives the grant back at once. A started voice keeps its grant through a change
// of device rate.
TEST (FullGrantVoice, EmptyRegionGivesTheGrantBackAtOnceAndRateChangesKeepItPlaying)
{
    CoreRig rig;
    GrantLedger ledger;
    int cue = 0;
    auto& voice = rig.core.voices[3];
    EXPECT_FALSE (voice.startFromFullGrant ({ nullptr, 2, 1000, 48000.0 }, ledger.hold (&cue), 1, 1.0f, 0, 0, false, 0, 0, 0, false));
    EXPECT_TRUE (voice.isIdle());
    EXPECT_EQ (ledger.released, 1);

    const auto data = interleavedRamp (48000);
    ASSERT_TRUE (voice.startFromFullGrant ({ data.data(), 2, 48000, 48000.0 }, ledger.hold (&cue), 1, 1.0f, 0, 0, false, 0, 0, 0, false));
    rig.render (256);
    rig.core.prepare (44100.0, 256); // plain buffers stop; planner voices resample from now on
    EXPECT_FALSE (voice.isIdle());
    const auto before = voice.currentPosition();
    rig.render (441);
    // 441 frames at 44100 Hz last 10 ms, which is 480 frames of the 48000 Hz region. The tolerance
    // of one frame allows for rounding of the fractional position.
    EXPECT_NEAR ((double) (voice.currentPosition() - before), 441.0 * 48000.0 / 44100.0, 1.0);
    rig.core.stopGrantVoicesNow();
    EXPECT_TRUE (voice.isIdle());
    // One release from the refused start and one from the stopped voice. The change of rate in
    // between must not have caused another.
    EXPECT_EQ (ledger.released, 2);
}
} // namespace plinova::test
