// Set package import speeds beside the reference tools, measured side by side
// in one run over a 1 GiB package (64 audio-like WAV files of 16 MiB each,
// generated once into a temporary folder and shared by the benchmarks):
// - planning (manifest, checksums, media plan) against `unzip -t`;
// - extraction into the local media cache against `unzip -d`;
// - staging the extracted media as library imports with 1 worker against
//   several (no outside tool stages media: the speedup is the figure);
// - the message thread's share of an import of 10, 100 and 300 files (the
//   completion's register, remap, history and load phases run in one turn),
//   per 100 files against the 250 ms stall-warning level. This one needs a
//   display (xvfb-run).
// The reference tools run as child processes in the same iteration; every
// ratio is ours / theirs. The fixtures are deleted at exit unless
// PLINOVA_BENCH_KEEP_FIXTURES is set (then the next run reuses them).

#include "BenchSupport.h"
#include "app/MainComponent.h"
#include "app/PackageMediaStaging.h"
#include "library/MediaLibrary.h"
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"
#include "packages/SetPackage.h"
#include "platform/AppDataPaths.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unistd.h>

using namespace plinova;

namespace
{
constexpr int importMediaFiles = 64;
constexpr juce::int64 importMediaFileBytes = (juce::int64) 16 << 20; // 64 x 16 MiB = 1 GiB
constexpr double stallWarningMs = 250.0;

juce::File importBenchFolder()
{
    struct Holder
    {
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("plinova-bench-setpackageimport");
        Holder() { folder.createDirectory(); }
        ~Holder()
        {
            if (std::getenv ("PLINOVA_BENCH_KEEP_FIXTURES") == nullptr)
                folder.deleteRecursively();
        }
    };
    static Holder holder;
    return holder.folder;
}

// Seconds a tool takes, run as a child process (no shell) with its output
// drained; negative when it cannot start or fails.
double toolSeconds (const juce::StringArray& arguments)
{
    ::sync(); // the previous run's writes go to disk outside the timed part
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::ChildProcess child;
    if (! child.start (arguments, juce::ChildProcess::wantStdOut))
        return -1.0;
    child.readAllProcessOutput();
    child.waitForProcessToFinish (-1);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    return child.getExitCode() == 0 ? seconds : -1.0;
}

// A 16-bit stereo 48 kHz WAV of `bytes` in all: a moving tone with a little
// noise, different for every index (kept when it is already there).
juce::File audioLikeWav (const juce::File& file, int index, juce::int64 bytes)
{
    if (file.getSize() == bytes)
        return file;
    juce::Random random (index + 1);
    const double step = 0.01 + index * 0.0007;
    bench::writeStereoWav16 (file, bytes, [&random, step] (juce::int64 n) {
        const auto t = (double) n;
        return (juce::int16) (std::sin (t * step) * (6000.0 + 3000.0 * std::sin (t * 1.0e-5)) + random.nextInt (64));
    });
    return file;
}

// A Set whose carts use the files, saved, then exported as a package with its
// media (kept when it is already there).
juce::File packageOf (const juce::Array<juce::File>& media, const juce::String& name, const juce::File& package)
{
    if (package.existsAsFile())
        return package;
    const auto setFile = package.getSiblingFile (name + ".plinova");
    setFile.deleteFile();
    SetModel model;
    std::vector<Bank> banks;
    std::vector<Cart> carts;
    juce::StringArray paths;
    for (int i = 0; i < media.size(); ++i)
    {
        const int bankIndex = i / 24;
        if ((int) banks.size() <= bankIndex)
            banks.push_back (makeDefaultBank (bankIndex, bankIndex + 1));
        Cart cart;
        cart.id = i + 1;
        cart.bankId = banks[(size_t) bankIndex].id;
        cart.slot = i % 24;
        cart.name = "Cue " + juce::String (i + 1);
        cart.filePath = media[i].getFullPathName();
        cart.mediaAssetId = juce::Uuid().toDashedString();
        carts.push_back (cart);
        paths.add (cart.filePath);
    }
    model.replaceContent (std::move (banks), std::move (carts));
    model.displayName = name;
    {
        SQLiteSetStore store;
        store.open (setFile, SQLiteSetStore::ReadWrite);
        store.save (model);
        store.close();
    }
    SetPackage::ExportOptions options;
    options.includeMedia = true;
    SetPackage::ExportResult result;
    juce::String error;
    if (! SetPackage::exportSetSnapshot (setFile, package, "bench-" + name, "fp2:bench-" + name, "", paths, options,
                                         result, error, {}, nullptr, nullptr, {}))
        package.deleteFile();
    return package;
}

const juce::Array<juce::File>& bigMedia()
{
    static const auto files = [] {
        juce::Array<juce::File> list;
        for (int i = 0; i < importMediaFiles; ++i)
            list.add (audioLikeWav (importBenchFolder().getChildFile ("media/cue_" + juce::String (i) + ".wav"), i,
                                    importMediaFileBytes));
        return list;
    }();
    return files;
}

// The 1 GiB package.
juce::File bigPackage()
{
    static const auto package = packageOf (bigMedia(), "Import Show", importBenchFolder().getChildFile ("show.plinovapkg"));
    return package;
}

void setRatio (benchmark::State& state, double ours, double theirs)
{
    state.counters["ours_s"] = ours;
    state.counters["reference_s"] = theirs;
    state.counters["ratio"] = theirs > 0.0 ? ours / theirs : -1.0;
}

void BM_ImportPlanVsUnzipTest (benchmark::State& state)
{
    bench::DropLogger quiet;
    juce::Logger::setCurrentLogger (&quiet);
    const auto package = bigPackage();
    if (! package.existsAsFile())
    {
        juce::Logger::setCurrentLogger (nullptr);
        state.SkipWithError ("the package could not be written");
        return;
    }
    const auto mediaRoot = importBenchFolder().getChildFile ("plan-media");
    for (auto _ : state)
    {
        const auto theirs = toolSeconds ({ "unzip", "-tq", package.getFullPathName() });
        SetPackage::ImportPlan plan;
        juce::String error;
        const SetPackage::LocalMediaMap none;
        ::sync();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool ok = SetPackage::buildImportPlanWithLocalMedia (package, mediaRoot, &none, plan, error, nullptr, nullptr);
        const auto ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        state.counters["ok"] = ok ? 1 : 0;
        state.counters["integrity_state"] = plan.integrityState; // 0: every checksum verified
        state.counters["to_copy"] = plan.mediaToCopyCount;
        setRatio (state, ours, theirs);
    }
    state.counters["package_mib"] = (double) package.getSize() / (1 << 20);
    juce::Logger::setCurrentLogger (nullptr);
}
BENCHMARK (BM_ImportPlanVsUnzipTest)->Unit (benchmark::kSecond)->Iterations (2);

void BM_ExtractionVsUnzipD (benchmark::State& state)
{
    bench::DropLogger quiet;
    juce::Logger::setCurrentLogger (&quiet);
    const auto package = bigPackage();
    if (! package.existsAsFile())
    {
        juce::Logger::setCurrentLogger (nullptr);
        state.SkipWithError ("the package could not be written");
        return;
    }
    const auto work = importBenchFolder().getChildFile ("extract");
    const auto unzipFolder = work.getChildFile ("unzip");
    const auto mediaRoot = work.getChildFile ("imported-media/by-key");
    const auto target = work.getChildFile ("Import Show.plinova");
    for (auto _ : state)
    {
        work.deleteRecursively();
        work.createDirectory();
        const auto theirs = toolSeconds ({ "unzip", "-q", "-o", package.getFullPathName(), "-d", unzipFolder.getFullPathName() });
        unzipFolder.deleteRecursively();

        SetPackage::ImportResult result;
        juce::String error;
        const SetPackage::LocalMediaMap none;
        ::sync();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool ok = SetPackage::extractPayloadWithLocalMedia (package, target, mediaRoot, &none, result, error,
                                                                  nullptr, nullptr);
        const auto ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        state.counters["ok"] = ok ? 1 : 0;
        state.counters["copied"] = result.copiedCount;
        setRatio (state, ours, theirs);
    }
    work.deleteRecursively();
    juce::Logger::setCurrentLogger (nullptr);
}
BENCHMARK (BM_ExtractionVsUnzipD)->Unit (benchmark::kSecond)->Iterations (2);

// Staging the 64 cached files as library imports (probe and analysis in
// place) with the given number of workers; the speedup is against the
// 1-worker run of the same process (run first).
void BM_MediaStagingWorkers (benchmark::State& state)
{
    static double oneWorkerSeconds = 0.0;
    bench::DropLogger quiet;
    juce::Logger::setCurrentLogger (&quiet);
    const int workers = (int) state.range (0);
    std::vector<PackageMediaRegistration> registrations;
    for (const auto& file : bigMedia())
        registrations.push_back ({ "C:\\Show\\" + file.getFileName(), file, file.getFileName(),
                                   file.getFileNameWithoutExtension() });
    const auto root = importBenchFolder().getChildFile ("staging-library");
    double seconds = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        root.deleteRecursively();
        MediaLibrary library;
        if (! library.openAt (root))
        {
            state.SkipWithError ("the library could not be opened");
            break;
        }
        std::vector<MediaLibrary::StagedImport> staged;
        ParallelStageOptions options;
        options.workerCount = workers;
        state.ResumeTiming();

        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto stats = stagePackageMediaRegistrations (library, registrations, staged, CancelToken::makeNew(), {},
                                                           {}, options);
        seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

        state.PauseTiming();
        int ok = 0;
        for (auto& record : staged)
        {
            ok += record.ok ? 1 : 0;
            MediaLibrary::discardStagedImport (record);
        }
        state.counters["staged_ok"] = ok;
        state.counters["max_active"] = stats.maxActive;
        library.close();
        state.ResumeTiming();
    }
    if (workers == 1)
        oneWorkerSeconds = seconds;
    state.counters["workers"] = workers;
    state.counters["seconds"] = seconds;
    state.counters["mib_per_s"] = (double) importMediaFiles * (double) importMediaFileBytes / (1 << 20) / seconds;
    state.counters["speedup_vs_1_worker"] = oneWorkerSeconds > 0.0 ? oneWorkerSeconds / seconds : 0.0;
    root.deleteRecursively();
    juce::Logger::setCurrentLogger (nullptr);
}
BENCHMARK (BM_MediaStagingWorkers)->Arg (1)->Arg (2)->Arg (4)->Unit (benchmark::kSecond)->Iterations (1);

// Keeps the "[package.perf] op=set_import" lines, from any thread.
class ImportPerfCapture final : public juce::Logger
{
public:
    std::map<juce::String, double> phases()
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        return phases_;
    }

private:
    void logMessage (const juce::String& line) override
    {
        if (! line.startsWith ("[package.perf] op=set_import phase="))
            return;
        const auto phase = line.fromFirstOccurrenceOf ("phase=", false, false).upToFirstOccurrenceOf (" ", false, false);
        const auto ms = line.fromFirstOccurrenceOf (" ms=", false, false).upToFirstOccurrenceOf (" ", false, false);
        const std::lock_guard<std::mutex> lock (mutex_);
        phases_[phase] += ms.getDoubleValue();
    }

    std::mutex mutex_;
    std::map<juce::String, double> phases_;
};

void runDispatchLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

// An import of N small files (a quarter second each) through the program,
// "Import" pressed in the preview: the message thread's phases, per 100 files.
void BM_ImportMessageThreadPhases (benchmark::State& state)
{
    bench::initialiseQuietFrameworkOnce();
    const int count = (int) state.range (0);
    const auto work = importBenchFolder().getChildFile ("mt-" + juce::String (count));
    work.deleteRecursively();
    juce::Array<juce::File> media;
    for (int i = 0; i < count; ++i)
        media.add (audioLikeWav (work.getChildFile ("media/cue_" + juce::String (i) + ".wav"), i, 48000 + 44));
    const auto name = "MT Show " + juce::String (count);
    const auto package = packageOf (media, name, work.getChildFile ("mt.plinovapkg"));

    auto* previous = juce::Logger::getCurrentLogger();
    setAppDataFolderOverride (work.getChildFile ("appdata"));
    auto main = std::make_unique<MainComponent> (juce::File());
    // After the program's start: it makes its own log file the logger.
    ImportPerfCapture capture;
    juce::Logger::setCurrentLogger (&capture);
    runDispatchLoopUntil ([&main] { return main->currentSetFile().isNotEmpty() && ! main->isSetLoadBusy(); }, 10000);

    SetPackage::ImportPlan plan;
    juce::String error;
    const SetPackage::LocalMediaMap none;
    const bool planned = SetPackage::buildImportPlanWithLocalMedia (package, main->packageMediaRoot(), &none, plan,
                                                                    error, nullptr, nullptr);
    const auto targetFolder = work.getChildFile ("sets");
    targetFolder.createDirectory();

    std::map<juce::String, double> phases;
    double startCallMs = 0.0;
    for (auto _ : state)
    {
        if (! planned)
        {
            state.SkipWithError ("the package could not be planned");
            break;
        }
        const auto start = juce::Time::getMillisecondCounterHiRes();
        main->commitImportFromPackage (plan, targetFolder, false);
        startCallMs = juce::Time::getMillisecondCounterHiRes() - start;
        runDispatchLoopUntil ([&capture] { return capture.phases().count ("mt_load_set") > 0; }, 600000);
        runDispatchLoopUntil ([&main] { return ! main->isSetLoadBusy(); }, 60000);
        phases = capture.phases();
        state.SetIterationTime (startCallMs / 1000.0);
    }

    double turnMs = 0.0;
    for (const auto& [phase, ms] : phases)
    {
        state.counters[phase.toStdString() + "_ms"] = ms;
        if (phase.startsWith ("mt_"))
            turnMs += ms;
    }
    if (phases.count ("mt_load_set") == 0)
        state.SkipWithError ("the import did not finish");
    const auto per100 = turnMs * 100.0 / count;
    state.counters["files"] = count;
    state.counters["start_call_ms"] = startCallMs;
    state.counters["completion_turn_ms"] = turnMs;
    state.counters["completion_per_100_files_ms"] = per100;
    state.counters["ratio_to_250ms_stall_warning"] = per100 / stallWarningMs;

    juce::Logger::setCurrentLogger (previous);
    main.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    juce::Logger::setCurrentLogger (previous);
    work.deleteRecursively();
}
BENCHMARK (BM_ImportMessageThreadPhases)->Arg (10)->Arg (100)->Arg (300)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace
