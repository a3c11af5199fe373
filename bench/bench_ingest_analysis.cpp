// The ingest analysis producers and artifact store, measured against outside
// tools side by side in one run:
// - BpmAgainstAubio: the BPM producer on a 90 s stereo 44.1 kHz WAV (prefix
//   decode and estimate) against `aubio tempo` on the same file. Counter
//   x_aubio = our time over aubio's (at most 1.0 is the target).
// - DecodePrefix: the 90 s prefix decode alone, reported apart.
// - EstimateKey: the key estimate over the decoded prefix on one core.
//   Counter pct_of_prefix = estimate time as a percentage of the prefix's
//   duration (target: at most 1 %).
// - EvictionAgainstDu: evictToBudget over 1,000 generations, evicting the
//   oldest one (two size walks, the manifest search, one delete), against
//   `du -s` of the same tree. Counter x_du = our time over du's (target: at
//   most 2).

#include "BenchSupport.h"

#include "analysis/ArtifactStore.h"
#include "analysis/BpmAnalysis.h"
#include "analysis/BpmAnalysisProducer.h"
#include "analysis/IngestAnalysisPrefixDecode.h"
#include "analysis/KeyAnalysis.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>

namespace
{
using namespace plinova;
using IngestClock = std::chrono::steady_clock;

double ingestSecondsSince (IngestClock::time_point start)
{
    return std::chrono::duration<double> (IngestClock::now() - start).count();
}

double timeIngestTool (const juce::StringArray& args)
{
    const auto start = IngestClock::now();
    juce::ChildProcess p;
    if (! p.start (args, juce::ChildProcess::wantStdOut))
        return -1.0;
    p.readAllProcessOutput();
    p.waitForProcessToFinish (600000);
    return p.getExitCode() == 0 ? ingestSecondsSince (start) : -1.0;
}

// 90 s of stereo music-like material at 44.1 kHz: a 124 BPM kick over an
// A minor chord with a little noise.
struct PrefixFile
{
    juce::File folder = bench::benchFolder ("ingest-analysis");
    juce::File wav = folder.getChildFile ("ninety.wav");

    PrefixFile()
    {
        constexpr double rate = 44100.0;
        const int frames = (int) (rate * 90);
        juce::AudioBuffer<float> audio (2, frames);
        juce::Random random (3);
        const double beat = 60.0 / 124.0;
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const double sinceBeat = std::fmod (t, beat);
            const double kick = std::exp (-sinceBeat * 30.0) * std::sin (2 * juce::MathConstants<double>::pi * 55.0 * t);
            const double tones = 0.1 * (std::sin (2 * juce::MathConstants<double>::pi * 220.0 * t)
                                        + std::sin (2 * juce::MathConstants<double>::pi * 261.63 * t)
                                        + std::sin (2 * juce::MathConstants<double>::pi * 329.63 * t));
            const float s = (float) (0.5 * kick + tones + 0.02 * (random.nextFloat() - 0.5f));
            audio.setSample (0, i, s);
            audio.setSample (1, i, s);
        }
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (wav), rate, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }
    ~PrefixFile() { folder.deleteRecursively(); }

    IngestAnalysisJob job() const
    {
        IngestAnalysisJob j;
        j.mediaAssetId = "media_bench";
        j.mediaPath = wav.getFullPathName();
        return j;
    }
};

PrefixFile& prefixFile()
{
    static PrefixFile f;
    return f;
}

void BpmAgainstAubio (benchmark::State& state)
{
    auto& f = prefixFile();
    double ours = 0.0, aubio = 0.0;
    for (auto _ : state)
    {
        const double reference = timeIngestTool ({ "aubio", "tempo", "-i", f.wav.getFullPathName() });
        const auto start = IngestClock::now();
        const auto out = BpmAnalysisProducer().analyse (f.job(), {});
        const double o = ingestSecondsSince (start);
        if (out.status != IngestAnalysisStatus::Ready || reference < 0.0)
        {
            state.SkipWithError ("BPM analysis or aubio failed");
            break;
        }
        state.SetIterationTime (o);
        ours += o;
        aubio += reference;
    }
    if (aubio > 0.0)
        state.counters["x_aubio"] = ours / aubio;
}
BENCHMARK (BpmAgainstAubio)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

void DecodePrefix (benchmark::State& state)
{
    auto& f = prefixFile();
    for (auto _ : state)
    {
        auto prefix = decodeAnalysisPrefix (f.job(), {}, "BPM");
        if (! prefix.ok)
            state.SkipWithError ("decode failed");
        benchmark::DoNotOptimize (prefix.samples.data());
    }
}
BENCHMARK (DecodePrefix)->Unit (benchmark::kMillisecond);

void EstimateBpm (benchmark::State& state)
{
    const auto prefix = decodeAnalysisPrefix (prefixFile().job(), {}, "BPM");
    for (auto _ : state)
        benchmark::DoNotOptimize (estimateBpm (prefix.samples, prefix.sampleRate, {}));
}
BENCHMARK (EstimateBpm)->Unit (benchmark::kMillisecond);

void EstimateKey (benchmark::State& state)
{
    const auto prefix = decodeAnalysisPrefix (prefixFile().job(), {}, "key");
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = IngestClock::now();
        benchmark::DoNotOptimize (estimateKey (prefix.samples, prefix.sampleRate, {}));
        const double s = ingestSecondsSince (start);
        state.SetIterationTime (s);
        total += s;
    }
    state.counters["pct_of_prefix"] = 100.0 * (total / (double) state.iterations()) / ((double) prefix.frames / prefix.sampleRate);
}
BENCHMARK (EstimateKey)->UseManualTime()->Unit (benchmark::kMillisecond);

// 1,000 generations of two stems each, spread over 100 assets.
struct GenerationTree
{
    juce::File folder = bench::benchFolder ("artifact-eviction");
    ArtifactStore store { folder.getChildFile ("artifacts") };

    GenerationTree()
    {
        for (int i = 0; i < 1000; ++i)
            publishOne ("media_" + juce::String (i % 100));
    }
    ~GenerationTree() { folder.deleteRecursively(); }

    void publishOne (const juce::String& asset)
    {
        juce::String error;
        const auto staging = store.createStaging (asset, "plinova.analysis.stems", 1, error);
        juce::MemoryBlock data (4096, true);
        staging.getChildFile ("vocals.wav").replaceWithData (data.getData(), data.getSize());
        staging.getChildFile ("rest.wav").replaceWithData (data.getData(), data.getSize());
        store.publishGeneration (asset, "plinova.analysis.stems", 1, staging, { "vocals.wav", "rest.wav" }, 0, {});
    }
};

void EvictionAgainstDu (benchmark::State& state)
{
    GenerationTree tree;
    double ours = 0.0, du = 0.0;
    for (auto _ : state)
    {
        const double reference = timeIngestTool ({ "du", "-s", tree.store.root().getFullPathName() });
        const auto budget = directorySizeBytes (tree.store.root()) - 1;
        const auto start = IngestClock::now();
        const auto stats = tree.store.evictToBudget (budget, {});
        const double o = ingestSecondsSince (start);
        if (stats.evictedCount != 1 || reference < 0.0)
        {
            state.SkipWithError ("eviction or du failed");
            break;
        }
        state.SetIterationTime (o);
        ours += o;
        du += reference;
        state.PauseTiming();
        tree.publishOne ("media_refill");
        state.ResumeTiming();
    }
    if (du > 0.0)
        state.counters["x_du"] = ours / du;
}
BENCHMARK (EvictionAgainstDu)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace
