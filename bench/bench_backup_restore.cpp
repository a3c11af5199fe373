// The restore's apply step beside `cp -r` of the same staged tree, and what a
// pending restore adds to the start: the marker's read and the start-up
// re-check of the staged files. One generated staging folder (audio files,
// a media.db-sized file, a few Sets and cache files), measured side by side.
// PLINOVA_BENCH_RESTORE_MIB scales the audio (default 512).
//
// Then what grows with the restored data rather than its bytes: a restored
// Set whose carts name N files that no restored copy stands for (each is
// looked up, listed once as missing and counted in the apply journal), a
// Set file that holds tens of thousands of other tables, the lookup of one
// recorded path by its length (a hostile bundle's cart path of
// a million slashes must cost no more per byte than a plain one), and the
// package JSON writer on documents of a few MiB.
#include "BenchSupport.h"
#include "backup/BackupBundlePackage.h"
#include "backup/PendingRestoreJob.h"
#include "backup/RestoredPathRewrite.h"
#include "backup/RestoreApplyJournal.h"
#include "model/SQLiteDatabase.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageJson.h"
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

// The restore targets of an emptied profile folder under root.
BackupBundlePackage::RestoreTargets emptiedProfileTargets (const juce::File& root)
{
    const auto profile = root.getChildFile ("profile");
    profile.deleteRecursively();
    BackupBundlePackage::RestoreTargets targets;
    targets.setsFolder = profile.getChildFile ("sets");
    targets.mediaUploadsFolder = profile.getChildFile ("uploads/media");
    targets.optimisationCacheFolder = profile.getChildFile ("cache");
    return targets;
}

void BM_ApplyVsCpR (benchmark::State& state)
{
    auto& s = staged();
    for (auto _ : state)
    {
        auto targets = emptiedProfileTargets (s.root);
        BackupBundlePackage::ImportResult result;
        juce::String error;
        std::system ("sync");
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool ok = BackupBundlePackage::applyImportPlan (s.plan, targets, result, error, {}, {});
        const double ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        if (! ok)
            state.SkipWithError (error.toRawUTF8());
        s.root.getChildFile ("profile").deleteRecursively();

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
// One staged Set with `carts` carts, each naming its own file on the machine
// that made the backup, none of which this profile has, and `otherTables`
// empty tables of another program.
struct StagedSetWithForeignPaths
{
    juce::File root;
    BackupBundlePackage::ImportPlan plan;

    explicit StagedSetWithForeignPaths (int carts, int otherTables = 0)
        : root (bench::benchFolder ("restore-paths-" + juce::String (carts)))
    {
        const auto staging = root.getChildFile ("staging/backup-import-1");
        plan.verified = true;
        plan.stagingFolder = staging;
        BackupBundlePackage::FileRow row;
        row.archivePath = "sets/001-show.plinova";
        row.stagedFile = staging.getChildFile (row.archivePath);
        row.sourcePath = "/home/alice/Shows/Show.plinova";
        row.stableSetId = "set-1";
        row.stagedFile.getParentDirectory().createDirectory();
        SQLiteDatabase db;
        db.open (row.stagedFile);
        db.exec ("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
                 "CREATE TABLE banks (id INTEGER PRIMARY KEY, name TEXT);"
                 "CREATE TABLE carts (id INTEGER PRIMARY KEY, bank_id INTEGER, media_asset_id TEXT, file_path TEXT);"
                 "INSERT INTO banks VALUES (1, 'A');");
        db.beginImmediate();
        auto insert = db.prepare ("INSERT INTO carts (bank_id, media_asset_id, file_path) VALUES (1, '', ?1);");
        for (int i = 0; i < carts; ++i)
        {
            insert.reset();
            insert.bindText (1, "/home/alice/Music/show/cue " + juce::String (i) + ".wav");
            insert.step();
        }
        insert = {};
        for (int i = 0; i < otherTables; ++i)
            db.exec ("CREATE TABLE other_" + juce::String (i) + " (value TEXT);");
        db.commit();
        db.close();
        plan.sets.push_back (row);
        // The bundle carried as many library copies, none of which a cart names.
        for (int i = 0; i < carts; ++i)
            plan.carriedMediaPaths.add ("library/uploads/media/2024/06/media_" + juce::String (i) + "/original.wav");
    }
    ~StagedSetWithForeignPaths() { root.deleteRecursively(); }
};

// Applies the staged restore into an emptied profile and ends its journal:
// the seconds the apply took, -1 when it failed.
template <typename Staged>
double timeRestore (const Staged& staged, BackupBundlePackage::ImportResult& result, juce::String& error)
{
    auto targets = emptiedProfileTargets (staged.root);
    targets.applyJournal = staged.root.getChildFile ("profile").getChildFile (RestoreApplyJournal::fileName);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const bool ok = BackupBundlePackage::applyImportPlan (staged.plan, targets, result, error, {}, {});
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    RestoreApplyJournal::complete (targets.applyJournal, {}, {});
    return ok ? seconds : -1.0;
}

void BM_RestoreSetWithUnresolvedCartPaths (benchmark::State& state)
{
    const int carts = (int) state.range (0);
    StagedSetWithForeignPaths staged (carts);
    for (auto _ : state)
    {
        BackupBundlePackage::ImportResult result;
        juce::String error;
        const auto seconds = timeRestore (staged, result, error);
        if (seconds < 0.0 || result.missingMediaPaths.size() != carts)
            state.SkipWithError ((error + " missing=" + juce::String (result.missingMediaPaths.size())).toRawUTF8());
        state.counters["carts"] = carts;
        state.counters["restore_s"] = seconds;
        state.counters["us_per_cart"] = seconds * 1.0e6 / carts;
    }
    staged.root.getChildFile ("profile").deleteRecursively();
}

// The same restore of a Set of 100 carts whose file holds N tables of another
// program besides: the rewrite counts the rows of the tables it rewrites, so
// the others add only the file's schema to read, and the schema check looks
// at each of them on its own, so the time per table (restore_us_per_table)
// stays the same from 5,000 tables to 50,000.
void BM_RestoreSetWithOtherTables (benchmark::State& state)
{
    const int tables = (int) state.range (0);
    StagedSetWithForeignPaths staged (100, tables);
    for (auto _ : state)
    {
        BackupBundlePackage::ImportResult result;
        juce::String error;
        const auto seconds = timeRestore (staged, result, error);
        if (seconds < 0.0)
            state.SkipWithError (error.toRawUTF8());
        state.counters["tables"] = tables;
        state.counters["restore_s"] = seconds;
        state.counters["restore_us_per_table"] = seconds * 1.0e6 / tables;
    }
    staged.root.getChildFile ("profile").deleteRecursively();
}

// What the path rewrite does with one recorded path, over paths of slashes
// ending in a restored copy's place: its suffix lookups (file and folder) and
// the safe-path rule, from 256 B to 1 MiB.
void BM_RestoredPathRewriteByPathLength (benchmark::State& state)
{
    const auto bytes = (int) state.range (0);
    RestoredPathMap map;
    for (int i = 0; i < 1000; ++i)
    {
        const auto relative = "2024/06/media_" + juce::String (i) + "/original.wav";
        map.addMediaFile (relative, juce::File ("/profile/uploads/media/" + relative));
    }
    const juce::String copy = "2024/06/media_7/original.wav";
    const auto path = juce::String::repeatedString ("/", bytes - copy.length()) + copy;
    for (auto _ : state)
    {
        const auto file = map.mediaFileFor (path);
        const auto folder = map.mediaFolderFor (path);
        const bool safe = packageIntegrity::isSafeRelativePath (path.substring (1));
        if (file.isEmpty() || safe)
            state.SkipWithError ("the copy was not found");
        benchmark::DoNotOptimize (file);
        benchmark::DoNotOptimize (folder);
    }
    // Linear: bytes_per_second stays flat over the lengths.
    state.SetBytesProcessed ((juce::int64) state.iterations() * bytes);
}

// A Bank-like document: `carts` objects of a dozen members each.
juce::var bankLikeDocument (int carts)
{
    juce::Array<juce::var> list;
    for (int i = 0; i < carts; ++i)
    {
        auto* cart = new juce::DynamicObject();
        cart->setProperty ("slot", i);
        cart->setProperty ("name", "Cue \"" + juce::String (i) + "\"");
        cart->setProperty ("file_path", "/home/alice/Music/show/cue " + juce::String (i) + ".wav");
        cart->setProperty ("media_asset_id", "media_" + juce::String::toHexString (i).paddedLeft ('0', 12));
        cart->setProperty ("gain_db", -3.25);
        cart->setProperty ("fade_in_ms", 0);
        cart->setProperty ("fade_out_ms", 250);
        cart->setProperty ("loop", false);
        cart->setProperty ("colour", (juce::int64) 4281545523);
        cart->setProperty ("notes", "line one\nline two\ttabbed");
        cart->setProperty ("lufs", -23.000000000000004);
        list.add (juce::var (cart));
    }
    auto* bank = new juce::DynamicObject();
    bank->setProperty ("carts", list);
    return juce::var (bank);
}

void BM_PackageJsonToText (benchmark::State& state)
{
    const auto document = bankLikeDocument ((int) state.range (0));
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto text = PackageJson::toText (document);
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        state.counters["MiB"] = (double) text.getNumBytesAsUTF8() / (1 << 20);
        state.counters["to_text_s"] = seconds;
        benchmark::DoNotOptimize (text);
    }
}

void BM_PackageJsonWriteToStream (benchmark::State& state)
{
    const auto document = bankLikeDocument ((int) state.range (0));
    for (auto _ : state)
    {
        juce::MemoryOutputStream out;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        PackageJson::writeTo (out, document);
        state.counters["MiB"] = (double) out.getDataSize() / (1 << 20);
        state.counters["write_s"] = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    }
}
} // namespace

BENCHMARK (BM_ApplyVsCpR)->Iterations (3)->Unit (benchmark::kSecond);
BENCHMARK (BM_PendingRestoreStartupCheck)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (BM_RestoreSetWithUnresolvedCartPaths)->Arg (20000)->Arg (60000)->Arg (120000)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (BM_RestoreSetWithOtherTables)->Arg (5000)->Arg (50000)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (BM_RestoredPathRewriteByPathLength)
    ->RangeMultiplier (4)
    ->Range (256, 1 << 20)
    ->Unit (benchmark::kMicrosecond);
// About 2 MiB and 6 MiB of JSON.
BENCHMARK (BM_PackageJsonToText)->Arg (7000)->Arg (21000)->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PackageJsonWriteToStream)->Arg (21000)->Iterations (3)->Unit (benchmark::kMillisecond);
