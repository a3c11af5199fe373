// A voice started from a head goes on from the stream of the rest of its cue:
// without a gap when the stream keeps up, waiting (silent) where it starves,
// onto the full buffer when a hand-off comes, and every count given back.

#include "EngineTestSupport.h"

#include "engine/TailStream.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
constexpr float rampStep = 1.0e-5f;
float rampAt (int frame) { return (float) (frame + 1) * rampStep; }

// A head of the first `frames` frames of the ramp.
std::unique_ptr<SampleBuffer> makeRampHead (int frames)
{
    auto head = makeRamp (frames);
    head->isHead = true;
    head->headFrames = frames;
    return head;
}

void appendRamp (TailStream& tail, int from, int to)
{
    std::vector<float> samples;
    for (int f = from; f < to; ++f)
        samples.push_back (rampAt (f));
    tail.write (samples.data(), samples.data(), (int) samples.size());
}

// A stream of ramp frames [from, to), held once for a trigger command.
std::unique_ptr<TailStream> makeRampTail (int from, int to, bool ended)
{
    auto tail = std::make_unique<TailStream> (1 << 14, 48000.0);
    appendRamp (*tail, from, to);
    if (ended)
        tail->end (false);
    tail->holders.store (1);
    return tail;
}

EngineCommand triggerWithTail (int cartId, SampleBuffer* head, TailStream* tail)
{
    auto c = trigger (cartId, head);
    c.tail = tail;
    return c;
}

// Output frames [from, to) that are not the ramp's frame f - shift.
int rampMismatches (const CoreRig& rig, int from, int to, int shift = 0)
{
    int mismatches = 0;
    for (int f = from; f < to; ++f)
        mismatches += std::abs (rig.at (0, f) - rampAt (f - shift)) > 1.0e-6f ? 1 : 0;
    return mismatches;
}
} // namespace

TEST (VoiceTail, TheHeadGoesOnFromItsStreamWithoutAGapToTheCuesEnd)
{
    CoreRig rig;
    auto head = makeRampHead (1000);
    auto tail = makeRampTail (1000, 5000, true);
    rig.post (triggerWithTail (1, head.get(), tail.get()));
    rig.render (6000);

    EXPECT_EQ (rampMismatches (rig, 0, 5000), 0);
    EXPECT_EQ (rig.at (0, 5000), 0.0f); // the cue's own end
    EXPECT_FALSE (rig.core.isCartPlaying (1));
    EXPECT_EQ (head->activeVoices.load(), 0);
    EXPECT_EQ (tail->holders.load(), 0);
    EXPECT_EQ (tail->underruns(), 0u);
}

TEST (VoiceTail, AStarvedStreamIsWaitedForAndTakenUpWhereItStopped)
{
    CoreRig rig;
    auto head = makeRampHead (1000);
    head->headStartFrame = 4800; // the head begins 0.1 s into its file
    auto tail = makeRampTail (1000, 1500, false);
    rig.post (triggerWithTail (1, head.get(), tail.get()));
    rig.render (2048); // the head, the 500 frames there are, then silence

    EXPECT_EQ (rampMismatches (rig, 0, 1500), 0);
    EXPECT_EQ (rig.at (0, 1600), 0.0f);
    EXPECT_TRUE (rig.core.isCartPlaying (1)) << "a starved stream does not end the cue";
    EXPECT_EQ (tail->underruns(), 1u);
    EXPECT_EQ (rig.core.voiceSnapshotForCart (1).positionFrames, 4800 + 1500) << "on the file's own timeline";

    // The rest arrives: the cue goes on from frame 1500, after the silence.
    appendRamp (*tail, 1500, 3000);
    tail->end (false);
    rig.render (4096);
    int resumedAt = -1;
    for (int f = 1500; f < 6000 && resumedAt < 0; ++f)
        if (rig.at (0, f) != 0.0f)
            resumedAt = f;
    ASSERT_GT (resumedAt, 1500);
    EXPECT_EQ (rampMismatches (rig, resumedAt, resumedAt + 1500, resumedAt - 1500), 0);
    EXPECT_FALSE (rig.core.isCartPlaying (1));
    EXPECT_EQ (tail->holders.load(), 0);
}

TEST (VoiceTail, AHandOffTakesTheVoiceFromItsStreamOntoTheFullBuffer)
{
    struct Case
    {
        const char* name;
        int streamed;     // frames of the stream written before the hand-off
        int handoffAfter; // frames rendered before it is posted
    };
    // On the stream; and starved on it (the full buffer takes over at once,
    // where the voice waits).
    for (const auto& tc : { Case { "on the stream", 3000, 2048 }, Case { "starved", 1200, 2048 } })
    {
        CoreRig rig;
        auto head = makeRampHead (1000);
        auto full = makeRamp (5000);
        auto tail = makeRampTail (1000, tc.streamed, false);
        rig.post (triggerWithTail (7, head.get(), tail.get()));
        rig.render (tc.handoffAfter);

        HandoffRequest request;
        ASSERT_TRUE (rig.core.popHandoffRequest (request)) << tc.name;
        auto handoff = voiceCommand (EngineCommandType::postHandoff, request.voiceIndex, request.voiceToken);
        handoff.buffer = full.get();
        handoff.crossfadeFrames = 100;
        rig.post (handoff);
        rig.render (8000);

        // Every frame of the cue sounds once, in order, whatever silence a
        // starved stream left between them.
        std::vector<float> heard;
        for (int f = 0; f < 14000; ++f)
            if (rig.at (0, f) != 0.0f)
                heard.push_back (rig.at (0, f));
        ASSERT_EQ (heard.size(), 5000u) << tc.name;
        int mismatches = 0;
        for (int f = 0; f < 5000; ++f)
            mismatches += std::abs (heard[(size_t) f] - rampAt (f)) > 1.0e-6f ? 1 : 0;
        EXPECT_EQ (mismatches, 0) << tc.name;
        EXPECT_EQ (tail->holders.load(), 0) << tc.name << ": the stream is let go at the hand-off";
        EXPECT_EQ (head->activeVoices.load(), 0) << tc.name;
        EXPECT_EQ (full->activeVoices.load(), 0) << tc.name;
    }
}

TEST (VoiceTail, EveryWayAStartEndsGivesTheStreamBack)
{
    struct Case
    {
        const char* name;
        bool head;            // the buffer is a head
        bool usable;          // at the device rate
        EngineCommandType end; // what ends the voice (none: nothing)
        bool stillHeld;       // the voice still holds the stream after it
    };
    const Case cases[] = {
        { "not a head", false, true, EngineCommandType::none, false },
        { "refused start", true, false, EngineCommandType::none, false },
        { "playing", true, true, EngineCommandType::none, true },
        { "stopped", true, true, EngineCommandType::stopCart, false },
        { "panic", true, true, EngineCommandType::panic, false },
    };
    for (const auto& tc : cases)
    {
        CoreRig rig;
        auto buffer = makeRamp (1000, tc.usable ? 48000.0 : 44100.0);
        buffer->isHead = tc.head;
        auto tail = makeRampTail (1000, 3000, false);
        auto c = triggerWithTail (3, buffer.get(), tail.get());
        c.fadeOutFrames = 64;
        rig.post (c);
        rig.render (1500);
        if (tc.end != EngineCommandType::none)
        {
            rig.post (command (tc.end, 3));
            rig.render (512);
        }
        EXPECT_EQ (tail->holders.load(), tc.stillHeld ? 1 : 0) << tc.name;
    }

    // A command that never reaches a voice gives its count back too.
    auto tail = makeRampTail (0, 10, false);
    auto dropped = trigger (4, nullptr);
    dropped.tail = tail.get();
    dropped.releaseBufferReference();
    EXPECT_EQ (tail->holders.load(), 0);
}
} // namespace plinova::test
