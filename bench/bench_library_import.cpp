// The library import pipeline against outside tools, side by side in one run:
// 200 five-second files (WAV, then MP3) staged on the import's stage threads
// and committed two per turn on the message thread, against `cp` of the files
// plus `loudgain` over the copies; the longest commit turn; and the folder
// scan of a 50,000-file tree against `find -type f`.

#include "BenchFindComparison.h"
#include "BenchSupport.h"
#include "import/pipeline/AudioFolderScanner.h"
#include "import/pipeline/DrainTurnTimer.h"
#include "import/pipeline/StageMediaImportsParallel.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <thread>

namespace
{
using namespace plinova;
using bench::Clock;
using bench::runQuietly;
using bench::secondsSince;

// Sets the number of copies, the worker count query and the expected number of commits together.
// Source folders from earlier runs are reused, so after raising it the old ones have to be
// removed.
constexpr int kFiles = 200;

juce::File benchFolder()
{
    // The call is fully qualified because the plain name would find this function itself, which
    // takes no argument.
    static const auto folder = plinova::bench::benchFolder ("library-import");
    return folder;
}

void initialiseOnce()
{
    plinova::bench::initialiseQuietFrameworkOnce();
}

// 200 copies of one 5 s stereo 48 kHz file (a tone over noise), each under its
// own name so the import sees 200 different sources.
juce::Array<juce::File> makeSources (const juce::String& extension)
{
    const auto folder = benchFolder().getChildFile ("sources-" + extension.substring (1));
    juce::Array<juce::File> files;
    // The folder's presence stands for a full set of copies. When it exists, neither the tone nor
    // the MP3 is made again, and only the list of names is built.
    if (! folder.isDirectory())
    {
        folder.createDirectory();
        const auto wav = benchFolder().getChildFile ("one.wav");
        if (! wav.existsAsFile())
        {
            auto stream = std::make_unique<juce::FileOutputStream> (wav);
            juce::WavAudioFormat format;
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, 2, 16, {}, 0));
            // Ownership of the stream has passed to the writer, so the unique_ptr gives it up to
            // avoid a second delete.
            stream.release();
            // The fixed seed yields the same noise whenever the file is made, so runs on freshly
            // made sources compare like with like.
            juce::Random random (7);
            juce::AudioBuffer<float> block (2, 48000 * 5);
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const float tone = 0.25f * std::sin ((float) i * 0.0575f);
                // The noise stays within 0.025 either side of the tone's 0.25 peak, so samples
                // remain below 0.275 and do not clip. Each channel draws its own random number, so
                // left and right differ.
                block.setSample (0, i, tone + 0.05f * (random.nextFloat() - 0.5f));
                block.setSample (1, i, tone + 0.05f * (random.nextFloat() - 0.5f));
            }
            writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
        }
        // Points at the file to be copied: the WAV itself, or the MP3 encoded from it once below.
        auto one = wav;
        if (extension == ".mp3")
        {
            one = benchFolder().getChildFile ("one.mp3");
            // With -y and -nostdin ffmpeg neither asks before overwriting nor reads the console,
            // so it cannot stall the benchmark waiting for a key.
            if (! one.existsAsFile())
                runQuietly ({ "ffmpeg", "-y", "-nostdin", "-loglevel", "error", "-i", wav.getFullPathName(), "-codec:a",
                              "libmp3lame", "-b:a", "192k", one.getFullPathName() });
        }
        for (int i = 0; i < kFiles; ++i)
            one.copyFileTo (folder.getChildFile ("take" + juce::String (i).paddedLeft ('0', 3) + extension));
    }
    // The list is built from the names and not from a directory listing, which fixes its order and
    // its length at kFiles.
    for (int i = 0; i < kFiles; ++i)
        files.add (folder.getChildFile ("take" + juce::String (i).paddedLeft ('0', 3) + extension));
    return files;
}

// cp of the files into a fresh folder, then loudgain over the copies.
double referenceSeconds (const juce::Array<juce::File>& files, const juce::String& tag)
{
    const auto target = benchFolder().getChildFile ("reference-" + tag);
    // The target is emptied and made again because cp with many sources needs an existing
    // directory as its last argument.
    target.deleteRecursively();
    target.createDirectory();
    juce::StringArray cp { "cp" };
    juce::StringArray loud { "loudgain", "-q", "-s", "s" };
    for (const auto& f : files)
    {
        cp.add (f.getFullPathName());
        // loudgain is given the paths of the copies, which do not exist until cp has run, so the
        // two commands must keep their order.
        loud.add (target.getChildFile (f.getFileName()).getFullPathName());
    }
    cp.add (target.getFullPathName());
    const auto start = Clock::now();
    // A failed cp skips loudgain. The time spans both processes, their start-up included, but not
    // the building of the argument lists.
    const bool ok = runQuietly (cp) && runQuietly (loud);
    const auto seconds = secondsSince (start);
    target.deleteRecursively();
    // A negative time marks failure; the caller treats a time of zero or less as a failed run.
    return ok ? seconds : -1.0;
}

// Figures of one import run. The default of 0 seconds, like the -1.0 returned when the library
// does not open, reads as a failure to the caller.
struct ImportRunResult
{
    double seconds = 0.0;
    int committed = 0;
    double maxDrainTurnMs = 0.0;
    int mtTurnOver50 = 0;
};

// The library import's own pipeline: staging on the import worker (here a
// plain thread) with four stage threads, commits two per turn on this thread.
ImportRunResult importSeconds (const juce::Array<juce::File>& files, const juce::String& tag)
{
    const auto root = benchFolder().getChildFile ("library-" + tag);
    // A library left by an earlier run is removed first, so all files are new to this one.
    root.deleteRecursively();
    MediaLibrary library;
    if (! library.openAt (root))
        return { -1.0 };

    std::vector<ImportStageWorkItem> items;
    for (const auto& f : files)
        items.push_back ({ f, {} });
    auto trace = std::make_shared<ImportPerformanceTrace> ("library-import", (int) items.size());
    BoundedStagedImportQueue queue (8);
    std::atomic<bool> staged { false };

    ImportRunResult result;
    const auto start = Clock::now();
    std::thread worker ([&] {
        stageMediaImportsParallel (library, items, {}, queue, {}, {}, trace);
        // Called once staging has returned, so a closed queue means that no further item can
        // arrive.
        queue.close();
        staged = true;
    });
    for (;;)
    {
        // The order matters. Closed read as true followed by an empty pop proves that the queue is
        // drained; closed read as false with an empty pop only means another round, even if the
        // worker closes a moment later.
        const bool closed = queue.isClosed();
        auto batch = queue.popBatch (2);
        if (batch.empty())
        {
            if (closed)
                break;
            std::this_thread::sleep_for (std::chrono::microseconds (200)); // an idle message loop
            continue;
        }
        // The timer starts only for a batch that holds something, so a turn measures one or two
        // commits and none of the sleeping.
        DrainTurnTimer turn (trace, "flow=library-import");
        // An empty id means the commit failed. It is not counted, and the caller then finds fewer
        // than kFiles committed.
        for (auto& item : batch)
            result.committed += library.commitStagedImport (item.staged).isNotEmpty() ? 1 : 0;
    }
    worker.join();
    // Taken after the join, so the time includes the worker's end as well as the last commit.
    result.seconds = secondsSince (start);
    result.maxDrainTurnMs = trace->maxDrainTurnMs();
    result.mtTurnOver50 = trace->mtTurnOver50();
    library.close();
    root.deleteRecursively();
    return result;
}

// Runs the reference and then the import over the same sources within one iteration, so the import
// reads files that cp has just read. The results go out as counters and as a printed line before
// the limits are judged.
void runImportAgainstReference (benchmark::State& state, const juce::String& extension)
{
    initialiseOnce();
    const auto files = makeSources (extension);
    const auto cores = physicalCoreCount();
    // For the report only: importSeconds is not given this number.
    const auto workers = resolveStageWorkerCount (kFiles, {});
    double ratio = 0.0;
    for (auto _ : state)
    {
        const auto reference = referenceSeconds (files, extension.substring (1));
        const auto import = importSeconds (files, extension.substring (1));
        // This check also protects the division below, since the reference time is known to be
        // above zero once it has passed.
        if (reference <= 0.0 || import.seconds <= 0.0 || import.committed != kFiles)
        {
            state.SkipWithError ("a run failed (cp, loudgain or the import)");
            return;
        }
        ratio = import.seconds / reference;
        state.SetIterationTime (import.seconds);
        state.counters["plinova_s"] = import.seconds;
        state.counters["cp_plus_loudgain_s"] = reference;
        state.counters["ratio"] = ratio;
        state.counters["physical_cores"] = cores;
        state.counters["workers"] = workers;
        state.counters["maxDrainTurnMs"] = import.maxDrainTurnMs;
        state.counters["mtTurnOver50"] = import.mtTurnOver50;
        // Printed before the limits are tested, because an error hides the counters.
        std::printf ("%s: plinova %.3f s, cp + loudgain %.3f s, ratio %.3f, physical cores %d, workers %d, "
                     "maxDrainTurnMs %.3f, mtTurnOver50 %d\n",
                     extension.toRawUTF8(), import.seconds, reference, ratio, cores, workers, import.maxDrainTurnMs,
                     import.mtTurnOver50);
        // The limit on commit turns holds on any machine and is tested first. The speed limit
        // applies only from five physical cores: a ratio of 1.2 passes on four cores and fails on
        // eight.
        if (import.maxDrainTurnMs >= 50.0 || import.mtTurnOver50 != 0)
            state.SkipWithError ("a commit turn took 50 ms or more");
        else if (cores >= 5 && ratio > 1.0)
            state.SkipWithError ("slower than cp plus loudgain");
    }
}

void BM_LibraryImport200Wav (benchmark::State& state) { runImportAgainstReference (state, ".wav"); }
void BM_LibraryImport200Mp3 (benchmark::State& state) { runImportAgainstReference (state, ".mp3"); }

// 50,000 files in 500 folders of 100 (two in five audio), two levels deep.
juce::File makeScanTree()
{
    const auto root = benchFolder().getChildFile ("tree");
    if (root.isDirectory())
        return root;
    for (int d = 0; d < 500; ++d)
    {
        // The integer division puts 25 folders into each group: folder0 to folder24 go into
        // group0, and folder499 into group19.
        const auto folder = root.getChildFile ("group" + juce::String (d / 25)).getChildFile ("folder" + juce::String (d));
        folder.createDirectory();
        for (int f = 0; f < 100; ++f)
        {
            // Each folder gets 20 files of each extension, so the tree has 20,000 audio files.
            // Half of those end in upper-case .MP3, which a case-sensitive match would miss.
            const char* ext = (f % 5 == 0) ? ".wav" : (f % 5 == 1) ? ".MP3" : (f % 5 == 2) ? ".txt" : (f % 5 == 3) ? ".jpg" : ".cue";
            juce::FileOutputStream (folder.getChildFile ("item" + juce::String (f) + ext));
        }
    }
    return root;
}

void BM_FolderScan50000 (benchmark::State& state)
{
    initialiseOnce();
    const auto root = makeScanTree();
    double findSeconds = 0.0, scanSeconds = 0.0;
    int files = 0;
    for (auto _ : state)
    {
        // Warm both the same way, then take the better of three of each.
        const auto timed = bench::compareWithFind (root, 3, [&] {
            // A new scanner for each run, so no state carries over from one to the next.
            AudioFolderScanner scanner;
            const auto result = scanner.scan (root, true);
            files = result.filesSeen;
            // Keeps the compiler from treating the scan's result as unused and dropping work.
            benchmark::DoNotOptimize (result.files.size());
        });
        if (timed.findFailed)
        {
            state.SkipWithError ("find failed");
            return;
        }
        findSeconds = timed.findSeconds;
        scanSeconds = timed.scanSeconds;
        state.SetIterationTime (scanSeconds);
    }
    state.counters["files_seen"] = files;
    state.counters["scan_ms"] = scanSeconds * 1000.0;
    state.counters["find_ms"] = findSeconds * 1000.0;
    state.counters["ratio"] = scanSeconds / findSeconds;
    // The count takes in the .txt, .jpg and .cue files too, so it is compared with the whole tree
    // and not with the 20,000 audio files.
    if (files != 50000)
        state.SkipWithError ("the scan did not see every file");
    else if (scanSeconds > 1.5 * findSeconds)
        state.SkipWithError ("scan slower than 1.5x find -type f");
}
} // namespace

BENCHMARK (BM_LibraryImport200Wav)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (BM_LibraryImport200Mp3)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (BM_FolderScan50000)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
