/*
 * Takes a PlannerRuntime from cue registration to the grants a voice plays from, over a library
 * with one short sine asset. The usual order is to register the media file, upsert cues, start the
 * planner, set the topology and poll until the readiness badge shows; a lookup then gives the slot
 * and key with which a grant is acquired. Registrations belong to the current host, so a swap
 * leaves them behind, while a grant still held keeps its parked host alive. Results of the
 * runtime's own threads are polled for. The last test checks the badge merge from a table.
 */
#include "PlannerRuntimeFixture.h"
#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "engine/AudioEngine.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "model/SQLiteDatabase.h"
#include "residency/CueMetaKeys.h"
#include "residency/PlannerRuntime.h"
#include "residency/ReadinessBadge.h"
#include "residency/host/StreamSlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace plinova::test
{

TEST (PlannerRuntimeTest, RegistrationKeepsOrRenewsTheCueAsTheRegionChanges)
{
    RuntimeFixture fx;
    auto runtime = fx.makeRuntime();
    // Construction already provides a first host, counted as generation 1, so cues can be
    // registered without a swap.
    ASSERT_NE (runtime->currentHost(), nullptr);
    EXPECT_EQ (runtime->hostGeneration(), 1);

    // Each row spoils one argument of an otherwise well-formed call. The region row starts and
    // ends at 500 ms, so its region has no length.
    struct Refusal
    {
        const char* name;
        int32_t cart;
        const char* set;
        const char* bank;
        int32_t slot;
        const char* asset;
        int32_t start, end;
        double rate;
    };
    const Refusal refusals[] = {
        { "empty asset", 1, "s", "b", 0, "", 0, 1000, 44100.0 },
        { "empty set", 1, "", "b", 0, "a1", 0, 1000, 44100.0 },
        { "empty bank", 1, "s", "", 0, "a1", 0, 1000, 44100.0 },
        { "negative slot", 1, "s", "b", -1, "a1", 0, 1000, 44100.0 },
        { "negative cart", -1, "s", "b", 0, "a1", 0, 1000, 44100.0 },
        { "empty region", 1, "s", "b", 0, "a1", 500, 500, 44100.0 },
        { "no rate", 1, "s", "b", 0, "a1", 0, 1000, 0.0 },
    };
    for (const auto& r : refusals)
        EXPECT_FALSE (runtime->upsertCue (r.cart, r.set, r.bank, r.slot, r.asset, r.start, r.end, r.rate, false)) << r.name;

    ASSERT_TRUE (fx.registerCart (*runtime));
    int32_t slot = -1, slotAgain = -1;
    uint64_t cue = 0, cueAgain = 0;
    // This slot and key, taken for the region 0 to 2000 ms, are what the two upserts below are
    // compared with.
    ASSERT_TRUE (runtime->lookupCue (7, slot, cue));

    // Only the loop flag changed: same cue, same slot.
    ASSERT_TRUE (runtime->upsertCue (7, "set-A", "bank-1", 0, "a1", 0, 2000, 44100.0, true));
    ASSERT_TRUE (runtime->lookupCue (7, slotAgain, cueAgain));
    EXPECT_EQ (slotAgain, slot);
    EXPECT_EQ (cueAgain, cue);
    EXPECT_TRUE (runtime->isCueLooping (7));

    // A trim moved by 1 ms: a new cue.
    ASSERT_TRUE (runtime->upsertCue (7, "set-A", "bank-1", 0, "a1", 1, 2000, 44100.0, true));
    ASSERT_TRUE (runtime->lookupCue (7, slotAgain, cueAgain));
    // The key follows the region: whoever still holds the old slot and key no longer names cart
    // 7's cue.
    EXPECT_NE (cueAgain, cue);
    EXPECT_NE (slotAgain, slot);

    runtime->removeCue (7);
    EXPECT_FALSE (runtime->lookupCue (7, slot, cue));
    EXPECT_EQ (runtime->readinessOf (7), ReadinessBadge::Empty);
}

// Sixteen long cues stay active, as many as the armer has stream slots by default, and the
// overflow goes to the visible tier. The planner is not started, so only the sorting into tiers is
// tested, and the two-second file never has to supply the three minutes each region claims.
TEST (PlannerRuntimeTest, LongCuesBeyondSixteenMoveFromActiveToVisible)
{
    RuntimeFixture fx;
    auto runtime = fx.makeRuntime();
    ASSERT_TRUE (runtime->registerMediaFile ("a1", fx.audio));
    std::vector<int32_t> active;
    for (int32_t cart = 1; cart <= 20; ++cart)
    {
        // Three minutes each (longer than the 120 s full-decode limit).
        ASSERT_TRUE (runtime->upsertCue (cart, "set-A", "bank-1", cart, "a1", 0, 180000, 44100.0, false));
        active.push_back (cart);
    }
    active.push_back (99); // not registered: dropped
    runtime->setTopology (active, {}, {}, {}, true);
    const auto stats = runtime->statsSnapshot();
    EXPECT_EQ (stats.activeCueCount, 16);
    EXPECT_EQ (stats.urgentTopologyPushes, 1);

    TopologySnapshot snapshot;
    runtime->currentHost()->plannerHost()->topology().snapshot (snapshot);
    ASSERT_EQ (snapshot.active.size(), 16u);
    ASSERT_EQ (snapshot.visible.size(), 4u);
    int32_t slot = -1;
    uint64_t cue17 = 0;
    ASSERT_TRUE (runtime->lookupCue (17, slot, cue17));
    // Carts are taken in list order: 1 to 16 fill the active tier, so cart 17 is the first of the
    // four moved.
    EXPECT_EQ (snapshot.visible.front().cueId, cue17);
    // Rescaled from 44100 to the planner's 48000.
    EXPECT_EQ (snapshot.active.front().lengthFrames, 180 * 48000);
}

// A rate counts as changed when it is more than one hertz away from the last one taken; zero is
// refused. Taking a rate only marks the host stale, and the swap is what builds for it.
TEST (PlannerRuntimeTest, DeviceRateChangesAreTakenBeyondOneHertz)
{
    RuntimeFixture fx;
    auto runtime = fx.makeRuntime (48000.0);
    EXPECT_FALSE (runtime->onDeviceRateChanged (48000.5));
    EXPECT_FALSE (runtime->onDeviceRateChanged (0.0));
    EXPECT_TRUE (runtime->onDeviceRateChanged (44100.0));
    // Measured against the 44100 just taken, this is 0.5 Hz off and ignored. Measured against the
    // host's own 48000 it would be 3899.5 Hz off and taken again.
    EXPECT_FALSE (runtime->onDeviceRateChanged (44100.5));
    EXPECT_TRUE (runtime->isHostRateStale());
    runtime->parkAndSwapHost();
    EXPECT_EQ (runtime->builtRate(), 44100.0);
    EXPECT_FALSE (runtime->isHostRateStale());
    EXPECT_EQ (runtime->currentHost()->config().sampleRate, 44100.0);
    // Its streams read as many seconds ahead at the new rate, at their
    // refill mark (80 % of the ring).
    const auto readAhead = runtime->currentHost()->plannerHost()->armer().slot (0).capacityFrames * 4 / 5;
    EXPECT_GE (readAhead, (int64_t) (44100.0 * host::StreamArmerService::readAheadSeconds));
}

TEST (PlannerRuntimeTest, SwapUsesTheSpareBuiltAheadAndGenerationsGrow)
{
    RuntimeFixture fx;
    auto runtime = fx.makeRuntime();
    // Without this wait the swap could come before the spare is built, and the hit count of 1
    // would depend on timing.
    ASSERT_TRUE (runtime->waitForSpare (15000));
    ASSERT_TRUE (fx.registerCart (*runtime));
    runtime->parkAndSwapHost();
    EXPECT_EQ (runtime->spareHits(), 1);
    EXPECT_EQ (runtime->hostGeneration(), 2);
    EXPECT_EQ (runtime->statsSnapshot().registrationCount, 0) << "registrations belong to one host";
    EXPECT_EQ (runtime->parkedHostCount(), 1);
    // With no grant outstanding the parked host can be reaped. It leaves the parked list here, but
    // the graveyard empties later, hence the poll for a depth of 0.
    EXPECT_EQ (runtime->reapParkedHosts (1), 1);
    EXPECT_EQ (runtime->parkedHostCount(), 0);
    EXPECT_TRUE (pollUntil ([&] { return runtime->graveyardDepth() == 0; }));
}

// The device's rate moves while the spare is being built for the old one: the
// spare is dropped, never installed, and a swap gets a host for the device's
// rate, whether it comes before the build ends or after.
TEST (PlannerRuntimeTest, ASpareBuiltForARateTheDeviceLeftIsNeverUsed)
{
    struct Case
    {
        const char* name;
        bool swapWhileBuilding;
    };
    for (const auto& c : { Case { "swap after the build", false }, Case { "swap during the build", true } })
    {
        SCOPED_TRACE (c.name);
        // The capture outlives the runtime's threads, which log until they end.
        test::LogCapture logs;
        RuntimeFixture fx;
        auto runtime = fx.makeRuntime (48000.0);
        // The first spare, built for 48000, has to be finished before the gate goes in. Otherwise
        // the swap below might find no spare to take.
        ASSERT_TRUE (pollUntil ([&] { return ! runtime->isSpareBuildPending(); }));

        // The next spare's build waits at the gate, its rate read. (The gate
        // lives as long as the builder may call it.)
        struct Gate
        {
            // Guards ratesRead and open, which the builder and the test both touch; changed
            // announces a change of either.
            std::mutex mutex;
            std::condition_variable changed;
            std::vector<double> ratesRead;
            // Once true it stays true, so the rebuild for 44100 records its rate and passes
            // straight through.
            bool open = false;
        };
        const auto gate = std::make_shared<Gate>();
        auto openGate = [gate] {
            std::lock_guard lock (gate->mutex);
            gate->open = true;
            gate->changed.notify_all();
        };
        // Whatever fails, the builder is let go before the runtime waits for it.
        struct OpenAtEnd
        {
            // Being declared after the runtime, this object is destroyed before it, also when a
            // failed ASSERT leaves the test early. The gate is therefore open by the time the
            // runtime's destructor runs.
            std::function<void()> open;
            ~OpenAtEnd() { open(); }
        } openedAtEnd { openGate };
        // The rate is recorded and announced before the wait, which is how the test learns that a
        // build has got this far. Waiting gives up the mutex, so openGate can take it.
        runtime->setSpareBuildGate ([gate] (double rate) {
            std::unique_lock lock (gate->mutex);
            gate->ratesRead.push_back (rate);
            gate->changed.notify_all();
            gate->changed.wait (lock, [&] { return gate->open; });
        });
        runtime->parkAndSwapHost(); // takes the first spare and asks for the next
        {
            // A rate in the list means the builder has settled on 48000 and is held at the gate,
            // so the rate change below lands in mid-build. The block ends here to free the mutex
            // before openGate locks it.
            std::unique_lock lock (gate->mutex);
            ASSERT_TRUE (gate->changed.wait_for (lock, std::chrono::milliseconds (stateWaitMs),
                                                 [&] { return ! gate->ratesRead.empty(); }));
            EXPECT_EQ (gate->ratesRead.front(), 48000.0);
        }

        ASSERT_TRUE (runtime->onDeviceRateChanged (44100.0));
        // The only build under way is held at the gate for the old rate, so this swap has to get
        // its host without a spare.
        if (c.swapWhileBuilding)
            runtime->parkAndSwapHost();
        openGate();
        ASSERT_TRUE (pollUntil ([&] { return ! runtime->isSpareBuildPending(); }));
        {
            // The pending flag covers the dropped build and its replacement, so both rates are
            // listed once it falls. The extra swap of the second case causes no third build.
            std::lock_guard lock (gate->mutex);
            EXPECT_EQ (gate->ratesRead, (std::vector<double> { 48000.0, 44100.0 })) << "the dropped spare is built again";
        }
        EXPECT_EQ (logs.linesStartingWith ("[planner-spare] dropped built=48000.0 device=44100.0").size(), 1)
            << logs.lines().joinIntoString ("\n");

        // Hits are compared from here on, because the first swap already took a spare and the
        // number of swaps so far differs between the cases.
        const auto hits = runtime->spareHits();
        runtime->parkAndSwapHost();
        EXPECT_EQ (runtime->spareHits(), hits + 1) << "the spare built again, for the device's rate";
        EXPECT_EQ (runtime->builtRate(), 44100.0);
        EXPECT_FALSE (runtime->isHostRateStale());
        EXPECT_EQ (runtime->currentHost()->config().sampleRate, 44100.0);
    }
}

// A skipped park (the engine's fence never came back) must not leave the
// previous Set's registrations in place: cart ids repeat between Sets.
TEST (PlannerRuntimeTest, SkippedParkDropsThePreviousSetsRegistrations)
{
    RuntimeFixture fx;
    auto runtime = fx.makeRuntime();
    ASSERT_TRUE (fx.registerCart (*runtime, "set-A", 7));
    // Puts the cue in the active tier, so that the empty tiers checked at the end show that
    // something was cleared.
    runtime->setTopology ({ 7 }, {}, {}, {}, true);

    int32_t slot = -1;
    uint64_t cue = 0;
    // A pad matches only if cart, Set, bank and slot are the registered ones. The three refusals
    // below each change one of the last three.
    EXPECT_TRUE (runtime->lookupCueForPad (7, "set-A", "bank-1", 0, slot, cue));
    EXPECT_FALSE (runtime->lookupCueForPad (7, "set-B", "bank-1", 0, slot, cue)) << "another Set's pad with the same cart id";
    EXPECT_FALSE (runtime->lookupCueForPad (7, "set-A", "bank-2", 0, slot, cue));
    EXPECT_FALSE (runtime->lookupCueForPad (7, "set-A", "bank-1", 1, slot, cue));

    const auto generation = runtime->hostGeneration();
    // Registrations, media files and topology are cleared in place. Since the generation does not
    // move, a caller cannot notice the drop by watching it.
    runtime->dropRegistrationsAfterSkippedPark();
    EXPECT_EQ (runtime->hostGeneration(), generation) << "the host stays";
    EXPECT_FALSE (runtime->lookupCue (7, slot, cue));
    EXPECT_FALSE (runtime->lookupCueForPad (7, "set-A", "bank-1", 0, slot, cue));
    EXPECT_EQ (runtime->statsSnapshot().registrationCount, 0);
    EXPECT_EQ (runtime->statsSnapshot().registeredAssetCount, 0);
    TopologySnapshot snapshot;
    runtime->currentHost()->plannerHost()->topology().snapshot (snapshot);
    EXPECT_TRUE (snapshot.active.empty());
    EXPECT_TRUE (snapshot.visible.empty());
    EXPECT_TRUE (snapshot.other.empty());
}

// A grant lends out audio that the host owns, so the host has to outlive it. The test holds one
// grant across a swap and finds the host parked, but not reaped, until the release.
TEST (PlannerRuntimeTest, FullGrantPinsTheCueAndKeepsAParkedHostUntilReleased)
{
    RuntimeFixture fx;
    auto runtime = fx.makeRuntime();
    ASSERT_TRUE (fx.registerCart (*runtime));
    // The two-second cue is under the runtime's 120 s limit, so the planner decodes it whole and
    // its badge becomes FullReady, not StreamArmed.
    ASSERT_TRUE (runtime->startPlanner());
    runtime->setTopology ({ 7 }, {}, {}, {}, true);
    ASSERT_TRUE (pollUntil ([&] { return runtime->readinessOf (7) == ReadinessBadge::FullReady; }))
        << readinessBadgeName (runtime->readinessOf (7));

    int32_t slot = -1;
    uint64_t key = 0;
    ASSERT_TRUE (runtime->lookupCue (7, slot, key));
    // The slot alone is not enough. With an outdated key the caller gets an empty grant, not the
    // audio of whatever the slot holds now.
    EXPECT_TRUE (runtime->acquireFullGrant (slot, key + 1).empty()) << "a key that no longer matches";
    EXPECT_TRUE (runtime->acquireFullGrant (-1, key).empty());
    EXPECT_TRUE (runtime->acquireHeadGrant (slot, key).empty()) << "a full cue is granted whole";

    auto grant = runtime->acquireFullGrant (slot, key);
    ASSERT_FALSE (grant.empty());
    EXPECT_TRUE (grant.isFull);
    EXPECT_EQ (grant.channels, 2);
    EXPECT_EQ (grant.sampleRate, 48000.0);
    // Two seconds at 48000 Hz are 96000 frames; the tolerance of 2 leaves room for rounding in the
    // conversion from 44100.
    EXPECT_NEAR ((double) grant.frames, 96000.0, 2.0);
    EXPECT_EQ (runtime->liveGrantCount(), 1);

    // The host is swapped while the grant is held: it stays parked.
    runtime->parkAndSwapHost();
    EXPECT_EQ (runtime->parkedOutstandingGrants(), 1);
    EXPECT_EQ (runtime->reapParkedHosts (1), 0);
    EXPECT_EQ (runtime->parkedHostCount(), 1);
    // Samples are interleaved, so frame 1000 of the first channel is at index 2000. The 440 Hz
    // tone is 9.1667 cycles in by then, which gives the sine of 60 degrees times 0.5, about 0.433.
    EXPECT_NEAR (grant.fullSamples[1000 * 2], std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * 1000 / 48000.0) * 0.5, 0.02)
        << "the parked host's audio is still readable";

    runtime->releaseGrant (grant);
    // Releasing empties the caller's own grant, so the second call below finds nothing to hand
    // back and the outstanding count stays at 0.
    EXPECT_TRUE (grant.empty());
    runtime->releaseGrant (grant); // a second release changes nothing
    EXPECT_EQ (runtime->parkedOutstandingGrants(), 0);
    EXPECT_EQ (runtime->reapParkedHosts (1), 1);
    EXPECT_TRUE (pollUntil ([&] { return runtime->graveyardDepth() == 0; }));
}

// A voice that took a stream and used it lets go of its grant while the
// planning thread sleeps: the release wakes it, and the used stream is
// replaced by a fresh one for the next press.
TEST (PlannerRuntimeTest, UsedStreamIsReplacedWhenItsGrantGoesBackWhileThePlannerSleeps)
{
    RuntimeFixture fx (44100 * 8);
    auto runtime = std::make_unique<PlannerRuntime> (fx.database, 536870912ull, 2.0, 48000.0); // longer than 2 s: streamed
    ASSERT_TRUE (fx.armStreamedCue (*runtime)) << readinessBadgeName (runtime->readinessOf (1));

    int32_t slot = -1;
    uint64_t key = 0;
    ASSERT_TRUE (runtime->lookupCueForPad (1, "set-A", "bank-1", 0, slot, key));
    auto grant = runtime->acquireStreamGrant (slot, key);
    ASSERT_FALSE (grant.empty());
    const auto used = grant.stream;
    std::vector<float> frames (2048);
    // Reading moves the stream past its first frame, so another voice could no longer begin where
    // the head ends.
    ASSERT_TRUE (pollUntil ([&] { return runtime->readStream (used, frames.data(), 1024) > 0; }));
    EXPECT_TRUE (runtime->acquireStreamGrant (slot, key).empty()) << "a used stream serves no second voice";

    auto& planner = runtime->currentHost()->plannerHost()->planner();
    // The planner has to be asleep before the release. In the middle of a pass it might find the
    // used stream by itself, and the test would succeed without any wake-up.
    ASSERT_TRUE (pollUntil ([&] { return planner.isWaitingForWork(); }));
    runtime->releaseGrant (grant);
    ASSERT_TRUE (pollUntil ([&] {
        // A replacement shows as a non-zero handle whose readFrames is still 0. The badge alone
        // could be left over from the used stream.
        const auto stream = planner.slots()[slot].stream.load();
        return stream != 0 && host::StreamSlot::fromHandle (stream)->readFrames.load() == 0
            && runtime->readinessOf (1) == ReadinessBadge::StreamArmed;
    })) << readinessBadgeName (runtime->readinessOf (1));
    auto next = runtime->acquireStreamGrant (slot, key);
    EXPECT_FALSE (next.empty()) << "the next press streams again";
    runtime->releaseGrant (next);
}

// A 24-pad Set with ready cue metadata, through the engine on a manually
// clocked virtual device: once loaded every pad is ready from the planner,
// and each press starts from a full region or a head. (How soon they are
// ready is bench/bench_planner.cpp's figure.)
TEST (PlannerRuntimeTest, PressesAfterLoadingStartFromFullOrHead)
{
    RuntimeFixture fx;
    VirtualAudioIODevice::Spec spec;
    spec.name = "Planner Test Output";
    spec.numOutputChannels = 2;
    spec.sampleRate = 48000.0;
    spec.blockSize = 256;
    // Blocks are rendered only when the test asks for them, so each press can be paired with its
    // own report. The 24 presses take 24 blocks of 256, or 6144 frames, well within the capture.
    spec.clockMode = VirtualAudioIODevice::ClockMode::manual;
    spec.captureFrames = 48000;
    AudioEngine engine;
    auto& type = addVirtualAudioDeviceType (engine.deviceManager(), { spec });
    bool ready = false;
    engine.onDeviceReady = [&] { ready = true; };

    auto runtime = fx.makeRuntime();
    IPlannerGrants* grants = runtime.get();
    engine.core().setPlannerRuntime (&grants, true);
    engine.initialise (nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ready; }));

    // Loading: 24 pads of one bank, all in the active bank.
    ASSERT_TRUE (runtime->registerMediaFile ("a1", fx.audio));
    std::vector<int32_t> pads;
    for (int32_t cart = 1; cart <= 24; ++cart)
    {
        ASSERT_TRUE (runtime->upsertCue (cart, "set-A", "bank-1", cart - 1, "a1", 0, 2000, 44100.0, false));
        pads.push_back (cart);
    }
    ASSERT_TRUE (runtime->startPlanner());
    runtime->setTopology (pads, {}, {}, {}, true);

    const auto isReady = [&] (int32_t cart) {
        const auto badge = runtime->readinessOf (cart);
        return badge == ReadinessBadge::FullReady || badge == ReadinessBadge::HeadReady;
    };
    ASSERT_TRUE (pollUntil ([&] { return std::all_of (pads.begin(), pads.end(), isReady); }));

    auto* device = type.findDevice ("Planner Test Output");
    for (const auto cart : pads)
    {
        int32_t slot = -1;
        uint64_t key = 0;
        ASSERT_TRUE (runtime->lookupCueForPad (cart, "set-A", "bank-1", cart - 1, slot, key));
        // The planner's slot and key travel with the trigger. The block rendered next lets the
        // engine act on it, and the report then names the kind of grant the voice started from.
        ASSERT_TRUE (engine.triggerCart (cart, nullptr, 0.0f, 0.0f, 0.0f, false, 0, 0.0f, -1.0f, 0, 0, false, slot, key));
        device->renderBlocks (1);
        EngineCore::TriggerReport report;
        ASSERT_TRUE (engine.core().popTriggerReport (report)) << "cart " << cart;
        EXPECT_EQ (report.cartId, cart);
        EXPECT_TRUE (report.kind == EngineCore::grantFull || report.kind == EngineCore::grantHead)
            << "cart " << cart << ": " << EngineCore::triggerKindTag (report.kind);
    }
    const auto output = type.getCapture ("Planner Test Output")->read();
    EXPECT_GT (output.getMagnitude (0, output.getNumSamples()), 0.1f) << "the presses sound";
    // The runtime is declared after the engine and so is destroyed first. The engine is shut down
    // and its voices stopped here, while the runtime they draw from still exists.
    engine.shutdown();
    engine.core().stopAllVoicesNow();
}

TEST (ReadinessBadgeTest, MergeShowsTheBetterOfBothPaths)
{
    // older and expected share one integer scale, onto which the planner's badge is mapped:
    // FullReady gives 3, an armed stream 2 and a fault 4.
    struct Case
    {
        int older;
        ReadinessBadge planner;
        bool looped;
        int expected;
    };
    // The higher number does not simply win. A planner fault turns an older 0 into 4 but leaves an
    // older 2 alone, an older 4 stays even against FullReady, and an armed stream adds nothing for
    // a looped cue.
    const Case cases[] = {
        { 1, ReadinessBadge::FullReady, false, 3 },  { 3, ReadinessBadge::HeadReady, false, 3 },
        { 0, ReadinessBadge::StreamArmed, true, 0 }, { 0, ReadinessBadge::StreamArmed, false, 2 },
        { 0, ReadinessBadge::Faulted, false, 4 },    { 2, ReadinessBadge::Faulted, false, 2 },
        { 1, ReadinessBadge::Unknown, false, 1 },    { 4, ReadinessBadge::FullReady, false, 4 },
        { 1, ReadinessBadge::MetaOnly, false, 1 },   { 2, ReadinessBadge::FullReady, false, 3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (mergeReadinessBadge (c.older, c.planner, c.looped), c.expected)
            << c.older << " " << readinessBadgeName (c.planner) << " " << c.looped;
    // A value outside the enum still gets a printable name.
    EXPECT_STREQ (readinessBadgeName (static_cast<ReadinessBadge> (42)), "Unknown");
}
} // namespace plinova::test
