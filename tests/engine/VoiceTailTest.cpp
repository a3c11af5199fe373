// A voice started from a head goes on from the stream of the rest of its cue:
// without a gap when the stream keeps up, waiting (silent) where it starves,
// onto the full buffer when a hand-off comes, and every count given back. A
// looped cue goes round from its head at each lap of its stream, and on the
// full buffer from its trim start once a hand-off took it there.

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

namespace
{
// A looped cue of ramp frames [first, first + frames) of its file: a head of
// the first `headFrames` of them and a stream of the rest, with `laps` laps
// written (the last one's end not marked when `open`).
struct LoopedRampCue
{
    LoopedRampCue (int first, int frames, int headFrames, int laps)
        : first (first), frames (frames)
    {
        head = makeBuffer (headFrames, 2, 48000.0, [first] (int, int i) { return rampAt (first + i); });
        head->isHead = true;
        head->headFrames = headFrames;
        head->headStartFrame = first;
        tail = std::make_unique<TailStream> (1 << 14, 48000.0);
        tail->setLooping (true);
        tail->holders.store (1);
        for (int lap = 0; lap < laps; ++lap)
            writeLap (lap + 1 < laps);
    }

    void writeLap (bool markEnd)
    {
        appendRamp (*tail, first + head->headFrames, first + frames);
        if (markEnd)
            EXPECT_TRUE (tail->endLap());
    }

    EngineCommand command (int cartId) const
    {
        auto c = triggerWithTail (cartId, head.get(), tail.get());
        c.looping = true;
        return c;
    }

    // Output frames [0, to) that are not the cue going round: frame f is
    // the ramp's frame first + f % frames.
    int mismatchesGoingRound (const CoreRig& rig, int to) const
    {
        int mismatches = 0;
        for (int f = 0; f < to; ++f)
            mismatches += std::abs (rig.at (0, f) - rampAt (first + f % frames)) > 1.0e-6f ? 1 : 0;
        return mismatches;
    }

    int first;
    int frames;
    std::unique_ptr<SampleBuffer> head;
    std::unique_ptr<TailStream> tail;
};
} // namespace

TEST (VoiceTail, ALoopedCueGoesRoundFromItsHeadAtTheEndOfEachLapOfItsStream)
{
    CoreRig rig;
    LoopedRampCue cue (0, 3000, 1000, 2);
    rig.post (cue.command (1));
    // One lap's end is marked at a time: the next waits for the voice.
    EXPECT_FALSE (cue.tail->endLap());
    rig.render (4000);
    EXPECT_TRUE (cue.tail->endLap()) << "the voice went past the first lap's end";
    cue.writeLap (false);
    rig.render (5000);
    EXPECT_TRUE (rig.core.isCartPlaying (1));
    EXPECT_EQ (cue.tail->underruns(), 0u);

    // Its loop turned off: the pass under way is its last.
    auto loopOff = command (EngineCommandType::setCartLooping, 1);
    loopOff.looping = false;
    rig.post (loopOff);
    EXPECT_TRUE (cue.tail->endLap());
    rig.render (4000);
    EXPECT_EQ (cue.mismatchesGoingRound (rig, 9000), 0);
    EXPECT_EQ (rig.at (0, 9000), 0.0f) << "the cue ends at the end of its pass";
    EXPECT_FALSE (rig.core.isCartPlaying (1));
    EXPECT_EQ (cue.tail->holders.load(), 0);
    EXPECT_EQ (cue.head->activeVoices.load(), 0);
}

TEST (VoiceTail, AfterAHandOffALoopedCueGoesRoundOnTheFullBufferFromItsTrimStart)
{
    struct Case
    {
        const char* name;
        int handoffAfter; // frames rendered before the hand-off is posted
    };
    // On the first pass's stream; on the head of the second pass.
    for (const auto& tc : { Case { "on the stream", 1500 }, Case { "on the second pass's head", 3900 + 400 } })
    {
        CoreRig rig;
        // The cue is trimmed to start 100 frames into its file.
        LoopedRampCue cue (100, 3900, 1000, 2);
        auto full = makeRamp (4000);
        rig.post (cue.command (7));
        rig.render (tc.handoffAfter);

        HandoffRequest request;
        ASSERT_TRUE (rig.core.popHandoffRequest (request)) << tc.name;
        auto handoff = voiceCommand (EngineCommandType::postHandoff, request.voiceIndex, request.voiceToken);
        handoff.buffer = full.get();
        handoff.crossfadeFrames = 100;
        rig.post (handoff);
        rig.render (12500 - tc.handoffAfter);

        EXPECT_EQ (cue.mismatchesGoingRound (rig, 12000), 0) << tc.name;
        EXPECT_TRUE (rig.core.isCartPlaying (7)) << tc.name;
        EXPECT_EQ (cue.tail->holders.load(), 0) << tc.name << ": the stream is let go at the hand-off";
        EXPECT_EQ (cue.head->activeVoices.load(), 0) << tc.name;
        EXPECT_EQ (full->activeVoices.load(), 1) << tc.name;
        rig.post (command (EngineCommandType::panic));
        rig.render (256);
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
