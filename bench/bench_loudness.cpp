// The level meter against libebur128 on the same audio, side by side in one
// run: integrated loudness and true peak of 2 minutes of stereo noise at
// 48 kHz. Counters: xRealTime (seconds of audio measured per second) and, on
// the meter's run, x_ebur128 (its speed over libebur128's; above 1 is faster).

#include "engine/LoudnessMeter.h"

#include <benchmark/benchmark.h>

#include <ebur128.h>

#include <chrono>
#include <vector>

namespace
{
using namespace plinova;

constexpr double rate = 48000.0;
constexpr int seconds = 120;

struct Material
{
    Material() : audio (2, (int) rate * seconds), interleaved ((size_t) audio.getNumSamples() * 2)
    {
        juce::Random random (3);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float v = 0.5f * (random.nextFloat() - 0.5f);
                audio.setSample (ch, i, v);
                interleaved[(size_t) (2 * i + ch)] = v;
            }
    }

    juce::AudioBuffer<float> audio;
    std::vector<float> interleaved;
};

Material& material()
{
    static Material m;
    return m;
}

double ebur128SecondsPerRun = 0.0;

void libebur128 (benchmark::State& state)
{
    auto& m = material();
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        auto* meter = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        ebur128_add_frames_float (meter, m.interleaved.data(), (size_t) m.audio.getNumSamples());
        double loudness = 0.0, left = 0.0, right = 0.0;
        ebur128_loudness_global (meter, &loudness);
        ebur128_true_peak (meter, 0, &left);
        ebur128_true_peak (meter, 1, &right);
        ebur128_destroy (&meter);
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (elapsed);
        total += elapsed;
        benchmark::DoNotOptimize (loudness + left + right);
    }
    ebur128SecondsPerRun = total / (double) state.iterations();
    state.counters["xRealTime"] = seconds / ebur128SecondsPerRun;
}

void loudnessMeter (benchmark::State& state)
{
    auto& m = material();
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const double loudness = LoudnessMeter::integratedLoudness (m.audio, rate, kLevelFloorDb);
        const double peak = LoudnessMeter::truePeak (m.audio, 0.0f);
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (elapsed);
        total += elapsed;
        benchmark::DoNotOptimize (loudness + peak);
    }
    const double perRun = total / (double) state.iterations();
    state.counters["xRealTime"] = seconds / perRun;
    if (ebur128SecondsPerRun > 0.0)
        state.counters["x_ebur128"] = ebur128SecondsPerRun / perRun;
}
} // namespace

// libebur128 first: the meter's run reports its speed against it.
BENCHMARK (libebur128)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (loudnessMeter)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
