// Import staging and commit: staging a 10-minute 48 kHz stereo WAV (copy plus
// the one analysis pass) against cp plus ffmpeg's ebur128 loudness filter run
// side by side; 4 stage threads against 1 over 100 files; the message-thread
// time of one commit as a share of a 33 ms tick; file reads of re-analysis.

#include "BenchSupport.h"
#include "library/MediaLibrary.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// Measures what it costs MediaLibrary to stage, commit and re-decode audio files. Each case gets
// its input from makeWav, which generates a file once and then reuses it from one shared folder.
// Cases that need an open library hold a Library, whose random root folder lasts as long as the
// case. Work that isn't under test, such as discarding staged imports or staging ahead of a
// commit, is kept out of the timed span by hand-read clocks or by pausing the timer.
juce::File benchFolder()
{
    static const auto folder = plinova::bench::benchFolder ("import");
    return folder;
}

// Reached through Library's constructor; the re-analysis case builds no Library and so calls it
// directly.
void initialiseOnce()
{
    plinova::bench::initialiseQuietFrameworkOnce();
}

// A stereo 16-bit WAV of pink-ish noise with a tone, written in blocks.
juce::File makeWav (const juce::String& name, double seconds)
{
    const auto file = benchFolder().getChildFile (name);
    // Reuse goes by name alone, so a changed length or signal needs a new name or the old file
    // deleted.
    if (file.existsAsFile())
        return file;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 16, {}, 0));
    // The writer owns the stream once created, so the unique_ptr must let go or the stream would
    // be deleted twice.
    stream.release();
    juce::Random random (42);
    juce::AudioBuffer<float> block (2, 48000);
    // 600 s gives 28,800,000 frames, written as 600 blocks of 48,000; 5 s gives 240,000 frames in
    // five blocks.
    const auto total = (int64_t) (seconds * 48000);
    for (int64_t done = 0; done < total; done += block.getNumSamples())
    {
        const int n = (int) juce::jmin<int64_t> (block.getNumSamples(), total - done);
        for (int i = 0; i < n; ++i)
        {
            // The phase comes from the position in the whole file, so the tone runs on across
            // block edges. 0.0575 radians per sample at 48 kHz is about 439 Hz, and tone plus
            // noise peaks near 0.225, well below clipping.
            const float tone = 0.2f * std::sin ((float) (done + i) * 0.0575f);
            block.setSample (0, i, tone + 0.05f * (random.nextFloat() - 0.5f));
            block.setSample (1, i, tone + 0.05f * (random.nextFloat() - 0.5f));
        }
        writer->writeFromAudioSampleBuffer (block, 0, n);
    }
    // The writer is destroyed on return, which completes the WAV header before a caller can open
    // the file.
    return file;
}

struct Library
{
    Library()
    {
        initialiseOnce();
        root = benchFolder().getChildFile ("root-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        library.openAt (root);
    }
    ~Library()
    {
        // The library is closed first so that it no longer uses the root when the folder is
        // deleted.
        library.close();
        root.deleteRecursively();
    }
    juce::File root;
    plinova::MediaLibrary library;
};

// Returns milliseconds from before cp starts until the copy is deleted, process start-up included.
// ffmpeg reads the copy that cp made, so cp has to finish first.
double runReference (const juce::File& source)
{
    const auto start = Clock::now();
    juce::ChildProcess cp;
    const auto target = benchFolder().getChildFile ("cp-copy.wav");
    cp.start (juce::StringArray { "cp", source.getFullPathName(), target.getFullPathName() });
    cp.waitForProcessToFinish (-1);
    juce::ChildProcess loud;
    loud.start (juce::StringArray { "ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-i", target.getFullPathName(), "-af", "ebur128=peak=true", "-f", "null", "-" });
    // Reading to the end drains the pipe; ffmpeg could otherwise block on a full one and never
    // exit.
    loud.readAllProcessOutput();
    loud.waitForProcessToFinish (-1);
    target.deleteFile();
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

void BM_StageTenMinuteWavAgainstCpAndEbur128 (benchmark::State& state)
{
    Library lib;
    const auto source = makeWav ("ten-minutes.wav", 600.0);
    double stageMs = 0.0, referenceMs = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto staged = lib.library.stageImport (source, {}, {});
        const auto ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        if (! staged.ok || ! staged.analysisOk)
            state.SkipWithError ("staging failed");
        // Discarding happens after the clock is read, so it doesn't count as staging time.
        plinova::MediaLibrary::discardStagedImport (staged);
        stageMs += ms;
        referenceMs += runReference (source);
        // Manual time is given in seconds, hence the division. Only staging is reported as the
        // iteration's time; the reference shows up in the counters alone.
        state.SetIterationTime (ms / 1000.0);
    }
    const auto n = (double) state.iterations();
    state.counters["stage_ms"] = stageMs / n;
    state.counters["cp_plus_ebur128_ms"] = referenceMs / n;
    // Both sums cover the same iterations, so this equals the ratio of the means: 3,000 ms against
    // 6,000 ms gives 0.5.
    state.counters["ratio"] = stageMs / referenceMs;
}
BENCHMARK (BM_StageTenMinuteWavAgainstCpAndEbur128)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);

void BM_StageHundredFiles (benchmark::State& state)
{
    Library lib;
    std::vector<juce::File> files;
    for (int i = 0; i < 100; ++i)
        files.push_back (makeWav ("short-" + juce::String (i) + ".wav", 5.0));
    const int threads = (int) state.range (0);
    for (auto _ : state)
    {
        std::atomic<int> next { 0 };
        // Sized before the threads start, so each one writes its own element without a lock and
        // nothing is reallocated.
        std::vector<plinova::MediaLibrary::StagedImport> staged (files.size());
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back ([&] {
                // next++ hands out the old value, so no two threads get the same file. Each thread
                // stops at its first index past the end; with 4 threads the counter finishes at
                // 104.
                for (int i = next++; i < (int) files.size(); i = next++)
                    staged[(size_t) i] = lib.library.stageImport (files[(size_t) i], {}, {});
            });
        // Joining inside the timed span counts the slowest thread, and it keeps next and staged
        // alive while the threads still refer to them.
        for (auto& th : pool)
            th.join();
        state.PauseTiming();
        for (auto& s : staged)
            plinova::MediaLibrary::discardStagedImport (s);
        state.ResumeTiming();
    }
    state.counters["files_per_s"] = benchmark::Counter (100.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}
// Wall time is used because the calling thread mostly waits in join, so its CPU time would miss
// the pool's work.
BENCHMARK (BM_StageHundredFiles)->Arg (1)->Arg (4)->Iterations (2)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_CommitOnMessageThread (benchmark::State& state)
{
    Library lib;
    std::vector<juce::File> files;
    for (int i = 0; i < 20; ++i)
        files.push_back (makeWav ("commit-" + juce::String (i) + ".wav", 30.0));
    int i = 0;
    double totalMs = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto staged = lib.library.stageImport (files[(size_t) (i++ % (int) files.size())], {}, {});
        // i has already been incremented, so the suffixes run from #1 to #40 and the second use of
        // each of the 20 files still gets a different key.
        staged.sourcePathKey << "#" << i; // every commit a new asset
        state.ResumeTiming();
        const auto start = Clock::now();
        const auto id = lib.library.commitStagedImport (staged);
        totalMs += std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        if (id.isEmpty())
            state.SkipWithError ("commit failed");
    }
    // A mean commit of 0.33 ms gives 1 %.
    state.counters["tick_share_pct"] = totalMs / (double) state.iterations() / 33.0 * 100.0;
}
BENCHMARK (BM_CommitOnMessageThread)->Iterations (40)->Unit (benchmark::kMicrosecond);

void BM_ReanalysisFileReads (benchmark::State& state)
{
    initialiseOnce();
    const auto wav = makeWav ("reanalyse.wav", 20.0);
    const auto mp3 = benchFolder().getChildFile ("reanalyse.mp3");
    if (! mp3.existsAsFile())
    {
        juce::ChildProcess p;
        p.start (juce::StringArray { "ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-i", wav.getFullPathName(), "-c:a", "libmp3lame", mp3.getFullPathName() });
        p.waitForProcessToFinish (-1);
    }
    const auto& file = state.range (0) == 0 ? wav : mp3;
    int reads = 0;
    for (auto _ : state)
    {
        const auto d = plinova::MediaLibrary::decodeForReanalysis (file);
        // Overwritten on each pass, so the counter reports the last decode's count and not a sum.
        reads = d.phaseTimings.fullFileReads;
        if (d.status != 0)
            state.SkipWithError ("decode failed");
    }
    state.counters["full_file_reads"] = reads;
}
BENCHMARK (BM_ReanalysisFileReads)->Arg (0)->Arg (1)->Iterations (2)->Unit (benchmark::kMillisecond);
} // namespace
