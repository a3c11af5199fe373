// Decode-and-resample throughput of a full cue decode per format, as a
// multiple of real time, and the peak memory one full decode needs.
//
// At start a 10-minute stereo 44.1 kHz file is written as WAV and, with
// ffmpeg when it is installed, encoded as AIFF, FLAC, Ogg Vorbis, MP3 and
// AAC (M4A) into a temporary folder; each benchmark decodes one of them into
// a 48 kHz SampleBuffer (with overview and levels) as the preload worker does.

#include "engine/ProgramAudioFormats.h"
#include "residency/CueDecoder.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>

namespace
{
constexpr double kSourceRate = 44100.0;
constexpr double kTargetRate = 48000.0;
constexpr int kSeconds = 600;

struct BenchFiles
{
    juce::TemporaryFile folderName;
    juce::File folder;
    std::map<juce::String, juce::File> files;
    bool ffmpegOk = false;

    BenchFiles()
    {
        folder = folderName.getFile();
        folder.createDirectory();

        const int frames = (int) kSourceRate * kSeconds;
        juce::AudioBuffer<float> audio (2, frames);
        juce::Random rng (7);
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / kSourceRate;
            const float n = 0.02f * (rng.nextFloat() - 0.5f);
            audio.setSample (0, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t)) + n);
            audio.setSample (1, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 660.0 * t)) - n);
        }

        const auto wav = folder.getChildFile ("source.wav");
        {
            auto stream = std::make_unique<juce::FileOutputStream> (wav);
            juce::WavAudioFormat format;
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), kSourceRate, 2, 16, {}, 0));
            if (writer != nullptr)
            {
                stream.release();
                writer->writeFromAudioSampleBuffer (audio, 0, frames);
            }
        }
        files["wav"] = wav;

        const std::pair<const char*, juce::StringArray> encodings[] = {
            { "aiff", { "-c:a", "pcm_s16be" } },
            { "flac", { "-c:a", "flac" } },
            { "ogg", { "-c:a", "libvorbis", "-q:a", "5" } },
            { "mp3", { "-c:a", "libmp3lame", "-b:a", "192k" } },
            { "m4a", { "-c:a", "aac", "-b:a", "192k" } },
        };

        std::vector<std::unique_ptr<juce::ChildProcess>> running;
        for (const auto& [ext, codec] : encodings)
        {
            const auto out = folder.getChildFile (juce::String ("source.") + ext);
            juce::StringArray args { "ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-i", wav.getFullPathName() };
            args.addArray (codec);
            args.add (out.getFullPathName());
            auto process = std::make_unique<juce::ChildProcess>();
            if (process->start (args))
                running.push_back (std::move (process));
            files[ext] = out;
        }
        ffmpegOk = ! running.empty();
        for (auto& p : running)
        {
            p->waitForProcessToFinish (600000);
            ffmpegOk = ffmpegOk && p->getExitCode() == 0;
        }
    }

    ~BenchFiles() { folder.deleteRecursively(); }
};

BenchFiles& benchFiles()
{
    static BenchFiles files;
    return files;
}

// Resets the process's peak resident set (Linux: "5" to clear_refs) and reads
// it back (VmHWM, in bytes).
void resetPeakMemory()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

double peakMemoryBytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stod (line.substr (6)) * 1024.0;
    return 0.0;
}

double residentBytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) * 1024.0;
    return 0.0;
}

void BM_DecodeFull (benchmark::State& state, const char* extension)
{
    auto& files = benchFiles();
    const auto file = files.files[extension];
    if (! file.existsAsFile())
    {
        state.SkipWithError ("source file missing (is ffmpeg installed?)");
        return;
    }

    juce::AudioFormatManager formats;
    plinova::registerProgramAudioFormats (formats);

    double seconds = 0.0;
    double peakExtra = 0.0;
    double outputBytes = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const double before = residentBytes();
        resetPeakMemory();
        state.ResumeTiming();

        auto buffer = plinova::decodeFullBuffer (formats, file, kTargetRate);

        state.PauseTiming();
        if (buffer == nullptr)
        {
            state.SkipWithError ("decode failed");
            return;
        }
        seconds += buffer->sourceLengthSeconds;
        outputBytes = (double) buffer->sizeBytes();
        peakExtra = std::max (peakExtra, peakMemoryBytes() - before);
        benchmark::DoNotOptimize (buffer->lufsDb);
        buffer.reset();
        state.ResumeTiming();
    }

    state.counters["xRealTime"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
    state.counters["peakMB"] = peakExtra / 1.0e6;
    state.counters["outputMB"] = outputBytes / 1.0e6;
    state.counters["peakPerOutput"] = outputBytes > 0 ? peakExtra / outputBytes : 0.0;
}
} // namespace

BENCHMARK_CAPTURE (BM_DecodeFull, wav, "wav")->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK_CAPTURE (BM_DecodeFull, aiff, "aiff")->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK_CAPTURE (BM_DecodeFull, flac, "flac")->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK_CAPTURE (BM_DecodeFull, ogg, "ogg")->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK_CAPTURE (BM_DecodeFull, mp3, "mp3")->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK_CAPTURE (BM_DecodeFull, m4a, "m4a")->Unit (benchmark::kMillisecond)->Iterations (2);

// The level measurement alone (peak, RMS, loudness, true peak) over 10 minutes
// of stereo audio at 48 kHz: the part of a full decode that does not depend on
// the format.
static void BM_MeasureLevels (benchmark::State& state)
{
    const int frames = (int) kTargetRate * kSeconds;
    juce::AudioBuffer<float> audio (2, frames);
    juce::Random rng (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, 0.5f * (rng.nextFloat() - 0.5f));

    for (auto _ : state)
        benchmark::DoNotOptimize (plinova::LoudnessMeter::measure (audio, kTargetRate));

    state.counters["xRealTime"] = benchmark::Counter ((double) kSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_MeasureLevels)->Unit (benchmark::kMillisecond)->Iterations (2);
