// Backup bundle speeds beside the reference tools, on one generated profile
// (1 GiB of audio in 16 files, a ~100 MB media.db, two Sets, a small cache),
// measured side by side in one run:
//  - the export beside sqlite3 VACUUM INTO + sha256sum + zip -0 / zip -6 of the same inputs,
//    and the memory the export adds;
//  - the media database copy beside the sqlite3 CLI's .backup;
//  - the import plan beside unzip -t plus unzip -d;
//  - the stage-manifest hashing beside sha256sum.
// PLINOVA_BENCH_BACKUP_MIB scales the audio (default 1024).
#include "BenchSupport.h"
#include "backup/BackupBundlePackage.h"
#include "platform/CancelToken.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

using namespace plinova;

namespace
{
constexpr int audioFileCount = 16;

// The number is in MiB, and 1024 << 20 is 1 GiB. The cast comes before the shift, so sizes of 2
// GiB and more don't overflow an int. Text that isn't a number counts as 0.
juce::int64 audioBytes()
{
    const auto* env = std::getenv ("PLINOVA_BENCH_BACKUP_MIB");
    return (juce::int64) (env != nullptr ? std::atoi (env) : 1024) << 20;
}

// A fixed name in the temporary folder, and nothing here deletes it: later runs find the generated
// profile again and skip making it.
juce::File backupBenchFolder()
{
    static const auto folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plinova-bench-backup");
        f.createDirectory();
        return f;
    }();
    return folder;
}

// Quotes a path for a POSIX shell. A single quote inside it closes the string, adds an escaped
// quote and opens the string again, so it's becomes 'it'\''s'.
juce::String quoted (const juce::File& f)
{
    return "'" + f.getFullPathName().replace ("'", "'\\''") + "'";
}

// Resets the peak so the next reading shows what the measured step added.
void resetPeakRss()
{
    // On Linux, writing 5 to clear_refs sets the process's peak resident size back to its current
    // size. Where the file can't be opened, the write does nothing and the old peak stays.
    std::ofstream ("/proc/self/clear_refs") << "5";
}

void writePcmLike (const juce::File& file, juce::int64 bytes, int seed)
{
    // Only the length decides whether a file is kept. Another PLINOVA_BENCH_BACKUP_MIB changes the
    // length and so rewrites the audio, but a change to the generator below needs the folder
    // deleted by hand.
    if (file.getSize() == bytes)
        return;
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);
    // FileOutputStream opens an existing file at its end, so a file of the wrong length must be
    // rewound and cut before writing.
    out.setPosition (0);
    out.truncate();
    // 2^19 samples of two bytes, 1 MiB per write.
    std::vector<juce::int16> block (1 << 19);
    juce::Random random (seed);
    juce::int64 written = 0, n = 0;
    while (written < bytes)
    {
        // A sine with six bits of noise on top, so the content has a waveform's shape without
        // compressing away to nothing. n runs on over the blocks, so the wave has no break between
        // them.
        for (auto& s : block)
            s = (juce::int16) (std::sin ((double) (n++) * 0.0123) * 9000.0 + random.nextInt (64));
        // The last write is cut to the bytes still missing.
        const auto count = (size_t) std::min<juce::int64> (bytes - written, (juce::int64) (block.size() * 2));
        out.write (block.data(), count);
        written += (juce::int64) count;
    }
}

struct Profile
{
    BackupBundlePackage::Snapshot inventory;
    juce::StringArray databases; // the SQLite inputs, for the reference VACUUM INTO
};

// Built once per process, on the first call. The benchmarks call it outside their timed sections,
// since the first build may write more than 1 GiB.
const Profile& profile()
{
    static const Profile p = []
    {
        Profile made;
        const auto root = backupBenchFolder().getChildFile ("profile");
        made.inventory.mediaUploadsFolder = root.getChildFile ("uploads");
        // Each file gets a sixteenth of the total, 64 MiB by default. Its index is the seed, so
        // the files differ; the cache files below use seeds from 100 for the same reason.
        for (int i = 0; i < audioFileCount; ++i)
            writePcmLike (made.inventory.mediaUploadsFolder.getChildFile ("take-" + juce::String (i) + ".wav"),
                          audioBytes() / audioFileCount, i);
        made.inventory.optimisationCacheFolder = root.getChildFile ("cache");
        for (int i = 0; i < 4; ++i)
            writePcmLike (made.inventory.optimisationCacheFolder.getChildFile ("c" + juce::String (i) + ".opt"), 1 << 20, 100 + i);

        made.inventory.mediaDatabase = root.getChildFile ("media.db");
        // 95,000 rows with 1,000 random bytes each give about 95 MB of content that hardly
        // compresses. An existing database is kept as it is.
        if (! made.inventory.mediaDatabase.existsAsFile())
            std::system (("sqlite3 " + quoted (made.inventory.mediaDatabase)
                          + " \"CREATE TABLE media_assets (id INTEGER PRIMARY KEY, path TEXT, peaks BLOB);"
                            " WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 95000)"
                            " INSERT INTO media_assets SELECT x, 'uploads/' || x || '.wav', randomblob(1000) FROM c;\"")
                             .toRawUTF8());
        // The media database comes first and the two Sets follow, so the reference script names
        // their copies db0.db, db1.db and db2.db.
        made.databases.add (made.inventory.mediaDatabase.getFullPathName());
        for (int i = 0; i < 2; ++i)
        {
            const auto set = root.getChildFile ("Show " + juce::String (i) + ".plinova");
            if (! set.existsAsFile())
                std::system (("sqlite3 " + quoted (set)
                              + " \"CREATE TABLE meta (key TEXT, value TEXT); CREATE TABLE banks (id INTEGER);"
                                " CREATE TABLE carts (id INTEGER PRIMARY KEY, media_asset_id TEXT, file_path TEXT);"
                                " WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000)"
                                " INSERT INTO carts SELECT x, 'asset-' || x, '' FROM c;\"")
                                 .toRawUTF8());
            made.inventory.sets.push_back ({ set, "set-" + juce::String (i), "Show", "fp2:x" });
            made.databases.add (set.getFullPathName());
        }
        made.inventory.appSettings.set ("hotkey.mode", "custom");
        return made;
    }();
    return p;
}

// One path shared by two benchmarks: the export writes the bundle here and the import plan reads
// it.
juce::File exportedBundle()
{
    return backupBenchFolder().getChildFile ("out/Bench.plinovapkg");
}

// A ratio below 1 means our code was faster: 3 s against 6 s gives 0.5.
void reportBeside (benchmark::State& state, double ours, double reference)
{
    state.counters["ours_s"] = ours;
    state.counters["reference_s"] = reference;
    state.counters["ratio"] = ours / reference;
}

void BM_ExportVsVacuumSha256sumZip (benchmark::State& state)
{
    const auto& p = profile();
    const auto reference = backupBenchFolder().getChildFile ("reference");
    for (auto _ : state)
    {
        exportedBundle().deleteFile();
        // The peak is reset and read just before the export, so the counter shows growth only: 200
        // MiB before and a peak of 260 MiB report 60. Anything else the process allocates
        // meanwhile counts too.
        resetPeakRss();
        const auto rssBefore = bench::peakResidentKiB();
        BackupBundlePackage::ExportResult result;
        juce::String error;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool ok = BackupBundlePackage::exportBundle (exportedBundle(), p.inventory, {}, result, error, nullptr, {}, {});
        const auto ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        state.counters["added_peak_rss_MiB"] = (double) (bench::peakResidentKiB() - rssBefore) / 1024.0;
        if (! ok)
            state.SkipWithError (error.toRawUTF8());

        // The same work with the tools: consistent copies, hashes of every input, stored audio, deflated databases.
        reference.deleteRecursively();
        reference.createDirectory();
        // set -e ends the script at the first command that fails, so later steps don't work on
        // incomplete copies.
        juce::String script = "set -e; cd " + quoted (reference) + ";";
        for (int i = 0; i < p.databases.size(); ++i)
            script << " sqlite3 " << quoted (juce::File (p.databases[i])) << " \"VACUUM main INTO 'db" << i << ".db'\";";
        // The hashes gather in sums, which is deflated together with the database copies. The last
        // zip adds audio and cache to the same archive at level 0, uncompressed. Each cd sits in
        // parentheses, a subshell, so the commands after it still run in the reference folder.
        script << " sha256sum db*.db > sums;"
               << " (cd " << quoted (p.inventory.mediaUploadsFolder) << " && find . -type f -exec sha256sum {} + ) >> sums;"
               << " (cd " << quoted (p.inventory.optimisationCacheFolder) << " && find . -type f -exec sha256sum {} + ) >> sums;"
               << " zip -q -6 bundle.zip db*.db sums;"
               << " (cd " << quoted (p.inventory.mediaUploadsFolder.getParentDirectory()) << " && zip -q -0 -r "
               << quoted (reference.getChildFile ("bundle.zip")) << " uploads cache)";
        reportBeside (state, ours, bench::shellCommandSeconds (script));
        state.counters["bundle_MiB"] = (double) exportedBundle().getSize() / (1 << 20);
    }
}

void BM_MediaDatabaseCopyVsSqliteBackup (benchmark::State& state)
{
    const auto& p = profile();
    const auto ours = backupBenchFolder().getChildFile ("copy/media-library.db");
    const auto theirs = backupBenchFolder().getChildFile ("copy/backup.db");
    for (auto _ : state)
    {
        // Removes the previous copy, so the CLI writes a new file instead of replacing an old one.
        theirs.deleteFile();
        juce::String error;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        if (! BackupBundlePackage::copyMediaDatabaseForBackup (p.inventory.mediaDatabase, ours, error))
            state.SkipWithError (error.toRawUTF8());
        const auto oursSeconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        reportBeside (state, oursSeconds,
                      bench::shellCommandSeconds ("sqlite3 " + quoted (p.inventory.mediaDatabase) + " \".backup " + quoted (theirs) + "\""));
        state.counters["db_MiB"] = (double) p.inventory.mediaDatabase.getSize() / (1 << 20);
    }
}

void BM_ImportPlanVsUnzipTestAndExtract (benchmark::State& state)
{
    // With a filter the export benchmark may not have run; the bundle is then made here, before
    // any timing. One left by an earlier run is used as it stands.
    if (! exportedBundle().existsAsFile())
    {
        BackupBundlePackage::ExportResult result;
        juce::String error;
        BackupBundlePackage::exportBundle (exportedBundle(), profile().inventory, {}, result, error, nullptr, {}, {});
    }
    const auto stagingRoot = backupBenchFolder().getChildFile ("staging");
    const auto unzipped = backupBenchFolder().getChildFile ("unzipped");
    for (auto _ : state)
    {
        BackupBundlePackage::ImportPlan plan;
        juce::String error;
        resetPeakRss();
        const auto rssBefore = bench::peakResidentKiB();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        if (! BackupBundlePackage::buildImportPlan (exportedBundle(), stagingRoot, plan, error, nullptr, {}, {}))
            state.SkipWithError (error.toRawUTF8());
        const auto ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        state.counters["added_peak_rss_MiB"] = (double) (bench::peakResidentKiB() - rssBefore) / 1024.0;

        // unzip asks before it overwrites a file, so the target must be empty for the command to
        // run unattended.
        unzipped.deleteRecursively();
        // Two passes over the archive: the first checks every entry's CRC, and only if it succeeds
        // does the second extract.
        reportBeside (state, ours,
                      bench::shellCommandSeconds ("unzip -tq " + quoted (exportedBundle()) + " > /dev/null && unzip -q "
                                    + quoted (exportedBundle()) + " -d " + quoted (unzipped)));

        // The stage manifest hashes every staged file once, as sha256sum does.
        std::vector<BackupBundlePackage::StageManifestEntry> entries;
        // Timed apart from the plan, so ours_s leaves the manifest out. sha256sum then reads the
        // same staging folder.
        const auto hashStart = juce::Time::getMillisecondCounterHiRes();
        plan.buildStageManifest ({ true, true, true, true, true }, entries, error);
        const auto hashing = (juce::Time::getMillisecondCounterHiRes() - hashStart) / 1000.0;
        const auto sums = bench::shellCommandSeconds ("cd " + quoted (plan.stagingFolder) + " && find . -type f -exec sha256sum {} + > /dev/null");
        state.counters["stage_manifest_s"] = hashing;
        state.counters["sha256sum_s"] = sums;
        state.counters["stage_manifest_ratio"] = hashing / sums;
        // Comes last, since the manifest and sha256sum both read the staged files.
        plan.discardStaging();
    }
}
} // namespace

// One iteration each, as the counters are assigned and not summed: more iterations would report
// only the last one. The export is registered first and so leaves its bundle for the import plan.
BENCHMARK (BM_ExportVsVacuumSha256sumZip)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (BM_MediaDatabaseCopyVsSqliteBackup)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (BM_ImportPlanVsUnzipTestAndExtract)->Iterations (1)->Unit (benchmark::kSecond);
