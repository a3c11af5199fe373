// Audio recovery through faults of the virtual output device: stalls, stops,
// re-initialisation, the fallback device and returning to the home device.

#include "AudioDeviceTestRig.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
    // Matches the whole event name, so "heartbeat_reinit_fallback_failed" does not add to the
    // count for "heartbeat_reinit_failed".
    int countOf (const std::vector<juce::String>& types, const juce::String& type)
    {
        return (int) std::count (types.begin(), types.end(), type);
    }
} // namespace

TEST (AudioRecovery, StalledDeviceIsDetectedAfterTwoTicksAndReopened)
{
    AudioDeviceRig rig ({ virtualDevice ("Dev", 16) });
    ASSERT_TRUE (rig.start ("Dev"));
    rig.healthyTick();
    // Read after the healthy tick, with no rendering in between, so it is the count the monitor
    // finds stuck. The expected log text below is built from it: with 7 callbacks so far, the line
    // must end in "stuck at 7".
    const auto frozen = rig.engine.callbackCount.load();

    // The callbacks stop; the device still says it plays.
    rig.monitor().maybeDriveRecovery();
    // One tick with an unchanged count is not reported as a stall; the second such tick reports it
    // and reopens the device within the same call.
    EXPECT_FALSE (rig.hasEvent ("audio.recovery.heartbeat_stall_detected"));
    rig.monitor().maybeDriveRecovery();
    EXPECT_EQ (rig.log.count ("audio.recovery.heartbeat_stall_detected callback count stuck at " + juce::String ((juce::uint64) frozen)), 1);
    EXPECT_EQ (rig.log.count ("audio.recovery.heartbeat_reinit_started Dev"), 1);
    EXPECT_EQ (rig.log.count ("audio.recovery.heartbeat_reinit_success Dev"), 1);

    // The device was really opened again, and the coordinator reports it running.
    ASSERT_TRUE (rig.waitForDevice ("Dev"));
    EXPECT_EQ (rig.coordinator().status().state, AudioDeviceState::Running);
    // By now the state is Running again, so the passing RECOVERING text has to be looked for in
    // the statuses the rig has collected.
    bool sawRecovering = false;
    for (const auto& s : rig.statuses)
        sawRecovering = sawRecovering || formatAudioStatusText (s) == "Audio: RECOVERING | Reconnecting audio device...";
    EXPECT_TRUE (sawRecovering);
    // Three blocks rendered show that the reopened device runs; the higher callback count below
    // shows that the blocks reach the engine as well.
    EXPECT_EQ (rig.render (3), 3);
    EXPECT_GT (rig.engine.callbackCount.load(), frozen);

    const auto events = rig.session->diagnosticsLog().snapshot();
    for (const auto& e : events)
        if (e.eventType == "audio.recovery.heartbeat_stall_detected")
        {
            EXPECT_EQ (e.category, categoryRecovery);
            EXPECT_EQ (e.severity, severityInfo);
        }
}

TEST (AudioRecovery, UnexpectedStopIsReopenedOnTheSameDevice)
{
    // The second working device gives recovery a wrong choice to make, so ending on Dev proves
    // that the same device was reopened.
    AudioDeviceRig rig ({ virtualDevice ("Dev", 16), virtualDevice ("Other", 16) });
    ASSERT_TRUE (rig.start ("Dev"));
    rig.healthyTick();

    ASSERT_TRUE (rig.device ("Dev")->injectStop ("cable pulled"));
    // Asks for zero blocks, so no new audio is rendered between the injected stop and the wait for
    // the Suspended state.
    rig.render (0);
    // The state changes while the message loop runs. Waiting here makes sure that both monitor
    // ticks below start from a device already known to be stopped.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.coordinator().status().state == AudioDeviceState::Suspended; }));

    rig.monitor().maybeDriveRecovery();
    EXPECT_FALSE (rig.hasEvent ("audio.recovery.unexpected_stop_detected"));
    rig.monitor().maybeDriveRecovery();
    EXPECT_EQ (rig.log.count ("audio.recovery.unexpected_stop_detected device stopped after running; driving same-rate recovery (B1)"), 1);
    EXPECT_EQ (rig.log.count ("audio.recovery.heartbeat_reinit_success Dev"), 1);
    ASSERT_TRUE (rig.waitForDevice ("Dev"));
    EXPECT_EQ (rig.render (2), 2);
}

TEST (AudioRecovery, NoRecoveryWhenNoDeviceIsChosenOrTheProgramStopsIt)
{
    {
        AudioDeviceRig rig ({ virtualDevice ("Dev", 16) });
        ASSERT_TRUE (rig.start ("Dev"));
        rig.healthyTick();
        // A default setup has empty device names, which JUCE takes as a request for no device.
        // Passing true below marks it as a deliberate choice.
        juce::AudioDeviceManager::AudioDeviceSetup none;
        rig.engine.deviceManager().setAudioDeviceSetup (none, true);
        rig.pump();
        // Five ticks are well past the two that report a stall or an unexpected stop in the tests
        // above, so silence here is not just a matter of ticking too little.
        for (int i = 0; i < 5; ++i)
            rig.monitor().maybeDriveRecovery();
        EXPECT_EQ (rig.log.linesStartingWith ("audio.recovery.").size(), 0);
    }
    {
        AudioDeviceRig rig ({ virtualDevice ("Dev", 16) });
        ASSERT_TRUE (rig.start ("Dev"));
        rig.healthyTick();
        rig.engine.shutdown();
        rig.pump();
        for (int i = 0; i < 5; ++i)
            rig.monitor().maybeDriveRecovery();
        EXPECT_EQ (rig.log.linesStartingWith ("audio.recovery.").size(), 0);
    }
}

TEST (AudioRecovery, HomeDeviceIsRetakenWhenItReturns)
{
    AudioDeviceRig rig ({ virtualDevice ("Home", 16), virtualDevice ("Spare", 16) });
    ASSERT_TRUE (rig.start ("Home"));
    EXPECT_EQ (rig.log.count ("[audio.recovery] home_resolved preferred=\"\" operatorPick=0 firstOpen=1 opened=\"Home\" -> home=\"Home\""), 1);
    rig.healthyTick();

    // Unplugged: the device manager falls back to the other device.
    rig.type->setDevicePresent ("Home", false);
    ASSERT_TRUE (rig.waitForDevice ("Spare"));
    // The open of Spare came from the device manager, not from an operator pick, so the home stays
    // where the first open put it.
    EXPECT_EQ (rig.monitor().homeDeviceName(), "Home");

    // While Home is missing, healthy ticks do not switch.
    for (int i = 0; i < 4; ++i)
        rig.healthyTick();
    EXPECT_FALSE (rig.hasEvent ("audio.recovery.preferred_returned_auto_switching"));

    rig.type->setDevicePresent ("Home", true);
    // Allows up to three ticks for the return to be noticed and stops at the first switch event,
    // so the count of one below is not disturbed by further ticks.
    for (int i = 0; i < 3 && ! rig.hasEvent ("audio.recovery.preferred_returned_auto_switching"); ++i)
        rig.healthyTick();
    EXPECT_EQ (rig.log.count ("audio.recovery.preferred_returned_auto_switching Home"), 1);
    ASSERT_TRUE (rig.waitForDevice ("Home"));
    EXPECT_EQ (rig.openName(), "Home");
}

TEST (AudioRecovery, OperatorPickBecomesTheHomeDevice)
{
    AudioDeviceRig rig ({ virtualDevice ("A", 16), virtualDevice ("C", 16) });
    ASSERT_TRUE (rig.start ("A"));
    rig.session->makeCurrentDevicePreferred();

    // Has to come before the setup change: the open that follows is then logged with
    // operatorPick=1, which lets C win over the preferred device A.
    rig.session->noteOperatorPickedDevice();
    EXPECT_EQ (rig.log.count ("[audio.recovery] operator_pick_window open"), 1);
    // Starts from the current setup and changes the output name alone, so the other settings are
    // carried over to C.
    auto setup = rig.engine.deviceManager().getAudioDeviceSetup();
    setup.outputDeviceName = "C";
    // JUCE returns an error text here, so an empty string means success.
    ASSERT_TRUE (rig.engine.deviceManager().setAudioDeviceSetup (setup, true).isEmpty());
    ASSERT_TRUE (rig.waitForDevice ("C"));
    rig.pump();
    EXPECT_EQ (rig.monitor().homeDeviceName(), "C");
    EXPECT_EQ (rig.log.count ("[audio.recovery] home_resolved preferred=\"A\" operatorPick=1 firstOpen=0 opened=\"C\" -> home=\"C\""), 1);

    // A is still present and still the preferred device; six healthy ticks must not pull the
    // output back to it, because the home is now C.
    for (int i = 0; i < 6; ++i)
        rig.healthyTick();
    EXPECT_FALSE (rig.hasEvent ("audio.recovery.preferred_returned_auto_switching"));
}

// The fallback names a concrete device and reports success only when one runs.
TEST (AudioRecovery, FallbackOpensARealDeviceOrReportsTheFailure)
{
    struct Case
    {
        bool spareWorks;
        const char* expectedLastEvent;
        // Empty when no device is expected to be open at the end.
        const char* expectedOpen;
    };
    const Case cases[] = {
        { true, "audio.recovery.heartbeat_reinit_fallback_success", "Spare" },
        { false, "audio.recovery.heartbeat_reinit_fallback_failed", "" },
    };
    for (const auto& tc : cases)
    {
        // Spare has two channels against Home's sixteen, which is why a successful fallback ends
        // in SafeStereo rather than Running.
        AudioDeviceRig rig ({ virtualDevice ("Home", 16), virtualDevice ("Spare", 2) });
        ASSERT_TRUE (rig.start ("Home"));
        rig.healthyTick();
        // Set after Home has started, so the first open succeeds and the reopening during recovery
        // fails.
        rig.type->setOpenError ("Home", "device busy");
        if (! tc.spareWorks)
            rig.type->setOpenError ("Spare", "device busy");

        // Called directly, without ticks or a stall. Home is tried first and fails once in both
        // cases; the last event then tells how the fallback to Spare went.
        rig.monitor().reinitialiseDevice();
        const auto types = rig.eventTypes();
        EXPECT_EQ (countOf (types, "audio.recovery.heartbeat_reinit_failed"), 1);
        EXPECT_EQ (countOf (types, "audio.recovery.heartbeat_reinit_success"), 0);
        EXPECT_EQ (types.back(), juce::String (tc.expectedLastEvent)) << types.back();
        EXPECT_EQ (rig.openName(), juce::String (tc.expectedOpen));
        if (tc.spareWorks)
        {
            ASSERT_TRUE (rig.waitForDevice ("Spare"));
            const auto s = rig.coordinator().status();
            EXPECT_EQ (s.state, AudioDeviceState::SafeStereo);
            EXPECT_EQ (rig.render (2), 2);
        }
        else
        {
            // The space at the end of the prefix requires the event name to be complete and
            // followed by further text.
            EXPECT_EQ (rig.log.linesStartingWith ("audio.recovery.heartbeat_reinit_fallback_failed ").size(), 1);
        }
    }
}

// A real-time device and the 30 Hz tick: a stall is acted on within about two seconds.
TEST (AudioRecovery, StallIsDetectedNoSoonerThanTheMonitorsTimeOnARealTimeDevice)
{
    // 480 frames at 48 kHz make one callback every 10 ms, about 100 a second, driven by real time
    // instead of by render calls.
    AudioDeviceRig rig ({ virtualDevice ("Live", 16, 48000.0, 480, VirtualAudioIODevice::ClockMode::realTime) });
    ASSERT_TRUE (rig.start ("Live"));

    // Drives the session as a running program would. JUCE timers call back on the message thread,
    // so ticks advance while the loop is being run and need no locking. Declared after the rig, it
    // is destroyed before the session it refers to.
    struct Ticker final : juce::Timer
    {
        explicit Ticker (AudioDeviceSession& s) : session (s) { startTimer (33); }
        ~Ticker() override { stopTimer(); }
        void timerCallback() override
        {
            session.timerTick();
            ++ticks;
        }
        AudioDeviceSession& session;
        int ticks = 0;
    } ticker (*rig.session);

    // Healthy ticks first: about a second and a half of them, with the device running.
    const auto callbacksBefore = rig.engine.callbackCount.load();
    // 45 ticks of 33 ms are about 1.5 s, and more than 100 callbacks are over 1 s of audio, so the
    // stall hits a device that has clearly been running.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ticker.ticks >= 45 && rig.engine.callbackCount.load() > callbacksBefore + 100; }));
    ASSERT_TRUE (rig.device ("Live")->injectStall (0));
    const auto stalledAt = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.hasEvent ("audio.recovery.heartbeat_stall_detected"); }));
    // The unsigned difference stays right even if the millisecond counter wraps. At 33 ms a tick,
    // 900 ms is about 27 ticks, so a monitor that judged the count on two successive timer ticks,
    // after some 66 ms, would fail here.
    EXPECT_GE (juce::Time::getMillisecondCounter() - stalledAt, 900u);
    ASSERT_TRUE (rig.waitForDevice ("Live"));
    // Taken once Live is open again, so the more than ten callbacks awaited next, about 100 ms of
    // audio, come from the reopened device.
    const auto count = rig.engine.callbackCount.load();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return rig.engine.callbackCount.load() > count + 10; }));
}
} // namespace plinova::test
