// Media library speed, each beside the sqlite3 tool running the same
// statements in the same run: creating media.db, migrating a version-1 file
// of 10,000 assets, look-ups in a cache of 50,000 assets (with the cache's
// bytes per asset), resolving a full Set's 960 carts, and cue-pad snapshots
// of 1,000 and 40,000 keys.

#include "BenchSupport.h"
#include "library/MediaLibrary.h"
#include "library/PlaybackMediaResolver.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <malloc.h>

namespace
{
using namespace plinova;

// Times the library's database work on real files in a temporary folder. Creation, migration and
// snapshots have a partner benchmark that feeds equivalent SQL to the sqlite3 tool, while the
// look-ups and the resolver run alone. The tool's creation script is read back from a database the
// library has just made, and the migration script is built from that one. The look-ups and both
// snapshot benchmarks share one library of 50,000 assets, built on first use. The tool's times
// include starting a shell and a process for each run.
struct BenchFolder
{
    BenchFolder()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("plinova-bench-library-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
        juce::Logger::setCurrentLogger (&logger);
    }
    ~BenchFolder()
    {
        // The current logger is a plain pointer to the member below, so it must be cleared before
        // that member is destroyed.
        juce::Logger::setCurrentLogger (nullptr);
        folder.deleteRecursively();
    }

    juce::File fresh (const juce::String& name)
    {
        // One counter serves all names, so asking for create and then template gives create1 and
        // template2. No folder is handed out twice, and each run starts without a database from an
        // earlier one.
        auto f = folder.getChildFile (name + juce::String (++counter));
        f.createDirectory();
        return f;
    }

    juce::File folder;
    int counter = 0;
    bench::DropLogger logger;
};

BenchFolder& scratch()
{
    // A static BigLibrary calls this from its constructor, so this object is complete first and
    // destroyed last. The folder is therefore deleted only after those libraries have closed their
    // files.
    static BenchFolder f;
    return f;
}

// Runs a script through the sqlite3 tool (from a file, output discarded).
void runSqlite3 (const juce::File& database, const juce::File& script)
{
    juce::ChildProcess process;
    // The tool runs the -init script first and then the .quit argument, which makes it exit
    // instead of waiting for input.
    const juce::String command = "sqlite3 -batch " + database.getFullPathName().quoted() + " -init " + script.getFullPathName().quoted()
                               + " .quit";
    // The redirection needs a shell. It also keeps the output out of the pipe to this process,
    // which nobody reads here and which could fill up and stall the tool on a large result.
    process.start (juce::StringArray { "/bin/sh", "-c", command + " > /dev/null 2>&1" });
    process.waitForProcessToFinish (600000);
}

// The statements a new media.db is made of, as the library leaves them.
juce::String creationStatements()
{
    static const juce::String text = []
    {
        auto root = scratch().fresh ("template");
        {
            // The inner block closes the library before the file is opened again below to read its
            // schema.
            MediaLibrary library;
            library.openAt (root);
        }
        SQLiteDatabase db;
        db.open (root.getChildFile ("media.db"));
        juce::String sql ("PRAGMA journal_mode = WAL;\nPRAGMA synchronous = NORMAL;\nPRAGMA foreign_keys = ON;\n");
        // Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE have a null sql and come
        // back with their table, so they are left out. Row order keeps a table ahead of the
        // indexes on it.
        auto select = db.prepare ("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid");
        while (select.step())
            sql << select.columnText (0) << ";\n";
        // The upsert lets the same text serve both scripts: on a new file it inserts the version,
        // and on a version-1 file it replaces the '1' already stored under that key.
        sql << "SELECT value FROM meta WHERE key = 'schema_version';\n"
               "INSERT INTO meta (key, value) VALUES ('schema_version', '12') ON CONFLICT(key) DO UPDATE SET value = excluded.value;\n";
        return sql;
    }();
    return text;
}

void BM_CreateMediaDb_Library (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto root = scratch().fresh ("create");
        state.ResumeTiming();
        // Declared inside the loop, so its construction and its closing at the end of the
        // iteration are timed along with openAt.
        MediaLibrary library;
        benchmark::DoNotOptimize (library.openAt (root));
    }
}
BENCHMARK (BM_CreateMediaDb_Library)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (30);

void BM_CreateMediaDb_Sqlite3 (benchmark::State& state)
{
    const auto script = scratch().folder.getChildFile ("create.sql");
    script.replaceWithText (creationStatements());
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto root = scratch().fresh ("create-cli");
        state.ResumeTiming();
        runSqlite3 (root.getChildFile ("media.db"), script);
    }
}
// Real time is needed because the work happens in a child process, whose CPU time would not count
// towards this one. The library's side uses it too, so that the two compare.
BENCHMARK (BM_CreateMediaDb_Sqlite3)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (30);

// A version-1 media.db of 10,000 assets, made once.
juce::File versionOneFixture()
{
    static const juce::File file = []
    {
        auto root = scratch().fresh ("v1");
        auto f = root.getChildFile ("media.db");
        SQLiteDatabase db;
        db.open (f);
        // With a rollback journal the whole database is in media.db once it is closed. The
        // benchmarks can then copy that single file, with no -wal file to take along.
        db.exec ("PRAGMA journal_mode = DELETE;"
                 "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                 "CREATE TABLE media_assets (id TEXT PRIMARY KEY, title TEXT NOT NULL, original_filename TEXT NOT NULL DEFAULT '',"
                 " original_source_path TEXT NOT NULL DEFAULT '', duration_ms INTEGER NOT NULL DEFAULT 0,"
                 " sample_rate INTEGER NOT NULL DEFAULT 0, channels INTEGER NOT NULL DEFAULT 0, codec TEXT NOT NULL DEFAULT '',"
                 " date_imported TEXT NOT NULL DEFAULT '');"
                 "INSERT INTO meta VALUES ('schema_version', '1');");
        db.beginImmediate();
        {
            // The statement lives in an inner block so that it is gone before the commit and the
            // close.
            auto insert = db.prepare ("INSERT INTO media_assets (id, title, original_filename, original_source_path, duration_ms,"
                                      " sample_rate, channels, codec, date_imported) VALUES (?1, ?2, ?3, ?4, 5000, 48000, 2, 'WAV', ?5)");
            for (int i = 0; i < 10000; ++i)
            {
                // A statement that has been stepped must be reset before new values can be bound
                // to it.
                insert.reset();
                insert.bindText (1, "media_" + juce::String::toHexString (i).paddedLeft ('0', 12));
                insert.bindText (2, "Cue " + juce::String (i));
                insert.bindText (3, "Cue " + juce::String (i) + ".wav");
                insert.bindText (4, "C:\\Shows\\Folder " + juce::String (i / 100) + "\\Cue " + juce::String (i) + ".wav");
                // Months count from 0, so this is 1 January 2024. All rows share the date, which
                // leaves the id to decide the order when assets are sorted by import date and id.
                insert.bindText (5, juce::Time (2024, 0, 1, 0, 0).toISO8601 (true));
                insert.step();
            }
        }
        db.commit();
        db.close();
        return f;
    }();
    return file;
}

void BM_MigrateVersionOne_Library (benchmark::State& state)
{
    const auto fixture = versionOneFixture();
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto root = scratch().fresh ("migrate");
        // Opening the file migrates it, so each iteration needs its own untouched copy.
        fixture.copyFileTo (root.getChildFile ("media.db"));
        state.ResumeTiming();
        MediaLibrary library;
        benchmark::DoNotOptimize (library.openAt (root));
        state.PauseTiming();
        // Checked with the timer stopped, so that a migration that lost rows is reported as an
        // error and not as a fast result. The timer must run again before the iteration ends,
        // because the next one starts by pausing it.
        if (library.getAssets().size() != 10000)
            state.SkipWithError ("migration failed");
        state.ResumeTiming();
    }
}
BENCHMARK (BM_MigrateVersionOne_Library)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (10);

void BM_MigrateVersionOne_Sqlite3 (benchmark::State& state)
{
    const auto fixture = versionOneFixture();
    const auto script = scratch().folder.getChildFile ("migrate.sql");
    // The fixture already has meta and media_assets, so a plain CREATE TABLE for them would fail.
    // The three replacements do not overlap, since "CREATE INDEX " does not occur within "CREATE
    // UNIQUE INDEX ".
    auto text = creationStatements().replace ("CREATE TABLE ", "CREATE TABLE IF NOT EXISTS ")
                    .replace ("CREATE INDEX ", "CREATE INDEX IF NOT EXISTS ")
                    .replace ("CREATE UNIQUE INDEX ", "CREATE UNIQUE INDEX IF NOT EXISTS ");
    // The column steps go between the script and the indexes.
    const auto firstPostIndex = text.indexOf ("CREATE UNIQUE INDEX IF NOT EXISTS idx_media_assets_source_path_key");
    // The key is the path in lower case with forward slashes: C:\Shows\Folder 2\Cue 250.wav
    // becomes c:/shows/folder 2/cue 250.wav. The count that follows is the number of surplus rows
    // with a repeated key, 0 for this fixture, as a unique index requires.
    const juce::String steps =
        "PRAGMA table_info(media_assets);\n"
        "ALTER TABLE media_assets ADD COLUMN parent_folder_path TEXT NOT NULL DEFAULT '';\n"
        "PRAGMA table_info(media_assets);\n"
        "ALTER TABLE media_assets ADD COLUMN source_path_key TEXT NOT NULL DEFAULT '';\n"
        "UPDATE media_assets SET source_path_key =  lower(replace(original_source_path, '\\', '/')) WHERE source_path_key = '';\n"
        "SELECT COUNT(*) - COUNT(DISTINCT source_path_key) FROM media_assets;\n"
        "PRAGMA table_info(media_assets);\n"
        "ALTER TABLE media_assets ADD COLUMN lufs_db REAL NOT NULL DEFAULT -200.0;\n"
        "ALTER TABLE media_assets ADD COLUMN true_peak_db REAL NOT NULL DEFAULT 0.0;\n";
    // The text is cut at the index on source_path_key, because a version-1 table lacks that column
    // until the steps have run. The closing SELECT matches the library's side, where openAt also
    // leaves all assets loaded.
    text = text.substring (0, firstPostIndex) + steps + text.substring (firstPostIndex)
         + "SELECT id, title, original_filename, original_source_path, duration_ms, sample_rate, channels, codec, date_imported,"
           " parent_folder_path, source_path_key, lufs_db, true_peak_db FROM media_assets ORDER BY date_imported ASC, id ASC;\n";
    script.replaceWithText (text);
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto root = scratch().fresh ("migrate-cli");
        fixture.copyFileTo (root.getChildFile ("media.db"));
        state.ResumeTiming();
        runSqlite3 (root.getChildFile ("media.db"), script);
    }
}
BENCHMARK (BM_MigrateVersionOne_Sqlite3)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (10);

// A library of n assets, each with a copy and a source variant and (every
// other one) a cue_meta row; the copies all name one existing file.
struct BigLibrary
{
    explicit BigLibrary (int n)
    {
        root = scratch().fresh ("big");
        const auto copy = root.getChildFile ("copy.wav");
        copy.replaceWithText ("audio");
        // Opened before the inserts so that the tables exist. The rows go straight into the
        // database, and the cache gets them from loadAssets below.
        library.openAt (root);
        auto& db = library.getDatabase();
        db.beginImmediate();
        {
            auto asset = db.prepare ("INSERT INTO media_assets (id, title, original_filename, original_source_path, duration_ms,"
                                     " sample_rate, channels, codec, lufs_db, date_imported, source_path_key)"
                                     " VALUES (?1, ?2, ?3, ?4, 5000, 48000, 2, 'WAV', -16.0, ?5, ?6)");
            auto variant = db.prepare ("INSERT INTO media_variants (id, media_asset_id, variant_type, file_path, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
            auto meta = db.prepare ("INSERT INTO cue_meta (media_key, status, media_asset_id, src_frames, src_rate, channels, lufs,"
                                    " auto_trim_start, auto_trim_end, seek_safe, peaks_lo, peaks_hi, mini, meta_version)"
                                    " VALUES (?1, 1, ?2, 240000, 48000.0, 2, -16.0, 0, -1, 1, x'0102', x'0102', x'0102', 2)");
            const auto when = juce::Time (2025, 0, 1, 0, 0).toISO8601 (true);
            for (int i = 0; i < n; ++i)
            {
                // 1000003 is prime, so the ids stay distinct while their order is scattered: i = 1
                // gives 7919, hex 1eef, and i = 127 wraps to 5710, hex 164e. The product is an
                // int, at most 395,942,081 for 50,000 assets; it would overflow with n above
                // 271,182.
                const auto id = "media_" + juce::String::toHexString (i * 7919 % 1000003).paddedLeft ('0', 12);
                const auto source = "/home/operator/Music/Show " + juce::String (i / 500) + "/Cue " + juce::String (i) + ".wav";
                ids.add (id);
                keys.add (source);
                asset.reset();
                asset.bindText (1, id);
                asset.bindText (2, "Cue " + juce::String (i));
                asset.bindText (3, "Cue " + juce::String (i) + ".wav");
                asset.bindText (4, source);
                asset.bindText (5, when);
                asset.bindText (6, source);
                asset.step();
                for (const char* type : { "original_copy", "source_reference" })
                {
                    variant.reset();
                    variant.bindText (1, juce::String ("var_") + type + id);
                    variant.bindText (2, id);
                    variant.bindText (3, type);
                    variant.bindText (4, juce::String (type) == "original_copy" ? copy.getFullPathName() : source);
                    variant.bindText (5, when);
                    variant.step();
                }
                // Assets with an odd i get no row, so the snapshot's left join has both matches
                // and nulls to deal with.
                if (i % 2 == 0)
                {
                    meta.reset();
                    // The "asset:" prefix has to match the one in the snapshot statement's join.
                    meta.bindText (1, "asset:" + id);
                    meta.bindText (2, id);
                    meta.step();
                }
            }
        }
        db.commit();

        // The heap in use is read just before and after loadAssets, so the ids and keys collected
        // above do not count. Growth of 20,000,000 bytes over 50,000 assets would give 400 each.
        const auto before = mallinfo2().uordblks;
        library.loadAssets();
        bytesPerAsset = (double) (mallinfo2().uordblks - before) / n;
    }

    juce::File root;
    MediaLibrary library;
    juce::StringArray ids, keys;
    double bytesPerAsset = 0.0;
};

BigLibrary& fiftyThousand()
{
    static BigLibrary big (50000);
    return big;
}

// One iteration is two look-ups: by id and by source path key.
void BM_FindAsset_50000 (benchmark::State& state)
{
    auto& big = fiftyThousand();
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (big.library.findAsset (big.ids.getReference ((int) (i % 50000))));
        // 31 shares no factor with 50,000, so the keys are all visited too, but in another order
        // than the ids: the second iteration looks up id 1 and key 31.
        benchmark::DoNotOptimize (big.library.findAssetBySourcePathKey (big.keys.getReference ((int) ((i * 31) % 50000))));
        ++i;
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * 2);
    state.counters["cache_bytes_per_asset"] = big.bytesPerAsset;
}
BENCHMARK (BM_FindAsset_50000);

void BM_ResolveFullSet_960 (benchmark::State& state)
{
    // Static because the framework may call this function several times while it settles on an
    // iteration count, and the library should be built only once.
    static BigLibrary big (960);
    PlaybackMediaResolver resolver (big.library);
    for (auto _ : state)
        for (const auto& id : big.ids)
            benchmark::DoNotOptimize (resolver.resolve (id));
    // Printed beside the measured time for comparison; nothing here enforces it.
    state.counters["budget_ms"] = 16.5;
}
BENCHMARK (BM_ResolveFullSet_960)->Unit (benchmark::kMillisecond);

// n must not exceed 50,000: past the end, StringArray returns an empty string, which would be
// added as a key.
juce::StringArray firstKeys (int n)
{
    auto& big = fiftyThousand();
    juce::StringArray keys;
    for (int i = 0; i < n; ++i)
        keys.add (big.keys[i]);
    return keys;
}

void BM_CuePadSnapshot_Library (benchmark::State& state)
{
    auto& big = fiftyThousand();
    const auto keys = firstKeys ((int) state.range (0));
    std::vector<CuePadSnapshotRow> rows;
    for (auto _ : state)
        benchmark::DoNotOptimize (big.library.readCuePadSnapshot (keys, rows));
    // One row is expected per key, although each asset has two variants. As rows is reused across
    // iterations, a call that appended to it would also be caught here.
    if ((int64_t) rows.size() != state.range (0))
        state.SkipWithError ("wrong row count");
}
BENCHMARK (BM_CuePadSnapshot_Library)->Arg (1000)->Arg (40000)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (3.0);

void BM_CuePadSnapshot_Sqlite3 (benchmark::State& state)
{
    auto& big = fiftyThousand();
    const auto keys = firstKeys ((int) state.range (0));
    // The join on variants returns two lines per asset, so 1,000 keys give 2,000 lines.
    juce::String sql ("SELECT a.id, a.source_path_key, a.duration_ms, a.sample_rate, a.channels, a.lufs_db, c.media_key, c.media_asset_id, c.src_frames, c.src_rate, c.channels, c.lufs, c.auto_trim_start, c.auto_trim_end, c.status, c.meta_version, c.seek_safe, length(c.peaks_lo), length(c.peaks_hi), length(c.mini), v.variant_type, v.file_path FROM media_assets a LEFT JOIN cue_meta c ON c.media_key = ('asset:' || a.id) LEFT JOIN media_variants v ON v.media_asset_id = a.id WHERE a.source_path_key IN (");
    // The keys are written into the text as literals, with single quotes doubled as SQL requires.
    for (int i = 0; i < keys.size(); ++i)
        sql << (i > 0 ? "," : "") << "'" << keys[i].replace ("'", "''") << "'";
    sql << ") ORDER BY a.id, v.created_at DESC;\n";
    // The key count is part of the name, so the two sizes get separate scripts.
    const auto script = scratch().folder.getChildFile ("snapshot" + juce::String (state.range (0)) + ".sql");
    script.replaceWithText (sql);
    for (auto _ : state)
        runSqlite3 (big.library.getDatabaseFile(), script);
}
BENCHMARK (BM_CuePadSnapshot_Sqlite3)->Arg (1000)->Arg (40000)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (3.0);
} // namespace
