#pragma once

// Waiting for the work a main component starts by itself. At start-up, when
// a Set opens and when a device starts, the program goes on working after the
// call that began it returns: the planner host is parked and swapped, a spare
// host is built, cues are preloaded, the Sets list is scanned. A test that
// acts before that work has ended races it (a later swap registers pads the
// test added, or takes the test's own Set switch). Fixtures wait here first.

#include "app/MainComponent.h"
#include "common/TestSupport.h"
#include "common/VirtualDeviceTestSupport.h"
#include "platform/VirtualAudioIODevice.h"

#include <functional>

namespace plinova::test
{
// Runs the message loop until a Set is open and the component's own work has
// ended (MainComponent::isBackgroundWorkSettled), and still has once every
// message posted meanwhile has been delivered: work that ended posted its
// last message before it did. `pump` runs at every turn.
inline bool waitForBackgroundWork (const MainComponent& main, const std::function<void()>& pump = {})
{
    const auto settled = [&] {
        if (pump)
            pump();
        return main.currentSetFile().isNotEmpty() && main.isBackgroundWorkSettled();
    };
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + stateWaitMs;
    for (;;)
    {
        const auto left = (int) (deadline - juce::Time::getMillisecondCounterHiRes());
        if (left <= 0 || ! runMessageLoopUntil (settled, left) || ! runPendingMessages (left))
            return false;
        if (settled())
            return true;
    }
}

// Runs the message loop until the Set a start opens has loaded (its
// "Loaded" status shown) and the status shown last is one that `isShownLast`
// takes: a notice of the start, shown again after the load's own status.
inline bool waitForStatusShownLastAfterLoad (const MainComponent& main,
                                            const std::function<bool (const juce::String&)>& isShownLast)
{
    return runMessageLoopUntil ([&main, &isShownLast] {
        const auto shown = main.statusMessagesSince (0);
        int loaded = -1;
        for (int i = 0; i < shown.size(); ++i)
            if (shown[i].startsWith ("Loaded \""))
                loaded = i;
        return loaded >= 0 && isShownLast (shown[shown.size() - 1]);
    });
}

// The same with a device the test clocks by hand: a block is rendered
// whenever the planner host's park waits for the audio thread, and only then,
// so that the device's capture keeps its room for the test.
inline bool waitForBackgroundWork (const MainComponent& main, VirtualAudioIODevice& device)
{
    return waitForBackgroundWork (main, [&] {
        if (main.isPlannerHostParkWaiting())
            device.renderBlocks (1);
    });
}

// Opens a virtual device the test clocks by hand (`renderBlocks`) as the
// component's current device. The component's device watchdog is held first:
// a device that renders only when the test asks would otherwise count as
// stalled after any two quiet seconds on a busy machine and be closed and
// opened again, leaving the test with a device that no longer exists.
inline VirtualAudioIODeviceType* openHandClockedDevice (MainComponent& main, const juce::String& name, int outputChannels,
                                                        int blockFrames, int captureFrames)
{
    main.audioSession().recoveryChecksHeldForTest = true;
    return openManualVirtualDevice (main.engine().deviceManager(), name, outputChannels, blockFrames, captureFrames);
}
} // namespace plinova::test
