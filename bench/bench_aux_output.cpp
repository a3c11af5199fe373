// Auxiliary outputs: the drift-following reader over a simulated 10-minute run
// of a 48 kHz primary feeding a 44.1 kHz auxiliary device (ring fill against
// its target, under- and overflow), and the message-thread cost of the aux
// heartbeat and of the recovery monitor's home-device rescan.

#include "BenchSupport.h"

#include "engine/AudioEngine.h"
#include "engine/AudioOutputHost.h"
#include "engine/AudioRecoveryMonitor.h"
#include "engine/AuxOutputRouting.h"
#include "platform/VirtualAudioIODeviceType.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>

namespace plinova::bench
{
namespace
{
    struct DriftRun
    {
        double meanAbsFillError = 0.0; // frames, after the first 10 s
        int maxAbsFillError = 0;
        // This count and the next leave out whatever happened up to and including the first
        // auxiliary block at or after 10 s.
        int64_t underflowAfterSettle = 0;
        int64_t overflowAfterSettle = 0;
        double outputFrequency = 0.0; // of the 1 kHz tone, over the last 10 s
        int targetFill = 0;
    };

    // The primary writes 512-frame blocks of a 1 kHz tone at 48 kHz; the
    // auxiliary device pulls 441-frame blocks at 44.1 kHz x `drift`.
    DriftRun simulate (double seconds, double drift)
    {
        AuxRing ring;
        AudioOutputHost::DriftReader reader;
        reader.prepare (ring, 48000.0, 512, 44100.0, 441);

        std::vector<float> in (512), outL (441), outR (441);
        std::vector<float> tail;
        // Seconds between auxiliary pulls in primary time: 441 / 44,100 = 10 ms without drift,
        // about 9.995 ms when the device runs 500 ppm fast.
        const double auxPeriod = 441.0 / (44100.0 * drift);
        double nextPrimary = 0.0, nextAux = 0.0;
        int64_t phase = 0;
        DriftRun run;
        run.targetFill = reader.targetFill;
        double errorSum = 0.0;
        int64_t errorCount = 0, underflowAtSettle = -1, overflowAtSettle = -1, dropped = 0;

        // A simulation without threads or a real clock: each side has the time of its next block,
        // and the earlier one runs. It ends once both times have reached the requested length.
        while (std::min (nextPrimary, nextAux) < seconds)
        {
            // A tie goes to the primary, so at time 0 the ring receives 512 frames before the
            // first pull.
            if (nextPrimary <= nextAux)
            {
                // 48 samples per cycle at 48 kHz make 1 kHz. Taking the phase modulo 48 keeps the
                // sine's argument small, so precision doesn't fall over millions of frames.
                for (int i = 0; i < 512; ++i)
                    in[(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (double) ((phase + i) % 48) / 48.0);
                phase += 512;
                // Only what fits is written and the rest is counted as dropped: with 200 frames
                // free, 312 are lost. The phase has moved on by 512 regardless, so a drop leaves a
                // jump in the tone.
                const int n = std::min (ring.fifo.getFreeSpace(), 512);
                // The free space may wrap round the end of the ring, hence two pieces; the second
                // is empty when it doesn't. The write is committed when scope is destroyed at the
                // end of this branch, after all four copies.
                const auto scope = ring.fifo.write (n);
                std::copy_n (in.data(), scope.blockSize1, ring.left.data() + scope.startIndex1);
                std::copy_n (in.data(), scope.blockSize1, ring.right.data() + scope.startIndex1);
                std::copy_n (in.data() + scope.blockSize1, scope.blockSize2, ring.left.data() + scope.startIndex2);
                std::copy_n (in.data() + scope.blockSize1, scope.blockSize2, ring.right.data() + scope.startIndex2);
                dropped += 512 - n;
                // Stores the running total, not an increment.
                ring.overflowFrames.store (dropped);
                nextPrimary += 512.0 / 48000.0;
            }
            else
            {
                reader.render (outL.data(), outR.data(), 441);
                if (nextAux >= 10.0)
                {
                    // -1 means no baseline yet. It is taken after the render, so an underflow in
                    // this very block still belongs to the settling time.
                    if (underflowAtSettle < 0)
                    {
                        underflowAtSettle = ring.underflowFrames.load();
                        overflowAtSettle = ring.overflowFrames.load();
                    }
                    const int error = std::abs (reader.lastFill - reader.targetFill);
                    errorSum += error;
                    ++errorCount;
                    run.maxAbsFillError = std::max (run.maxAbsFillError, error);
                }
                // Collects the left channel of the last 10 s for the frequency measurement below.
                if (nextAux >= seconds - 10.0)
                    tail.insert (tail.end(), outL.begin(), outL.end());
                nextAux += auxPeriod;
            }
        }

        run.meanAbsFillError = errorCount > 0 ? errorSum / (double) errorCount : 0.0;
        // A run shorter than 10 s never takes a baseline; the -1 is then raised to 0 and the whole
        // count is reported.
        run.underflowAfterSettle = ring.underflowFrames.load() - std::max<int64_t> (0, underflowAtSettle);
        run.overflowAfterSettle = ring.overflowFrames.load() - std::max<int64_t> (0, overflowAtSettle);

        double first = -1.0, last = -1.0;
        int crossings = 0;
        // Finds rising zero crossings and places each between its two samples by linear
        // interpolation: from -0.1 to 0.3 the crossing lies a quarter of a sample after the first.
        for (size_t i = 1; i < tail.size(); ++i)
            if (tail[i - 1] < 0.0f && tail[i] >= 0.0f)
            {
                const double t = (double) (i - 1) + (double) -tail[i - 1] / (double) (tail[i] - tail[i - 1]);
                first = first < 0.0 ? t : first;
                last = t;
                ++crossings;
            }
        // N crossings enclose N - 1 cycles, and the device really plays 44,100 x drift samples a
        // second. Without drift, 101 crossings spread over 4,410 samples give 100 x 44,100 / 4,410
        // = 1,000 Hz. Fewer than two crossings give 0.
        run.outputFrequency = crossings > 1 ? (crossings - 1) * 44100.0 * drift / (last - first) : 0.0;
        return run;
    }

    // Argument: auxiliary clock error in ppm (0, +500, -500).
    void BM_AuxRingFill10Minutes (benchmark::State& state)
    {
        // An argument of 500 becomes 1.0005 and -500 becomes 0.9995.
        const double drift = 1.0 + (double) state.range (0) * 1.0e-6;
        DriftRun run;
        for (auto _ : state)
            run = simulate (600.0, drift);
        state.counters["targetFill"] = run.targetFill;
        state.counters["meanAbsFillError"] = run.meanAbsFillError;
        state.counters["maxAbsFillError"] = run.maxAbsFillError;
        state.counters["underflowAfterSettle"] = (double) run.underflowAfterSettle;
        state.counters["overflowAfterSettle"] = (double) run.overflowAfterSettle;
        state.counters["toneHz"] = run.outputFrequency;
        state.counters["simulatedSeconds"] = 600.0;
    }
    // One iteration already simulates the full 600 s, and another would replay the same input.
    BENCHMARK (BM_AuxRingFill10Minutes)->Arg (0)->Arg (500)->Arg (-500)->Unit (benchmark::kMillisecond)->Iterations (1);

    // Manual clock, so a device's callbacks happen only where a benchmark renders blocks.
    VirtualAudioIODevice::Spec device (const juce::String& name)
    {
        VirtualAudioIODevice::Spec spec;
        spec.name = name;
        spec.numOutputChannels = 16;
        spec.clockMode = VirtualAudioIODevice::ClockMode::manual;
        return spec;
    }

    // One heartbeat check over five buses with open auxiliary hosts.
    void BM_AuxHeartbeatCheck (benchmark::State& state)
    {
        // Replaces the logger so that log output doesn't enter the timing. The inner scope
        // destroys engine and routing while it is still installed, and it is removed before quiet
        // goes away.
        DropLogger quiet;
        juce::Logger::setCurrentLogger (&quiet);
        {
            AudioEngine engine;
            addVirtualAudioDeviceType (engine.deviceManager(), { device ("Primary") });
            engine.initialise (nullptr);
            std::vector<VirtualAudioIODevice::Spec> auxSpecs;
            for (int i = 1; i <= 5; ++i)
                auxSpecs.push_back (device ("Aux " + juce::String (i)));
            // The lambda holds auxSpecs by reference, so the vector is declared first and outlives
            // routing. Each manager it is called for gets all five devices listed.
            AuxOutputRouting routing (engine, nullptr, [&] (juce::AudioDeviceManager& m) { addVirtualAudioDeviceType (m, auxSpecs); });
            for (int bus = 1; bus <= 5; ++bus)
                routing.routeBusToAuxDevice (bus, "Aux " + juce::String (bus));
            // The timer isn't paused here, so the five rendered blocks are part of the reported
            // time along with the check.
            for (auto _ : state)
            {
                // Each host's heartbeat advances, so nothing is closed.
                for (int bus = 1; bus <= 5; ++bus)
                    findVirtualAudioDeviceType (routing.host (bus).manager())->findDevice ("Aux " + juce::String (bus))->renderBlocks (1);
                routing.checkAuxOutputDevices();
            }
            routing.closeAll();
            engine.shutdown();
        }
        juce::Logger::setCurrentLogger (nullptr);
    }
    BENCHMARK (BM_AuxHeartbeatCheck)->Unit (benchmark::kMicrosecond);

    // The recovery monitor's tick that rescans for the home device (every
    // third healthy second), with `range(0)` devices listed.
    void BM_RecoveryHomeRescan (benchmark::State& state)
    {
        DropLogger quiet;
        juce::Logger::setCurrentLogger (&quiet);
        {
            AudioEngine engine;
            std::vector<VirtualAudioIODevice::Spec> specs;
            // Names count from "Device 0", the device rendered below, so the argument must be at
            // least 1.
            for (int i = 0; i < state.range (0); ++i)
                specs.push_back (device ("Device " + juce::String (i)));
            auto& type = addVirtualAudioDeviceType (engine.deviceManager(), specs);
            engine.initialise (nullptr);
            AudioRecoveryMonitor monitor (nullptr, &engine.deviceManager(), &engine);
            // A name that no listed device has, so the search for the home device can't succeed
            // and end the rescans.
            monitor.setHomeDeviceName ("Not Listed");
            auto* live = type.findDevice ("Device 0");
            for (auto _ : state)
            {
                // One iteration is three ticks, so the reported time holds one rescan and two
                // ordinary ticks. The block before each tick keeps the device's callbacks
                // advancing.
                for (int tick = 0; tick < 3; ++tick)
                {
                    live->renderBlocks (1);
                    monitor.maybeDriveRecovery();
                }
            }
            engine.shutdown();
        }
        juce::Logger::setCurrentLogger (nullptr);
    }
    BENCHMARK (BM_RecoveryHomeRescan)->Arg (2)->Arg (16)->Arg (64)->Unit (benchmark::kMicrosecond);
} // namespace
} // namespace plinova::bench
