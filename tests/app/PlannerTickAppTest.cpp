// The planner's share of the 30 Hz tick in the whole program: a host built
// for a stale rate is rebuilt only while nothing plays, the statistics step
// clears the coverage text when no host is attached, and the runtime's
// teardown leaves the engine no way to it.

#include "CartwallTestFixture.h"

#include "residency/PlannerRuntime.h"

namespace plinova
{
namespace
{
class PlannerTick : public CartwallPlayback
{
protected:
    void SetUp() override
    {
        CartwallPlayback::SetUp();
        main->ensureReadinessFeed();
        ASSERT_NE (main->plannerRuntime(), nullptr);
    }

    int swaps() const { return logs->linesStartingWith ("[planner.park] swapped").size(); }

    int staleRebuilds() const { return logs->linesStartingWith ("[planner] host rate STALE built=").size(); }

    // A picture of the status bar for a person to look at, when asked for.
    void snapshotStatusBar (const juce::String& name)
    {
        const auto dir = juce::SystemStats::getEnvironmentVariable ("PLINOVA_SCREENS", {});
        auto& bar = main->statusBar();
        if (dir.isEmpty() || bar.getBounds().isEmpty())
            return;
        const auto file = juce::File (dir).getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (bar.createComponentSnapshot (bar.getLocalBounds()), out);
    }
};
} // namespace

TEST_F (PlannerTick, StaleRateHostWaitsWhileTheDeckPlays)
{
    auto* deck = main->deckController();
    ASSERT_NE (deck, nullptr);
    deck->load (files.file ("two.wav"));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { deck->tick(); return deck->snapshot().state == deck::DeckSnapshot::Ready; }));
    deck->play();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { render (1); return deck->isPlaying(); }));
    ASSERT_EQ (main->engine().core().activeVoiceCount.load(), 0); // no cue voice: only the deck plays

    // The device runs at another rate than the host was built for.
    auto& runtime = *main->plannerRuntime();
    runtime.onDeviceRateChanged (96000.0);
    ASSERT_TRUE (runtime.isHostRateStale());
    const auto before = staleRebuilds();

    // Ticks for longer than the 2 s between rebuild attempts. A block every
    // 100 ms keeps the deck playing throughout (it plays a 2 s file) and
    // keeps the device's heartbeat going: a device with no callback for
    // two of its checks is opened again, at its own rate.
    const auto until = juce::Time::getMillisecondCounter() + 2500;
    auto nextBlock = juce::Time::getMillisecondCounter();
    test::runMessageLoopUntil ([&] {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= nextBlock)
        {
            render (1);
            nextBlock = now + 100;
        }
        main->tickPlanner();
        return now >= until;
    }, 10000);
    EXPECT_TRUE (deck->isPlaying());
    EXPECT_EQ (staleRebuilds(), before);

    // Once the deck stops, a tick rebuilds.
    deck->stop();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { render (1); return ! deck->isPlaying(); }));
    ASSERT_TRUE (main->isPlaybackIdle());
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { main->tickPlanner(); return staleRebuilds() > before; }));
}

// The device stays open but calls back no more (its callback stalls): the
// stale-rate rebuild posts its fence and leaves the tick at once, and the
// host waits. One block later the next tick swaps it for a host built for
// the device's rate.
TEST_F (PlannerTick, StaleRateRebuildWaitsForAStalledCallbackWithoutHoldingTheMessageThread)
{
    auto& runtime = *main->plannerRuntime();
    ASSERT_TRUE (main->isPlaybackIdle());
    const auto generation = runtime.hostGeneration();
    const auto swapsBefore = swaps();
    // The fixture's own start may already have rebuilt a host for the
    // device's rate (its timer ticks too): only this test's rebuilds count.
    const auto staleBefore = staleRebuilds();
    runtime.onDeviceRateChanged (96000.0);
    ASSERT_TRUE (runtime.isHostRateStale());

    const auto callbacks = main->engine().callbackCount.load();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { main->tickPlanner(); return main->isPlannerHostParkWaiting(); }));
    EXPECT_EQ (main->engine().callbackCount.load(), callbacks) << "the tick came back before any callback ran";
    EXPECT_EQ (staleRebuilds(), staleBefore + 1);
    for (int i = 0; i < 3; ++i)
        main->tickPlanner();
    EXPECT_TRUE (main->isPlannerHostParkWaiting());
    EXPECT_EQ (runtime.hostGeneration(), generation);
    EXPECT_TRUE (runtime.isHostRateStale());

    render (1);
    main->tickPlanner();
    EXPECT_FALSE (main->isPlannerHostParkWaiting());
    EXPECT_NE (runtime.hostGeneration(), generation);
    EXPECT_FALSE (runtime.isHostRateStale());
    EXPECT_EQ (swaps(), swapsBefore + 1);
    EXPECT_TRUE (logs->linesStartingWith ("[planner.park] TIMEOUT").isEmpty());
}

TEST_F (PlannerTick, StatisticsStepClearsTheCoverageTextWithoutAnAttachedHost)
{
    struct Case
    {
        const char* name;
        std::function<void()> leave;
    };
    const std::vector<Case> cases {
        { "host detached", [&] { main->plannerRuntime()->detachHost(); } },
        { "no runtime", [&] { main->shutdownPlannerRuntime(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        main->statusBar().diagnosticText = "startCovered 3/24";
        snapshotStatusBar ("status-bar-coverage-text-set.png");
        c.leave();
        main->tickPlanner();
        EXPECT_TRUE (main->statusBar().diagnosticText.isEmpty());
        snapshotStatusBar (juce::String ("status-bar-coverage-text-cleared-") + (main->plannerRuntime() == nullptr ? "no-runtime" : "detached") + ".png");
    }
}

TEST_F (PlannerTick, RuntimeTeardownLeavesTheEngineNoPathToIt)
{
    auto* const* slot = main->engine().core().planner.load();
    ASSERT_NE (slot, nullptr);
    ASSERT_EQ (*slot, static_cast<IPlannerGrants*> (main->plannerRuntime()));

    main->shutdownPlannerRuntime();
    EXPECT_EQ (main->plannerRuntime(), nullptr);
    EXPECT_EQ (*slot, nullptr);
}
} // namespace plinova
