// The stem model checks and the UVR MDX adapter: SHA-256 of a 1 GiB model file
// against sha256sum on the same file, one STFT and inverse per model window
// against the window's 5.9 s of audio, and the peak memory of a 380 s
// separation against its 640 MiB budget.

#include "BenchSupport.h"
#include "analysis/OnnxStemModelPaths.h"
#include "analysis/UvrMdxInference.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <random>

namespace
{
using namespace plinova;

juce::File& benchModelFile()
{
    static juce::File file = []
    {
        auto f = bench::benchFolder ("stem-sha").getChildFile ("model.onnx");
        juce::FileOutputStream out (f);
        std::mt19937_64 random (53);
        std::vector<uint64_t> block (1 << 17); // 1 MiB
        for (int i = 0; i < 1024; ++i)
        {
            for (auto& v : block)
                v = random();
            out.write (block.data(), block.size() * sizeof (uint64_t));
        }
        return f;
    }();
    return file;
}

double sha256sumSeconds (const juce::File& file)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::ChildProcess tool;
    if (! tool.start (juce::StringArray { "sha256sum", file.getFullPathName() }))
        return 0.0;
    tool.readAllProcessOutput();
    tool.waitForProcessToFinish (300000);
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}

void BM_Sha256OfModelFile1GiB (benchmark::State& state)
{
    const auto& file = benchModelFile();
    double ours = 0.0, reference = 0.0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        bool canceled = false;
        benchmark::DoNotOptimize (sha256OfFileHex (file, [] { return false; }, canceled));
        ours += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        reference += sha256sumSeconds (file);
    }
    state.counters["ours_s"] = ours / (double) state.iterations();
    state.counters["sha256sum_s"] = reference / (double) state.iterations();
    state.counters["ratio_vs_sha256sum"] = reference > 0.0 ? ours / reference : 0.0;
}
BENCHMARK (BM_Sha256OfModelFile1GiB)->Iterations (3)->Unit (benchmark::kSecond);

void BM_UvrMdxWindowStftRoundTrip (benchmark::State& state)
{
    UvrMdxProcessorConfig config;
    UvrMdxSpectrogram transform (config);
    const auto W = (size_t) config.windowLength();
    std::vector<float> left (W), right (W);
    for (size_t i = 0; i < W; ++i)
    {
        left[i] = 0.3f * std::sin (0.0313f * (float) i);
        right[i] = 0.2f * std::sin (0.171f * (float) i);
    }
    juce::String error;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        OnnxRuntimeStemInputTensor input;
        transform.forwardChunk (left, right, input, error);
        OnnxRuntimeStemOutputTensor output { "output", input.channels, input.frames, input.shape, std::move (input.samples) };
        std::vector<float> l, r;
        transform.inverseChunk (output, l, r, error);
        benchmark::DoNotOptimize (l.data());
        seconds += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    }
    const double windowAudio = (double) W / config.sampleRate;
    state.counters["percent_of_window_audio"] = 100.0 * seconds / (double) state.iterations() / windowAudio;
}
BENCHMARK (BM_UvrMdxWindowStftRoundTrip)->Unit (benchmark::kMillisecond);

void BM_UvrMdxSeparation380s (benchmark::State& state)
{
    const int64_t L = 380 * 44100;
    const auto source = bench::benchFolder ("stem-mdx").getChildFile ("source.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (source), 44100.0, 2, 16, {}, 0));
        juce::AudioBuffer<float> block (2, 44100);
        for (int64_t done = 0; done < L; done += 44100)
        {
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < 44100; ++j)
                    block.setSample (c, j, 0.3f * std::sin (0.05f * (float) (done + j) * (float) (c + 1)));
            writer->writeFromAudioSampleBuffer (block, 0, 44100);
        }
    }
    const long before = bench::peakResidentKiB();
    const UvrMdxModelCallback identity = [] (const OnnxRuntimeStemInputTensor& in, std::vector<OnnxRuntimeStemOutputTensor>& out,
                                             juce::String&, const IngestAnalysisCancel&)
    {
        out.push_back ({ "output", in.channels, in.frames, in.shape, in.samples });
        return true;
    };
    for (auto _ : state)
    {
        UvrMdxProcessorConfig config;
        config.frameLimit = L;
        UvrMdxSeparation result;
        juce::String error;
        benchmark::DoNotOptimize (processUvrMdx (config, source, identity, result, error, {}));
    }
    const double peakMiB = (double) bench::peakResidentKiB() / 1024.0;
    state.counters["peak_rss_MiB"] = peakMiB;
    state.counters["rss_before_MiB"] = (double) before / 1024.0;
    state.counters["budget_MiB"] = 640.0;
    source.getParentDirectory().deleteRecursively();
}
BENCHMARK (BM_UvrMdxSeparation380s)->Iterations (1)->Unit (benchmark::kSecond);
} // namespace
