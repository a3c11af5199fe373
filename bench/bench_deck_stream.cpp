// The deck's streaming core.
//
// - Chunk cache read of 512 frames over two slots, and one player's render of
//   a 512-frame block (44.1 kHz file, 48 kHz device) at tempo 0.84, 1.0 and
//   1.16 and jog 2 and 10, each reported as a share of the block period
//   (counter share_pct; the budget is 0.5 % per player).
// - Chunk decode per format (4096-frame chunks through a five-minute file)
//   against ffmpeg decoding the same file to f32le (counter
//   ratio_vs_ffmpeg, at most 1.25).
// - Time to Ready of a 60-minute file per format (PLINOVA_BENCH_DECK_MINUTES
//   changes the length) against ffmpeg decoding its first 32,768 frames
//   (counter ratio_vs_ffmpeg, at most 1.5).
// - DeckQueueAdapter writes of 1k, 10k and 50k rows against the sqlite3 tool
//   running the same transaction (counter ratio_vs_sqlite3, at most 1.5).
//
// Files are made with ffmpeg in a temporary folder; formats ffmpeg cannot
// write are skipped.

#include "BenchSupport.h"

#include "deck/DeckQueueAdapter.h"
#include "engine/DeckStreamPlayer.h"
#include "engine/DecodedChunkCache.h"
#include "engine/LongAudioStreamDecodeSession.h"
#include "library/MediaLibrary.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <thread>

namespace
{
using namespace plinova;
using Clock = std::chrono::steady_clock;

constexpr int kBlock = 512;
constexpr double kDeviceRate = 48000.0;
constexpr double kBlockPeriodNs = kBlock / kDeviceRate * 1.0e9;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

bool runQuiet (const juce::StringArray& args)
{
    juce::ChildProcess process;
    if (! process.start (args, 0))
        return false;
    process.waitForProcessToFinish (3600000);
    return process.getExitCode() == 0;
}

// Seconds one run of a command takes (best of `runs`).
double timeCommand (const juce::StringArray& args, int runs = 3)
{
    double best = 1.0e9;
    for (int i = 0; i < runs; ++i)
    {
        const auto start = Clock::now();
        if (! runQuiet (args))
            return 0.0;
        best = std::min (best, secondsSince (start));
    }
    return best;
}

struct DeckFiles
{
    juce::File folder = bench::benchFolder ("deck-stream");
    std::map<juce::String, juce::File> shortFiles; // five minutes, for chunk decode
    std::map<juce::String, juce::File> longFiles;  // an hour, for time to Ready

    DeckFiles()
    {
        bench::initialiseQuietFrameworkOnce();
        const int minutes = juce::jmax (1, juce::SystemStats::getEnvironmentVariable ("PLINOVA_BENCH_DECK_MINUTES", "60").getIntValue());
        make (shortFiles, "short", 300);
        make (longFiles, "long", minutes * 60);
    }

    void make (std::map<juce::String, juce::File>& into, const juce::String& stem, int seconds)
    {
        const std::pair<const char*, juce::StringArray> formats[] = {
            { "wav", { "-c:a", "pcm_s16le" } },
            { "flac", { "-c:a", "flac" } },
            { "mp3", { "-c:a", "libmp3lame", "-b:a", "192k" } },
            { "ogg", { "-c:a", "libvorbis", "-q:a", "5" } },
            { "m4a", { "-c:a", "aac", "-b:a", "192k" } },
        };
        for (const auto& [ext, codec] : formats)
        {
            const auto file = folder.getChildFile (stem + "." + ext);
            juce::StringArray args { "ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=" + juce::String (seconds), "-ac", "2" };
            args.addArray (codec);
            args.add (file.getFullPathName());
            if (runQuiet (args) && file.existsAsFile())
                into[ext] = file;
        }
    }
};

DeckFiles& files()
{
    static DeckFiles f;
    return f;
}

// ---- chunk cache read -------------------------------------------------------

void BM_CacheRead512OverTwoSlots (benchmark::State& state)
{
    DecodedChunkCache cache;
    cache.configure ({ 1, 44100.0, 8 * 4096, 2 }, 4096, 8);
    juce::AudioBuffer<float> chunk (2, 4096);
    chunk.clear();
    for (int i = 0; i < 8; ++i)
        cache.store (1, i * 4096, chunk);
    juce::AudioBuffer<float> out (2, 512);
    for (auto _ : state)
        benchmark::DoNotOptimize (cache.read (1, 4096 - 256, 512, out, 0));
    state.counters["share_pct"] = benchmark::Counter (kBlockPeriodNs * 1.0e-9 / 100.0,
                                                      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_CacheRead512OverTwoSlots);

// ---- one player's render ------------------------------------------------------

// Renders blocks of a 60-s WAV through one player, the reader kept ahead of
// it outside the timing. Arg 0: tempo x 100 (normal mode) or, negative, the
// jog velocity.
void BM_PlayerRenderBlock (benchmark::State& state)
{
    const auto it = files().shortFiles.find ("wav");
    if (it == files().shortFiles.end())
    {
        state.SkipWithError ("no test file");
        return;
    }
    const bool jog = state.range (0) < 0;
    const float speed = jog ? (float) -state.range (0) : (float) state.range (0) / 100.0f;

    DeckStreamPlayer player;
    player.prepare (kDeviceRate, kBlock);
    player.setEnabled (true);
    player.load (it->second, 1);
    while (! player.pollReady())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    const int64_t total = player.statusSnapshot().totalFrames;
    if (jog)
    {
        player.jogMode = true;
        player.jogVelocity = speed;
    }
    else
    {
        player.tempoRatio = speed;
    }
    player.seek (0);

    juce::AudioBuffer<float> bus (12, kBlock);
    const double framesPerBlock = kBlock * 44100.0 / kDeviceRate * speed;
    const int catchUpEvery = juce::jmax (1, (int) (12000.0 / framesPerBlock));
    int blocks = 0;
    const auto catchUp = [&]
    {
        while (player.servicedRequests() < player.requestCounter())
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    };
    int64_t underruns = 0;
    for (auto _ : state)
    {
        player.renderNextBlock (bus, 0, 1, kBlock);
        underruns += player.renderedUnderrun() ? 1 : 0;
        if (++blocks % catchUpEvery == 0 || player.renderedPosition() > total - 40000)
        {
            state.PauseTiming();
            if (player.renderedPosition() > total - 40000)
            {
                player.seek (0);
                player.renderNextBlock (bus, 0, 1, kBlock);
            }
            catchUp();
            bus.clear();
            state.ResumeTiming();
        }
    }
    state.counters["share_pct"] = benchmark::Counter (kBlockPeriodNs * 1.0e-9 / 100.0,
                                                      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["underruns"] = (double) underruns;
    player.shutdown();
}
BENCHMARK (BM_PlayerRenderBlock)->ArgName ("tempo_x100_or_minus_jog")->Arg (84)->Arg (100)->Arg (116)->Arg (-2)->Arg (-10);

// ---- chunk decode per format --------------------------------------------------

void BM_ChunkDecode (benchmark::State& state, const char* ext)
{
    const auto it = files().shortFiles.find (ext);
    if (it == files().shortFiles.end())
    {
        state.SkipWithError ("ffmpeg could not write this format");
        return;
    }
    const double ffmpegSeconds = timeCommand ({ "ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", it->second.getFullPathName(),
                                                "-f", "f32le", "-ac", "2", "-y", "/dev/null" });
    double oursSeconds = 1.0e9; // best of the iterations, as ffmpeg's is its best of three
    int64_t frames = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto session = stream::openLongAudioStreamDecodeSession (it->second, 1);
        frames = 0;
        for (int64_t at = 0;; at += 4096)
        {
            const auto chunk = session->decode (at, 4096);
            if (! chunk.ok || chunk.frameCount == 0)
                break;
            frames += chunk.frameCount;
        }
        oursSeconds = std::min (oursSeconds, secondsSince (start));
    }
    state.counters["ns_per_frame"] = frames > 0 ? oursSeconds * 1.0e9 / (double) frames : 0.0;
    state.counters["ratio_vs_ffmpeg"] = ffmpegSeconds > 0.0 ? oursSeconds / ffmpegSeconds : 0.0;
}
BENCHMARK_CAPTURE (BM_ChunkDecode, wav, "wav")->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK_CAPTURE (BM_ChunkDecode, flac, "flac")->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK_CAPTURE (BM_ChunkDecode, mp3, "mp3")->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK_CAPTURE (BM_ChunkDecode, ogg, "ogg")->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK_CAPTURE (BM_ChunkDecode, m4a, "m4a")->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

// ---- time to Ready ----------------------------------------------------------------

void BM_TimeToReady (benchmark::State& state, const char* ext)
{
    const auto it = files().longFiles.find (ext);
    if (it == files().longFiles.end())
    {
        state.SkipWithError ("ffmpeg could not write this format");
        return;
    }
    // The trim alone would still read the rest of the hour; the input limit
    // (just past 32,768 frames at 44.1 kHz) stops ffmpeg there.
    const double ffmpegSeconds = timeCommand ({ "ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-t", "0.7431", "-i",
                                                it->second.getFullPathName(), "-af", "atrim=end_sample=32768", "-f", "f32le",
                                                "-ac", "2", "-y", "/dev/null" });
    DeckStreamPlayer player;
    player.prepare (kDeviceRate, kBlock);
    player.setEnabled (true);
    uint64_t generation = 1;
    double best = 1.0e9;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        player.load (it->second, generation++);
        while (player.statusSnapshot().state == DeckStreamStatus::Loading)
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        best = std::min (best, secondsSince (start));
        if (player.statusSnapshot().state != DeckStreamStatus::Ready)
            state.SkipWithError ("the load failed");
    }
    player.shutdown();
    state.counters["ready_ms"] = best * 1000.0;
    state.counters["ffmpeg_ms"] = ffmpegSeconds * 1000.0;
    state.counters["ratio_vs_ffmpeg"] = ffmpegSeconds > 0.0 ? best / ffmpegSeconds : 0.0;
}
BENCHMARK_CAPTURE (BM_TimeToReady, wav, "wav")->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK_CAPTURE (BM_TimeToReady, flac, "flac")->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK_CAPTURE (BM_TimeToReady, mp3, "mp3")->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK_CAPTURE (BM_TimeToReady, ogg, "ogg")->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK_CAPTURE (BM_TimeToReady, m4a, "m4a")->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

// ---- queue writes ------------------------------------------------------------------

void BM_DeckQueueWrite (benchmark::State& state)
{
    const int rows = (int) state.range (0);
    const auto root = files().folder.getChildFile ("queue-" + juce::String (rows));
    MediaLibrary library;
    library.openAt (root);
    juce::StringArray ids;
    for (int i = 0; i < rows; ++i)
        ids.add ("media_" + juce::String::toHexString ((int64_t) i).paddedLeft ('0', 12));

    // The same transaction for the sqlite3 tool, on a copy of the database.
    const auto script = files().folder.getChildFile ("queue-" + juce::String (rows) + ".sql");
    {
        juce::String sql ("BEGIN IMMEDIATE;\nDELETE FROM deck_queue;\n");
        for (int i = 0; i < rows; ++i)
            sql << "INSERT INTO deck_queue (position, media_asset_id, title_cache, duration_ms_cache) VALUES (" << i << ", '"
                << ids[i] << "', '', 0);\n";
        sql << "COMMIT;\n";
        script.replaceWithText (sql);
    }
    const auto copy = files().folder.getChildFile ("queue-copy-" + juce::String (rows) + ".db");
    copy.deleteFile();
    runQuiet ({ "sqlite3", root.getChildFile ("media.db").getFullPathName(), "VACUUM INTO '" + copy.getFullPathName() + "'" });
    double cli = 1.0e9;
    for (int i = 0; i < 3; ++i)
    {
        const auto start = Clock::now();
        runQuiet ({ "/bin/sh", "-c", "sqlite3 -batch " + copy.getFullPathName().quoted() + " < " + script.getFullPathName().quoted()
                                         + " > /dev/null" });
        cli = std::min (cli, secondsSince (start));
    }

    DeckQueueAdapter queue (library);
    queue.load();
    double best = 1.0e9;
    for (auto _ : state)
    {
        state.PauseTiming();
        queue.clear();
        state.ResumeTiming();
        const auto start = Clock::now();
        benchmark::DoNotOptimize (queue.addMany (ids));
        best = std::min (best, secondsSince (start));
    }
    state.counters["adapter_ms"] = best * 1000.0;
    state.counters["sqlite3_ms"] = cli * 1000.0;
    state.counters["ratio_vs_sqlite3"] = best / cli;
}
BENCHMARK (BM_DeckQueueWrite)->Arg (1000)->Arg (10000)->Arg (50000)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
} // namespace
