// Cold-press head latency on the message thread: a pad pressed with neither
// a full buffer nor a head resident decodes its 2 s head synchronously
// (HotStartController::resolveColdPressHead through the sample cache) at a
// 48 kHz device. Sources are 44.1 kHz stereo (so the head is resampled) of
// 30 s, 5 min and 60 min in WAV, FLAC and MP3, made once at start in a
// temporary folder: the WAV with JUCE's writer, the FLAC and MP3 by the ffmpeg
// command-line tool (longer files by stream-copy concatenation of the 30 s one,
// which keeps start-up short). MP3 rows include the exact-length frame walk.
// Arguments: format (0 WAV, 1 FLAC, 2 MP3), length in seconds.

#include "BenchResidencyStubs.h"
#include "model/SetModel.h"
#include "residency/HotStartController.h"
#include "residency/ICartWallView.h"
#include "residency/ICueEngine.h"
#include "residency/IPreloadQueue.h"
#include "residency/PadResidency.h"
#include "residency/SampleCache.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <map>

namespace
{
using namespace plinova;
using namespace plinova::bench;

// The WAV writer and the test tone both use this rate. It differs from the 48 kHz device rate set
// below, so each head has to be resampled.
constexpr double kSourceRate = 44100.0;
const int kLengths[] = { 30, 300, 3600 };
const char* const kExtensions[] = { "wav", "flac", "mp3" };

// Returns true only if ffmpeg started, ended within ten minutes (600000 ms) and exited with 0; a
// timeout counts as failure. The stream flags of 0 leave the child's output uncaptured, so it
// cannot stall on a pipe that nobody reads.
bool runQuiet (const juce::StringArray& args)
{
    juce::StringArray all { "ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y" };
    all.addArray (args);
    juce::ChildProcess process;
    if (! process.start (all, 0))
        return false;
    return process.waitForProcessToFinish (600000) && process.getExitCode() == 0;
}

struct SourceFiles
{
    juce::File folder;
    // Holds only the files that were really made. A missing key is how the benchmark learns that a
    // row must be skipped.
    std::map<std::pair<int, int>, juce::File> files; // (format, seconds) -> file

    // Builds the WAVs first, because the 30 s WAV is the input of both encodes, and each encoded
    // 30 s file is in turn the piece its longer versions are joined from. A failed step leaves out
    // its own entry and whatever depends on it, while the other rows still run.
    SourceFiles()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("plinova-bench-coldpress-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();

        for (int seconds : kLengths)
        {
            const auto wav = folder.getChildFile ("cue-" + juce::String (seconds) + ".wav");
            if (writeWav (wav, seconds))
                files[{ 0, seconds }] = wav;
        }

        // The count check comes first because operator[] would insert an empty File under this
        // key, and the benchmark would then find an entry with no source behind it.
        const auto base = files.count ({ 0, 30 }) != 0 ? files[{ 0, 30 }] : juce::File();
        if (base == juce::File())
            return;
        for (int format = 1; format <= 2; ++format)
        {
            const juce::String ext (kExtensions[format]);
            const auto short30 = folder.getChildFile ("cue-30." + ext);
            juce::StringArray encode { "-i", base.getFullPathName() };
            // Only MP3 names its encoder and bit rate; for FLAC, ffmpeg picks the encoder from the
            // output extension.
            if (format == 2)
                encode.addArray ({ "-c:a", "libmp3lame", "-b:a", "192k" });
            encode.add (short30.getFullPathName());
            if (! runQuiet (encode))
                continue;
            files[{ format, 30 }] = short30;

            for (int seconds : { 300, 3600 })
            {
                const auto list = folder.getChildFile ("concat-" + juce::String (seconds) + ext + ".txt");
                juce::String text;
                // Lengths must be multiples of 30 s: 300 gives 10 lines and 3600 gives 120, each
                // naming the same file.
                for (int i = 0; i < seconds / 30; ++i)
                    text << "file '" << short30.getFullPathName() << "'\n";
                list.replaceWithText (text);
                const auto out = folder.getChildFile ("cue-" + juce::String (seconds) + "." + ext);
                // The list holds absolute paths, which ffmpeg's concat demuxer rejects unless safe
                // is 0.
                if (runQuiet ({ "-f", "concat", "-safe", "0", "-i", list.getFullPathName(), "-c", "copy", out.getFullPathName() }))
                    files[{ format, seconds }] = out;
            }
        }
    }

    ~SourceFiles() { folder.deleteRecursively(); }

    // Writes the same one-second block once per second of length, so memory use stays the same for
    // an hour as for 30 s. Returns false if the writer cannot be made or a write fails.
    static bool writeWav (const juce::File& file, int seconds)
    {
        juce::WavAudioFormat wav;
        // A successful createWriterFor hands the stream to the writer, which deletes it. On
        // failure it still belongs to this function, hence the delete below.
        auto* stream = new juce::FileOutputStream (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, kSourceRate, 2, 16, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            return false;
        }
        const int block = (int) kSourceRate;
        juce::AudioBuffer<float> audio (2, block);
        // The channels carry 441 Hz and 882 Hz. Both complete whole cycles in 44100 samples (441
        // and 882), so the repeated block joins without a step.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                audio.setSample (ch, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * (ch + 1) * i / kSourceRate));
        for (int s = 0; s < seconds; ++s)
            if (! writer->writeFromAudioSampleBuffer (audio, 0, block))
                return false;
        return true;
    }
};

SourceFiles& sources()
{
    // Built on the first call, which the benchmark makes before its timed loop, and shared by all
    // rows. The folder is deleted when the static is destroyed at program exit.
    static SourceFiles files;
    return files;
}

void BM_ColdPressHead (benchmark::State& state)
{
    const int format = (int) state.range (0);
    const int seconds = (int) state.range (1);
    const auto it = sources().files.find ({ format, seconds });
    if (it == sources().files.end())
    {
        state.SkipWithError ("source file could not be made (is ffmpeg installed?)");
        return;
    }

    DropLogger logger;
    auto* previous = juce::Logger::getCurrentLogger();
    juce::Logger::setCurrentLogger (&logger);

    SetModel model;
    auto* cart = model.getOrCreateCart (0, 0);
    cart->filePath = it->second.getFullPathName();

    SampleCache cache;
    uint32_t clock = 0;
    // Each reading is 1000 ms after the one before, however little real time has passed, so the
    // cache's notion of time does not depend on the speed of the machine.
    cache.setMillisecondClock ([&clock] { return clock += 1000; });
    cache.setSampleRate (48000.0);
    CountingQueue queue;
    StubEngine engine;
    StubWall wall;
    PadResidency residency (model, cache, queue, wall);
    residency.setDeviceRate (48000.0);
    HotStartController hotStart (model, cache, queue, engine, residency);

    int64_t frames = 0;
    for (auto _ : state)
    {
        auto* head = hotStart.resolveColdPressHead (*cart);
        if (head == nullptr)
        {
            // Leaves the loop instead of returning, so that the previous logger is still restored
            // below; the DropLogger is a local and must not stay installed after this function.
            state.SkipWithError ("no head decoded");
            break;
        }
        frames = head->headFrames;
        // Eviction and reaping are left out of the timing. Without them the next iteration would
        // find the head resident and measure a lookup instead of a decode. The frame count is read
        // beforehand, as the head must not be used after this.
        state.PauseTiming();
        cache.evictHead (cart->id);
        cache.reapRetired();
        state.ResumeTiming();
    }

    state.SetLabel (juce::String (kExtensions[format]).toStdString() + " " + std::to_string (seconds) + " s");
    state.counters["headFrames"] = (double) frames;
    juce::Logger::setCurrentLogger (previous);
}

void coldPressArguments (benchmark::internal::Benchmark* b)
{
    // Gives nine rows, format first and seconds second, the order in which the benchmark reads its
    // ranges.
    for (int format = 0; format < 3; ++format)
        for (int seconds : kLengths)
            b->Args ({ format, seconds });
}
BENCHMARK (BM_ColdPressHead)->Apply (coldPressArguments)->Unit (benchmark::kMillisecond)->MinTime (0.3);
} // namespace
