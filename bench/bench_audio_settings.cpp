// Audio settings on the message thread: the wait for the engine to let go of
// auxiliary rings (two callbacks of a real-time 48 kHz, 128-frame virtual
// device, against its 60 ms bound and the two block periods, 5.33 ms), and a
// processing preset change over a Set of 10,240 pads with 64 playing voices
// (against a tenth of a 30 Hz frame, 3.33 ms); its settings write runs after
// the call, from the message loop, and is timed apart.

#include "BenchSupport.h"

#include "engine/AudioDeviceSession.h"
#include "engine/AudioEngine.h"
#include "engine/AuxOutputRouting.h"
#include "engine/ProcessingPresets.h"
#include "engine/SampleBuffer.h"
#include "model/AppSettingsFile.h"
#include "model/AppSettingsStore.h"
#include "model/Cart.h"
#include "platform/AppDataPaths.h"
#include "residency/NormalisationGain.h"
#include "settings/AudioSettingsController.h"

#include <benchmark/benchmark.h>

namespace plinova::bench
{
namespace
{
    // One description serves both benchmarks: stereo, 128 frames at 48 kHz, with the clock left to
    // the caller. The wait benchmark takes realTime, where callbacks arrive without any call from
    // here; the preset benchmark takes manual and moves the device on with renderBlocks.
    VirtualAudioIODevice::Spec device (const juce::String& name, VirtualAudioIODevice::ClockMode clock)
    {
        VirtualAudioIODevice::Spec spec;
        spec.name = name;
        spec.numOutputChannels = 2;
        spec.blockSize = 128;
        spec.sampleRate = 48000.0;
        spec.clockMode = clock;
        return spec;
    }

    // The saved setup that engine.initialise receives, so that it opens the named virtual device.
    // Rate and buffer size repeat the values in device(); change them in both places together.
    juce::XmlElement stateFor (const juce::String& name)
    {
        juce::XmlElement state ("DEVICESETUP");
        state.setAttribute ("deviceType", VirtualAudioIODeviceType::typeName);
        state.setAttribute ("audioOutputDeviceName", name);
        state.setAttribute ("audioDeviceRate", 48000.0);
        state.setAttribute ("audioDeviceBufferSize", 128);
        return state;
    }

    void BM_WaitForAuxProducersIdle (benchmark::State& state)
    {
        initialiseQuietFrameworkOnce();
        AudioEngine engine;
        addVirtualAudioDeviceType (engine.deviceManager(), { device ("Primary", VirtualAudioIODevice::ClockMode::realTime) });
        const auto saved = stateFor ("Primary");
        engine.initialise (&saved);
        AuxOutputRouting routing (engine, nullptr);
        // Timing starts only once four callbacks have been counted, so the first wait meets a
        // device that is already running. Nothing here renders blocks, so the loop depends on the
        // realTime clock to raise the count.
        while (engine.callbackCount.load() < 4)
            juce::Thread::sleep (1);
        int64_t refused = 0;
        double worstMs = 0.0;
        for (auto _ : state)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            // A false return counts as a timeout, yet its duration still enters worst_ms. Read the
            // two counters together: with timeouts above zero, worst_ms includes a wait that was
            // given up.
            if (! routing.waitForAuxProducerQuiesce())
                ++refused;
            worstMs = std::max (worstMs, juce::Time::getMillisecondCounterHiRes() - start);
        }
        state.counters["worst_ms"] = worstMs;
        state.counters["bound_ms"] = 60.0;
        // At 48 kHz there are 48 frames in a millisecond, so a block is 128 / 48 = 2.67 ms and two
        // are 5.33 ms.
        state.counters["two_blocks_ms"] = 2.0 * 128.0 / 48.0;
        state.counters["timeouts"] = (double) refused;
        engine.shutdown();
    }
    BENCHMARK (BM_WaitForAuxProducersIdle)->Unit (benchmark::kMillisecond)->Iterations (200);

    void BM_SetProcessingPreset (benchmark::State& state)
    {
        initialiseQuietFrameworkOnce();
        const auto folder = benchFolder ("audio-settings");
        // Set before the properties are configured, so the benchmark's settings go to its own
        // folder instead of the user's.
        setAppDataFolderOverride (folder);
        {
            juce::ApplicationProperties properties;
            configureAppSettingsProperties (properties);
            AppSettingsStore store (properties);
            AudioEngine engine;
            auto* type = &addVirtualAudioDeviceType (engine.deviceManager(), { device ("Primary", VirtualAudioIODevice::ClockMode::manual) });
            const auto saved = stateFor ("Primary");
            engine.initialise (&saved);
            AuxOutputRouting aux (engine, &store);
            AudioDeviceSession session (engine, &store, &aux);
            AudioSettingsController controller (engine, store, session, aux);

            // 10,240 analysed pads; 64 of them play.
            std::vector<Cart> carts (10240);
            for (size_t i = 0; i < carts.size(); ++i)
            {
                // Ids run from 1, since the voices below are triggered as v + 1: ids 1 to 64 play
                // and the other pads stay idle.
                carts[i].id = (int32_t) i + 1;
                carts[i].filePath = "/media/cue.wav";
                carts[i].analysisValid = true;
                // Loudness steps through 17 values, -20 down to -36, and starts again at pad index
                // 17, so the gain calculation doesn't see one repeated input.
                carts[i].lufsDb = -20.0f - (float) (i % 17);
                carts[i].truePeakDb = -3.0f;
            }
            // One second of silence shared by all 64 voices. The voices are given its address, so
            // it has to stay alive until they have been stopped at the end.
            SampleBuffer buffer;
            buffer.audio.setSize (2, 48000);
            buffer.audio.clear();
            buffer.sampleRate = 48000.0;
            buffer.lengthSeconds = 1.0;
            for (int v = 0; v < 64; ++v)
                engine.triggerCart (v + 1, &buffer, 0.0f, 0.0f, 0.0f, true, 0, 0.0f, -1.0f, 0, 0, false);
            auto* primary = type->findDevice ("Primary");
            // The clock is manual, so the triggers are taken up only when a block is rendered.
            // Without it, isCartPlaying could find no voices in the first timed call.
            primary->renderBlocks (1);

            int preset = 0;
            // Part of the timed work: every analysed pad gets a new suggested gain. The preset is
            // read back from the controller, so the gains are right only if the controller already
            // holds the new preset when it calls this.
            controller.refreshNormalisationGains = [&]
            {
                const auto p = processingPresetParameters (controller.processingPreset());
                for (auto& cart : carts)
                    if (cart.analysisValid)
                        cart.suggestedGainDb = normalisationGainFor (cart.lufsDb, cart.truePeakDb, p);
            };
            // Looks at all the pads but sends a gain only for those playing, at most 64 commands
            // per change. It uses suggestedGainDb, so it has to follow the refresh above.
            controller.regainPlayingVoices = [&] (const ProcessingParameters& p)
            {
                for (auto& cart : carts)
                    if (! cart.filePath.isEmpty() && engine.core().isCartPlaying (cart.id))
                        engine.setVoiceGain (cart.id, cart.gainDb + (p.normEnabled ? cart.suggestedGainDb : 0.0f));
            };
            double worstMs = 0.0, writeMs = 0.0;
            int64_t writes = 0;
            for (auto _ : state)
            {
                // Runs 1, 2, 3, 4, 5, 0 and round again, so consecutive calls never ask for the
                // same preset.
                preset = (preset + 1) % 6;
                const auto start = juce::Time::getMillisecondCounterHiRes();
                controller.setProcessingPreset (preset);
                worstMs = std::max (worstMs, juce::Time::getMillisecondCounterHiRes() - start);
                state.PauseTiming();
                primary->renderBlocks (1); // drains the voice-gain commands
                // The settings write the message loop runs after the call.
                const auto writeStart = juce::Time::getMillisecondCounterHiRes();
                writes += controller.flushProcessingPresetWrite() ? 1 : 0;
                writeMs += juce::Time::getMillisecondCounterHiRes() - writeStart;
                state.ResumeTiming();
            }
            state.counters["worst_ms"] = worstMs;
            // The deferred write, off the call path: its mean time and how many were saved.
            state.counters["deferred_write_ms"] = writeMs / (double) std::max<int64_t> (1, state.iterations());
            state.counters["writes_saved"] = (double) writes;
            state.counters["budget_ms"] = 1000.0 / 30.0 / 10.0;
            // Voices are stopped and two blocks rendered before shutdown, while the buffer they
            // read still exists.
            engine.stopAll();
            primary->renderBlocks (2);
            engine.shutdown();
        }
        // Done after the inner scope has destroyed the store and the engine, so neither outlives
        // the folder it was set up with.
        setAppDataFolderOverride ({});
        folder.deleteRecursively();
    }
    BENCHMARK (BM_SetProcessingPreset)->Unit (benchmark::kMicrosecond);
} // namespace
} // namespace plinova::bench
