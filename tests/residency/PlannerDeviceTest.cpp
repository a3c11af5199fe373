// The planner host swap of a Set switch with the engine on the virtual
// output device: a device that is stopped during the switch, and a streamed
// cue that plays on across it.

#include "PlannerRuntimeFixture.h"
#include "common/LogCapture.h"
#include "common/VirtualDeviceTestSupport.h"
#include "engine/AudioEngine.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "residency/PlannerHostPark.h"
#include "residency/ReadinessBadge.h"
#include "engine/SampleBuffer.h"

#include <gtest/gtest.h>

#include <thread>

namespace plinova::test
{
namespace
{
constexpr const char* deviceName = "Planner Switch Output";

// An engine on one virtual stereo output device at 48 kHz, with the
// runtime's grants plugged in.
struct EngineOnDevice
{
    EngineOnDevice (PlannerRuntime& runtime, VirtualAudioIODevice::ClockMode clock, int captureFrames,
                    VirtualAudioCapture::Mode captureMode)
        : grants (&runtime)
    {
        VirtualAudioIODevice::Spec spec;
        spec.name = deviceName;
        spec.numOutputChannels = 2;
        spec.sampleRate = 48000.0;
        spec.blockSize = 256;
        spec.clockMode = clock;
        spec.captureFrames = captureFrames;
        spec.captureMode = captureMode;
        type = &addVirtualAudioDeviceType (engine.deviceManager(), { spec });
        engine.onDeviceReady = [this] { ++starts; };
        engine.core().setPlannerRuntime (&grants, true);
        const auto state = virtualDeviceState (deviceName, 256);
        engine.initialise (&state);
    }

    ~EngineOnDevice()
    {
        engine.shutdown();
        engine.core().stopGrantVoicesNow();
    }

    PlannerHostParkWait parkWait() { return PlannerHostParkWait (engineFenceOf (engine)); }

    // Parks the runtime's host once the engine lets it, rendering blocks
    // on a manually clocked device and waiting on one that keeps its own
    // time; false when the fence was refused.
    bool park (PlannerRuntime& runtime)
    {
        auto wait = parkWait();
        auto step = wait.begin();
        while (step == PlannerHostParkWait::Step::wait)
        {
            if (device()->getClockMode() == VirtualAudioIODevice::ClockMode::manual)
                device()->renderBlocks (1);
            runMessageLoopUntil ([&] { return engine.core().fenceCount.load() >= engine.plannerHostFencesPosted(); });
            step = wait.poll();
        }
        if (step != PlannerHostParkWait::Step::swap)
            return false;
        runtime.parkAndSwapHost();
        return true;
    }

    VirtualAudioIODevice* device() { return type->findDevice (deviceName); }
    std::shared_ptr<VirtualAudioCapture> capture() { return type->getCapture (deviceName); }

    // The kind of the next trigger report (waits for it).
    int nextReport (int32_t cartId)
    {
        int kind = -1;
        runMessageLoopUntil ([&] {
            if (device()->getClockMode() == VirtualAudioIODevice::ClockMode::manual)
                device()->renderBlocks (1);
            for (EngineCore::TriggerReport r; engine.core().popTriggerReport (r);)
                if (r.cartId == cartId)
                    kind = r.kind;
            return kind >= 0;
        });
        return kind;
    }

    IPlannerGrants* grants;
    AudioEngine engine;
    VirtualAudioIODeviceType* type = nullptr;
    int starts = 0;
};

// Zero crossings per second of channel 0 over [start, start + frames).
double crossingsPerSecond (const juce::AudioBuffer<float>& audio, int start, int frames)
{
    const auto* x = audio.getReadPointer (0);
    int crossings = 0;
    for (int i = start + 1; i < start + frames; ++i)
        if ((x[i - 1] < 0.0f) != (x[i] < 0.0f))
            ++crossings;
    return crossings * 48000.0 / frames;
}

// Remembers on which thread each "[planner-graveyard]" line was written.
class GraveyardThreadLog final : public juce::Logger
{
public:
    GraveyardThreadLog() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~GraveyardThreadLog() override { juce::Logger::setCurrentLogger (previous); }
    void logMessage (const juce::String& line) override
    {
        std::lock_guard lock (mutex);
        if (line.startsWith ("[planner-graveyard] destroyed host off-MT ms="))
            threads.push_back (std::this_thread::get_id());
    }
    std::vector<std::thread::id> destroyers()
    {
        std::lock_guard lock (mutex);
        return threads;
    }

private:
    juce::Logger* previous;
    std::mutex mutex;
    std::vector<std::thread::id> threads;
};
} // namespace

// The device is stopped while the next Set loads: no callback runs, so the
// park swaps the host at once, with nothing to wait for. A press of Set A's
// cart queued before the swap is applied, once the device runs again, to
// the new host, which has no such cue; cart 1 of the new Set plays its own
// file, not the old Set's cue.
TEST (PlannerDeviceTest, SwitchOnAStoppedDeviceSwapsAtOnceAndTheNewSetNeverPlaysTheOldAudio)
{
    // The capture goes in before the runtime's threads start logging.
    LogCapture log;
    RuntimeFixture fx;
    auto runtime = fx.makeRuntime();
    EngineOnDevice rig (*runtime, VirtualAudioIODevice::ClockMode::manual, 48000, VirtualAudioCapture::Mode::firstFrames);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.starts == 1; }));
    EXPECT_FALSE (rig.engine.isCallbackStopped());

    // Set A: cart 1 plays a1 (440 Hz), fully decoded.
    ASSERT_TRUE (runtime->registerMediaFile ("a1", fx.audio));
    ASSERT_TRUE (runtime->upsertCue (1, "set-A", "bank-1", 0, "a1", 0, 2000, 44100.0, false));
    ASSERT_TRUE (runtime->startPlanner());
    runtime->setTopology ({ 1 }, {}, {}, {}, true);
    ASSERT_TRUE (pollUntil ([&] { return runtime->readinessOf (1) == ReadinessBadge::FullReady; }));
    const auto generation = runtime->hostGeneration();
    int32_t slotA = -1;
    uint64_t keyA = 0;
    ASSERT_TRUE (runtime->lookupCueForPad (1, "set-A", "bank-1", 0, slotA, keyA));

    rig.engine.deviceManager().closeAudioDevice();
    ASSERT_TRUE (rig.engine.isCallbackStopped());
    ASSERT_TRUE (rig.engine.triggerCart (1, nullptr, 0.0f, 0.0f, 0.0f, false, 0, 0.0f, -1.0f, 0, 0, false, slotA, keyA));
    const auto callbacks = rig.engine.callbackCount.load();
    auto wait = rig.parkWait();
    ASSERT_EQ (wait.begin(), PlannerHostParkWait::Step::swap);
    EXPECT_FALSE (wait.isWaiting());
    runtime->parkAndSwapHost();
    EXPECT_EQ (rig.engine.callbackCount.load(), callbacks);
    EXPECT_EQ (runtime->hostGeneration(), generation + 1);
    EXPECT_EQ (runtime->parkedHostCount(), 1);
    EXPECT_EQ (runtime->statsSnapshot().registrationCount, 0);
    EXPECT_TRUE (log.linesStartingWith ("[planner.park] TIMEOUT").isEmpty());

    // Set B's cart 1 (the same id) finds no planner cue, by pad or by id.
    int32_t slot = -1;
    uint64_t key = 0;
    EXPECT_FALSE (runtime->lookupCueForPad (1, "set-B", "bank-1", 0, slot, key));
    EXPECT_FALSE (runtime->lookupCue (1, slot, key));

    // The device runs again: the queued press takes no grant from the new
    // host, and Set B's pad plays Set B's own file (880 Hz).
    rig.engine.deviceManager().restartLastAudioDevice();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.starts == 2; }));
    const auto stale = rig.nextReport (1);
    EXPECT_NE (stale, EngineCore::grantFull);
    EXPECT_NE (stale, EngineCore::grantHead);
    EXPECT_NE (stale, EngineCore::grantStream);
    EXPECT_EQ (runtime->parkedOutstandingGrants(), 0);
    rig.capture()->clear();
    SampleBuffer fileB;
    fileB.audio = makeSine (2, 48000, 48000.0, 880.0, 0.5f);
    fileB.sampleRate = 48000.0;
    ASSERT_TRUE (rig.engine.triggerCart (1, &fileB, 0.0f, 0.0f, 0.0f, false, 0, 0.0f, -1.0f, 0, 0, false, slot, key));
    const auto kind = rig.nextReport (1);
    EXPECT_NE (kind, EngineCore::grantFull);
    EXPECT_NE (kind, EngineCore::grantHead);
    EXPECT_NE (kind, EngineCore::grantStream);
    rig.device()->renderBlocks (60);
    const auto out = rig.capture()->read();
    EXPECT_NEAR (crossingsPerSecond (out, 2048, 12288), 1760.0, 30.0) << "Set B's 880 Hz, not Set A's 440 Hz";
    rig.engine.stopCart (1);
    rig.device()->renderBlocks (40);
    EXPECT_EQ (fileB.activeVoices.load(), 0);
}

// A device that is open but calls back no more (a callback that stalls): the
// park posts its fence and leaves the message thread at once, before any
// callback ran, and the host stays while nothing answers. It swaps once the
// audio thread has applied the fence, with no press posted after it; or at
// once when the device is stopped.
TEST (PlannerDeviceTest, AParkWaitsForAStalledCallbackWithoutHoldingTheMessageThread)
{
    struct Case
    {
        const char* name;
        bool pressAfterFence;
        bool stopDevice;
    };
    for (const auto& c : { Case { "the audio thread answers", false, false }, Case { "a press follows the fence", true, false },
                           Case { "the device is stopped", false, true } })
    {
        SCOPED_TRACE (c.name);
        RuntimeFixture fx;
        auto runtime = fx.makeRuntime();
        EngineOnDevice rig (*runtime, VirtualAudioIODevice::ClockMode::manual, 48000, VirtualAudioCapture::Mode::firstFrames);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.starts == 1; }));
        ASSERT_TRUE (runtime->registerMediaFile ("a1", fx.audio));
        ASSERT_TRUE (runtime->upsertCue (1, "set-A", "bank-1", 0, "a1", 0, 2000, 44100.0, false));
        ASSERT_TRUE (runtime->startPlanner());
        runtime->setTopology ({ 1 }, {}, {}, {}, true);
        ASSERT_TRUE (pollUntil ([&] { return runtime->readinessOf (1) == ReadinessBadge::FullReady; }));
        int32_t slot = -1;
        uint64_t key = 0;
        ASSERT_TRUE (runtime->lookupCueForPad (1, "set-A", "bank-1", 0, slot, key));

        const auto callbacks = rig.engine.callbackCount.load();
        auto wait = rig.parkWait();
        ASSERT_EQ (wait.begin(), PlannerHostParkWait::Step::wait);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ (wait.poll(), PlannerHostParkWait::Step::wait);
        EXPECT_EQ (rig.engine.callbackCount.load(), callbacks) << "no callback ran while the message thread was in the park";
        EXPECT_TRUE (wait.isWaiting());

        if (c.stopDevice)
        {
            rig.engine.deviceManager().closeAudioDevice();
        }
        else
        {
            if (c.pressAfterFence)
            {
                ASSERT_TRUE (rig.engine.triggerCart (1, nullptr, 0.0f, 0.0f, 0.0f, false, 0, 0.0f, -1.0f, 0, 0, false, slot, key));
                ASSERT_EQ (rig.device()->renderBlocks (1), 1);
                // The press took its grant after the fence: the host may be
                // read still, so another fence goes out first.
                ASSERT_EQ (wait.poll(), PlannerHostParkWait::Step::wait);
            }
            ASSERT_EQ (rig.device()->renderBlocks (1), 1);
        }
        ASSERT_EQ (wait.poll(), PlannerHostParkWait::Step::swap);
        runtime->parkAndSwapHost();
        EXPECT_EQ (runtime->parkedHostCount(), 1);
        // The press's voice holds its grant on the parked host, which stays.
        EXPECT_EQ (runtime->parkedOutstandingGrants(), c.pressAfterFence ? 1 : 0);
        EXPECT_EQ (runtime->reapParkedHosts (1), c.pressAfterFence ? 0 : 1);
        if (c.pressAfterFence)
        {
            rig.engine.stopCart (1);
            ASSERT_TRUE (runMessageLoopUntil ([&] {
                rig.device()->renderBlocks (1);
                return runtime->parkedOutstandingGrants() == 0;
            }));
            EXPECT_EQ (runtime->reapParkedHosts (1), 1);
        }
    }
}

// A long cue streams from the planner on a device that keeps its own time;
// the Set switches under it. The output goes on without a gap or an
// underrun, the old host stays parked while the voice holds its grant, and
// once the cue is stopped the old host is destroyed on the graveyard thread.
TEST (PlannerDeviceTest, StreamedCuePlaysOnAcrossASetSwitchAndTheOldHostDiesOffTheMessageThread)
{
    // The log goes in before the runtime's and the device's threads start
    // writing to it, and comes out after they have ended.
    GraveyardThreadLog graveyard;
    // Eight seconds of 440 Hz; cues longer than 2 s are streamed.
    RuntimeFixture fx (44100 * 8);
    auto runtime = std::make_unique<PlannerRuntime> (fx.database, 536870912ull, 2.0, 48000.0);
    // The last 5 s of output are kept: from just before the press on.
    EngineOnDevice rig (*runtime, VirtualAudioIODevice::ClockMode::realTime, 48000 * 5,
                        VirtualAudioCapture::Mode::latestFrames);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.starts == 1; }));

    ASSERT_TRUE (fx.armStreamedCue (*runtime)) << readinessBadgeName (runtime->readinessOf (1));

    int32_t slot = -1;
    uint64_t key = 0;
    ASSERT_TRUE (runtime->lookupCueForPad (1, "set-A", "bank-1", 0, slot, key));
    const auto pressedAt = rig.capture()->getTotalFramesWritten();
    ASSERT_TRUE (rig.engine.triggerCart (1, nullptr, 0.0f, 0.0f, 0.0f, false, 0, 0.0f, -1.0f, 0, 0, false, slot, key));
    ASSERT_EQ (rig.nextReport (1), EngineCore::grantStream);

    // Half a second in, while the 3 s head plays with the stream armed behind it.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.capture()->getTotalFramesWritten() > pressedAt + 24000; }));

    ASSERT_TRUE (rig.park (*runtime));
    // Set B: the same cart id, another pad and cue, on the new host.
    ASSERT_TRUE (runtime->registerMediaFile ("a1", fx.audio));
    ASSERT_TRUE (runtime->upsertCue (1, "set-B", "bank-9", 3, "a1", 0, 1000, 44100.0, false));
    ASSERT_TRUE (runtime->startPlanner());
    runtime->setTopology ({ 1 }, {}, {}, {}, true);
    EXPECT_EQ (runtime->parkedHostCount(), 1);
    EXPECT_EQ (runtime->parkedOutstandingGrants(), 1) << "the streaming voice holds its grant on the parked host";
    EXPECT_EQ (runtime->reapParkedHosts (1), 0);

    // Well past the head's 3 s, so the stream itself plays after the switch.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.capture()->getTotalFramesWritten() >= pressedAt + 48000 * 9 / 2; }));
    EXPECT_TRUE (rig.engine.core().isCartPlaying (1));
    EXPECT_EQ (rig.engine.core().grantStatistics.underruns.load(), 0u);

    // The capture is read with the device closed (its thread has ended); the
    // voice waits through the pause at the same rate and plays on after it.
    rig.engine.deviceManager().closeAudioDevice();
    const auto out = rig.capture()->read();
    rig.engine.deviceManager().restartLastAudioDevice();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.starts == 2; }));
    int first = -1;
    for (int i = 0; i < out.getNumSamples() && first < 0; ++i)
        if (std::abs (out.getSample (0, i)) > 0.01f)
            first = i;
    ASSERT_GE (first, 0) << "the cue sounds";
    int quietWindows = 0;
    for (int start = first + 960; start + 480 <= out.getNumSamples(); start += 480)
        quietWindows += out.getRMSLevel (0, start, 480) < 0.2f ? 1 : 0;
    EXPECT_EQ (quietWindows, 0) << "the output runs on without a gap (10 ms windows)";
    EXPECT_NEAR (crossingsPerSecond (out, first + 960, out.getNumSamples() - first - 960), 880.0, 10.0);

    // Stopped: the grant goes back, the next reap hands the old host to the
    // graveyard, which destroys it on its own thread.
    rig.engine.stopCart (1);
    ASSERT_TRUE (pollUntil ([&] { return runtime->parkedOutstandingGrants() == 0; }));
    EXPECT_EQ (runtime->reapParkedHosts (1), 1);
    ASSERT_TRUE (pollUntil ([&] { return graveyard.destroyers().size() == 1; }));
    EXPECT_NE (graveyard.destroyers().front(), std::this_thread::get_id());
    EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
    EXPECT_EQ (runtime->parkedHostCount(), 0);
}
} // namespace plinova::test
