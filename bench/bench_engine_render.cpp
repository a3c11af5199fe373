// Cost of one engine render block with 64 voices sounding, master chain
// included (leveler, compressor, limiter, soft clip, meters, device mapping).
//
// Counters: us_per_block (wall time of one render) and period_pct (that time
// as a share of the block's duration at 48 kHz).

#include "engine/BusRouting.h"
#include "engine/EngineCommandQueue.h"
#include "engine/EngineCore.h"
#include "engine/ProcessingPresets.h"
#include "engine/SampleBuffer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace plinova;

constexpr double rate = 48000.0;

std::unique_ptr<SampleBuffer> makeSine (int frames, double frequency)
{
    auto b = std::make_unique<SampleBuffer>();
    b->audio.setSize (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            b->audio.setSample (c, i, 0.02f * (float) std::sin (6.283185307179586 * frequency * (i + 13 * c) / rate));
    b->sampleRate = rate;
    return b;
}

std::vector<float> interleavedSine (int frames, double frequency, double regionRate)
{
    std::vector<float> data ((size_t) frames * 2);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            data[(size_t) (2 * i + c)] = 0.02f * (float) std::sin (6.283185307179586 * frequency * (i + 13 * c) / regionRate);
    return data;
}

// source 0: plain buffers, every voice on Master; 1: plain buffers spread over
// the six buses with headphone cues, ducking roles and fades; 2: resampled
// voices (fully decoded regions at 44.1 kHz on the 48 kHz device).
void renderBlock (benchmark::State& state)
{
    const int frames = (int) state.range (0);
    const int source = (int) state.range (1);
    const bool spread = source == 1;

    EngineCore core;
    core.prepare (rate, frames);
    applyProcessingPreset (core, processingPresetParameters (ProcessingPreset::radio));
    EngineCommandQueue queue;
    BusRouting routing;

    std::vector<std::unique_ptr<SampleBuffer>> buffers;
    for (int i = 0; i < 8; ++i)
        buffers.push_back (makeSine ((int) rate * 20, 110.0 * (i + 1)));

    std::vector<std::vector<float>> regions;
    for (int i = 0; i < 8 && source == 2; ++i)
        regions.push_back (interleavedSine (44100 * 20, 110.0 * (i + 1), 44100.0));

    for (int v = 0; v < EngineCore::voiceCount; ++v)
    {
        if (source == 2)
        {
            const auto& region = regions[(size_t) (v % 8)];
            core.voices[(size_t) v].startFromFullGrant ({ region.data(), 2, (int64_t) region.size() / 2, 44100.0 }, {}, v, 1.0f,
                                                        480, 0, true, 0, 0, 0, false);
            continue;
        }
        EngineCommand c;
        c.type = (int32_t) EngineCommandType::triggerCart;
        c.cartId = v;
        c.buffer = buffers[(size_t) (v % 8)].get();
        c.buffer->activeVoices.fetch_add (1);
        c.looping = true;
        c.fadeInFrames = 480;
        if (spread)
        {
            c.outputBus = v % 6;
            c.cueToHeadphones = v % 5 == 0;
            c.role = v % 3;
        }
        core.applyCommand (c);
    }

    juce::AudioBuffer<float> device (12, frames);
    juce::ScopedNoDenormals noDenormals; // as in the device callback
    double totalSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        core.render (device, queue, routing);
        totalSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (device.getReadPointer (0));
    }
    const double usPerBlock = totalSeconds * 1.0e6 / (double) std::max<benchmark::IterationCount> (1, state.iterations());
    state.counters["us_per_block"] = usPerBlock;
    state.counters["period_pct"] = usPerBlock / (frames / rate * 1.0e6) * 100.0;
    state.counters["voices"] = core.activeVoiceCount.load();
    core.stopAllVoicesNow();
}
} // namespace

BENCHMARK (renderBlock)->ArgsProduct ({ { 128, 512 }, { 0, 1, 2 } })->ArgNames ({ "frames", "source" })->Unit (benchmark::kMicrosecond);
