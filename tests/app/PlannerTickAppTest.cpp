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

    // Ticks for longer than the 2 s between rebuild attempts; without
    // rendering, the deck keeps playing throughout.
    const auto until = juce::Time::getMillisecondCounter() + 2500;
    test::runMessageLoopUntil ([&] { main->tickPlanner(); return juce::Time::getMillisecondCounter() >= until; }, 10000);
    EXPECT_TRUE (deck->isPlaying());
    EXPECT_EQ (staleRebuilds(), before);

    // Once the deck stops, a tick rebuilds.
    deck->stop();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { render (1); return ! deck->isPlaying(); }));
    ASSERT_TRUE (main->isPlaybackIdle());
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { main->tickPlanner(); return staleRebuilds() > before; }));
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
