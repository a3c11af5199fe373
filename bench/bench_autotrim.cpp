// Silence auto-trim. The detector over the largest buffer it accepts
// (33,554,432 samples, stereo 48 kHz) against a plain peak scan of the same
// samples; and the file analysis of a 5-minute stereo WAV and MP3 against
// `ffmpeg -af silencedetect` on the same files, side by side in one run.
// Counters: x_peak_scan (detector time over peak scan time; the cost of the
// windowing) and x_ffmpeg (ffmpeg's time over ours; above 1 is faster).

#include "BenchSupport.h"

#include "analysis/AutoTrimSilence.h"
#include "engine/ProgramAudioFormats.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using namespace plinova;
using Clock = std::chrono::steady_clock;

// Built on the first call and shared by both benchmarks, with a fixed seed, so the scan and the
// detector read identical samples. Both fetch it before their loops, which keeps the filling out
// of the measured time.
juce::AudioBuffer<float>& bigBuffer()
{
    static juce::AudioBuffer<float> audio = []
    {
        // The limit counts samples over both channels: 33,554,432 / 2 = 16,777,216 frames each,
        // about 350 seconds at 48 kHz.
        juce::AudioBuffer<float> b (2, (int) (kAutoTrimMaxSamples / 2));
        juce::Random random (5);
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* d = b.getWritePointer (ch);
            // About one second at each end stays zero; between them lies noise within 0.15 of
            // zero. The detector therefore has an edge to find on both sides.
            for (int i = 0; i < b.getNumSamples(); ++i)
                d[i] = (i > 48000 && i < b.getNumSamples() - 48000) ? 0.3f * (random.nextFloat() - 0.5f) : 0.0f;
        }
        return b;
    }();
    return audio;
}

// Mean seconds of one peak scan, handed to Detector33MSamples. The scan has to be registered
// first; if a filter leaves it out, this stays 0 and x_peak_scan is not reported.
double peakScanSeconds = 0.0;

void PlainPeakScan (benchmark::State& state)
{
    auto& audio = bigBuffer();
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        float peak = 0.0f;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            peak = std::max (peak, audio.getMagnitude (ch, 0, audio.getNumSamples()));
        // Keeps the compiler from dropping a scan whose result is otherwise unused.
        benchmark::DoNotOptimize (peak);
        total += std::chrono::duration<double> (Clock::now() - start).count();
    }
    peakScanSeconds = total / (double) state.iterations();
}
BENCHMARK (PlainPeakScan)->Unit (benchmark::kMillisecond);

void Detector33MSamples (benchmark::State& state)
{
    auto& audio = bigBuffer();
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto result = detectSilenceTrimInAudioBuffer (audio, 48000.0, {});
        benchmark::DoNotOptimize (result);
        total += std::chrono::duration<double> (Clock::now() - start).count();
    }
    if (peakScanSeconds > 0.0)
        state.counters["x_peak_scan"] = (total / (double) state.iterations()) / peakScanSeconds;
}
BENCHMARK (Detector33MSamples)->Unit (benchmark::kMillisecond);

// The static object fixes one temporary name for the whole process, so the WAV and the MP3 share a
// folder.
juce::File fixtureFolder()
{
    static juce::TemporaryFile folder ("autotrim-bench");
    folder.getFile().createDirectory();
    return folder.getFile();
}

// Generated on first use for each extension: 2 s of silence, 296 s of a 440 Hz tone, 2 s of
// silence, 300 s in all. Success isn't reported here; AnalyseFile's check of result.found is what
// stops the run.
juce::File fixtureFile (const juce::String& extension)
{
    const auto file = fixtureFolder().getChildFile ("five-minutes" + extension);
    if (! file.existsAsFile())
    {
        juce::ChildProcess ffmpeg;
        // The sine source is mono while the silence is stereo, and concat needs matching layouts,
        // hence the aformat step.
        juce::StringArray args { "ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo:d=2",
                                 "-f", "lavfi", "-i", "sine=f=440:r=48000:d=296", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo:d=2",
                                 "-filter_complex", "[1]aformat=channel_layouts=stereo[t];[0][t][2]concat=n=3:v=0:a=1" };
        if (extension == ".wav")
            args.addArray ({ "-c:a", "pcm_s16le" });
        else
            args.addArray ({ "-c:a", "libmp3lame", "-b:a", "192k" });
        args.add (file.getFullPathName());
        if (ffmpeg.start (args))
            ffmpeg.waitForProcessToFinish (120000);
    }
    return file;
}

void AnalyseFile (benchmark::State& state, const char* extension)
{
    const auto file = fixtureFile (extension);
    auto formats = makeProgramAudioFormatManager();
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto result = analyseFileAutoTrim (*formats, file, {});
        ours += std::chrono::duration<double> (Clock::now() - start).count();
        if (! result.found)
            state.SkipWithError ("analysis refused the fixture");
        // ffmpeg runs with the benchmark's timer paused, so the reported time is the analysis
        // alone.
        state.PauseTiming();
        theirs += bench::ffmpegSilenceDetectSeconds (file);
        state.ResumeTiming();
    }
    // Both sums cover the same iterations, so no division by their number is needed: 6 s against 2
    // s gives 3.
    if (ours > 0.0)
        state.counters["x_ffmpeg"] = theirs / ours;
}
BENCHMARK_CAPTURE (AnalyseFile, wav, ".wav")->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (AnalyseFile, mp3, ".mp3")->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace
