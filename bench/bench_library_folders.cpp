// Folders into the library and audio onto the deck, side by side with outside
// tools in one run: the grouped import's scan and duplicate check of a
// 1,000-file tree against `find -type f` over it (at most 1.5x); the
// message-thread time per file of a library folder refresh (a synchronous
// import) as a share of a 30 Hz frame; and the drain turns of a 200-file deck
// drop (staged on four threads, committed two per turn), each under 50 ms.

#include "BenchFindComparison.h"
#include "BenchSupport.h"
#include "import/DeckDropImport.h"
#include "import/LibraryImportGroups.h"
#include "import/pipeline/DrainTurnTimer.h"
#include "library/MediaAsset.h"
#include "library/MediaLibrary.h"
#include "platform/PathKey.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
using namespace plinova;
using bench::Clock;
using bench::runQuietly;
using bench::secondsSince;

// The static local resolves the folder on the first call and hands back the same juce::File
// afterwards, so makeTree, makeWavs and the temporary libraries share one parent and can find what
// an earlier call left there.
juce::File benchFolder()
{
    static const auto folder = plinova::bench::benchFolder ("library-folders");
    return folder;
}

// 20 folders of 50 files: four in five audio names, the rest text.
juce::File makeTree()
{
    const auto root = benchFolder().getChildFile ("tree");
    // An existing directory is taken as complete and its contents are not checked. A change to the
    // counts or names below therefore takes effect only once the old tree is gone.
    if (root.isDirectory())
        return root;
    for (int d = 0; d < 20; ++d)
    {
        const auto folder = root.getChildFile ("folder" + juce::String (d));
        folder.createDirectory();
        // Opening the stream creates an empty file, and the temporary closes it at the end of the
        // statement. Of each 50 names, f = 4, 9 ... 49 become .txt, which leaves 40 audio names
        // per folder and 800 in the tree.
        for (int f = 0; f < 50; ++f)
            juce::FileOutputStream (folder.getChildFile ("item" + juce::String (f) + (f % 5 == 4 ? ".txt" : ".wav")));
    }
    return root;
}

// A short stereo WAV, copied under count names in a folder of its own.
juce::Array<juce::File> makeWavs (const juce::String& name, int count, int frames)
{
    const auto folder = benchFolder().getChildFile (name);
    folder.createDirectory();
    // The frame count is part of the name, so callers asking for different lengths get separate
    // source files: 96000 frames give one-96000.wav, two seconds at 48 kHz.
    const auto one = benchFolder().getChildFile ("one-" + juce::String (frames) + ".wav");
    if (! one.existsAsFile())
    {
        auto stream = std::make_unique<juce::FileOutputStream> (one);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, 2, 16, {}, 0));
        // The writer now owns the stream and deletes it, so the unique_ptr has to let go or the
        // stream would be deleted twice.
        stream.release();
        juce::AudioBuffer<float> block (2, frames);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                block.setSample (c, i, 0.25f * std::sin ((float) i * 0.0575f));
        // The writer is destroyed at the end of this block, which completes the WAV header and
        // closes the file before the copies below are made.
        writer->writeFromAudioSampleBuffer (block, 0, frames);
    }
    juce::Array<juce::File> files;
    for (int i = 0; i < count; ++i)
    {
        const auto file = folder.getChildFile ("take" + juce::String (i).paddedLeft ('0', 3) + ".wav");
        // Copies already present are kept as they are, whatever their length, so a caller wanting
        // another frame count also has to pass another folder name.
        if (! file.existsAsFile())
            one.copyFileTo (file);
        files.add (file);
    }
    return files;
}

// Marks part of the tree as already imported, then times the scan against find over the same root.
// The number of jobs left over proves that the duplicate check did its work.
void BM_GroupScanAndDuplicateCheck1000 (benchmark::State& state)
{
    plinova::bench::initialiseQuietFrameworkOnce();
    const auto root = makeTree();
    // Half the tree's audio is in the library already.
    std::vector<MediaAsset> assets;
    // Even folders only, so 10 folders of 50 keys. The ten .txt positions in each folder get .wav
    // keys that match no file, so the 500 assets cover 400 real audio files.
    for (int d = 0; d < 20; d += 2)
        for (int f = 0; f < 50; ++f)
        {
            MediaAsset asset;
            asset.id = "media_" + juce::String (d * 50 + f);
            asset.source_path_key = canonicalisePathKey (root.getChildFile ("folder" + juce::String (d) + "/item" + juce::String (f) + ".wav").getFullPathName());
            assets.push_back (asset);
        }
    const auto snapshot = makeExistingKeySnapshot (assets);
    const std::vector<LibraryImportGroup> groups { { root, true, {}, "Tree" } };
    const auto names = makeFolderNameByPath (groups);
    std::atomic<bool> cancel { false };
    LibraryGroupScanHooks hooks;
    // The hook keeps a pointer to the local flag, which must outlive the scans. Nothing sets it,
    // so they run to the end.
    hooks.cancel = &cancel;

    double findSeconds = 0.0, scanSeconds = 0.0;
    int jobs = 0;
    for (auto _ : state)
    {
        const auto timed = bench::compareWithFind (root, 5, [&] {
            const auto scan = scanLibraryImportGroups (groups, {}, snapshot, names, hooks);
            // Overwritten by each scan, so the count checked below is that of the last one.
            jobs = (int) scan.items.size();
        });
        if (timed.findFailed)
        {
            state.SkipWithError ("find failed");
            return;
        }
        findSeconds = timed.findSeconds;
        scanSeconds = timed.scanSeconds;
        // Only the scan's time is reported as the benchmark's time; find's enters through the
        // counters and the ratio.
        state.SetIterationTime (scanSeconds);
    }
    state.counters["stage_jobs"] = jobs;
    state.counters["scan_check_ms"] = scanSeconds * 1000.0;
    state.counters["find_ms"] = findSeconds * 1000.0;
    state.counters["ratio"] = scanSeconds / findSeconds;
    // 800 audio files less the 400 known ones leave 400. The count is tested before the speed, so
    // a scan that is quick because it missed files fails as a wrong count.
    if (jobs != 400)
        state.SkipWithError ("wrong number of staging jobs");
    else if (scanSeconds > 1.5 * findSeconds)
        state.SkipWithError ("scan and check slower than 1.5x find -type f");
}

void BM_FolderRefreshPerFile (benchmark::State& state)
{
    plinova::bench::initialiseQuietFrameworkOnce();
    constexpr int kFilesToRefresh = 20;
    // importFolder is given the folder and not this list, so the folder must hold just these 20
    // files for the imported count to match.
    const auto files = makeWavs ("refresh-2s", kFilesToRefresh, 96000);
    const auto folder = files[0].getParentDirectory();
    double perFileMs = 0.0;
    for (auto _ : state)
    {
        const auto root = benchFolder().getChildFile ("library-refresh");
        // Each iteration starts from an empty library, so all 20 files are there to be imported
        // again.
        root.deleteRecursively();
        MediaLibrary library;
        if (! library.openAt (root))
        {
            state.SkipWithError ("library did not open");
            return;
        }
        const auto start = Clock::now();
        const auto counts = library.importFolder (folder);
        const auto seconds = secondsSince (start);
        state.SetIterationTime (seconds);
        perFileMs = seconds * 1000.0 / kFilesToRefresh;
        // The library is closed before its folder is deleted, so the database is not removed while
        // still open.
        library.close();
        root.deleteRecursively();
        if (counts.imported != kFilesToRefresh)
        {
            state.SkipWithError ("refresh did not import every file");
            return;
        }
    }
    state.counters["ms_per_2s_file"] = perFileMs;
    // A 30 Hz frame lasts 33.3 ms, so a refresh of 1 s over 20 files is 50 ms per file, or 1.5
    // frames.
    state.counters["frames_30hz_per_file"] = perFileMs / (1000.0 / 30.0);
}

// A worker thread stages into the queue while this thread plays the message thread and commits.
// The trace collects the turn times, and the delivery state collects asset ids by position for the
// final list.
void BM_DeckDropDrainTurns200 (benchmark::State& state)
{
    plinova::bench::initialiseQuietFrameworkOnce();
    const auto files = makeWavs ("deck-5s", 200, 240000);
    double maxTurnMs = 0.0;
    int over50 = 0;
    for (auto _ : state)
    {
        const auto root = benchFolder().getChildFile ("library-deck");
        root.deleteRecursively();
        MediaLibrary library;
        if (! library.openAt (root))
        {
            state.SkipWithError ("library did not open");
            return;
        }
        // The drop's job: collect, de-duplicate, stage; this thread drains.
        auto deliveryState = std::make_shared<DeckDeliveryState>();
        const auto candidates = deckdrop::collectCandidates ({ files[0].getParentDirectory().getFullPathName() }, 50000, 50000, {});
        const auto items = planDeckDrop (*deliveryState, candidates, makeKnownSourcePaths (library.getAssets()));
        auto trace = std::make_shared<ImportPerformanceTrace> ("deck-drop", (int) items.size());
        BoundedStagedImportQueue queue (8);
        // The clock starts after collecting and planning, so the time covers staging, committing
        // and the idle waits between them.
        const auto start = Clock::now();
        std::thread worker ([&] {
            stageMediaImportsParallel (library, items, {}, queue, {}, {}, trace);
            // Closing tells the drain loop that no more items will come; without it the loop would
            // not end.
            queue.close();
        });
        for (;;)
        {
            // Read before the pop on purpose. If it were read after an empty pop, the worker could
            // push its last items and close in between, and the loop would leave them in the
            // queue.
            const bool closed = queue.isClosed();
            auto batch = queue.popBatch (2);
            if (batch.empty())
            {
                if (closed)
                    break;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
                continue;
            }
            // Created after the empty check, so idle sleeps stay outside a turn. It lives to the
            // end of the loop body and so spans all commits of the batch.
            DrainTurnTimer turn (trace, "flow=deck-drop");
            for (auto& item : batch)
            {
                const auto id = library.commitStagedImport (item.staged);
                // Ids are stored under the item's own index because parallel staging can finish
                // files out of order.
                if (id.isNotEmpty())
                    deliveryState->jobAssetIds.set (item.index, id);
                else
                    MediaLibrary::discardStagedImport (item.staged);
            }
        }
        // The worker uses library, items and queue by reference, so it must end before the library
        // is closed or any of them goes out of scope.
        worker.join();
        state.SetIterationTime (secondsSince (start));
        const auto ordered = orderDeckDropAssets (*deliveryState);
        maxTurnMs = trace->maxDrainTurnMs();
        over50 = trace->mtTurnOver50();
        library.close();
        root.deleteRecursively();
        if (ordered.size() != 200)
        {
            state.SkipWithError ("not every file reached the deck list");
            return;
        }
    }
    state.counters["maxDrainTurnMs"] = maxTurnMs;
    state.counters["mtTurnOver50"] = over50;
    // The figures stay visible when the bound is missed (an error hides counters).
    std::fprintf (stderr, "deck drop: longest drain turn %.1f ms, %d turns of 50 ms or more\n", maxTurnMs, over50);
    if (maxTurnMs >= 50.0)
        state.SkipWithError ("a drain turn took 50 ms or more");
}
} // namespace

// One fixed iteration keeps the framework from repeating the run to fill its minimum time. With
// manual time, the value given to SetIterationTime is what gets reported.
BENCHMARK (BM_GroupScanAndDuplicateCheck1000)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FolderRefreshPerFile)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DeckDropDrainTurns200)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
