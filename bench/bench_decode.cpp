// Whole-cue decoding per format beside ffmpeg, and the peak memory of one
// decode beside the size of what it decodes.
//
// At start a 10-minute stereo 44.1 kHz file is written as WAV and, with
// ffmpeg, encoded as AIFF, FLAC, Ogg Vorbis, MP3 and AAC (M4A) into a
// temporary folder. Each iteration of a format's benchmark runs, one after
// the other on the same file:
//   - ffmpeg decoding it to raw float (`ffmpeg -i f -f f32le -` into
//     /dev/null), the reference;
//   - plain reading: the program's reader for the file read from start to
//     end in the blocks the decoder uses, nothing else;
//   - the full decode as the preload worker runs it (decodeFullBuffer: stereo
//     mix, resampling to 48 kHz, overview peaks and the four levels).
// Counters: ms_* (mean wall time), read_ratio and decode_ratio (our time over
// ffmpeg's), *_cpu_ratio (the same by processor time, which the load of a
// shared machine disturbs less), outputMB (the decoded buffer) and
// peakPerOutput (the decode's peak resident memory above what the process
// held before it, over the decoded buffer's size).

#include "engine/ProgramAudioFormats.h"
#include "residency/CueDecoder.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

namespace
{
constexpr double kSourceRate = 44100.0;
constexpr double kTargetRate = 48000.0;
constexpr int kSeconds = 600;
constexpr int kReadBlockFrames = 32768;

struct BenchFiles
{
    juce::TemporaryFile folderName;
    juce::File folder;
    std::map<juce::String, juce::File> files;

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
        for (auto& p : running)
            p->waitForProcessToFinish (600000);
    }

    ~BenchFiles() { folder.deleteRecursively(); }
};

BenchFiles& benchFiles()
{
    static BenchFiles files;
    return files;
}

// Wall and processor seconds of one run.
struct Timing
{
    double wall = 0.0;
    double cpu = 0.0;

    Timing& operator+= (const Timing& other)
    {
        wall += other.wall;
        cpu += other.cpu;
        return *this;
    }
};

double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double childrenCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_CHILDREN, &usage);
    auto seconds = [] (const timeval& t) { return (double) t.tv_sec + 1e-6 * (double) t.tv_usec; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

template <typename Function>
Timing timed (Function&& function)
{
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    function();
    return { std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), processCpuSeconds() - cpuStart };
}

// ffmpeg decoding the file to raw 32-bit float into /dev/null.
Timing ffmpegDecode (const juce::File& file)
{
    const auto command = "ffmpeg -nostdin -v error -i '" + file.getFullPathName() + "' -f f32le - > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = childrenCpuSeconds();
    const int rc = std::system (command.toRawUTF8());
    juce::ignoreUnused (rc);
    return { std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), childrenCpuSeconds() - cpuStart };
}

// The program's reader over the whole file, block by block.
bool plainRead (juce::AudioFormatManager& formats, const juce::File& file)
{
    auto reader = plinova::createReaderForAudioFile (formats, file);
    if (reader == nullptr)
        return false;
    juce::AudioBuffer<float> block ((int) reader->numChannels, kReadBlockFrames);
    for (juce::int64 start = 0; start < reader->lengthInSamples; start += kReadBlockFrames)
    {
        const int count = (int) std::min<juce::int64> (kReadBlockFrames, reader->lengthInSamples - start);
        if (! reader->read (block.getArrayOfWritePointers(), block.getNumChannels(), start, count))
            return false;
    }
    benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
    return true;
}

// Resets the process's peak resident set (Linux: "5" to clear_refs) and reads
// it back (VmHWM) or the current one (VmRSS), in bytes.
void resetPeakMemory()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

double statusBytes (const char* key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const std::string prefix = key;
    while (std::getline (status, line))
        if (line.rfind (prefix, 0) == 0)
            return std::stod (line.substr (prefix.size())) * 1024.0;
    return 0.0;
}

void BM_Decode (benchmark::State& state, const char* extension)
{
    const auto file = benchFiles().files[extension];
    if (! file.existsAsFile())
    {
        state.SkipWithError ("source file missing (is ffmpeg installed?)");
        return;
    }

    juce::AudioFormatManager formats;
    plinova::registerProgramAudioFormats (formats);

    Timing reference, reading, decoding;
    double peakExtra = 0.0;
    double outputBytes = 0.0;
    for (auto _ : state)
    {
        reference += ffmpegDecode (file);

        bool readOk = false;
        reading += timed ([&] { readOk = plainRead (formats, file); });
        if (! readOk)
        {
            state.SkipWithError ("reading failed");
            return;
        }

        const double before = statusBytes ("VmRSS:");
        resetPeakMemory();
        std::unique_ptr<plinova::SampleBuffer> buffer;
        const auto decode = timed ([&] { buffer = plinova::decodeFullBuffer (formats, file, kTargetRate); });
        decoding += decode;
        state.SetIterationTime (decode.wall);
        if (buffer == nullptr)
        {
            state.SkipWithError ("decode failed");
            return;
        }
        outputBytes = (double) buffer->sizeBytes();
        peakExtra = std::max (peakExtra, statusBytes ("VmHWM:") - before);
        benchmark::DoNotOptimize (buffer->lufsDb);
    }

    const auto runs = (double) state.iterations();
    state.counters["ms_ffmpeg"] = 1000.0 * reference.wall / runs;
    state.counters["ms_read"] = 1000.0 * reading.wall / runs;
    state.counters["ms_decode"] = 1000.0 * decoding.wall / runs;
    state.counters["read_ratio"] = reading.wall / reference.wall;
    state.counters["decode_ratio"] = decoding.wall / reference.wall;
    state.counters["read_cpu_ratio"] = reading.cpu / reference.cpu;
    state.counters["decode_cpu_ratio"] = decoding.cpu / reference.cpu;
    state.counters["outputMB"] = outputBytes / 1.0e6;
    state.counters["peakPerOutput"] = outputBytes > 0 ? peakExtra / outputBytes : 0.0;
}
} // namespace

BENCHMARK_CAPTURE (BM_Decode, wav, "wav")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (BM_Decode, aiff, "aiff")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (BM_Decode, flac, "flac")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (BM_Decode, ogg, "ogg")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (BM_Decode, mp3, "mp3")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (BM_Decode, m4a, "m4a")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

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
