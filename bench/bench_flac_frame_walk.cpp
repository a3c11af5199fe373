// The FLAC frame walk that measures a file's length (neither its STREAMINFO
// total nor its last frame's number is taken at its word): the program
// reader's own decode taking every frame whole, one after the other, its
// samples thrown away, in bytes of file walked per second. Beside it the
// walk as it was before, libFLAC's decoder passing the frames over without
// restoring their samples (FLAC__stream_decoder_skip_single_frame, which
// takes a frame whose samples run past the sample size that the decode
// refuses), and decodes of the long file by the flac tool ("flac -t") and by
// ffmpeg (to no output): the walk's time over the tools', in the same run,
// is the figure that holds on any machine.
//
// At start three stereo 44.1 kHz files are written with JUCE's FLAC encoder:
// five minutes of music-like audio (a sine with noise, frames of a few KB),
// thirty minutes of silence (frames of a dozen bytes, the most headers per
// byte) and a long file, an hour of the music. Their STREAMINFO total is set
// to ten hours, so each run walks the whole file; the counted frames are
// checked against what was written. The walks read the files through a
// stream that names no open file, so no walk is taken from those made before.
//
// The whole decode of the five minutes of music as a pad's load makes it
// (decodeFullBuffer at the file's rate), the file not walked yet (a copy
// made for each run, the time it takes not counted): the decode is the
// file's walk, one pass over its frames; the file walked before; and a walk
// of a copy not walked and then its decode, as a first load was made
// before. The first load's CPU time over the later one's is the figure.
//
// A read far into the long file (40 minutes in) by a reader that just
// opened it: where the file was walked before (the reader starts from the
// walk's places), and where it was not (the reader decodes from the start:
// the frames' numbers are not gone by).

#include "engine/FlacFileFrames.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/ProgramFlacFormat.h"
#include "engine/ProgramFlacReader.h"
#include "residency/CueDecoder.h"

#include <FLAC/stream_decoder.h>
#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 44100.0;

struct WalkFiles
{
    juce::TemporaryFile folderName;
    juce::File folder;
    juce::File music, silence, longMusic, musicTrueTotal, longMusicTrueTotal;
    int64_t musicFrames = 0, silenceFrames = 0, longMusicFrames = 0;

    WalkFiles()
    {
        folder = folderName.getFile();
        folder.createDirectory();
        musicFrames = (int64_t) kRate * 300;
        silenceFrames = (int64_t) kRate * 1800;
        longMusicFrames = (int64_t) kRate * 3600;
        music = write ("music.flac", musicFrames, 0.3f, &musicTrueTotal);
        silence = write ("silence.flac", silenceFrames, 0.0f);
        longMusic = write ("long-music.flac", longMusicFrames, 0.3f, &longMusicTrueTotal);
    }

    ~WalkFiles() { folder.deleteRecursively(); }

    // With `asWritten`, also a copy of the file as the encoder wrote it.
    juce::File write (const char* name, int64_t frames, float level, juce::File* asWritten = nullptr)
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
        if (asWritten != nullptr)
        {
            *asWritten = folder.getChildFile (juce::String ("as-written-") + name);
            asWritten->replaceWithData (bytes.getData(), bytes.getSize());
        }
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

const juce::File& walkFile (WalkFile which)
{
    auto& files = walkFiles();
    return which == WalkFile::music ? files.music : which == WalkFile::silence ? files.silence : files.longMusic;
}

int64_t writtenFrames (WalkFile which)
{
    auto& files = walkFiles();
    return which == WalkFile::music ? files.musicFrames : which == WalkFile::silence ? files.silenceFrames : files.longMusicFrames;
}

void BM_FlacFrameWalk (benchmark::State& state, WalkFile which)
{
    const auto& file = walkFile (which);
    int64_t counted = 0;
    for (auto _ : state)
    {
        juce::FileInputStream in (file);
        counted = plinova::flacFramesInStream (in, (int64_t) kRate * 36000);
        benchmark::DoNotOptimize (counted);
    }
    if (counted != writtenFrames (which))
        state.SkipWithError ("the walk did not count the frames written");
    state.SetBytesProcessed (state.iterations() * file.getSize());
    state.counters["fileMB"] = (double) file.getSize() / 1048576.0;
}

// The walk as it was: libFLAC passing each frame over without restoring its
// samples.
int64_t skipWalk (const juce::File& file)
{
    struct Source
    {
        juce::FileInputStream in;
    } source { juce::FileInputStream (file) };
    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        const int got = static_cast<Source*> (client)->in.read (buffer, (int) std::min<size_t> (*bytes, 1 << 20));
        *bytes = (size_t) std::max (got, 0);
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    };
    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*)
    { return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE; };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    auto* decoder = FLAC__stream_decoder_new();
    int64_t frames = 0;
    if (FLAC__stream_decoder_init_stream (decoder, read, nullptr, nullptr, nullptr, nullptr, write, nullptr, error, &source)
            == FLAC__STREAM_DECODER_INIT_STATUS_OK
        && FLAC__stream_decoder_process_until_end_of_metadata (decoder))
        while (FLAC__stream_decoder_skip_single_frame (decoder)
               && FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC)
            frames += FLAC__stream_decoder_get_blocksize (decoder);
    FLAC__stream_decoder_delete (decoder);
    return frames;
}

void BM_FlacSkipWalk (benchmark::State& state, WalkFile which)
{
    const auto& file = walkFile (which);
    int64_t counted = 0;
    for (auto _ : state)
    {
        counted = skipWalk (file);
        benchmark::DoNotOptimize (counted);
    }
    if (counted != writtenFrames (which))
        state.SkipWithError ("the walk did not count the frames written");
    state.SetBytesProcessed (state.iterations() * file.getSize());
}

// The long file decoded whole by a tool of its own: "flac -t" (libFLAC's
// decode, checking each frame and the MD5 sum), or ffmpeg to no output.
void BM_FlacToolDecode (benchmark::State& state, bool flacTool)
{
    // As the encoder wrote it: "flac -t" checks the total against the frames.
    const auto& file = walkFiles().longMusicTrueTotal;
    const auto path = file.getFullPathName();
    if (! juce::File (flacTool ? "/usr/bin/flac" : "/usr/bin/ffmpeg").existsAsFile())
    {
        state.SkipWithError (flacTool ? "flac is not installed" : "ffmpeg is not installed");
        return;
    }
    const juce::StringArray command = flacTool ? juce::StringArray { "flac", "-t", "-s", path }
                                               : juce::StringArray { "ffmpeg", "-v", "error", "-threads", "1", "-i", path, "-f", "null", "-" };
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

enum class WholeLoad
{
    notWalked,      // the decode walks the file as it decodes it
    walkedBefore,   // the file's walk is known
    walkThenDecode, // a walk of the file, then the decode
};

void BM_FlacWholeDecode (benchmark::State& state, WholeLoad how)
{
    auto& files = walkFiles();
    juce::AudioFormatManager formats;
    plinova::registerProgramAudioFormats (formats);
    const auto walked = files.folder.getChildFile ("walked.flac");
    files.musicTrueTotal.copyFileTo (walked);
    if (plinova::flacFramesInFile (walked, files.musicFrames) != files.musicFrames)
    {
        state.SkipWithError ("the walk did not count the frames written");
        return;
    }
    int copies = 0;
    for (auto _ : state)
    {
        auto file = walked;
        if (how != WholeLoad::walkedBefore)
        {
            state.PauseTiming();
            file = files.folder.getChildFile ("copy-" + juce::String (++copies) + ".flac");
            files.musicTrueTotal.copyFileTo (file);
            state.ResumeTiming();
        }
        if (how == WholeLoad::walkThenDecode)
            benchmark::DoNotOptimize (plinova::flacFramesInFile (file, files.musicFrames));
        auto buffer = plinova::decodeFullBuffer (formats, file, kRate);
        if (buffer == nullptr || buffer->audio.getNumSamples() != files.musicFrames)
        {
            state.SkipWithError ("the decode did not give the frames written");
            return;
        }
        state.PauseTiming();
        buffer.reset();
        if (file != walked)
            file.deleteFile();
        state.ResumeTiming();
    }
    state.SetBytesProcessed (state.iterations() * files.musicTrueTotal.getSize());
}

enum class DeepRead
{
    walkedBefore,  // the file's walk is known: the reader starts from its places
    fromTheStart,  // not walked: decoded from the start
};

// A reader opened on the long file reads a second 40 minutes in; the frames
// it decoded and the bytes it read are counters.
void BM_FlacDeepRead (benchmark::State& state, DeepRead how)
{
    auto& files = walkFiles();
    const auto& file = files.longMusicTrueTotal;
    const auto place = (int64_t) kRate * 2400;
    juce::AudioFormatManager formats;
    plinova::registerProgramAudioFormats (formats);
    if (how == DeepRead::walkedBefore && plinova::flacFramesInFile (file, files.longMusicFrames) != files.longMusicFrames)
    {
        state.SkipWithError ("the walk did not count the frames written");
        return;
    }
    std::vector<int> left ((size_t) kRate), right ((size_t) kRate);
    int* channels[2] = { left.data(), right.data() };
    int64_t frames = 0, bytes = 0;
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        if (how == DeepRead::walkedBefore)
            reader = plinova::createReaderForAudioFile (formats, file);
        else
        {
            plinova::ProgramFlacFormat flac;
            reader.reset (flac.createReaderFor (new juce::FileInputStream (file), true, plinova::ReaderLengthCheck::headerAndEnd, nullptr));
        }
        if (reader == nullptr || ! reader->read (channels, 2, place, (int) kRate, false))
        {
            state.SkipWithError ("the read failed");
            return;
        }
        const auto* flacReader = dynamic_cast<const plinova::ProgramFlacReader*> (reader.get());
        frames = flacReader != nullptr ? flacReader->framesDecoded() : -1;
        bytes = flacReader != nullptr ? flacReader->bytesRead() : -1;
    }
    state.counters["framesDecoded"] = (double) frames;
    state.counters["bytesReadMB"] = (double) bytes / 1048576.0;
}
} // namespace

BENCHMARK_CAPTURE (BM_FlacFrameWalk, music, WalkFile::music)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK_CAPTURE (BM_FlacFrameWalk, silence, WalkFile::silence)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK_CAPTURE (BM_FlacFrameWalk, longMusic, WalkFile::longMusic)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (BM_FlacSkipWalk, music, WalkFile::music)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK_CAPTURE (BM_FlacSkipWalk, silence, WalkFile::silence)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK_CAPTURE (BM_FlacSkipWalk, longMusic, WalkFile::longMusic)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (BM_FlacToolDecode, flacTest, true)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
BENCHMARK_CAPTURE (BM_FlacToolDecode, ffmpegNull, false)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
BENCHMARK_CAPTURE (BM_FlacWholeDecode, firstLoad, WholeLoad::notWalked)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (BM_FlacWholeDecode, laterLoad, WholeLoad::walkedBefore)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (BM_FlacWholeDecode, walkThenDecode, WholeLoad::walkThenDecode)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (BM_FlacDeepRead, walkedBefore, DeepRead::walkedBefore)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK_CAPTURE (BM_FlacDeepRead, fromTheStart, DeepRead::fromTheStart)->Unit (benchmark::kMillisecond)->MinTime (1.0);
