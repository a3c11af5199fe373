// Library maintenance speeds: the storage clean-up scan against du -s plus
// the sqlite3 tool reading each Set's carts, and the library re-analysis
// against loudgain over the same files. Both sides run in the same process
// run, one after the other; the counters give the ratios.

#include "BenchSupport.h"

#include "import/MediaReanalysisCoordinator.h"
#include "import/maintenance/StorageCleanup.h"
#include "library/MediaLibrary.h"
#include "model/SQLiteDatabase.h"

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace plinova
{
namespace
{
// Wall time from a steady clock, which adjustments of the system time cannot disturb. Sleeps and
// waits inside the work are counted.
double secondsOf (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// CPU time of the calling thread: a turn's own work, without the time the
// loaded machine gave to other processes.
double threadCpuSecondsOf (const std::function<void()>& work)
{
    // The clock belongs to the calling thread, so work handed to other threads is not counted.
    // Seconds and nanoseconds are joined into one figure: 2 s and 500,000,000 ns give 2.5.
    const auto now = [] {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
    };
    const auto start = now();
    work();
    return now() - start;
}

// Runs a tool and reports whether it started, ended within ten minutes and returned exit code 0.
bool runQuiet (const juce::StringArray& args)
{
    juce::ChildProcess process;
    if (! process.start (args, juce::ChildProcess::wantStdOut))
        return false;
    // The output is read to its end before the wait, because a child that fills the pipe would
    // block and not finish.
    process.readAllProcessOutput();
    return process.waitForProcessToFinish (600000) && process.getExitCode() == 0;
}

void writeWav (const juce::File& file, int frames, double frequency)
{
    juce::AudioBuffer<float> audio (2, frames);
    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / 48000.0));
    audio.copyFrom (1, 0, audio, 0, 0, frames);
    // A juce::FileOutputStream opened on an existing file writes at its end, so the old file has
    // to go first or the new WAV would follow the old bytes.
    file.deleteFile();
    juce::WavAudioFormat format;
    // The writer takes over the raw stream and deletes it. Its own destruction when the function
    // returns completes the file.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
}

// 50 Sets of 40 carts and imported-media with 100 folders of 100 files.
struct CleanupFixture
{
    // Members are initialised in the order they are declared, and media is built from root, so
    // root must stay first.
    juce::File root = bench::benchFolder ("storage-scan");
    juce::File media = root.getChildFile ("imported-media");
    juce::Array<juce::File> sets;

    CleanupFixture()
    {
        for (int f = 0; f < 100; ++f)
            for (int i = 0; i < 100; ++i)
            {
                const auto file = media.getChildFile ("session-" + juce::String (f)).getChildFile ("take" + juce::String (i) + ".wav");
                file.getParentDirectory().createDirectory();
                // Plain text of 64 to 163 bytes stands in for audio, so each folder holds 11,350
                // bytes and the files differ in size.
                file.replaceWithText (juce::String::repeatedString ("x", 64 + i));
            }
        for (int s = 0; s < 50; ++s)
        {
            const auto file = root.getChildFile ("set" + juce::String (s) + ".plinova");
            SQLiteDatabase db;
            db.open (file);
            db.exec ("CREATE TABLE carts (id INTEGER PRIMARY KEY, file_path TEXT NOT NULL DEFAULT '');");
            // One transaction around the 40 inserts, so the Set is written with one commit instead
            // of forty.
            db.exec ("BEGIN;");
            // Set s names take0 to take39 of session-s. Sessions 0 to 49 are thus partly
            // referenced, 2,000 files in all, and sessions 50 to 99 not at all.
            for (int c = 0; c < 40; ++c)
                db.exec ("INSERT INTO carts (file_path) VALUES ('" + media.getChildFile ("session-" + juce::String (s)).getChildFile ("take" + juce::String (c) + ".wav").getFullPathName() + "');");
            db.exec ("COMMIT;");
            sets.add (file);
        }
    }
    ~CleanupFixture() { root.deleteRecursively(); }
};

// Adds up both sides over the rounds. The framework's timer is paused while the outside tools run,
// so its reported time covers only the program's own scan.
void BM_StorageCleanupScan (benchmark::State& state)
{
    bench::initialiseQuietFrameworkOnce();
    CleanupFixture fixture;
    double ours = 0.0, reference = 0.0;
    int rounds = 0;
    for (auto _ : state)
    {
        ours += secondsOf ([&] {
            // Collected anew in each round, so reading the 50 Sets counts towards the measured
            // time, as it does for the sqlite3 runs.
            ReferencedMediaPaths referenced;
            for (const auto& set : fixture.sets)
                addSetFileCartPaths (set, referenced);
            auto rows = scanStorageCleanupFolders (fixture.media, fixture.media.getChildFile ("by-key"), referenced);
            benchmark::DoNotOptimize (rows);
        });
        state.PauseTiming();
        reference += secondsOf ([&] {
            runQuiet ({ "du", "-s", fixture.media.getFullPathName() });
            // One process per Set, so the reference time includes 50 starts of sqlite3 besides the
            // one of du.
            for (const auto& set : fixture.sets)
                runQuiet ({ "sqlite3", "-readonly", set.getFullPathName(), "SELECT file_path FROM carts WHERE file_path != '';" });
        });
        state.ResumeTiming();
        ++rounds;
    }
    state.counters["ours_ms"] = ours * 1000.0 / rounds;
    state.counters["reference_ms"] = reference * 1000.0 / rounds;
    state.counters["ratio"] = ours / reference;
    // The scan runs on the message thread: its length in 60 Hz frames.
    state.counters["freezeFrames"] = ours / rounds * 60.0;
}
BENCHMARK (BM_StorageCleanupScan)->Unit (benchmark::kMillisecond)->Iterations (3);

// Fills a library with 500 assets by SQL, then lets the coordinator re-analyse them while this
// thread pumps it. The callbacks time their own library calls, which shows what a long turn was
// spent on.
void BM_LibraryReanalysis (benchmark::State& state)
{
    bench::initialiseQuietFrameworkOnce();
    const int assets = 500;
    const auto root = bench::benchFolder ("reanalysis");
    const auto audio = root.getChildFile ("audio");
    audio.createDirectory();
    juce::StringArray loudgainArgs { "loudgain", "-q", "-s", "s" };
    MediaLibrary library;
    library.openAt (root.getChildFile ("lib"));
    auto& db = library.getDatabase();
    db.exec ("BEGIN;");
    for (int i = 0; i < assets; ++i)
    {
        // The large base keeps the ids at twelve hex digits: i = 0 gives media_100000000000 and i
        // = 499 gives media_1000000001f3.
        const auto id = "media_" + juce::String::toHexString (0x100000000000LL + i);
        const auto file = audio.getChildFile ("a" + juce::String (i) + ".wav");
        // One second of sound at a pitch of its own, from 200 to 699 Hz, so no two files are the
        // same.
        writeWav (file, 48000, 200.0 + i);
        loudgainArgs.add (file.getFullPathName());
        db.exec ("INSERT INTO media_assets (id, title, date_imported, source_path_key) VALUES ('" + id + "', 't', '2025-01-01T00:00:00Z', '"
                 + file.getFullPathName() + "');");
        db.exec ("INSERT INTO media_variants (id, media_asset_id, variant_type, file_path, created_at) VALUES ('v" + id + "', '" + id
                 + "', 'original_copy', '" + file.getFullPathName() + "', '2025-01-01T00:00:00Z');");
    }
    db.exec ("COMMIT;");
    // The rows went straight into the database, so the library has to load them before getAssets
    // can list them.
    library.loadAssets();
    // Argument 1: the commits checkpoint the log themselves, as SQLite does
    // by default, for comparison with the background checkpoints.
    if (state.range (0) == 1)
    {
        // Removes the present hook first. SQLite's automatic checkpoint works through the same
        // single hook, so a hook installed after the next line would switch it off again.
        sqlite3_wal_hook (db.handle(), nullptr, nullptr);
        sqlite3_wal_autocheckpoint (db.handle(), 1000);
    }

    MediaReanalysisCoordinator::Callbacks callbacks;
    callbacks.listAssets = [&library] {
        std::vector<juce::String> ids;
        for (const auto& asset : library.getAssets())
            ids.push_back (asset.id);
        return ids;
    };
    // The callbacks hold references to these and to the library. Both are declared before the
    // coordinator and so are destroyed after it.
    double longestResolveMs = 0.0, longestApplyMs = 0.0;
    callbacks.resolveFile = [&library, &longestResolveMs] (const juce::String& id) {
        juce::File file;
        // An asset without a playable file gives an empty juce::File. The maximum runs on over all
        // rounds and is not reset.
        longestResolveMs = std::max (longestResolveMs, secondsOf ([&] { file = library.resolvePlayableFile (id).value_or (juce::File()); }) * 1000.0);
        return file;
    };
    callbacks.decode = [] (const juce::File& file) { return MediaLibrary::decodeForReanalysis (file); };
    callbacks.apply = [&library, &longestApplyMs] (const juce::String& id, const MediaLibrary::RecomputedAnalysis& a) {
        bool applied = false;
        longestApplyMs = std::max (longestApplyMs, secondsOf ([&] { applied = library.applyRecomputedAnalysis (id, a); }) * 1000.0);
        return applied;
    };
    callbacks.onApplied = [] (const juce::String&) {};
    MediaReanalysisCoordinator::Budgets budgets;
    // 20,000 microseconds are the 20 ms that turnsOverBudget tests against below, so the two
    // values have to change together.
    budgets.pumpBudgetMicros = 20000;
    // This is 64 MiB, and peakDoneMB divides by 1048576, so a backlog right at the budget reads as
    // 64.
    budgets.doneBacklogBudgetBytes = 67108864;
    MediaReanalysisCoordinator coordinator (callbacks, 0, 0, budgets);

    double ours = 0.0, reference = 0.0, longestTurnMs = 0.0, longestTurnCpuMs = 0.0, peakDoneMB = 0.0;
    int rounds = 0, analyzed = 0, turnsOverBudget = 0;
    for (auto _ : state)
    {
        ours += secondsOf ([&] {
            coordinator.start (std::make_shared<std::atomic<bool>> (false));
            // The program pumps from a 100 ms timer on the message thread.
            while (coordinator.isRunning())
            {
                // The sleeps are part of the measured time, and the end is noticed only after a
                // pump, so a round can run up to about 100 ms past the last finished decode.
                juce::Thread::sleep (100);
                double turnCpuMs = 0.0;
                // One pump call is measured twice: the inner clock takes its CPU time, the outer
                // one its wall time. A wide gap between them means that the turn waited or was
                // preempted.
                const auto turnMs = secondsOf ([&] { turnCpuMs = threadCpuSecondsOf ([&] { coordinator.pump(); }) * 1000.0; }) * 1000.0;
                longestTurnCpuMs = std::max (longestTurnCpuMs, turnCpuMs);
                longestTurnMs = std::max (longestTurnMs, turnMs);
                // Judged by wall time, so a turn delayed by other processes counts as over budget
                // too.
                turnsOverBudget += turnMs > 20.0 ? 1 : 0;
            }
        });
        // Read after the loop, when the coordinator has stopped running; the value of the last
        // round is the one reported.
        analyzed = coordinator.counters().analyzed;
        peakDoneMB = std::max (peakDoneMB, (double) coordinator.stats().peakDoneBytes / 1048576.0);
        state.PauseTiming();
        reference += secondsOf ([&] { runQuiet (loudgainArgs); });
        state.ResumeTiming();
        ++rounds;
    }
    state.counters["ours_s"] = ours / rounds;
    state.counters["loudgain_s"] = reference / rounds;
    state.counters["ratio"] = ours / reference;
    state.counters["analyzed"] = analyzed;
    state.counters["workers"] = coordinator.workerCount();
    state.counters["peakDoneMB"] = peakDoneMB;
    state.counters["longestTurnMs"] = longestTurnMs;
    state.counters["longestTurnCpuMs"] = longestTurnCpuMs;
    state.counters["turnsOver20ms"] = turnsOverBudget;
    // The single longest apply (a database commit) and file resolve inside a turn.
    state.counters["longestApplyMs"] = longestApplyMs;
    state.counters["longestResolveMs"] = longestResolveMs;
    // The database is closed before its folder is deleted. Removing the folder also lets the run
    // with the next argument build its library from nothing.
    library.close();
    root.deleteRecursively();
}
// Registers two runs of one iteration each: 0 keeps the library's own checkpoints, 1 switches to
// those made by the commits.
BENCHMARK (BM_LibraryReanalysis)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace
} // namespace plinova
