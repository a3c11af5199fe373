// The Backup and Library settings pages' synchronous reads on the message
// thread, over a profile with 10,000 uploaded files and 20 backup bundles:
// the Backup page's summary (two folder walks and a manifest read per
// bundle) against du over the same folders plus unzip reading each bundle's
// manifest, and the Library page's two size providers against du. Both sides
// run in the same process run; the counters give the ratios and whether each
// stays below the 250 ms stall-warning level. Run under a display (xvfb-run).

#include "BenchSupport.h"
#include "app/MainComponent.h"
#include "backup/BackupBundlePackage.h"
#include "platform/AppDataPaths.h"
#include "platform/CancelToken.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
constexpr double stallWarningMs = 250.0;

double msOf (const std::function<void()>& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return juce::Time::getMillisecondCounterHiRes() - start;
}

bool runQuiet (const juce::StringArray& args)
{
    juce::ChildProcess process;
    if (! process.start (args, juce::ChildProcess::wantStdOut))
        return false;
    process.readAllProcessOutput();
    return process.waitForProcessToFinish (600000) && process.getExitCode() == 0;
}

// The program over a fresh app-data folder, its uploads holding 10,000 files
// in 100 folders, its cache 1,000 files, and 20 bundles in the backup folder.
struct Profile
{
    std::unique_ptr<plinova::MainComponent> main;
    juce::File uploads, cache, backups;

    Profile()
    {
        static auto* framework = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (framework);
        plinova::setAppDataFolderOverride (plinova::bench::benchFolder ("backup-settings"));
        main = std::make_unique<plinova::MainComponent> (juce::File());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

        uploads = main->mediaLibrary().getMediaRoot();
        for (int f = 0; f < 100; ++f)
            for (int i = 0; i < 100; ++i)
            {
                const auto file = uploads.getChildFile ("2026/" + juce::String (f)).getChildFile ("take" + juce::String (i) + ".wav");
                file.getParentDirectory().createDirectory();
                file.replaceWithText (juce::String::repeatedString ("x", 64 + i));
            }
        cache = main->sampleCache().getDiskCacheFolder();
        for (int i = 0; i < 1000; ++i)
            cache.getChildFile ("audio").getChildFile ("c" + juce::String (i) + ".bin").replaceWithText ("cache bytes");

        backups = main->getBackupFolder();
        backups.createDirectory();
        plinova::BackupBundlePackage::Snapshot snapshot;
        snapshot.backupName = "Nightly";
        snapshot.appSettings.set ("hotkey.mode", "custom");
        plinova::BackupBundlePackage::ExportResult result;
        juce::String error;
        const auto first = backups.getChildFile ("b0.plinovapkg");
        plinova::BackupBundlePackage::exportBundle (first, snapshot, {}, result, error, nullptr, {}, {});
        for (int i = 1; i < 20; ++i)
            first.copyFileTo (backups.getChildFile ("b" + juce::String (i) + ".plinovapkg"));
    }

    ~Profile()
    {
        main.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        const auto root = plinova::appDataFolder();
        plinova::setAppDataFolderOverride ({});
        root.deleteRecursively();
    }
};

void BM_BackupPageSummary (benchmark::State& state)
{
    Profile profile;
    double ours = 0.0, reference = 0.0, worst = 0.0;
    size_t rows = 0;
    for (auto _ : state)
    {
        const auto ms = msOf ([&] {
            const auto summary = profile.main->loadBackupSummary();
            rows = summary.backups.size();
        });
        state.SetIterationTime (ms / 1000.0);
        ours += ms;
        worst = juce::jmax (worst, ms);
        reference += msOf ([&] {
            runQuiet ({ "du", "-sb", profile.uploads.getFullPathName() });
            runQuiet ({ "du", "-sb", profile.cache.getFullPathName() });
            for (const auto& bundle : profile.backups.findChildFiles (juce::File::findFiles, false, "*.plinovapkg"))
                runQuiet ({ "unzip", "-p", bundle.getFullPathName(), "manifest.json" });
        });
    }
    const auto n = (double) state.iterations();
    state.counters["rows"] = (double) rows;
    state.counters["ours_ms"] = ours / n;
    state.counters["du_unzip_ms"] = reference / n;
    state.counters["ratio_vs_du_unzip"] = ours / reference;
    state.counters["worst_ms"] = worst;
    state.counters["below_stall_warning"] = worst < stallWarningMs ? 1.0 : 0.0;
}
BENCHMARK (BM_BackupPageSummary)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);

void BM_LibraryPageSizeProviders (benchmark::State& state)
{
    Profile profile;
    double ours = 0.0, reference = 0.0, worst = 0.0;
    for (auto _ : state)
    {
        const auto ms = msOf ([&] {
            benchmark::DoNotOptimize (profile.main->mediaLibrary().mediaStorageBytes());
            benchmark::DoNotOptimize (profile.main->sampleCache().diskCacheBytes());
        });
        state.SetIterationTime (ms / 1000.0);
        ours += ms;
        worst = juce::jmax (worst, ms);
        reference += msOf ([&] {
            runQuiet ({ "du", "-sb", profile.uploads.getFullPathName() });
            runQuiet ({ "du", "-sb", profile.cache.getFullPathName() });
        });
    }
    const auto n = (double) state.iterations();
    state.counters["ours_ms"] = ours / n;
    state.counters["du_ms"] = reference / n;
    state.counters["ratio_vs_du"] = ours / reference;
    state.counters["worst_ms"] = worst;
    state.counters["below_stall_warning"] = worst < stallWarningMs ? 1.0 : 0.0;
}
BENCHMARK (BM_LibraryPageSizeProviders)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);
} // namespace
