// Set package speeds beside the reference tools, measured side by side in one
// run: a portable export of a Set whose carts use 1 GiB of generated WAV
// against sha256sum plus zip -6 of the same files (each "[package.perf]" phase
// reported as a counter); planning that package against unzip -p | sha256sum;
// the Set snapshot of a full Set against the sqlite3 CLI's VACUUM INTO; and
// the message-thread time from the destination chooser's answer to the job's
// start against one 33 ms frame. The last one needs a display (xvfb-run).

#include "BenchFullSet.h"
#include "app/MainComponent.h"
#include "model/SQLiteSetStore.h"
#include "packages/SetPackage.h"
#include "platform/AppDataPaths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

using namespace plinova;

namespace
{
constexpr int mediaFiles = 8;
constexpr juce::int64 mediaFileBytes = (juce::int64) 128 << 20; // 8 x 128 MiB = 1 GiB

juce::File setPackageBenchFolder()
{
    static const auto folder = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plinova-bench-setpackage");
        f.createDirectory();
        return f;
    }();
    return folder;
}

// A 16-bit stereo 48 kHz WAV of a moving tone with a little noise (kept
// between runs).
juce::File wavFile (int index)
{
    const auto file = setPackageBenchFolder().getChildFile ("media/cue_" + juce::String (index) + ".wav");
    if (file.getSize() == mediaFileBytes)
        return file;
    juce::Random random (index + 1);
    bench::writeStereoWav16 (file, mediaFileBytes, [&random, index] (juce::int64 n) {
        return (juce::int16) (std::sin ((double) n * (0.01 + index * 0.001)) * 9000.0 + random.nextInt (64));
    });
    return file;
}

// The full Set (40 x 24 pads) saved to a file; with media, every pad uses one
// of the generated WAV files.
juce::File fullSetFile (bool withMedia, juce::StringArray* paths)
{
    const auto file = setPackageBenchFolder().getChildFile (withMedia ? "media-set.plinova" : "full-set.plinova");
    SetModel model;
    bench::fillFullSet (model);
    if (withMedia)
        for (size_t i = 0; i < model.carts.size(); ++i)
            model.carts[i]->filePath = wavFile ((int) (i % mediaFiles)).getFullPathName();
    if (paths != nullptr)
        for (const auto& cart : model.carts)
            paths->add (cart->filePath);
    if (! file.existsAsFile())
    {
        SQLiteSetStore store;
        store.open (file, SQLiteSetStore::ReadWrite);
        store.save (model);
        store.close();
    }
    return file;
}

void BM_PortableExportVsSha256sumZip6 (benchmark::State& state)
{
    juce::StringArray paths;
    const auto setFile = fullSetFile (true, &paths);
    const auto destination = setPackageBenchFolder().getChildFile ("portable.plinovapkg");
    const auto reference = setPackageBenchFolder().getChildFile ("reference.zip");
    juce::String files;
    for (int i = 0; i < mediaFiles; ++i)
        files << " " << bench::shellQuoted (wavFile (i));
    for (auto _ : state)
    {
        std::map<juce::String, double> phases;
        SetPackage::ExportOptions options;
        options.includeMedia = true;
        SetPackage::ExportResult result;
        juce::String error;
        double progress = 0.0;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool ok = SetPackage::exportSetSnapshot (
            setFile, destination, "bench", "fp2:bench", "", paths, options, result, error, {}, &progress, nullptr,
            [&phases] (const juce::String& phase, double ms, const juce::String&) { phases[phase] += ms; });
        const auto ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        const auto theirs = bench::sha256sumZip6Seconds (files, reference);
        state.counters["ok"] = ok ? 1 : 0;
        bench::reportVersusReference (state, ours, theirs, phases);
    }
}
BENCHMARK (BM_PortableExportVsSha256sumZip6)->Unit (benchmark::kSecond)->Iterations (1);

void BM_PlanVsUnzipSha256sum (benchmark::State& state)
{
    const auto package = setPackageBenchFolder().getChildFile ("portable.plinovapkg");
    if (! package.existsAsFile())
    {
        state.SkipWithError ("run BM_PortableExportVsSha256sumZip6 first");
        return;
    }
    for (auto _ : state)
    {
        SetPackage::ImportPlan plan;
        juce::String error;
        const SetPackage::LocalMediaMap map;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        SetPackage::buildImportPlanWithLocalMedia (package, {}, &map, plan, error, nullptr, nullptr);
        const auto ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        const auto theirs =
            bench::shellCommandSeconds ("unzip -p " + bench::shellQuoted (package) + " | sha256sum > /dev/null");
        state.counters["integrity_state"] = plan.integrityState;
        state.counters["ours_s"] = ours;
        state.counters["reference_s"] = theirs;
        state.counters["ratio"] = ours / theirs;
    }
}
BENCHMARK (BM_PlanVsUnzipSha256sum)->Unit (benchmark::kSecond)->Iterations (1);

void BM_SetSnapshotVsSqliteVacuumInto (benchmark::State& state)
{
    const auto setFile = fullSetFile (false, nullptr);
    const auto ourCopy = setPackageBenchFolder().getChildFile ("snapshot-ours.plinova");
    const auto theirCopy = setPackageBenchFolder().getChildFile ("snapshot-theirs.plinova");
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state)
    {
        ourCopy.deleteFile();
        theirCopy.deleteFile();
        auto start = juce::Time::getMillisecondCounterHiRes();
        snapshotSetDataForPackage (setFile, ourCopy);
        ours += juce::Time::getMillisecondCounterHiRes() - start;
        // The CLI's process start is part of its time; so is opening the file in ours.
        theirs += bench::shellCommandSeconds ("sqlite3 " + bench::shellQuoted (setFile) + " \"VACUUM INTO '"
                                              + theirCopy.getFullPathName() + "'\"")
                  * 1000.0;
    }
    state.counters["ours_ms"] = ours / (double) state.iterations();
    state.counters["reference_ms"] = theirs / (double) state.iterations();
    state.counters["ratio"] = ours / theirs;
    state.counters["set_bytes"] = (double) setFile.getSize();
}
BENCHMARK (BM_SetSnapshotVsSqliteVacuumInto)->Unit (benchmark::kMillisecond)->Iterations (20);

// From the chooser's answer to the job running on the package worker: the
// message thread's share, against one 33 ms frame.
void BM_ChooserAnswerToJobStart (benchmark::State& state)
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
    setAppDataFolderOverride (bench::benchFolder ("setpackage-appdata"));
    bench::DropLogger quiet;
    juce::Logger::setCurrentLogger (&quiet);
    auto main = std::make_unique<MainComponent> (juce::File());
    for (int i = 0; i < 200 && (main->currentSetFile().isEmpty() || main->isSetLoadBusy()); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    SetModel full;
    bench::fillFullSet (full);
    main->setModel().replaceContent (std::move (full.banks), [&full] {
        std::vector<Cart> carts;
        for (auto& c : full.carts)
            carts.push_back (*c);
        return carts;
    }());
    bool saved = false;
    main->saveSetThen ([&saved] (bool ok) { saved = ok; });

    double worst = 0.0, total = 0.0;
    const auto destination = setPackageBenchFolder().getChildFile ("chooser.plinovapkg");
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        main->startSetPackageExport (destination, false);
        const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
        state.SetIterationTime (ms / 1000.0);
        worst = juce::jmax (worst, ms);
        total += ms;
        // Cancelled at once: the completion then opens no dialog window.
        main->packageCancelFlag()->store (true);
        for (int i = 0; i < 400 && main->packageWorker().isBusy(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
    state.counters["saved"] = saved ? 1 : 0;
    state.counters["mean_ms"] = total / (double) state.iterations();
    state.counters["worst_ms"] = worst;
    state.counters["share_of_frame_pct"] = worst / 33.0 * 100.0;
    main.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    juce::Logger::setCurrentLogger (nullptr);
}
BENCHMARK (BM_ChooserAnswerToJobStart)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);
} // namespace
