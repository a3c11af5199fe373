// The level meter against libebur128 on the same audio, side by side in one
// run: 10 minutes of stereo noise at 48 kHz, measured for integrated loudness
// and true peak together, for loudness alone and for true peak alone. Each
// iteration times libebur128 and then the meter on the same samples, so both
// see the same load on the machine. Counters: ms_ebur128 and ms_meter (mean
// time per measurement), ratio (the meter's time over libebur128's; below 1
// is faster) and xRealTime of the meter (seconds of audio measured per
// second).

#include "engine/LoudnessMeter.h"

#include <benchmark/benchmark.h>

#include <ebur128.h>

#include <chrono>
#include <vector>

namespace
{
using namespace plinova;

constexpr double rate = 48000.0;
constexpr int seconds = 600;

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

double secondsOf (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

double measureWithEbur128 (int mode)
{
    auto& m = material();
    auto* meter = ebur128_init (2, (unsigned long) rate, mode);
    ebur128_add_frames_float (meter, m.interleaved.data(), (size_t) m.audio.getNumSamples());
    double loudness = 0.0, left = 0.0, right = 0.0;
    if ((mode & EBUR128_MODE_I) == EBUR128_MODE_I)
        ebur128_loudness_global (meter, &loudness);
    if ((mode & EBUR128_MODE_TRUE_PEAK) == EBUR128_MODE_TRUE_PEAK)
    {
        ebur128_true_peak (meter, 0, &left);
        ebur128_true_peak (meter, 1, &right);
    }
    ebur128_destroy (&meter);
    return loudness + left + right;
}

double measureWithMeter (LoudnessMeter::Measures measures)
{
    auto& m = material();
    LoudnessMeter meter (2, rate, measures);
    meter.process (m.audio, m.audio.getNumSamples());
    float loudness = 0.0f, truePeak = 0.0f;
    meter.finish (loudness, truePeak);
    return (double) loudness + (double) truePeak;
}

void sideBySide (benchmark::State& state, int ebur128Mode, LoudnessMeter::Measures measures)
{
    material();
    double reference = 0.0, ours = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (measureWithEbur128 (ebur128Mode));
        reference += secondsOf (start);

        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (measureWithMeter (measures));
        const double elapsed = secondsOf (start);
        ours += elapsed;
        state.SetIterationTime (elapsed);
    }
    const auto runs = (double) state.iterations();
    state.counters["ms_ebur128"] = 1000.0 * reference / runs;
    state.counters["ms_meter"] = 1000.0 * ours / runs;
    state.counters["ratio"] = ours / reference;
    state.counters["xRealTime"] = seconds * runs / ours;
}
} // namespace

BENCHMARK_CAPTURE (sideBySide, loudness_and_true_peak, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK,
                   LoudnessMeter::Measures::loudnessAndTruePeak)
    ->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (sideBySide, loudness, EBUR128_MODE_I, LoudnessMeter::Measures::loudness)
    ->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (sideBySide, true_peak, EBUR128_MODE_TRUE_PEAK, LoudnessMeter::Measures::truePeak)
    ->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
