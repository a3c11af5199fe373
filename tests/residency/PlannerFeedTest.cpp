#include "PlannerRuntimeFixture.h"
#include "common/LogCapture.h"
#include "residency/EditRearmWatch.h"
#include "residency/PlannerFeed.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
CueTopologyInput inputFor (int32_t cartId, const juce::String& setId, int32_t slot, int32_t trimEndMs = -1)
{
    CueTopologyInput input;
    input.cartId = cartId;
    input.setIdentity = setId;
    input.stableBankId = "bank-1";
    input.slot = slot;
    input.mediaAssetId = "a1";
    input.trimStartMs = 0;
    input.trimEndMs = trimEndMs;
    input.sampleRate = 48000.0;
    return input;
}

TopologySnapshot topologyOf (PlannerRuntime& runtime)
{
    TopologySnapshot snapshot;
    runtime.currentHost()->plannerHost()->topology().snapshot (snapshot);
    return snapshot;
}
} // namespace

TEST (PlannerFeedTest, OwnRegistrationPathWorksUntilTheRuntimeTakesOver)
{
    RuntimeFixture fx;
    auto runtime = fx.makeRuntime();
    EXPECT_EQ (PlannerFeed::create (nullptr), nullptr);
    auto feed = PlannerFeed::create (runtime->currentHost());
    ASSERT_NE (feed, nullptr);
    ASSERT_NE (feed->builder(), nullptr);
    EXPECT_EQ (feed->readinessOf (3), ReadinessBadge::Unknown) << "no runtime attached yet";

    // A trim end of -1 runs to the end of the media, known from its metadata (2 s).
    feed->syncTopology ({ inputFor (3, "set-A", 2), inputFor (4, "set-A", 3, 1000) }, { 3 });
    int32_t slot = -1;
    uint64_t cue3 = 0, cue4 = 0;
    ASSERT_TRUE (feed->builder()->lookup (3, slot, cue3));
    ASSERT_TRUE (feed->builder()->lookup (4, slot, cue4));
    auto snapshot = topologyOf (*runtime);
    ASSERT_EQ (snapshot.active.size(), 1u);
    EXPECT_EQ (snapshot.active.front().cueId, cue3);
    EXPECT_EQ (snapshot.active.front().lengthFrames, 96000);
    ASSERT_EQ (snapshot.other.size(), 1u);
    EXPECT_EQ (snapshot.other.front().lengthFrames, 48000);
    EXPECT_EQ (feed->builder()->counters().lastPushKind, 1) << "a sync is urgent";

    // The same cart id in another Set is another cue; a region it cannot
    // have is refused and keeps the old one.
    ASSERT_TRUE (feed->upsertCue (inputFor (3, "set-B", 2)));
    uint64_t cueB = 0;
    ASSERT_TRUE (feed->builder()->lookup (3, slot, cueB));
    EXPECT_NE (cueB, cue3);
    auto empty = inputFor (3, "set-B", 2, 0);
    EXPECT_FALSE (feed->upsertCue (empty));
    EXPECT_TRUE (feed->builder()->lookup (3, slot, cueB));

    feed->setVisibleCarts ({ 4 });
    snapshot = topologyOf (*runtime);
    ASSERT_EQ (snapshot.active.size(), 1u);
    EXPECT_EQ (snapshot.active.front().cueId, cue4);
    EXPECT_EQ (feed->builder()->counters().lastPushKind, 0);

    feed->refreshMediaMeta ("a1");
    EXPECT_EQ (feed->refreshCount(), 2);
    feed->refreshMediaMeta ("unused");
    EXPECT_EQ (feed->refreshCount(), 2) << "an asset no cart uses changes nothing";

    feed->removeCue (4);
    EXPECT_FALSE (feed->builder()->lookup (4, slot, cue4));

    // Pads report what they show; a cart the builder holds is bound.
    EXPECT_EQ (feed->reportPadResidency (3, 0), 1);
    EXPECT_EQ (feed->reportPadResidency (99, 3), 3);
    EXPECT_EQ (feed->reportPadResidency (99, 4), 0);
    EXPECT_EQ (feed->reportCount(), 3);
    EXPECT_EQ (feed->unboundReportCount(), 2);

    // The runtime takes over: everything the builder registered goes and the
    // registration path registers, removes and pushes nothing any more.
    feed->attachRuntime (runtime.get());
    feed->resetTopology();
    EXPECT_EQ (feed->builder()->mode(), CueTopologyBuilder::Mode::runtimeAttached);
    EXPECT_EQ (runtime->currentHost()->plannerHost()->topology().recordCount(), 0u);
    EXPECT_FALSE (feed->builder()->lookup (3, slot, cueB));
    const auto pushes = feed->builder()->counters().pushes;
    EXPECT_FALSE (feed->upsertCue (inputFor (5, "set-A", 4)));
    feed->syncTopology ({ inputFor (5, "set-A", 4) }, { 5 });
    feed->setVisibleCarts ({ 5 });
    EXPECT_EQ (feed->builder()->counters().pushes, pushes);
    EXPECT_EQ (runtime->currentHost()->plannerHost()->topology().recordCount(), 0u);
    EXPECT_EQ (feed->reportCount(), 0);
    feed->reportPadResidency (3, 2);
    EXPECT_EQ (feed->unboundReportCount(), 1) << "with the runtime attached every report is unbound";

    // Readiness and lookups now come from the runtime.
    ASSERT_TRUE (fx.registerCart (*runtime, "set-A", 7));
    EXPECT_NE (feed->readinessOf (7), ReadinessBadge::Unknown);
    EXPECT_FALSE (feed->lookupCue (7, slot, cue3)) << "not while the host is not attached";
    ASSERT_TRUE (runtime->startPlanner());
    EXPECT_TRUE (feed->lookupCue (7, slot, cue3));
}

TEST (EditRearmWatchTest, LogsTheEditAndWatchesTheCueUntilWarmTimedOutOrStale)
{
    // The capture outlives the runtime's threads, which log until they end.
    LogCapture log;
    RuntimeFixture fx;
    auto runtime = fx.makeRuntime();
    EditRearmWatch watch;

    watch.rearm (nullptr, 7, ReadinessBadge::Unknown, true, false, "set-A", 0.0);
    EXPECT_TRUE (log.linesStartingWith ("[L8a edit-rearm]").isEmpty()) << "nothing without a runtime";

    // An unbound cart: one line, no watch.
    watch.rearm (runtime.get(), 7, ReadinessBadge::Unknown, false, false, "set-A", 0.0);
    EXPECT_EQ (log.count ("[L8a edit-rearm] cart=7 changed=none residBefore=Unknown feedAssign=0 loopResync=0 "
                          "residAfter=Empty newCue=0 bound=0 urgentRequested=0"),
               1);
    EXPECT_FALSE (watch.isPending());

    // Bound but cold (the planner is not running): the watch waits up to 30 s.
    ASSERT_TRUE (fx.registerCart (*runtime, "set-A", 7));
    int32_t slot = -1;
    uint64_t cue = 0;
    ASSERT_TRUE (runtime->lookupCue (7, slot, cue));
    watch.rearm (runtime.get(), 7, ReadinessBadge::FullReady, true, true, "set-A", 1000.0);
    const auto after = readinessBadgeName (runtime->readinessOf (7));
    EXPECT_EQ (log.count ("[L8a edit-rearm] cart=7 changed=trim,loop residBefore=FullReady feedAssign=1 loopResync=1 residAfter="
                          + juce::String (after) + " newCue=" + juce::String ((juce::uint64) cue) + " bound=1 urgentRequested=0"),
               1);
    ASSERT_TRUE (watch.isPending());
    watch.poll (runtime.get(), "set-A", 31000.0);
    EXPECT_TRUE (watch.isPending()) << "30000 ms exactly is not yet a time-out";
    watch.poll (runtime.get(), "set-A", 31000.5);
    EXPECT_FALSE (watch.isPending());
    EXPECT_EQ (log.count ("[L8a edit-rearm] cart=7 warmTimeout residAfter=" + juce::String (after) + " tMs=30000.5"), 1);

    // A Set switch, or a rebuilt host, before the cue warms: stale.
    watch.rearm (runtime.get(), 7, ReadinessBadge::Empty, true, false, "set-A", 0.0);
    watch.poll (runtime.get(), "set-B", 10.0);
    EXPECT_FALSE (watch.isPending());
    EXPECT_EQ (log.count ("[L8a edit-rearm] cart=7 staleDropped (rebound/unbound/set-switch/host-rebuild)"), 1);
    watch.rearm (runtime.get(), 7, ReadinessBadge::Empty, true, false, "set-A", 0.0);
    runtime->parkAndSwapHost();
    ASSERT_TRUE (fx.registerCart (*runtime, "set-A", 7));
    watch.poll (runtime.get(), "set-A", 10.0);
    EXPECT_EQ (log.count ("[L8a edit-rearm] cart=7 staleDropped (rebound/unbound/set-switch/host-rebuild)"), 2);

    // The planner warms the cue: one line with the time it took.
    watch.rearm (runtime.get(), 7, ReadinessBadge::Empty, true, false, "set-A", 0.0);
    ASSERT_TRUE (watch.isPending());
    ASSERT_TRUE (runtime->startPlanner());
    runtime->setTopology ({ 7 }, {}, {}, {}, true);
    ASSERT_TRUE (pollUntil ([&] { return runtime->readinessOf (7) == ReadinessBadge::FullReady; }));
    watch.poll (runtime.get(), "set-A", 250.04);
    EXPECT_FALSE (watch.isPending());
    EXPECT_EQ (log.count ("[L8a edit-rearm] cart=7 warmedTo=FullReady tMs=250.0"), 1);

    // Already warm at the edit: the immediate line, no watch.
    watch.rearm (runtime.get(), 7, ReadinessBadge::FullReady, false, true, "set-A", 0.0);
    EXPECT_EQ (log.count ("[L8a edit-rearm] cart=7 warmedTo=FullReady tMs=0.0 (immediate)"), 1);
    EXPECT_FALSE (watch.isPending());
}
} // namespace plinova::test
