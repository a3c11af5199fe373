// The engine through the virtual output device: device callbacks, posters,
// the command queue and what reaches the device's channels.

#include "EngineTestSupport.h"

#include "common/TestSupport.h"
#include "engine/AudioEngine.h"
#include "platform/OnDemandJackAudioIODeviceType.h"
#include "platform/VirtualAudioIODeviceType.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

namespace plinova::test
{
namespace
{
    VirtualAudioIODevice::Spec manualDevice (int channels, int block = 256, double rate = 48000.0)
    {
        VirtualAudioIODevice::Spec spec;
        spec.name = "Engine Test Output";
        spec.numOutputChannels = channels;
        spec.sampleRate = rate;
        spec.blockSize = block;
        spec.clockMode = VirtualAudioIODevice::ClockMode::manual;
        spec.captureFrames = 48000;
        return spec;
    }

    // An engine on a manually clocked virtual device: blocks are rendered on
    // the test's thread by renderBlocks.
    struct DeviceRig
    {
        explicit DeviceRig (int channels = 12, int block = 256) : blockFrames (block)
        {
            type = &addVirtualAudioDeviceType (engine.deviceManager(), { manualDevice (channels, block) });
            engine.onDeviceStarted = [this] (double rate)
            {
                startedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                startedRate = rate;
                events.add ("started");
            };
            engine.onDeviceReady = [this] { events.add ("ready"); };
            engine.onDeviceStopped = [this] { events.add ("stopped"); };
            engine.onDeviceOpenFailed = [this] (juce::String error) { events.add ("open failed: " + error); };
            engine.onDeviceError = [this] (juce::String error) { events.add ("error: " + error); };
        }

        // Opens the device from a saved state naming it, at 48 kHz.
        bool start()
        {
            juce::XmlElement state ("DEVICESETUP");
            state.setAttribute ("deviceType", VirtualAudioIODeviceType::typeName);
            state.setAttribute ("audioOutputDeviceName", "Engine Test Output");
            state.setAttribute ("audioDeviceRate", 48000.0);
            state.setAttribute ("audioDeviceBufferSize", blockFrames);
            engine.initialise (&state);
            return runMessageLoopUntil ([this] { return events.contains ("ready"); });
        }

        VirtualAudioIODevice* device() { return type->findDevice ("Engine Test Output"); }
        int render (int blocks) { return device() != nullptr ? device()->renderBlocks (blocks) : 0; }
        juce::AudioBuffer<float> captured() { return type->getCapture ("Engine Test Output")->read(); }

        int blockFrames;
        AudioEngine engine;
        VirtualAudioIODeviceType* type = nullptr;
        juce::StringArray events;
        bool startedOnMessageThread = false;
        double startedRate = 0.0;
    };
} // namespace

TEST (AudioEngineDevice, StartsAndReportsTheDeviceOnTheMessageThread)
{
    DeviceRig rig;
    ASSERT_TRUE (rig.start());
    EXPECT_EQ (rig.events, juce::StringArray ({ "started", "ready" }));
    EXPECT_TRUE (rig.startedOnMessageThread);
    EXPECT_EQ (rig.startedRate, 48000.0);
    EXPECT_EQ (rig.engine.deviceRate.load(), 48000.0);
    EXPECT_EQ (rig.engine.blockSize.load(), 256);
    EXPECT_FALSE (rig.engine.stopping.load());
    EXPECT_EQ (rig.engine.getDeviceName(), "Engine Test Output");
    EXPECT_EQ (rig.engine.getOutputPairCount(), 6);
    EXPECT_NEAR (rig.engine.getOutputLatencyMs(), 256.0 / 48.0, 1.0e-9);

    EXPECT_EQ (rig.render (4), 4);
    EXPECT_EQ (rig.engine.callbackCount.load(), 4u);

    ASSERT_TRUE (rig.device()->injectError ("cable pulled"));
    rig.render (0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.events.contains ("error: cable pulled"); }));

    rig.engine.shutdown();
    EXPECT_TRUE (rig.engine.stopping.load());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.events.contains ("stopped"); }));
    EXPECT_EQ (rig.engine.blockSize.load(), 0);
    EXPECT_EQ (rig.engine.getDeviceName(), "No device");
    EXPECT_EQ (rig.engine.getOutputLatencyMs(), 0.0);
    EXPECT_EQ (rig.engine.getOutputPairCount(), 1);

    // A device start after the shutdown clears `stopping` again.
    rig.events.clear();
    ASSERT_TRUE (rig.start());
    EXPECT_FALSE (rig.engine.stopping.load());
}

TEST (AudioEngineDevice, OpenFailureReachesTheMessageThread)
{
    DeviceRig rig;
    rig.type->setOpenError ("Engine Test Output", "device busy");
    rig.engine.initialise (nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.events.size() > 0; }));
    ASSERT_TRUE (rig.events[0].startsWith ("open failed: ")) << rig.events[0];
    EXPECT_TRUE (rig.events[0].contains ("device busy"));
    EXPECT_EQ (rig.engine.getDeviceName(), "No device");
    EXPECT_EQ (rig.engine.getOutputPairCount(), 1);
    EXPECT_EQ (rig.engine.getOutputLatencyMs(), 0.0);
}

TEST (AudioEngineDevice, MessagesPostedBeforeTheEngineWentFindItGone)
{
    bool reached = false;
    {
        DeviceRig rig;
        ASSERT_TRUE (rig.start());
        rig.engine.onDeviceStopped = [&reached] { reached = true; };
        rig.engine.shutdown(); // posts the stop to the message thread
    }
    // The engine is gone with its stop message still queued.
    ASSERT_TRUE (runPendingMessages());
    EXPECT_FALSE (reached);
}

TEST (AudioEngineDevice, TriggeredCartArrivesOnItsBusChannels)
{
    struct Case
    {
        int bus;
        bool toPhones;
        std::vector<std::pair<int, float>> levels; // device channel -> level
    };
    const Case cases[] = {
        { 0, false, { { 0, 0.2f }, { 1, 0.4f }, { 2, 0.0f }, { 4, 0.0f } } },
        { 2, false, { { 4, 0.2f }, { 5, 0.4f }, { 0, 0.0f }, { 1, 0.0f } } },
        { 5, true, { { 10, 0.2f }, { 11, 0.4f }, { 2, 0.2f }, { 3, 0.4f }, { 0, 0.0f } } },
    };
    for (const auto& tc : cases)
    {
        DeviceRig rig;
        ASSERT_TRUE (rig.start());
        auto buffer = makeBuffer (48000, 2, 48000.0, [] (int c, int) { return c == 0 ? 0.2f : 0.4f; });
        rig.engine.triggerCart (7, buffer.get(), 0.0f, 0.0f, 0.0f, false, 0, 0.0f, -1.0f, tc.bus, 0, tc.toPhones);
        EXPECT_EQ (buffer->activeVoices.load(), 1); // held by the queued command
        rig.render (8);
        EXPECT_TRUE (rig.engine.core().isCartPlaying (7));

        const auto out = rig.captured();
        ASSERT_GE (out.getNumSamples(), 2048);
        for (const auto& [channel, level] : tc.levels)
            EXPECT_NEAR (out.getSample (channel, 1000), level, 1.0e-6f) << "bus " << tc.bus << " channel " << channel;
        EXPECT_EQ (out.getSample (0, 10), 0.0f); // the limiter's look-ahead

        EngineCore::TriggerReport report;
        ASSERT_TRUE (rig.engine.core().popTriggerReport (report));
        EXPECT_EQ ((int) report.kind, EngineCore::unbound);

        rig.engine.shutdown();
        EXPECT_EQ (buffer->activeVoices.load(), 0);
    }
}

TEST (AudioEngineDevice, PostersConvertMillisecondsAndDecibels)
{
    DeviceRig rig (2, 256);
    ASSERT_TRUE (rig.start());
    auto buffer = makeConstant (48000, 0.5f, 44100.0);
    auto matched = makeConstant (48000, 0.5f);

    // Trim start 10 ms at the buffer's own 48 kHz: 480 frames; -6.0206 dB halves.
    rig.engine.triggerCart (1, matched.get(), -6.0206f, 0.0f, 0.0f, false, 0, 10.0f, -1.0f, 0, 0, false);
    rig.render (1);
    EXPECT_EQ (rig.engine.core().cartPlayPosition (1), 480 + 256);
    rig.render (2);
    EXPECT_NEAR (rig.captured().getSample (0, 400), 0.25f, 1.0e-4f);

    // Fades convert at the device rate: a 10 ms fade-out ends in 480 frames.
    rig.engine.triggerCart (2, matched.get(), 0.0f, 0.0f, 10.0f, false, 0, 0.0f, -1.0f, 0, 0, false);
    rig.render (1);
    rig.engine.stopCart (2);
    rig.render (1);
    EXPECT_EQ (rig.engine.core().voices[1].fadeOutFrames, 480);

    // Nothing is posted for a null buffer without a planner slot, nor for a
    // voice index below 0; a buffer at another rate is refused and given back.
    rig.engine.triggerCart (3, nullptr, 0.0f, 0.0f, 0.0f, false, 0, 0.0f, -1.0f, 0, 0, false);
    rig.engine.stopCartVoice (-1, 1);
    rig.engine.postHandoff (-1, 1, matched.get(), 0);
    rig.engine.triggerCart (4, buffer.get(), 0.0f, 0.0f, 0.0f, false, 0, 0.0f, -1.0f, 0, 0, false);
    EXPECT_EQ (buffer->activeVoices.load(), 1);
    rig.render (1);
    EXPECT_EQ (buffer->activeVoices.load(), 0);
    std::vector<int> kinds;
    for (EngineCore::TriggerReport r; rig.engine.core().popTriggerReport (r);)
        kinds.push_back (r.cartId * 10 + r.kind);
    EXPECT_EQ (kinds, (std::vector<int> { 16, 26, 45 }));

    rig.engine.shutdown();
    EXPECT_EQ (matched->activeVoices.load(), 0);
}

TEST (AudioEngineDevice, FullQueueRefusesAndLogsTheDroppedCommand)
{
    LogCapture log;
    DeviceRig rig (2);
    ASSERT_TRUE (rig.start());
    // The device is stalled (no blocks rendered): the queue fills up.
    for (int i = 0; i < 1023; ++i)
        ASSERT_TRUE (rig.engine.stopCart (i)) << i;
    EXPECT_FALSE (rig.engine.stopCart (5000));
    EXPECT_EQ (rig.engine.droppedCommands.load(), 1u);
    EXPECT_TRUE (log.lines().contains ("[audio.cmdq] dropped command context=stop_cart type=2 lostTotal=1"));

    // A refused trigger gives its buffer back at once.
    auto buffer = makeConstant (4800, 0.1f);
    rig.engine.triggerCart (9, buffer.get(), 0.0f, 0.0f, 0.0f, false, 0, 0.0f, -1.0f, 0, 0, false);
    EXPECT_EQ (buffer->activeVoices.load(), 0);
    EXPECT_FALSE (rig.engine.panic());
    EXPECT_TRUE (log.lines().contains ("[audio.cmdq] dropped command context=trigger_cart type=1 lostTotal=2"));
    EXPECT_TRUE (log.lines().contains ("[audio.cmdq] dropped command context=panic type=4 lostTotal=3"));

    EngineCommand unnamed;
    unnamed.type = 15;
    EXPECT_FALSE (rig.engine.postCommand (unnamed, nullptr));
    EXPECT_TRUE (log.lines().contains ("[audio.cmdq] dropped command context=<null> type=15 lostTotal=4"));

    // Once the audio thread drains the queue, posting works again.
    rig.render (1);
    EXPECT_TRUE (rig.engine.stopCart (1));
}

TEST (AudioEngineDevice, QueuedCommandKeepsItsBufferAliveWhileTheDeviceStalls)
{
    DeviceRig rig (2);
    ASSERT_TRUE (rig.start());
    auto head = makeConstant (4800, 0.1f);
    head->isHead = true;
    auto full = makeConstant (48000, 0.1f);

    rig.engine.triggerCart (1, head.get(), 0.0f, 0.0f, 0.0f, false, 0, 0.0f, -1.0f, 0, 0, false);
    // Stalled: a cache that retires the buffer now must see it in use.
    EXPECT_EQ (head->activeVoices.load(), 1);
    rig.render (1);
    EXPECT_EQ (head->activeVoices.load(), 1); // now held by the voice

    HandoffRequest request;
    ASSERT_TRUE (rig.engine.core().popHandoffRequest (request));
    rig.engine.postHandoff (request.voiceIndex, request.voiceToken, full.get(), 480);
    EXPECT_EQ (full->activeVoices.load(), 1);
    rig.render (40); // past the head's end: the voice now plays the full buffer
    EXPECT_EQ (head->activeVoices.load(), 0);
    EXPECT_EQ (full->activeVoices.load(), 1);

    // Commands still queued when the engine goes give their buffers back.
    rig.engine.triggerCart (2, head.get(), 0.0f, 0.0f, 0.0f, false, 0, 0.0f, -1.0f, 0, 0, false);
    rig.engine.postHandoff (request.voiceIndex, request.voiceToken, full.get(), 480);
    EXPECT_EQ (head->activeVoices.load(), 1);
    EXPECT_EQ (full->activeVoices.load(), 2);
    rig.engine.shutdown();
    EXPECT_EQ (head->activeVoices.load(), 0);
    EXPECT_EQ (full->activeVoices.load(), 0);
}

TEST (AudioEngineDevice, DirectStoresReachTheRender)
{
    DeviceRig rig (2);
    ASSERT_TRUE (rig.start());
    rig.engine.startTestTone (100, 0.25f);
    EXPECT_TRUE (rig.engine.isTestToneOn());
    rig.render (4);
    const auto out = rig.captured();
    float peak0 = 0.0f, peak1 = 0.0f;
    for (int i = 0; i < 1024; ++i)
    {
        peak0 = std::max (peak0, std::abs (out.getSample (0, i)));
        peak1 = std::max (peak1, std::abs (out.getSample (1, i)));
    }
    EXPECT_NEAR (peak0, 0.25f, 1.0e-3f);
    EXPECT_EQ (peak1, 0.0f);
    rig.engine.stopTestTone();
    EXPECT_FALSE (rig.engine.isTestToneOn());

    rig.engine.setOutputChannelMode (1);
    EXPECT_EQ (rig.engine.core().outputChannelMode.load(), 1);
    rig.engine.setDeckBus (1);
    EXPECT_EQ (rig.engine.core().deckBus.load(), 1);
    rig.engine.deckPlayer (0).setEnabled (true);
    EXPECT_TRUE (rig.engine.deckPlayer (0).isEnabled());
    EXPECT_FALSE (rig.engine.deckPlayer (1).isEnabled());
    EXPECT_EQ (rig.engine.deckPlayer (1).deviceRate(), 48000.0);
    EXPECT_EQ (rig.engine.deckPlayer (1).blockSize(), 256);
}
} // namespace plinova::test

namespace plinova
{
// Without anything set up by hand the engine offers the framework's device
// types and our virtual output, so it opens some device even on a machine
// without a sound card; JACK is offered but not asked for its clients.
TEST (AudioEngineDevice, DefaultTypesIncludeTheVirtualOutput)
{
    const auto jackClientsBefore = OnDemandJackAudioIODeviceType::clientsOpened();
    AudioEngine engine;
    engine.initialise (nullptr);
    EXPECT_NE (findVirtualAudioDeviceType (engine.deviceManager()), nullptr);
    EXPECT_NE (engine.deviceManager().getCurrentAudioDevice(), nullptr);
    EXPECT_NE (engine.deviceManager().getCurrentAudioDeviceType(), "JACK");
    EXPECT_EQ (OnDemandJackAudioIODeviceType::clientsOpened(), jackClientsBefore);
    engine.shutdown();
}
} // namespace plinova
