// The FLAC frame walk that measures a file's length (neither its STREAMINFO
// total nor its last frame's number is taken at its word): libFLAC's decoder
// taking every frame whole, one after the other, without restoring its
// samples, in bytes of file walked per second.
//
// At start three stereo 44.1 kHz files are written with JUCE's FLAC encoder:
// five minutes of music-like audio (a sine with noise, frames of a few KB),
// thirty minutes of silence (frames of a dozen bytes, the most headers per
// byte) and a long file, an hour of the music. Their STREAMINFO total is set
// to ten hours, so each run walks the whole file; the counted frames are
// checked against what was written. Beside the walk of the long file, a
// decode of it by the flac tool ("flac -t", where it is installed) or by
// ffmpeg (to no output): the walk's time over the decode's, in the same run,
// is the figure that holds on any machine.

#include "engine/FlacFileFrames.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace
{
constexpr double kRate = 44100.0;

struct WalkFiles
{
    juce::TemporaryFile folderName;
    juce::File folder;
    juce::File music, silence, longMusic;
    int64_t musicFrames = 0, silenceFrames = 0, longMusicFrames = 0;

    WalkFiles()
    {
        folder = folderName.getFile();
        folder.createDirectory();
        musicFrames = (int64_t) kRate * 300;
        silenceFrames = (int64_t) kRate * 1800;
        longMusicFrames = (int64_t) kRate * 3600;
        music = write ("music.flac", musicFrames, 0.3f);
        silence = write ("silence.flac", silenceFrames, 0.0f);
        longMusic = write ("long-music.flac", longMusicFrames, 0.3f);
    }

    ~WalkFiles() { folder.deleteRecursively(); }

    juce::File write (const char* name, int64_t frames, float level)
    {
        const auto file = folder.getChildFile (name);
        {
            juce::FlacAudioFormat flac;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                flac.createWriterFor (new juce::FileOutputStream (file), kRate, 2, 16, {}, 5));
            constexpr int block = 44100;
            juce::AudioBuffer<float> audio (2, block);
            juce::Random rng (11);
            for (int64_t done = 0; done < frames; done += block)
            {
                for (int i = 0; i < block; ++i)
                {
                    const double t = (double) (done + i) / kRate;
                    const float s = level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t);
                    audio.setSample (0, i, s + level * 0.1f * (rng.nextFloat() - 0.5f));
                    audio.setSample (1, i, s - level * 0.1f * (rng.nextFloat() - 0.5f));
                }
                writer->writeFromAudioSampleBuffer (audio, 0, (int) std::min<int64_t> (block, frames - done));
            }
        }
        // Ten hours in STREAMINFO's 36-bit total (bytes 21..25 of the file).
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        auto* b = static_cast<uint8_t*> (bytes.getData());
        const uint64_t total = (uint64_t) kRate * 36000;
        b[21] = (uint8_t) ((b[21] & 0xF0) | ((total >> 32) & 0x0F));
        b[22] = (uint8_t) (total >> 24);
        b[23] = (uint8_t) (total >> 16);
        b[24] = (uint8_t) (total >> 8);
        b[25] = (uint8_t) total;
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }
};

WalkFiles& walkFiles()
{
    static WalkFiles files;
    return files;
}

enum class WalkFile
{
    music,
    silence,
    longMusic,
};

void BM_FlacFrameWalk (benchmark::State& state, WalkFile which)
{
    auto& files = walkFiles();
    const auto& file = which == WalkFile::music ? files.music : which == WalkFile::silence ? files.silence : files.longMusic;
    const auto written = which == WalkFile::music ? files.musicFrames : which == WalkFile::silence ? files.silenceFrames : files.longMusicFrames;
    int64_t counted = 0;
    for (auto _ : state)
    {
        counted = plinova::flacFramesInFile (file, (int64_t) kRate * 36000);
        benchmark::DoNotOptimize (counted);
    }
    if (counted != written)
        state.SkipWithError ("the walk did not count the frames written");
    state.SetBytesProcessed (state.iterations() * file.getSize());
    state.counters["fileMB"] = (double) file.getSize() / 1048576.0;
}

// The long file decoded whole by a tool of its own: "flac -t" (libFLAC's
// decode, checking each frame and the MD5 sum), else ffmpeg to no output.
void BM_FlacToolDecode (benchmark::State& state)
{
    const auto& file = walkFiles().longMusic;
    const auto path = file.getFullPathName();
    const bool flacTool = juce::File ("/usr/bin/flac").existsAsFile();
    if (! flacTool && ! juce::File ("/usr/bin/ffmpeg").existsAsFile())
    {
        state.SkipWithError ("neither flac nor ffmpeg is installed");
        return;
    }
    const juce::StringArray command = flacTool ? juce::StringArray { "flac", "-t", "-s", path }
                                               : juce::StringArray { "ffmpeg", "-v", "error", "-threads", "1", "-i", path, "-f", "null", "-" };
    state.SetLabel (flacTool ? "flac -t" : "ffmpeg -f null");
    for (auto _ : state)
    {
        juce::ChildProcess tool;
        if (! tool.start (command, 0) || ! tool.waitForProcessToFinish (600000) || tool.getExitCode() != 0)
        {
            state.SkipWithError ("the decoder failed");
            return;
        }
    }
    state.SetBytesProcessed (state.iterations() * file.getSize());
}
} // namespace

BENCHMARK_CAPTURE (BM_FlacFrameWalk, music, WalkFile::music)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK_CAPTURE (BM_FlacFrameWalk, silence, WalkFile::silence)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK_CAPTURE (BM_FlacFrameWalk, longMusic, WalkFile::longMusic)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_FlacToolDecode)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
