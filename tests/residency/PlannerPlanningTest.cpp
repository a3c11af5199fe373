/*
 * These tests run the real planner, with its own threads, over fake media, topology, heat and host
 * figures. A test puts a topology into the fake, posts a command, and then polls the listener, the
 * slot states or the counters, because the planning thread acts on commands in its own time.
 * Contracts are numbered from 1, and readyFor waits for the report of one number. Where order
 * matters, a gate holds a decode or a thread at a known point until the test opens it. Slots are
 * read as a voice would read them, by pinning, looking and unpinning.
 */
#include "residency/PlannerRig.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
using RS = ResidencyState;

// Every sample of a ramp region holds its source frame number.
bool holdsRamp (const AudioRegion& region, int64_t firstSourceFrame)
{
    // Every 997th frame is compared, which keeps the check quick on long regions. The comparison
    // can be exact because a float holds whole numbers of this size without rounding. A region
    // with no filled frames passes, so callers check the length separately.
    for (int64_t f = 0; f < region.filledFrames; f += 997)
        for (int c = 0; c < region.channels; ++c)
            if (region.frame (f)[c] != static_cast<float> (firstSourceFrame + f))
                return false;
    return true;
}

TEST (PlannerPlanningTest, ActiveBankReachesItsContract)
{
    PlannerRig rig;
    TopologySnapshot t;
    // Each cue starts at another source frame, so audio taken from the wrong place or the wrong
    // cue shows in its sample values.
    for (uint64_t id = 1; id <= 24; ++id)
        t.active.push_back (rig.cue (id, 10.0, int64_t (id) * 1000));
    rig.startWith (t);

    ASSERT_TRUE (pollUntil ([&] { return rig.listener.readyFor (1); }));
    for (uint64_t id = 1; id <= 24; ++id)
        EXPECT_EQ (rig.state (id), RS::FullReady) << id;

    const auto stats = rig.planner->statsSnapshot();
    EXPECT_EQ (stats.allocFailures, 0u);
    EXPECT_EQ (stats.faults, 0u);
    EXPECT_EQ (stats.contractsReady, 1u);
    EXPECT_GT (stats.lastReadyMs, 0.0);
    // 24 cues of 10 s at 48000, two channels of four bytes: 92160000 bytes, with nothing counted
    // twice.
    EXPECT_EQ (rig.resident (ResidentBytes::fullRegions), 24 * 480000 * 2 * 4);

    CueSlotRead read;
    // The region pointers handed out here may be used until the unpin below, so all checks of the
    // audio stand between the two.
    ASSERT_TRUE (rig.slot (5).pinAndRead (read));
    ASSERT_NE (read.full, nullptr);
    EXPECT_EQ (read.full->filledFrames, 480000);
    EXPECT_EQ (read.full->sampleRate, 48000.0);
    EXPECT_TRUE (holdsRamp (*read.full, 5000));
    rig.slot (5).unpin();
}

TEST (PlannerPlanningTest, EmptyActiveBankIsReadyAtOnce)
{
    PlannerRig rig;
    ASSERT_TRUE (rig.planner->start());
    // No topology was set, so the active bank has no cues and nothing can hold the contract up.
    rig.post (PlannerCommand::topologyReplaced);
    ASSERT_TRUE (pollUntil ([&] { return rig.listener.readyFor (1); }));
    rig.post (PlannerCommand::topologyReplacedAlt);
    ASSERT_TRUE (pollUntil ([&] { return rig.listener.readyFor (2); }));
}

TEST (PlannerPlanningTest, FailingDecoderFaultsOnlyThatCue)
{
    PlannerRig rig;
    TopologySnapshot t;
    for (uint64_t id = 1; id <= 4; ++id)
        t.active.push_back (rig.cue (id, 2.0));
    // Replaces the media that rig.cue registered for cue 3 with one whose decode fails. It has to
    // happen before the planner starts, or the good media could be decoded first.
    rig.decoder.addMedia (3, { 96000, true, false, nullptr });
    rig.startWith (t);

    // The contract is reported ready although cue 3 failed: a faulted cue does not keep the others
    // waiting.
    ASSERT_TRUE (pollUntil ([&] { return rig.listener.readyFor (1); }));
    EXPECT_EQ (rig.state (3), RS::Faulted);
    EXPECT_EQ (rig.listener.faulted(), std::vector<uint64_t> { 3 });
    for (uint64_t id : { 1, 2, 4 })
        EXPECT_EQ (rig.state (id), RS::FullReady) << id;
    EXPECT_EQ (rig.planner->statsSnapshot().faults, 1u);

    // A trigger does not retry a faulted cue; the next contract does.
    const auto opensBefore = rig.decoder.opensOf (3, 96000);
    rig.planner->pushTrigger (rig.index (3));
    rig.post (PlannerCommand::topologyReplaced);
    ASSERT_TRUE (pollUntil ([&] { return rig.listener.readyFor (2); }));
    // Exactly one more open, though both a trigger and a contract came: had the trigger retried
    // too, there would be two.
    EXPECT_EQ (rig.decoder.opensOf (3, 96000), opensBefore + 1);
}

TEST (PlannerPlanningTest, TiersBelowActiveHoldHeadsAndMetadata)
{
    PlannerRig rig;
    TopologySnapshot t;
    t.visible.push_back (rig.cue (1, 20.0));
    t.visible.push_back (rig.cue (2, 1.0)); // shorter than a head
    t.spare.push_back (rig.cue (3, 20.0));
    t.other.push_back (rig.cue (4, 20.0));
    rig.startWith (t);

    ASSERT_TRUE (rig.reaches (1, RS::HeadReady));
    ASSERT_TRUE (rig.reaches (2, RS::HeadReady));
    ASSERT_TRUE (rig.reaches (3, RS::HeadReady));
    ASSERT_TRUE (rig.reaches (4, RS::MetaOnly));
    // A head is 3 s, so 144000 frames at 48000. The one-second cue below gets a region of its own
    // 48000 frames, not a full head.
    EXPECT_EQ (rig.head (1).capacity, 144000);
    EXPECT_EQ (rig.head (2).capacity, 48000);
    EXPECT_EQ (rig.resident (ResidentBytes::metadata), 40);
    // Two full heads and one short one make 336000 frames, or 2688000 bytes. Cue 4 adds nothing
    // here as it holds metadata only.
    EXPECT_EQ (rig.resident (ResidentBytes::heads), (144000 * 2 + 48000) * 2 * 4);
}

TEST (PlannerPlanningTest, UnderPressureVisibleCuesHoldMetadataOnly)
{
    PlannerRig rig;
    // Set before the start, so that the first plan already sees the low memory and no head is
    // decoded earlier.
    rig.host.setFree (0.1);
    TopologySnapshot t;
    t.visible.push_back (rig.cue (1, 20.0));
    rig.startWith (t);
    ASSERT_TRUE (rig.reaches (1, RS::MetaOnly));
    EXPECT_EQ (rig.resident (ResidentBytes::heads), 0);
}

TEST (PlannerPlanningTest, PinnedReaderKeepsItsRegionUntilTheNextReclaim)
{
    PlannerRig rig;
    TopologySnapshot t;
    t.active.push_back (rig.cue (1, 2.0));
    rig.startWith (t);
    ASSERT_TRUE (rig.reaches (1, RS::FullReady));

    CueSlotRead read;
    ASSERT_TRUE (rig.slot (1).pinAndRead (read));
    // This raw pointer outlives the slot's own reference to the region. Only the pin taken above
    // keeps it readable after the replacement.
    AudioRegion* old = read.full;
    ASSERT_NE (old, nullptr);

    // The cue's registration changes: the planner decodes it again and
    // replaces the full region while the reader still holds the old one.
    t.active[0].lengthFrames = 72000;
    rig.topology.set (t);
    rig.post (PlannerCommand::refresh);
    ASSERT_TRUE (pollUntil ([&] { return rig.slot (1).full.load() != old && rig.slot (1).full.load() != nullptr; }));
    EXPECT_EQ (rig.state (1), RS::FullReady);

    // A reclaim while the pin is held, then a contract over nothing so that
    // its report tells the reclaim has run.
    rig.post (PlannerCommand::reclaimRetired);
    rig.topology.set ({});
    rig.post (PlannerCommand::topologyReplaced);
    ASSERT_TRUE (pollUntil ([&] { return rig.listener.readyFor (2); }));
    EXPECT_EQ (old->filledFrames, 96000);
    EXPECT_TRUE (holdsRamp (*old, 0));
    // Cue 1 is in no list by now, yet its current 72000 frames are still counted beside the 96000
    // retired ones: 168000 frames of 8 bytes.
    EXPECT_EQ (rig.resident (ResidentBytes::fullRegions), (96000 + 72000) * 8) << "the old region is retired, not freed";

    rig.slot (1).unpin();
    // The earlier reclaim had to pass the region over because of the pin, so another is posted
    // once the pin is gone.
    rig.post (PlannerCommand::reclaimRetired);
    ASSERT_TRUE (pollUntil ([&] { return rig.resident (ResidentBytes::fullRegions) == 72000 * 8; }));
}

TEST (PlannerPlanningTest, ReaderPinningWhileThePlannerReplacesRegionsAlwaysSeesWholeAudio)
{
    PlannerRig rig;
    TopologySnapshot t;
    t.active.push_back (rig.cue (1, 2.0));
    rig.startWith (t);
    ASSERT_TRUE (rig.reaches (1, RS::FullReady));

    // An audio-thread stand-in pins, checks what it was handed, unpins.
    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 }, bad { 0 };
    std::thread reader ([&]
                        {
                            auto& slot = rig.slot (1);
                            while (! done.load())
                            {
                                CueSlotRead read;
                                // A pin may fail while the planner is changing the slot. Nothing
                                // was pinned then, so there is nothing to unpin and the reader
                                // tries again.
                                if (! slot.pinAndRead (read))
                                    continue;
                                // Rounds change the length but never the start, so whichever
                                // region the reader gets must hold the ramp from 0. Moments
                                // without a ready full region are not judged.
                                if (read.full != nullptr && read.state == toByte (RS::FullReady)
                                    && ! holdsRamp (*read.full, 0))
                                    bad.fetch_add (1);
                                reads.fetch_add (1);
                                slot.unpin();
                            }
                        });

    for (int round = 1; round <= 10; ++round)
    {
        // The lengths run from 91200 down to 48000 and are all different, so the filled length
        // tells which round's audio is in place.
        t.active[0].lengthFrames = 96000 - round * 4800;
        rig.topology.set (t);
        rig.post (round % 2 == 0 ? PlannerCommand::topologyReplaced : PlannerCommand::refresh);
        ASSERT_TRUE (pollUntil ([&] {
            return rig.state (1) == RS::FullReady && rig.full (1).filled == t.active[0].lengthFrames;
        }));
    }
    // The reader loops until it sees this flag, so it must be set before the join.
    done.store (true);
    reader.join();
    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (bad.load(), 0);

    // With the reader gone no pin is left, and everything but the last region, 48000 frames or
    // 384000 bytes, can be freed.
    rig.post (PlannerCommand::reclaimRetired);
    EXPECT_TRUE (pollUntil ([&] { return rig.resident (ResidentBytes::fullRegions) == t.active[0].lengthFrames * 8; }));
}

TEST (PlannerPlanningTest, CompletionForAChangedRegistrationIsDroppedAsStale)
{
    // Declared before the rig and so destroyed after it: the rig's destructor opens the gate and
    // then ends the planner, whose worker may still be waiting there.
    Gate gate;
    gate.close();
    PlannerRig rig;
    TopologySnapshot t;
    t.active.push_back (rig.cue (1, 2.0, 0, false, &gate));
    rig.startWith (t);
    // One waiter means the decode of the 96000-frame registration has begun and is held inside the
    // decoder.
    ASSERT_TRUE (pollUntil ([&] { return gate.waiting() == 1; }));

    t.active[0].lengthFrames = 48000;
    rig.topology.set (t);
    rig.post (PlannerCommand::refresh);
    // The gate may open only after the planner has taken in the new registration. Opened earlier,
    // the old job could finish while it was still valid, and nothing would be stale.
    ASSERT_TRUE (pollUntil ([&] { return rig.slot (1).generation.load() == 1; })) << "the blocked job was replaced";
    gate.open();

    ASSERT_TRUE (rig.reaches (1, RS::FullReady));
    EXPECT_EQ (rig.full (1).filled, 48000);
    EXPECT_TRUE (pollUntil ([&] { return rig.planner->statsSnapshot().staleCompletions >= 1; }));
    // Polled, because the old job may finish after the new one and its audio counts until it is
    // dropped.
    ASSERT_TRUE (pollUntil ([&] { return rig.resident (ResidentBytes::fullRegions) == 48000 * 8; }))
        << "the stale job's audio is freed";
}

// The triggers come while the planning thread sleeps: they wake it.
TEST (PlannerPlanningTest, TwoTriggersOfAHeadCueQueueOneFullDecode)
{
    PlannerRig rig;
    TopologySnapshot t;
    t.visible.push_back (rig.cue (1, 20.0));
    rig.startWith (t);
    ASSERT_TRUE (rig.reaches (1, RS::HeadReady));
    ASSERT_TRUE (pollUntil ([&] { return rig.planner->isWaitingForWork(); })) << "nothing left to do: the thread sleeps";

    rig.planner->pushTrigger (rig.index (1));
    rig.planner->pushTrigger (rig.index (1));
    ASSERT_TRUE (rig.reaches (1, RS::FullReady));
    // 960000 frames is the whole 20 s cue. Opens are counted by length, so the earlier open for
    // the head is not among them.
    EXPECT_EQ (rig.decoder.opensOf (1, 960000), 1);
    EXPECT_EQ (rig.head (1).filled, 144000) << "the head stays held";
}

TEST (PlannerPlanningTest, TriggerOfACueTooLongToDecodeWholeArmsAStream)
{
    PlannerRig rig;
    TopologySnapshot t;
    t.visible.push_back (rig.cue (1, 150.0));
    rig.startWith (t);
    ASSERT_TRUE (rig.reaches (1, RS::HeadReady));

    CueSlotRead voice; // a voice plays the head
    ASSERT_TRUE (rig.slot (1).pinAndRead (voice));
    // The pin stays held across the trigger, so the stream is armed while the head is in use.
    rig.planner->pushTrigger (rig.index (1));
    ASSERT_TRUE (rig.reaches (1, RS::StreamArmed));
    // The whole cue would be 7200000 frames; no open of that length may have happened.
    EXPECT_EQ (rig.decoder.opensOf (1, 150 * 48000), 0) << "never decoded whole";
    EXPECT_NE (rig.slot (1).stream.load(), 0u);
    rig.slot (1).unpin();
}

TEST (PlannerPlanningTest, PlayingHeadTakesTheStreamOfTheColdestIdleCue)
{
    PlannerRig rig;
    TopologySnapshot t;
    // Sixteen cues too long for a full decode take every stream the armer has, as the check for 0
    // free slots confirms below.
    for (uint64_t id = 1; id <= 16; ++id)
    {
        t.active.push_back (rig.cue (id, 150.0));
        // Cue 7 is made the coldest, and as a middle one it would not be picked merely for being
        // first or last.
        rig.heat.set (id, id == 7 ? 0.5f : 2.0f);
    }
    t.visible.push_back (rig.cue (100, 150.0));
    rig.startWith (t);
    ASSERT_TRUE (pollUntil ([&] { return rig.listener.readyFor (1); }));
    for (uint64_t id = 1; id <= 16; ++id)
        ASSERT_EQ (rig.state (id), RS::StreamArmed) << id;
    ASSERT_TRUE (rig.reaches (100, RS::HeadReady));
    EXPECT_EQ (rig.armer.freeSlots(), 0u);

    CueSlotRead voice;
    // Cue 100 is pinned as if playing, while no reader pins the sixteen; they are idle and their
    // streams may be taken.
    ASSERT_TRUE (rig.slot (100).pinAndRead (voice));
    rig.planner->pushTrigger (rig.index (100));
    ASSERT_TRUE (rig.reaches (100, RS::StreamArmed));
    EXPECT_EQ (rig.planner->statsSnapshot().streamSteals, 1u);
    // The coldest idle stream gave its slot.
    for (uint64_t id = 1; id <= 16; ++id)
        EXPECT_EQ (rig.state (id), id == 7 ? RS::HeadReady : RS::StreamArmed) << id;
    rig.slot (100).unpin();
}

TEST (PlannerPlanningTest, FullDecodeRefusedForMemoryIsServedByAStreamUntilTheNextContract)
{
    // Shared between the test and the hook, which the planner's threads call, hence both the
    // shared ownership and the atomic.
    auto allowFull = std::make_shared<std::atomic<bool>> (false);
    PlannerHooks hooks;
    // Refuses only full regions. Heads still get their memory, which the fallback to a stream
    // relies on.
    hooks.regionGate = [allowFull] (uint8_t kind, int64_t) { return kind != AudioRegion::fullKind || allowFull->load(); };
    PlannerRig rig (PlannerRig::defaultConfig(), hooks);
    TopologySnapshot t;
    t.active.push_back (rig.cue (1, 10.0));
    rig.startWith (t);

    ASSERT_TRUE (pollUntil ([&] { return rig.listener.readyFor (1); }));
    // A cue served by a stream satisfies the contract, and the refusal counts as a failed
    // allocation, not as a fault.
    EXPECT_EQ (rig.state (1), RS::StreamArmed);
    EXPECT_GE (rig.planner->statsSnapshot().allocFailures, 1u);
    EXPECT_EQ (rig.planner->statsSnapshot().faults, 0u);

    allowFull->store (true);
    rig.post (PlannerCommand::topologyReplaced);
    ASSERT_TRUE (pollUntil ([&] { return rig.listener.readyFor (2); }));
    // The state is polled after the report because a stream is already enough for a contract, so
    // ready may come before the full decode is done.
    ASSERT_TRUE (rig.reaches (1, RS::FullReady));
}

TEST (PlannerPlanningTest, UnmetContractIsReportedDegradedAtItsDeadlineAndReadyLater)
{
    Gate gate;
    gate.close();
    auto config = PlannerRig::defaultConfig();
    // The gate keeps the only active cue from finishing, so these 50 ms are certain to run out.
    config.contractDeadlineSeconds = 0.05;
    PlannerRig rig (config);
    TopologySnapshot t;
    t.active.push_back (rig.cue (1, 2.0, 0, false, &gate));
    rig.startWith (t);

    ASSERT_TRUE (pollUntil ([&] { return ! rig.listener.degraded().empty(); }));
    const auto degraded = rig.listener.degraded();
    ASSERT_EQ (degraded.size(), 1u);
    EXPECT_EQ (degraded[0].first, 1u);
    EXPECT_EQ (degraded[0].second, 1u);
    EXPECT_TRUE (rig.listener.ready().empty());

    gate.open();
    // The same contract 1 is reported a second time, now as ready: degraded is an interim report
    // and does not close the contract.
    ASSERT_TRUE (pollUntil ([&] { return rig.listener.readyFor (1); }));
    EXPECT_EQ (rig.planner->statsSnapshot().contractsDegraded, 1u);
}

TEST (PlannerPlanningTest, RateChangeDecodesEverythingAgainAtTheNewRate)
{
    PlannerRig rig;
    TopologySnapshot t;
    t.active.push_back (rig.cue (1, 2.0));
    rig.startWith (t);
    ASSERT_TRUE (rig.reaches (1, RS::FullReady));
    // The first contract is reported before the rate changes, so the report awaited below belongs
    // to the new rate.
    ASSERT_TRUE (pollUntil ([&] { return rig.listener.readyFor (1); }));

    rig.post (PlannerCommand::rateChange, 48000.0); // the same rate: nothing happens
    rig.post (PlannerCommand::rateChange, 44100.0);
    ASSERT_TRUE (pollUntil ([&] { return rig.listener.readyFor (2); }));
    ASSERT_TRUE (rig.reaches (1, RS::FullReady));
    EXPECT_EQ (rig.full (1).rate, 44100.0);
    // The start opened epoch 1 and the change to 44100 epoch 2. Had the command with the unchanged
    // rate counted, this would be 3.
    EXPECT_EQ (rig.planner->contractEpoch(), 2u);
}

TEST (PlannerPlanningTest, CueLeavingTheActiveBankIsDemotedAndFreed)
{
    PlannerRig rig;
    TopologySnapshot t;
    t.active.push_back (rig.cue (1, 2.0));
    rig.startWith (t);
    ASSERT_TRUE (rig.reaches (1, RS::FullReady));

    TopologySnapshot moved;
    // The cue stays known to the planner but moves to the tier that holds no audio.
    moved.other = t.active;
    rig.topology.set (moved);
    rig.post (PlannerCommand::topologyReplaced);
    ASSERT_TRUE (rig.reaches (1, RS::Empty));
    // Read once without polling: the audio must already be off the books when the state shows
    // Empty.
    EXPECT_EQ (rig.resident (ResidentBytes::fullRegions), 0);
    EXPECT_EQ (rig.resident (ResidentBytes::heads), 0);
}

TEST (PlannerPlanningTest, ReplanAndReclaimCommandsCoalesceWithTheLastQueued)
{
    // The planning thread (the third thread made) waits until the commands
    // are posted.
    Gate gate;
    gate.close();
    auto calls = std::make_shared<std::atomic<int>> (0);
    PlannerHooks hooks;
    hooks.threadFactory = [&gate, calls] (std::function<void()> body)
    {
        // fetch_add returns the count before the call, so the two workers get 0 and 1 and the
        // planning thread gets 2.
        if (calls->fetch_add (1) == 2)
            return std::thread ([&gate, body] { gate.pass(); body(); });
        return std::thread (std::move (body));
    };
    PlannerRig rig (PlannerRig::defaultConfig(), hooks);
    // Lets the rig's destructor open the gate if an assertion ends the test early; otherwise the
    // planning thread would never get past it.
    rig.gates.push_back (&gate);
    ASSERT_TRUE (rig.planner->start());

    // A command merges only with an equal one right before it in the queue. The second 4 merges,
    // the 4 after the 0 does not, one 5 is dropped, and both 2s stay because that kind is never
    // merged: nine posted, seven queued.
    for (uint8_t kind : { 4, 4, 0, 4, 5, 5, 6, 2, 2 })
        rig.post (kind);
    // Counted while the planning thread is still held; after the gate opens the queue drains.
    EXPECT_EQ (rig.planner->queuedCommandCount(), 7u); // 4 0 4 5 6 2 2
    gate.open();
    ASSERT_TRUE (pollUntil ([&] { return rig.planner->queuedCommandCount() == 0; }));
    ASSERT_TRUE (pollUntil ([&] { return rig.listener.readyFor (1); }));
}

TEST (PlannerPlanningTest, TriggerRingRefusesWhenFull)
{
    PlannerRig rig; // not started: nothing drains the ring
    // The ring takes its full stated size, with no place kept empty, and only the push after that
    // is refused and counted.
    for (int i = 0; i < PreloadPlanner::triggerRingSize; ++i)
        ASSERT_TRUE (rig.planner->pushTrigger (0));
    EXPECT_FALSE (rig.planner->pushTrigger (0));
    EXPECT_EQ (rig.planner->statsSnapshot().triggerOverflows, 1u);
}

TEST (PlannerThreadFailureTest, PlannerThatCannotStartItsThreadsStaysStopped)
{
    // Each count stops the start at another stage, so threads that were already made have to be
    // wound down as well.
    for (int succeed : { 0, 1, 2 }) // no thread, one worker, both workers but no planning thread
    {
        auto calls = std::make_shared<std::atomic<int>> (0);
        PlannerHooks hooks;
        hooks.threadFactory = failingThreadFactory (succeed, calls);
        PlannerRig rig (PlannerRig::defaultConfig(), hooks);
        TopologySnapshot t;
        t.active.push_back (rig.cue (1, 2.0));
        rig.topology.set (t);

        EXPECT_FALSE (rig.planner->start()) << succeed;
        EXPECT_FALSE (rig.planner->isRunning());
        EXPECT_NE (rig.planner->disabledReason().find ("could not start a thread"), std::string::npos);
        // A command to a planner that failed to start must have no effect: the topology holds a
        // cue, but the registered count stays 0.
        rig.post (PlannerCommand::topologyReplaced);
        EXPECT_FALSE (rig.planner->start()) << "a second start does nothing";
        EXPECT_EQ (rig.planner->registeredCount(), 0);
    }
}

TEST (PlannerThreadFailureTest, StreamArmerWithoutItsFillThreadArmsNothing)
{
    auto calls = std::make_shared<std::atomic<int>> (0);
    RampDecoder decoder (2);
    decoder.addMedia (1, { 480000, false, false, nullptr });
    host::StreamArmerService armer (decoder, 2, [] { return int64_t (144000); }, 16, 65536, 32768,
                                    failingThreadFactory (0, calls));
    EXPECT_FALSE (armer.isRunning());
    EXPECT_FALSE (armer.disabledReason().empty());
    // Without its thread the armer reports no free slot, and arm returns 0, the value for no
    // stream, while counting the failure.
    EXPECT_EQ (armer.freeSlots(), 0u);
    EXPECT_EQ (armer.arm (1, 0, 480000), 0u);
    EXPECT_EQ (armer.counters().armFailures, 1u);
}
} // namespace
} // namespace plinova::test
