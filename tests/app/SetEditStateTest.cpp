#include <gtest/gtest.h>

#include "app/AppSettingsCloseDetector.h"
#include "app/SetEditState.h"
#include "common/TestSupport.h"
#include "common/LogCapture.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
namespace
{
class SetEditStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        state.cancelPendingSetLoad = [this] { ++cancels; };
        state.onDirtyChanged = [this] { ++labelRefreshes; };
        state.autoSaveNow = [this] { ++autoSaves; };
    }

    int warnings() const { return log.count (SetEditState::appSettingsDirtyWarning()); }

    test::LogCapture log;
    SetEditState state;
    int cancels = 0;
    int labelRefreshes = 0;
    int autoSaves = 0;
};
} // namespace

TEST_F (SetEditStateTest, WarningTextIsExact)
{
    EXPECT_EQ (SetEditState::appSettingsDirtyWarning(),
               juce::String (juce::CharPointer_UTF8 ("WARN markDirty fired while App Settings dialog is open (App Settings "
                                                     "must not dirty the Set \xe2\x80\x94 check the recent App Settings "
                                                     "callback wiring).")));
}

TEST_F (SetEditStateTest, MarkDirtyWarnsOnlyWhileASettingsWindowIsOpen)
{
    state.markDirty();
    EXPECT_EQ (warnings(), 0);

    state.noteAppSettingsOpened();
    state.markDirty();
    state.markDirty();
    EXPECT_EQ (warnings(), 2);
    EXPECT_TRUE (state.isDirty());

    EXPECT_EQ (state.noteAppSettingsClosed(), 0);
    state.markDirty();
    EXPECT_EQ (warnings(), 2);
    EXPECT_EQ (log.lines().size(), 2);
}

TEST_F (SetEditStateTest, ClosingWithNoWindowOpenStaysAtZero)
{
    EXPECT_EQ (state.noteAppSettingsClosed(), 0);
    EXPECT_EQ (state.getAppSettingsOpenCount(), 0);

    state.noteAppSettingsOpened();
    state.noteAppSettingsOpened();
    EXPECT_EQ (state.noteAppSettingsClosed(), 1);
    EXPECT_EQ (state.noteAppSettingsClosed(), 0);
    EXPECT_EQ (state.noteAppSettingsClosed(), 0);
}

TEST_F (SetEditStateTest, MarkDirtyCancelsLoadsAndRefreshesTheLabelOnTheFirstChangeOnly)
{
    state.markDirty();
    state.markDirty();
    state.markDirty();
    EXPECT_EQ (cancels, 3);
    EXPECT_EQ (labelRefreshes, 1);
    EXPECT_TRUE (state.isAutoSaveCountdownRunning());

    state.clearDirty();
    EXPECT_FALSE (state.isDirty());
    EXPECT_EQ (labelRefreshes, 2);
    state.clearDirty();
    EXPECT_EQ (labelRefreshes, 2);

    state.markDirty();
    EXPECT_EQ (labelRefreshes, 3);
}

TEST_F (SetEditStateTest, WorksWithoutHooks)
{
    SetEditState bare;
    bare.markDirty();
    EXPECT_TRUE (bare.isDirty());
    bare.stopAutoSaveCountdown();
}

TEST_F (SetEditStateTest, AutoSaveRunsOnceAfterABurstOfEdits)
{
    // The second edit comes 600 ms after the first. The message loop does not
    // run meanwhile, so however slow the machine no countdown can end between
    // the two: the timer fires only from the loop, and only when it is due.
    state.markDirty();
    juce::Thread::sleep (600);
    EXPECT_EQ (autoSaves, 0);
    // Read before the edit: the countdown starts at or after this moment.
    const auto lastEdit = juce::Time::getMillisecondCounterHiRes();
    state.markDirty();

    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return autoSaves > 0; }));

    // Counted from the last edit, not the first (which would be 900 ms after
    // the last), and never before the delay is over by the clock.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - lastEdit, SetEditState::autoSaveDelayMs);
    EXPECT_FALSE (state.isAutoSaveCountdownRunning());
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_EQ (autoSaves, 1);
}

// The framework's timer may fire a restarted countdown early: the firing
// then waits out what is left of the delay by the clock, and an edit in
// between counts the delay from itself. Driven by a clock of the test's own,
// the firings called by hand.
TEST (AutoSaveDebouncer, AnEarlyFiringWaitsForTheRestOfTheDelayByTheClock)
{
    double now = 5000.0;
    int runs = 0;
    SetEditState::AutoSaveDebouncer debouncer ([&runs] { ++runs; }, [&now] { return now; });

    debouncer.restart (1500);
    now += 1198.0;
    debouncer.timerCallback();
    EXPECT_EQ (runs, 0);
    EXPECT_TRUE (debouncer.isTimerRunning());
    EXPECT_EQ (debouncer.getTimerInterval(), 302);

    // An edit restarts the countdown from itself.
    debouncer.restart (1500);
    now += 302.0;
    debouncer.timerCallback();
    EXPECT_EQ (runs, 0);
    EXPECT_EQ (debouncer.getTimerInterval(), 1198);

    // Less than a millisecond left still waits, for one.
    now += 1197.5;
    debouncer.timerCallback();
    EXPECT_EQ (runs, 0);
    EXPECT_EQ (debouncer.getTimerInterval(), 1);

    now += 0.5;
    debouncer.timerCallback();
    EXPECT_EQ (runs, 1);
    EXPECT_FALSE (debouncer.isTimerRunning());

    // A late firing saves at once, once.
    debouncer.restart (1500);
    now += 4000.0;
    debouncer.timerCallback();
    EXPECT_EQ (runs, 2);
    EXPECT_FALSE (debouncer.isTimerRunning());
}

TEST_F (SetEditStateTest, StoppedCountdownDoesNotSave)
{
    state.markDirty();
    state.stopAutoSaveCountdown();
    EXPECT_FALSE (state.isAutoSaveCountdownRunning());
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_EQ (autoSaves, 0);
}

TEST_F (SetEditStateTest, CloseDetectorCountsItsWindowUntilTheWindowIsDeleted)
{
    auto first = std::make_unique<juce::Component>();
    auto second = std::make_unique<juce::Component>();
    AppSettingsCloseDetector::attach (*first, state);
    AppSettingsCloseDetector::attach (*second, state);
    EXPECT_EQ (state.getAppSettingsOpenCount(), 2);

    first.reset();
    EXPECT_EQ (state.getAppSettingsOpenCount(), 1);
    state.markDirty();
    EXPECT_EQ (warnings(), 1);

    second.reset();
    EXPECT_EQ (state.getAppSettingsOpenCount(), 0);
    state.markDirty();
    EXPECT_EQ (warnings(), 1);
}

TEST_F (SetEditStateTest, CloseDetectorOutlivingItsStateChangesNothing)
{
    auto window = std::make_unique<juce::Component>();
    juce::WeakReference<SetEditState> watcher;
    {
        SetEditState shortLived;
        watcher = &shortLived;
        AppSettingsCloseDetector::attach (*window, shortLived);
        EXPECT_EQ (shortLived.getAppSettingsOpenCount(), 1);
    }
    // A gone state leaves its weak references empty, so the detector (which
    // holds one) cannot reach it when the window goes.
    EXPECT_EQ (watcher.get(), nullptr);
    window.reset();

    // The detector went with the window: a new window counts only itself.
    window = std::make_unique<juce::Component>();
    AppSettingsCloseDetector::attach (*window, state);
    window.reset();
    EXPECT_EQ (state.getAppSettingsOpenCount(), 0);
}
} // namespace plinova
