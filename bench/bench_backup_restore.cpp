// The restore's apply step beside `cp -r` of the same staged tree, and what a
// pending restore adds to the start: the marker's read and the start-up
// re-check of the staged files. One generated staging folder (audio files,
// a media.db-sized file, a few Sets and cache files), measured side by side.
// PLINOVA_BENCH_RESTORE_MIB scales the audio (default 512).
#include "BenchSupport.h"
#include "backup/BackupBundlePackage.h"
#include "backup/PendingRestoreJob.h"
#include "platform/CancelToken.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace plinova;

namespace
{
juce::int64 restoreAudioBytes()
{
    const auto* env = std::getenv ("PLINOVA_BENCH_RESTORE_MIB");
    return (juce::int64) (env != nullptr ? std::atoi (env) : 512) << 20;
}

void writeNoise (const juce::File& file, juce::int64 bytes, int seed)
{
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);
    out.setPosition (0);
    out.truncate();
    std::vector<juce::uint8> block (1 << 20);
    juce::Random random (seed);
    for (juce::int64 written = 0; written < bytes;)
    {
        for (auto& b : block)
            b = (juce::uint8) random.nextInt (256);
        const auto count = (size_t) std::min<juce::int64> (bytes - written, (juce::int64) block.size());
        out.write (block.data(), count);
        written += (juce::int64) count;
    }
}

struct StagedRestore
{
    juce::File root = bench::benchFolder ("restore");
    juce::File staging = root.getChildFile ("staging/backup-import/backup-import-1");
    BackupBundlePackage::ImportPlan plan;

    StagedRestore()
    {
        plan.verified = true;
        plan.stagingFolder = staging;
        const auto add = [this] (std::vector<BackupBundlePackage::FileRow>& rows, const juce::String& path,
                                 juce::int64 bytes, int seed) {
            BackupBundlePackage::FileRow row;
            row.archivePath = path;
            row.stagedFile = staging.getChildFile (path);
            writeNoise (row.stagedFile, bytes, seed);
            rows.push_back (row);
        };
        const int audioFiles = 16;
        for (int i = 0; i < audioFiles; ++i)
            add (plan.mediaFiles, "library/uploads/media/track-" + juce::String (i) + ".wav",
                 restoreAudioBytes() / audioFiles, i);
        for (int i = 0; i < 40; ++i)
            add (plan.optimisationCacheFiles, "cache/optimisation/c" + juce::String (i) + ".opt", 256 << 10, 100 + i);
        writeNoise (staging.getChildFile ("backup/backup.json"), 4096, 999);
    }
    ~StagedRestore() { root.deleteRecursively(); }
};

StagedRestore& staged()
{
    static StagedRestore s;
    return s;
}

void BM_ApplyVsCpR (benchmark::State& state)
{
    auto& s = staged();
    for (auto _ : state)
    {
        const auto target = s.root.getChildFile ("profile");
        target.deleteRecursively();
        BackupBundlePackage::RestoreTargets targets;
        targets.setsFolder = target.getChildFile ("sets");
        targets.mediaUploadsFolder = target.getChildFile ("uploads/media");
        targets.optimisationCacheFolder = target.getChildFile ("cache");
        BackupBundlePackage::ImportResult result;
        juce::String error;
        std::system ("sync");
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool ok = BackupBundlePackage::applyImportPlan (s.plan, targets, result, error, {}, {});
        const double ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        if (! ok)
            state.SkipWithError (error.toRawUTF8());
        target.deleteRecursively();

        const auto copy = s.root.getChildFile ("copy");
        copy.deleteRecursively();
        std::system ("sync");
        const double reference = bench::shellCommandSeconds ("cp -r '" + s.staging.getFullPathName() + "' '"
                                                             + copy.getFullPathName() + "'");
        copy.deleteRecursively();
        state.counters["apply_s"] = ours;
        state.counters["cp_r_s"] = reference;
        state.counters["ratio"] = ours / reference;
        state.counters["MiB"] = (double) restoreAudioBytes() / (1 << 20);
    }
}

// The part of a start that a pending restore adds before anything is copied:
// reading the marker and proving the staged files unchanged.
void BM_PendingRestoreStartupCheck (benchmark::State& state)
{
    auto& s = staged();
    const auto marker = s.root.getChildFile ("backup-restore-pending.json");
    s.plan.packageFile = s.root.getChildFile ("Nightly.plinovapkg");
    s.plan.packageFile.replaceWithText ("bundle");
    juce::String error;
    if (! BackupBundlePackage::writePendingRestoreJob (marker, s.plan, error, { false, false, true, true, false }))
        state.SkipWithError (error.toRawUTF8());
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        PendingRestoreJob job;
        const bool ok = BackupBundlePackage::readPendingRestoreJob (marker, job, error)
                        && job.verifyStagedFiles (s.plan, error);
        const double ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        if (! ok)
            state.SkipWithError (error.toRawUTF8());
        const double sums = bench::shellCommandSeconds ("cd '" + s.staging.getFullPathName()
                                                        + "' && find . -type f -exec sha256sum {} + >/dev/null");
        state.counters["startup_check_s"] = ours;
        state.counters["sha256sum_s"] = sums;
        state.counters["ratio"] = ours / sums;
    }
}
} // namespace

BENCHMARK (BM_ApplyVsCpR)->Iterations (3)->Unit (benchmark::kSecond);
BENCHMARK (BM_PendingRestoreStartupCheck)->Iterations (1)->Unit (benchmark::kSecond);
