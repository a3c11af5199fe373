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

#include <algorithm>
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

// Eight 20 s sines, 110 Hz apart.
std::vector<std::unique_ptr<SampleBuffer>> eightSines()
{
    std::vector<std::unique_ptr<SampleBuffer>> buffers;
    for (int i = 0; i < 8; ++i)
        buffers.push_back (makeSine ((int) rate * 20, 110.0 * (i + 1)));
    return buffers;
}

// A trigger of a looping cart from one of the buffers, with a 10 ms fade-in,
// holding the count a poster takes.
EngineCommand loopingTrigger (int cartId, const std::vector<std::unique_ptr<SampleBuffer>>& buffers)
{
    EngineCommand c;
    c.type = (int32_t) EngineCommandType::triggerCart;
    c.cartId = cartId;
    c.buffer = buffers[(size_t) cartId % buffers.size()].get();
    c.buffer->activeVoices.fetch_add (1);
    c.looping = true;
    c.fadeInFrames = 480;
    return c;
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
// voices (fully decoded regions at 44.1 kHz on the 48 kHz device); 3: nothing
// playing (the program at rest).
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

    const auto buffers = eightSines();

    std::vector<std::vector<float>> regions;
    for (int i = 0; i < 8 && source == 2; ++i)
        regions.push_back (interleavedSine (44100 * 20, 110.0 * (i + 1), 44100.0));

    for (int v = 0; v < EngineCore::voiceCount && source != 3; ++v)
    {
        if (source == 2)
        {
            const auto& region = regions[(size_t) (v % 8)];
            core.voices[(size_t) v].startFromFullGrant ({ region.data(), 2, (int64_t) region.size() / 2, 44100.0 }, {}, v, 1.0f,
                                                        480, 0, true, 0, 0, 0, false);
            continue;
        }
        auto c = loopingTrigger (v, buffers);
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

BENCHMARK (renderBlock)->ArgsProduct ({ { 128, 512 }, { 0, 1, 2, 3 } })->ArgNames ({ "frames", "source" })->Unit (benchmark::kMicrosecond);

namespace
{
// What a full command queue holds in commandQueueBlock.
enum QueueMix
{
    retriggers = 0, // triggers of the 64 playing carts in turn: each cuts the cart's earlier voice
    newCarts = 1,   // triggers of carts that do not play: each takes the voice furthest into its audio
    cartChanges = 2, // gain, routing and looping changes of the playing carts
    mixed = 3,       // triggers, stops, gains and voice stops in turn
};

constexpr int queueBlockFrames = 64;

// A 64-frame block whose command queue holds `commands` commands (1023: a
// full queue) while 64 looping voices play, against the same block with an
// empty queue (mix -1), both as a share of the block's duration at 48 kHz.
// The queue is filled outside the timed part.
void commandQueueBlock (benchmark::State& state)
{
    const int mix = (int) state.range (0);
    const int commands = (int) state.range (1);
    EngineCore core;
    core.prepare (rate, queueBlockFrames);
    applyProcessingPreset (core, processingPresetParameters (ProcessingPreset::radio));
    auto queue = std::make_unique<EngineCommandQueue>();
    BusRouting routing;

    const auto buffers = eightSines();

    auto trigger = [&] (int cartId)
    {
        auto c = loopingTrigger (cartId, buffers);
        c.fadeOutFrames = 480;
        c.outputBus = cartId % 6;
        c.exclusiveGroup = cartId % 4 == 0 ? 1 + cartId % 3 : 0;
        return c;
    };
    for (int v = 0; v < EngineCore::voiceCount; ++v)
    {
        auto c = trigger (v);
        core.applyCommand (c);
    }

    juce::AudioBuffer<float> device (12, queueBlockFrames);
    juce::ScopedNoDenormals noDenormals;
    int serial = 0;
    auto nextCommand = [&]
    {
        const int n = serial++;
        const int cart = n % EngineCore::voiceCount;
        EngineCommand c;
        switch (mix)
        {
            case retriggers:
                return trigger (cart);
            case newCarts:
                return trigger (1000 + n % 100000);
            case cartChanges:
                c.cartId = cart;
                c.type = (int32_t) (n % 3 == 0 ? EngineCommandType::setVoiceGain
                                                : n % 3 == 1 ? EngineCommandType::setCartRouting : EngineCommandType::setCartLooping);
                c.gain = 0.5f + 0.001f * (float) (n % 100);
                c.outputBus = n % 6;
                c.looping = true;
                return c;
            default:
                switch (n % 4)
                {
                    case 0: return trigger (cart);
                    case 1: c.type = (int32_t) EngineCommandType::stopCart; break;
                    case 2: c.type = (int32_t) EngineCommandType::setVoiceGain; break;
                    default:
                        c.type = (int32_t) EngineCommandType::stopCartVoice;
                        c.voiceIndex = n % EngineCore::voiceCount;
                        c.voiceToken = core.voices[(size_t) c.voiceIndex].token.load();
                        break;
                }
                c.cartId = (cart + 32) % EngineCore::voiceCount;
                return c;
        }
    };

    double totalSeconds = 0.0;
    for (auto _ : state)
    {
        while (mix >= 0 && queue->waiting() < commands)
        {
            auto c = nextCommand();
            if (! queue->push (c))
            {
                c.releaseBufferReference();
                break;
            }
        }
        const auto start = std::chrono::steady_clock::now();
        core.render (device, *queue, routing);
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (elapsed);
        totalSeconds += elapsed;
        benchmark::DoNotOptimize (device.getReadPointer (0));
        // The message thread's side: reports and hand-off requests taken.
        for (EngineCore::TriggerReport report; core.popTriggerReport (report);)
            ;
        for (EngineCore::HandoffRequest request; core.popHandoffRequest (request);)
            ;
    }
    const double usPerBlock = totalSeconds * 1.0e6 / (double) std::max<benchmark::IterationCount> (1, state.iterations());
    state.counters["us_per_block"] = usPerBlock;
    state.counters["period_pct"] = usPerBlock / (queueBlockFrames / rate * 1.0e6) * 100.0;
    state.counters["voices"] = core.activeVoiceCount.load();
    core.stopAllVoicesNow();
}
} // namespace

// mix -1 is the reference: the same block with nothing queued.
BENCHMARK (commandQueueBlock)
    ->ArgsProduct ({ { -1, 0, 1, 2, 3 }, { 1, EngineCommandQueue::slotCount - 1 } })
    ->ArgNames ({ "mix", "commands" })
    ->ComputeStatistics ("min", [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); })
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);
