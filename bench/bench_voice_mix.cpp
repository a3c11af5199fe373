// Mixing 64 cues: 64 voices in 64-frame blocks against `sox -m` of the same
// 64 files, measured side by side in one run.
//
// The files are 10 s stereo 16-bit WAVs at 48 kHz. The voices play them from
// their decoded buffers, as cues play in the program; sox reads and mixes
// the files into the null output. voiceMix mixes the voices alone onto one
// stereo pair; engineMix runs the whole engine block: the 64 cues triggered
// through the command queue, spread over the six buses (some also to the
// headphones, some ducking), the master chain of the radio preset, meters
// and the device mapping onto 12 channels. Counters: frames_per_s (mixed
// output frames per second of wall time), on the engine run period_pct (one
// block's time as a share of its duration) and, on both, x_sox (throughput
// over sox's).

#include "engine/BusRouting.h"
#include "engine/EngineCommandQueue.h"
#include "engine/EngineCore.h"
#include "engine/ProcessingPresets.h"
#include "engine/SampleBuffer.h"
#include "engine/Voice.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace plinova;

constexpr double rate = 48000.0;
constexpr int voices = 64;
constexpr int fileFrames = 48000 * 10;
constexpr int block = 64;

struct Material
{
    Material()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("plinova-bench-mix-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();

        juce::WavAudioFormat wav;
        juce::Random random (42);
        for (int v = 0; v < voices; ++v)
        {
            auto buffer = std::make_unique<SampleBuffer>();
            buffer->audio.setSize (2, fileFrames);
            buffer->sampleRate = rate;
            const double frequency = 55.0 * (v + 1);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < fileFrames; ++i)
                    buffer->audio.setSample (c, i, 0.3f * (float) std::sin (6.283185307179586 * frequency * (i + 7 * c) / rate)
                                                      + 0.05f * (random.nextFloat() - 0.5f));

            const auto file = folder.getChildFile ("cue" + juce::String (v) + ".wav");
            std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0));
            if (writer != nullptr)
            {
                stream.release();
                writer->writeFromAudioSampleBuffer (buffer->audio, 0, fileFrames);
            }
            files.add (file.getFullPathName());
            buffers.push_back (std::move (buffer));
        }
    }

    ~Material() { folder.deleteRecursively(); }

    juce::File folder;
    juce::StringArray files;
    std::vector<std::unique_ptr<SampleBuffer>> buffers;
};

Material& material()
{
    static Material m;
    return m;
}

double soxFramesPerSecond = 0.0;

void soxMix (benchmark::State& state)
{
    auto& m = material();
    juce::StringArray command { "sox", "-m" };
    command.addArray (m.files);
    command.addArray ({ "-n" });

    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        juce::ChildProcess sox;
        if (! sox.start (command, 0) || ! sox.waitForProcessToFinish (600000) || sox.getExitCode() != 0)
        {
            state.SkipWithError ("sox did not run (install the sox package)");
            return;
        }
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (elapsed);
        seconds += elapsed;
    }
    soxFramesPerSecond = (double) fileFrames * (double) state.iterations() / std::max (seconds, 1.0e-9);
    state.counters["frames_per_s"] = soxFramesPerSecond;
}

void voiceMix (benchmark::State& state)
{
    auto& m = material();
    std::vector<Voice> mixVoices (voices);
    juce::AudioBuffer<float> work (2, block);
    Voice::Destination master;
    master.busLeft = 0;
    master.busRight = 1;
    juce::ScopedNoDenormals noDenormals; // as in the device callback

    double seconds = 0.0;
    for (auto _ : state)
    {
        for (int v = 0; v < voices; ++v)
        {
            auto* buffer = m.buffers[(size_t) v].get();
            buffer->activeVoices.fetch_add (1);
            mixVoices[(size_t) v].setRates (rate);
            mixVoices[(size_t) v].startFromBuffer (buffer, v, 1.0f / voices, 0, 480, false, 0, 0, -1, 0, 0, false);
        }

        const auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < fileFrames; frame += block)
        {
            work.clear();
            for (auto& voice : mixVoices)
                voice.render (work, 0, block, master);
            benchmark::DoNotOptimize (work.getReadPointer (0));
        }
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (elapsed);
        seconds += elapsed;

        for (auto& voice : mixVoices)
            voice.stopNow();
    }

    const double framesPerSecond = (double) fileFrames * (double) state.iterations() / std::max (seconds, 1.0e-9);
    state.counters["frames_per_s"] = framesPerSecond;
    if (soxFramesPerSecond > 0.0)
        state.counters["x_sox"] = framesPerSecond / soxFramesPerSecond;
}

void engineMix (benchmark::State& state)
{
    auto& m = material();
    EngineCore core;
    core.prepare (rate, block);
    applyProcessingPreset (core, processingPresetParameters (ProcessingPreset::radio));
    auto queue = std::make_unique<EngineCommandQueue>();
    BusRouting routing;
    juce::AudioBuffer<float> device (EngineCore::workChannelCount, block);
    juce::ScopedNoDenormals noDenormals;

    double seconds = 0.0;
    int64_t blocks = 0;
    for (auto _ : state)
    {
        for (int v = 0; v < voices; ++v)
        {
            EngineCommand c;
            c.type = (int32_t) EngineCommandType::triggerCart;
            c.cartId = v;
            c.buffer = m.buffers[(size_t) v].get();
            c.buffer->activeVoices.fetch_add (1);
            c.gain = 1.0f / voices;
            c.fadeOutFrames = 480;
            c.outputBus = v % EngineCore::busCount;
            c.cueToHeadphones = v % 5 == 0;
            c.role = v % 3;
            if (! queue->push (c))
                c.releaseBufferReference();
        }

        const auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < fileFrames; frame += block)
        {
            core.render (device, *queue, routing);
            benchmark::DoNotOptimize (device.getReadPointer (0));
        }
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (elapsed);
        seconds += elapsed;
        blocks += fileFrames / block;
        core.stopAllVoicesNow();
    }

    const double framesPerSecond = (double) fileFrames * (double) state.iterations() / std::max (seconds, 1.0e-9);
    state.counters["frames_per_s"] = framesPerSecond;
    state.counters["period_pct"] = seconds / (double) std::max<int64_t> (1, blocks) / (block / rate) * 100.0;
    if (soxFramesPerSecond > 0.0)
        state.counters["x_sox"] = framesPerSecond / soxFramesPerSecond;
}
} // namespace

// sox first: the voice and engine runs report their throughput against sox's.
BENCHMARK (soxMix)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (voiceMix)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (engineMix)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
