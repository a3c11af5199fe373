// A read far into a long MP3 in a fresh reader beside one near its start,
// and the walk of an MP3 broken up by junk beside ffmpeg's decode of it.
//
// At start a minute of stereo 44.1 kHz audio is encoded with ffmpeg as bare
// 128 kbit/s MP3 frames, and sixty copies of it are joined into an hour-long
// file (about 57 MB, 138,000 frames) in a temporary folder. The file's
// frames are walked once, as opening it for a decode walks them.
//
// Each iteration opens fresh readers and reads 4,096 frames at 1 % and at
// 99 % of the file:
//   - walked: readers as the program opens them (createReaderForAudioFile),
//     which take the walk made when the file was first opened and start
//     their decoder a few frames before the place;
//   - unwalked: the MP3 format's reader alone, which walks the headers from
//     the start up to the place itself (what a reader without the walk
//     costs).
// Counters: ms_walked_1, ms_walked_99, ms_unwalked_1, ms_unwalked_99 (mean
// wall time of one open and read), and walked_ratio and unwalked_ratio (the
// read at 99 % over the read at 1 %). The benchmarks of damaged files say
// what they measure where they are defined.

#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/ProgramMp3Format.h"
#include "platform/OpenedFileInputStream.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <memory>

namespace
{
constexpr int kReadFrames = 4096;

struct HourOfMp3
{
    juce::TemporaryFile folderName;
    juce::File folder;
    juce::File file;

    HourOfMp3()
    {
        folder = folderName.getFile();
        folder.createDirectory();
        const auto minute = folder.getChildFile ("minute.mp3");
        juce::ChildProcess ffmpeg;
        if (! ffmpeg.start (juce::StringArray { "ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                "sine=frequency=440:sample_rate=44100:duration=60", "-ac", "2", "-c:a",
                                                "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0",
                                                minute.getFullPathName() })
            || ! ffmpeg.waitForProcessToFinish (120000) || ffmpeg.getExitCode() != 0)
            return;

        juce::MemoryBlock bytes;
        {
            plinova::OpenedFileInputStream in (minute);
            if (! in.openedOk() || in.readIntoMemoryBlock (bytes) <= 0)
                return;
        }
        file = folder.getChildFile ("hour.mp3");
        juce::FileOutputStream out (file);
        for (int i = 0; i < 60; ++i)
            out.write (bytes.getData(), bytes.getSize());
    }

    ~HourOfMp3() { folder.deleteRecursively(); }
};

const HourOfMp3& hour()
{
    static HourOfMp3 files;
    return files;
}

double readAt (juce::AudioFormatReader& reader, double fraction)
{
    juce::AudioBuffer<float> audio ((int) reader.numChannels, kReadFrames);
    const auto from = (juce::int64) ((double) reader.lengthInSamples * fraction);
    reader.read (&audio, 0, kReadFrames, from, true, true);
    return audio.getMagnitude (0, kReadFrames);
}

double msSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

void BM_Mp3ReadFarInAFreshReader (benchmark::State& state)
{
    const auto& files = hour();
    if (! files.file.existsAsFile())
    {
        state.SkipWithError ("source file missing (is ffmpeg installed?)");
        return;
    }
    juce::AudioFormatManager manager;
    plinova::registerProgramAudioFormats (manager);
    // The walk made when the file is first opened for a decode.
    if (plinova::createReaderForAudioFile (manager, files.file) == nullptr)
    {
        state.SkipWithError ("the file does not open");
        return;
    }
    // The unwalked reader's length is a guess: its places come from the
    // walked reader's length.
    const auto length = (double) plinova::createReaderForAudioFile (manager, files.file)->lengthInSamples;

    double walked[2] {}, unwalked[2] {};
    double sink = 0.0;
    int64_t iterations = 0;
    const double fractions[2] = { 0.01, 0.99 };
    for (auto _ : state)
    {
        for (int f = 0; f < 2; ++f)
        {
            auto start = std::chrono::steady_clock::now();
            {
                auto reader = plinova::createReaderForAudioFile (manager, files.file);
                sink += readAt (*reader, fractions[f]);
            }
            walked[f] += msSince (start);

            start = std::chrono::steady_clock::now();
            {
                plinova::ProgramMp3Format format;
                std::unique_ptr<juce::AudioFormatReader> reader (
                    format.createReaderFor (new plinova::OpenedFileInputStream (files.file), true));
                reader->lengthInSamples = (juce::int64) length;
                sink += readAt (*reader, fractions[f]);
            }
            unwalked[f] += msSince (start);
        }
        ++iterations;
    }
    benchmark::DoNotOptimize (sink);
    const double n = (double) std::max<int64_t> (1, iterations);
    state.counters["ms_walked_1"] = walked[0] / n;
    state.counters["ms_walked_99"] = walked[1] / n;
    state.counters["ms_unwalked_1"] = unwalked[0] / n;
    state.counters["ms_unwalked_99"] = unwalked[1] / n;
    state.counters["walked_ratio"] = walked[1] / walked[0];
    state.counters["unwalked_ratio"] = unwalked[1] / unwalked[0];
}
BENCHMARK (BM_Mp3ReadFarInAFreshReader)->Unit (benchmark::kMillisecond)->Iterations (20);

// Walks a fresh copy of `bytes` once an iteration (a walk is kept for the
// file it walked), beside ffmpeg decoding it on one thread. Counters: frames
// (what the walk counts), ms_walk, ms_ffmpeg, walk_ratio.
void walkBesideFfmpeg (benchmark::State& state, const juce::MemoryBlock& bytes, const juce::String& name)
{
    const auto& files = hour();
    double walk = 0.0, reference = 0.0;
    int64_t frames = 0, iterations = 0;
    for (auto _ : state)
    {
        const auto copy = files.folder.getChildFile (name + "-" + juce::String (iterations) + ".mp3");
        copy.replaceWithData (bytes.getData(), bytes.getSize());
        auto start = std::chrono::steady_clock::now();
        frames = plinova::probeMp3Length (copy).frameCount;
        walk += msSince (start);

        start = std::chrono::steady_clock::now();
        juce::ChildProcess ffmpeg;
        if (ffmpeg.start (juce::StringArray { "ffmpeg", "-nostdin", "-v", "quiet", "-threads", "1", "-i", copy.getFullPathName(), "-f",
                                              "null", "-" }))
            ffmpeg.waitForProcessToFinish (600000);
        reference += msSince (start);
        copy.deleteFile();
        ++iterations;
    }
    const double n = (double) std::max<int64_t> (1, iterations);
    state.counters["frames"] = (double) frames;
    state.counters["ms_walk"] = walk / n;
    state.counters["ms_ffmpeg"] = reference / n;
    state.counters["walk_ratio"] = walk / std::max (reference, 1e-9);
}

// The walk of a file whose frames are broken up by junk that reads as frame
// headers every four bytes (8 MiB of them between the first frames and the
// rest), beside ffmpeg decoding the same file: the search through junk costs
// a bounded amount per byte (walkBesideFfmpeg).
void BM_Mp3WalkThroughJunkOfHeaders (benchmark::State& state)
{
    const auto& files = hour();
    juce::MemoryBlock minute;
    {
        plinova::OpenedFileInputStream in (files.folder.getChildFile ("minute.mp3"));
        if (! in.openedOk() || in.readIntoMemoryBlock (minute) <= 0)
        {
            state.SkipWithError ("source file missing (is ffmpeg installed?)");
            return;
        }
    }
    // Five frames, then headers of their own kind every four bytes (none
    // where a frame would end), then the rest of the minute.
    const auto* bytes = static_cast<const uint8_t*> (minute.getData());
    size_t at = 0;
    for (int frame = 0; frame < 5; ++frame)
        at += (size_t) (417 + ((bytes[at + 2] >> 1) & 1));
    juce::MemoryBlock junk;
    junk.append ("\0\0", 2);
    for (int i = 0; i < 2 * 1024 * 1024; ++i)
        junk.append (bytes, 4);
    juce::MemoryBlock file (bytes, at);
    file.append (junk.getData(), junk.getSize());
    file.append (bytes + at, minute.getSize() - at);

    walkBesideFfmpeg (state, file, "junk");
}
BENCHMARK (BM_Mp3WalkThroughJunkOfHeaders)->Unit (benchmark::kMillisecond)->Iterations (5);

// The walk of the hour-long file damaged as files in the wild are, beside
// ffmpeg decoding the same file, once each (walkBesideFfmpeg):
//   0: a mebibyte of random bytes after the first frame (the walk searches
//      through it for the next frame);
//   1: a stray byte after every frame (the walk finds its way back at every
//      frame);
//   2: four frames of another rate (MPEG-2 at 24 kHz) after the last frame
//      (passed over as a stub).
void BM_Mp3WalkOfDamagedFiles (benchmark::State& state)
{
    const auto& files = hour();
    juce::MemoryBlock song;
    {
        plinova::OpenedFileInputStream in (files.file);
        if (! in.openedOk() || in.readIntoMemoryBlock (song) <= 0)
        {
            state.SkipWithError ("source file missing (is ffmpeg installed?)");
            return;
        }
    }
    const auto* bytes = static_cast<const uint8_t*> (song.getData());
    const auto frameBytes = [&] (size_t at) { return (size_t) (417 + ((bytes[at + 2] >> 1) & 1)); };

    juce::MemoryBlock file;
    switch (state.range (0))
    {
        case 0:
        {
            const auto first = frameBytes (0);
            file.append (bytes, first);
            juce::Random random (17);
            juce::MemoryBlock junk (1 << 20);
            for (size_t i = 0; i < junk.getSize(); ++i)
                junk[i] = (char) random.nextInt (256);
            file.append (junk.getData(), junk.getSize());
            file.append (bytes + first, song.getSize() - first);
            break;
        }
        case 1:
        {
            const char stray = 0;
            for (size_t at = 0; at + 4 <= song.getSize(); at += frameBytes (at))
            {
                file.append (bytes + at, std::min (frameBytes (at), song.getSize() - at));
                file.append (&stray, 1);
            }
            break;
        }
        default:
        {
            // MPEG-2 Layer III at 24 kHz and 24 kbit/s, a silent body: 72 bytes.
            uint8_t stub[72] {};
            stub[0] = 0xFF;
            stub[1] = 0xF3;
            stub[2] = 0x34;
            file.append (bytes, song.getSize());
            for (int i = 0; i < 4; ++i)
                file.append (stub, sizeof (stub));
            break;
        }
    }

    walkBesideFfmpeg (state, file, "damaged-" + juce::String (state.range (0)));
}
BENCHMARK (BM_Mp3WalkOfDamagedFiles)->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace
