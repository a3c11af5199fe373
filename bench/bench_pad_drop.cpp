// Pad drops: the time to the first filled pad of a 20-file drop, streaming
// against batch, as a multiple of one file's staging time; one commit turn
// (two files committed to the library and placed on pads with their Set
// edits) against half a 30 Hz frame; and how many files a 40-file drop onto
// 4 free pads stages.

#include "BenchSupport.h"
#include "import/PadDropCommit.h"
#include "import/pipeline/ParallelStageJobs.h"
#include "model/SetModel.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace plinova;

double msSince (Clock::time_point start) { return std::chrono::duration<double, std::milli> (Clock::now() - start).count(); }

// The media library and the 40 source files shared by the benchmarks below. Sources are only read,
// while the library gains assets as drops are committed, so a benchmark that commits calls
// discardEverything before its next round.
struct Fixture
{
    juce::File folder = bench::benchFolder ("pad-drop");
    MediaLibrary library;
    juce::Array<juce::File> sources;

    Fixture()
    {
        bench::initialiseQuietFrameworkOnce();
        library.openAt (folder.getChildFile ("root"));
        // 40 three-second stereo files, each with its own name.
        juce::AudioBuffer<float> tone (2, 48000 * 3);
        // A step of 0.0576 radians per sample at 48 kHz is 0.0576 * 48000 / 2π, or about 440 Hz.
        // Both channels carry the same tone.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < tone.getNumSamples(); ++i)
                tone.setSample (c, i, 0.2f * std::sin (0.0576f * (float) i));
        juce::WavAudioFormat wav;
        for (int n = 0; n < 40; ++n)
        {
            // The number is padded to two digits, giving cue00.wav to cue39.wav. They lie in a
            // folder beside the library's root, not inside it.
            const auto file = folder.getChildFile ("in/cue" + juce::String (n).paddedLeft ('0', 2) + ".wav");
            file.getParentDirectory().createDirectory();
            std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 48000.0, 2, 16, {}, 0));
            // The writer owns the stream once it has been created, so the pointer is let go here
            // to prevent a second delete. The WAV header is completed when the writer is destroyed
            // at the end of each pass.
            out.release();
            writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
            sources.add (file);
        }
    }

    static Fixture& get()
    {
        // Built on first use and never deleted, so no destructor of the library runs while the
        // process is exiting.
        static auto* fixture = new Fixture();
        return *fixture;
    }

    // The inner lambda is called on the spot and gathers the ids of all assets before the removal
    // begins, so the list is not read while it is being changed.
    void discardEverything() { library.removeAssetsDeletingFiles ([this] {
        juce::StringArray ids;
        for (const auto& asset : library.getAssets())
            ids.add (asset.id);
        return ids;
    }()); }
};

// The commit's view of a Set with one Bank, over a real library.
struct BenchPort final : CueGridCommitPort
{
    // The port keeps references only, so the library and the Set must outlive it.
    BenchPort (MediaLibrary& lib, SetModel& set) : library (lib), model (set) {}
    int findBankIndexByStableId (const juce::String& id) const override { return id == "bank" ? 0 : -1; }
    // The 24 slots must agree with the size of the occupied list in BM_CommitTurnTwoFiles.
    int slotCountOfBank (int bankIndex) const override { return bankIndex == 0 ? 24 : 0; }
    int cartIdAt (int bankIndex, int slot) const override
    {
        const auto* cart = model.findCart (bankIndex, slot);
        // An id of 0 stands for a slot with no cart.
        return cart != nullptr ? cart->id : 0;
    }
    uint64_t currentImportGeneration() const override { return 1; }
    bool fileExists (const juce::File& file) const override { return file.existsAsFile(); }
    juce::String commitStagedImport (MediaLibrary::StagedImport& staged) override { return library.commitStagedImport (staged); }
    bool isAssetCuePadReady (const juce::String& id) const override { return library.isAssetCuePadReady (id); }
    // The Set edits here are real, so their cost is part of the measured turn. The id must belong
    // to an asset already committed to the library, because the result of findAsset is used
    // without a null check.
    bool assignLibraryAsset (const juce::String& id, int bankIndex, int slot, ImportPerformanceTrace*) override
    {
        auto* cart = model.getOrCreateCart (bankIndex, slot);
        cart->mediaAssetId = id;
        cart->filePath = library.getPlayableFilePath (id);
        cart->name = library.findAsset (id)->title;
        return true;
    }
    // Redrawing and logging do nothing here, so the figures for a commit turn leave out what they
    // would cost in the program.
    void refreshPadButton (int, int) override {}
    void log (const juce::String&) override {}
    MediaLibrary& library;
    SetModel& model;
};

// One file's staging: copy, probe and analysis.
void BM_StageOneFile (benchmark::State& state)
{
    auto& fx = Fixture::get();
    for (auto _ : state)
    {
        auto staged = fx.library.stageImport (fx.sources[0], {}, {});
        benchmark::DoNotOptimize (staged.ok);
        // Deleting the staged files is not part of staging, so the clock is stopped for it.
        state.PauseTiming();
        MediaLibrary::discardStagedImport (staged);
        state.ResumeTiming();
    }
}
BENCHMARK (BM_StageOneFile)->Unit (benchmark::kMillisecond)->Iterations (10);

// Seconds of one file's staging on the calling thread.
double stageOneFileMs (Fixture& fx)
{
    const auto start = Clock::now();
    auto staged = fx.library.stageImport (fx.sources[0], {}, {});
    // The result is in milliseconds. The time is taken before the discard, so the clean-up does
    // not make the reference figure larger.
    const auto ms = msSince (start);
    MediaLibrary::discardStagedImport (staged);
    return ms;
}

// The values come by copy, so sorting leaves the caller's list alone. With 3, 1, 2 the middle
// value is 2; with 1, 2, 3, 4 mid is 2 and the result is 0.5 * (2 + 3) = 2.5. An empty list gives
// 0.
double medianOf (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

// Time from the drop to the first commit of a 20-file drop: streaming hands
// each accepted file over at once, batch only after staging ends. On a busy
// machine one staging varies several-fold from run to run, so each drop is
// put beside one file's staging measured right before it, and the figures
// are the medians over the iterations.
void firstPad (benchmark::State& state, bool streaming)
{
    auto& fx = Fixture::get();
    std::vector<double> firstMs, oneFileMs, ratios;
    for (auto _ : state)
    {
        state.PauseTiming();
        const double oneFile = stageOneFileMs (fx);
        state.ResumeTiming();
        BoundedStagedImportQueue queue (8);
        std::vector<MediaLibrary::StagedImport> batch;
        // A negative value means that nothing has been committed yet, so only the first commit of
        // the drop sets it.
        double first = -1.0;
        // The clock starts before the thread does, so the cost of starting the job counts towards
        // the first pad.
        const auto start = Clock::now();
        // The job thread stages and fills the queue while the calling thread commits, so a
        // streamed file can be committed while others are still being staged.
        std::thread job ([&] {
            runParallelCompactFillStageJobs (
                20, 20, {}, {}, [&] (int i) { return fx.library.stageImport (fx.sources[i], {}, {}); },
                [] (int, const MediaLibrary::StagedImport& s) { return s.isCuePadAssignable(); },
                [&] (int i, MediaLibrary::StagedImport&& s) {
                    if (streaming)
                        queue.push (i, std::move (s), {});
                    else
                        batch.push_back (std::move (s));
                },
                {});
            // By now the stage jobs have returned, so in batch mode nothing reaches the queue
            // until all staging is over.
            if (! streaming)
                for (size_t i = 0; i < batch.size(); ++i)
                    queue.push ((int) i, std::move (batch[i]), {});
            // Closing comes after the last push in both modes. The loop below ends only on a
            // closed queue, so without this call it would run for ever.
            queue.close();
        });
        // The closed state is tested first on purpose. Once it is seen, no push can follow, so an
        // empty queue is really finished. Tested the other way round, the queue could look empty,
        // then receive its last file and close, and that file would be left behind.
        while (! (queue.isClosed() && queue.isEmpty()))
        {
            for (auto& item : queue.popBatch (2))
            {
                fx.library.commitStagedImport (item.staged);
                if (first < 0.0)
                    first = msSince (start);
            }
            // The pause keeps the loop from spinning, at the price that a file may wait about 0.2
            // ms before it is noticed.
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        // The thread refers to queue and batch, so it must end before they go out of scope.
        job.join();
        state.PauseTiming();
        firstMs.push_back (first);
        oneFileMs.push_back (oneFile);
        // The lower limit of 0.001 ms prevents a division by zero. A first pad after 30 ms beside
        // a staging of 10 ms gives 3.
        ratios.push_back (first / std::max (0.001, oneFile));
        fx.discardEverything();
        state.ResumeTiming();
    }
    state.counters["first_pad_ms"] = medianOf (firstMs);
    state.counters["one_file_stage_ms"] = medianOf (oneFileMs);
    state.counters["first_pad_x_one_file"] = medianOf (ratios);
}
void BM_FirstPadStreaming (benchmark::State& state) { firstPad (state, true); }
void BM_FirstPadBatch (benchmark::State& state) { firstPad (state, false); }
// Much of the work happens on other threads, so the time reported is wall time; the calling
// thread's CPU time would miss it. With an odd number of iterations, each median is a value that
// was measured.
BENCHMARK (BM_FirstPadStreaming)->Unit (benchmark::kMillisecond)->Iterations (9)->UseRealTime();
BENCHMARK (BM_FirstPadBatch)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

// One commit turn: two staged files committed and placed.
void BM_CommitTurnTwoFiles (benchmark::State& state)
{
    auto& fx = Fixture::get();
    SetModel model;
    model.addBank();
    BenchPort port (fx.library, model);
    double worstMs = 0.0;
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<PadDropStage> stages;
        for (int k = 0; k < 2; ++k)
        {
            // Round 0 takes files 0 and 1, round 19 takes 38 and 39, so the 20 iterations use each
            // source once. Further rounds would wrap back to the start.
            const auto& source = fx.sources[(round * 2 + k) % fx.sources.size()];
            // Staging is done while the timer is paused, so the turn covers only the commit and
            // the placing.
            stages.push_back ({ source, {}, fx.library.stageImport (source, {}, {}), {} });
        }
        PadDropCommitState commit;
        // Every round starts with all 24 slots marked free, which fits the slots cleared at the
        // end of the round before.
        commit.occupied.assign (24, false);
        const PadDropCommitContext context { "bank", 0, 1, false, 0, std::make_shared<std::atomic<bool>> (false), nullptr };
        state.ResumeTiming();
        // The turn has its own clock because the benchmark library reports an average, while the
        // figure wanted here is the slowest turn.
        const auto start = Clock::now();
        for (auto& stage : stages)
            commitPadDropStage (port, stage, commit, context);
        worstMs = std::max (worstMs, msSince (start));
        state.PauseTiming();
        // Slots 0 and 1 are emptied and the assets deleted, so the next round meets the same empty
        // Bank and library.
        for (int slot = 0; slot < 2; ++slot)
            model.removeCart (0, slot);
        fx.discardEverything();
        ++round;
        state.ResumeTiming();
    }
    state.counters["worst_turn_ms"] = worstMs;
    // 1000 / 30 / 2 is about 16.7 ms, reported so that worst_turn_ms can be read against it.
    state.counters["half_frame_ms"] = 1000.0 / 30.0 / 2.0;
}
BENCHMARK (BM_CommitTurnTwoFiles)->Unit (benchmark::kMillisecond)->Iterations (20)->UseRealTime();

// A 40-file drop onto 4 free pads, with every fifth file refused.
void BM_CompactFillFortyOntoFour (benchmark::State& state)
{
    auto& fx = Fixture::get();
    ParallelCompactFillStats stats;
    for (auto _ : state)
    {
        std::vector<MediaLibrary::StagedImport> kept;
        // The test refuses files 1, 6, 11 and so on up to 36, eight of the 40. Taken strictly in
        // order, files 0, 2, 3 and 4 would fill the four pads with file 1 refused, so five
        // stagings would be enough. The stats are replaced on each iteration, so the counters
        // describe the last one.
        stats = runParallelCompactFillStageJobs (
            40, 4, {}, {}, [&] (int i) { return fx.library.stageImport (fx.sources[i], {}, {}); },
            [] (int i, const MediaLibrary::StagedImport& s) { return i % 5 != 1 && s.isCuePadAssignable(); },
            [&] (int, MediaLibrary::StagedImport&& s) { kept.push_back (std::move (s)); }, {});
        state.PauseTiming();
        // These files were never committed to the library, so discardEverything would not find
        // them and they are discarded one by one.
        for (auto& s : kept)
            MediaLibrary::discardStagedImport (s);
        state.ResumeTiming();
    }
    state.counters["stage_calls"] = stats.stageCalls;
    state.counters["accepted"] = stats.accepted;
    state.counters["rejected"] = stats.rejected;
    // Four filled pads plus the refusals is the least staging that can fill the pads. The amount
    // by which stage_calls exceeds it is the extra work done by jobs running in parallel.
    state.counters["capacity_plus_rejected"] = 4 + stats.rejected;
}
BENCHMARK (BM_CompactFillFortyOntoFour)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
} // namespace
