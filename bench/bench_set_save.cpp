// Keeping the open Set on disk, each beside the sqlite3 tool doing the same
// database work in the same run: the auto-save of a full Set (40 Banks x 24
// pads, every pad assigned) against the tool writing the same rows in one
// transaction, the adoption copy of an outside Set file against the tool's
// VACUUM INTO, plus the usage reindex of 960 carts and the duplicate check
// over 1,000 registry rows (each must stay under a third of a 33 ms tick).

#include "BenchFullSet.h"
#include "library/MediaLibrary.h"
#include "model/SQLiteSetStore.h"
#include "model/SetDuplicateMatch.h"
#include "model/SetHistoryLog.h"
#include "model/SetModel.h"
#include "model/SetsRegistry.h"
#include "setlifecycle/SetFileCopies.h"
#include "setlifecycle/SetMediaUsage.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

namespace
{
using namespace plinova;

using bench::fillFullSet;

// Each benchmark declares its folder before the stores it opens there. C++ destroys locals in
// reverse order, so those stores are gone before the folder object is.
struct BenchFolder : bench::BenchFolder
{
    BenchFolder() : bench::BenchFolder ("plinova-bench-setsave-") {}
};

// Fills the caller's model as well as the file, so a benchmark can go on saving the same model.
// Any failure returns an empty juce::File, which callers test for before they start timing.
juce::File writeFullSet (const juce::File& file, SetModel& model)
{
    fillFullSet (model);
    SQLiteSetStore store;
    if (! store.open (file, SQLiteSetStore::ReadWrite) || ! store.save (model))
        return {};
    // Closed here because callers open the file again, through a second store or with the sqlite3
    // tool.
    store.close();
    return file;
}

// Runs the sqlite3 tool with the arguments (output discarded); true on success.
bool runSqlite3 (const juce::StringArray& arguments)
{
    // Arguments go over as separate array entries, so a path containing spaces stays one argument.
    juce::StringArray command { "sqlite3", "-batch" };
    command.addArray (arguments);
    juce::ChildProcess process;
    // Stream flags of 0 capture neither stdout nor stderr; nobody reads them here, and a full pipe
    // would block the tool.
    if (! process.start (command, 0))
        return false;
    process.waitForProcessToFinish (600000);
    return process.getExitCode() == 0;
}

// The statements that rewrite a Set file's Banks and carts in one
// transaction, as the tool's .dump shows them.
juce::String rewriteScript (const juce::File& setFile)
{
    juce::ChildProcess process;
    // Unlike runSqlite3, this start keeps JUCE's default flags, because the dump is read from the
    // tool's stdout.
    if (! process.start (juce::StringArray { "sqlite3", "-batch", setFile.getFullPathName(), ".dump banks carts" }))
        return {};
    const auto dump = process.readAllProcessOutput();
    juce::String script ("PRAGMA journal_mode = WAL;\nPRAGMA synchronous = NORMAL;\nBEGIN IMMEDIATE;\nDELETE FROM carts;\nDELETE FROM banks;\n");
    // Only row inserts are kept. The dump also holds CREATE statements for tables that already
    // exist, and a BEGIN of its own that would fail inside the open transaction.
    for (const auto& line : juce::StringArray::fromLines (dump))
        if (line.startsWith ("INSERT INTO"))
            script << line << "\n";
    // One history row per run, to match the history.append call in BM_AutoSaveFullSet_Plinova.
    script << "INSERT INTO set_history_logs (event_type, event_message, details_json, created_at) "
              "VALUES ('set.auto_saved', 'Save.plinova', '', datetime('now'));\nCOMMIT;\n";
    return script;
}

// One iteration is the whole auto-save: the Set's rows, its media usage, a history entry and the
// registry row. The stores stay open across iterations, so opening them is not timed.
void BM_AutoSaveFullSet_Plinova (benchmark::State& state)
{
    BenchFolder temp;
    const auto file = temp.folder.getChildFile ("Save.plinova");
    SetModel model;
    // SkipWithError only marks the run as failed, so the return is needed to leave the function.
    if (writeFullSet (file, model) == juce::File())
        return state.SkipWithError ("could not write the Set");

    SQLiteSetStore store;
    SetsRegistry registry;
    MediaLibrary library;
    if (! store.open (file, SQLiteSetStore::ReadWrite) || ! registry.open (temp.folder) || ! library.openAt (temp.folder))
        return state.SkipWithError ("open failed");
    SetHistoryLog history;
    // The log borrows the store's connection; store is declared earlier and so outlives it.
    history.connection = &store.db;

    for (auto _ : state)
    {
        // A tiny gain step makes the model differ from what the previous iteration saved.
        model.findCart (0, 0)->gainDb += 0.001f;
        if (! store.save (model))
            return state.SkipWithError ("save failed");
        library.replaceSetMediaUsage (model.stableSetId, model.displayName, file.getFullPathName(),
                                      buildSetMediaUsageEntries (model));
        history.append ("set.auto_saved", file.getFileName(), {});
        registry.upsertFromModel (model, file.getFullPathName(), false);
    }
}
BENCHMARK (BM_AutoSaveFullSet_Plinova)->Unit (benchmark::kMillisecond);

// The script is built once, before the loop. Each iteration still pays for starting a process,
// which BM_Sqlite3ToolStartup measures separately.
void BM_AutoSaveFullSet_Sqlite3Tool (benchmark::State& state)
{
    BenchFolder temp;
    const auto file = temp.folder.getChildFile ("Save.plinova");
    SetModel model;
    if (writeFullSet (file, model) == juce::File())
        return state.SkipWithError ("could not write the Set");
    const auto script = temp.folder.getChildFile ("rewrite.sql");
    script.replaceWithText (rewriteScript (file));

    for (auto _ : state)
        if (! runSqlite3 ({ file.getFullPathName(), ".read " + script.getFullPathName() }))
            return state.SkipWithError ("sqlite3 failed");
}
BENCHMARK (BM_AutoSaveFullSet_Sqlite3Tool)->Unit (benchmark::kMillisecond);

void BM_ReindexSetMediaUsage960 (benchmark::State& state)
{
    BenchFolder temp;
    SetModel model;
    fillFullSet (model);
    // The model never goes through a store here, so it is given a fixed id, the same for every
    // pass.
    model.stableSetId = "bench-set";
    MediaLibrary library;
    if (! library.openAt (temp.folder))
        return state.SkipWithError ("library open failed");

    // Building the entries is timed together with writing them. The path is just text; no Set file
    // is created for it.
    for (auto _ : state)
        if (! library.replaceSetMediaUsage (model.stableSetId, model.displayName, "/sets/bench.plinova",
                                            buildSetMediaUsageEntries (model)))
            return state.SkipWithError ("reindex failed");
    state.counters["carts"] = (double) model.carts.size();
}
BENCHMARK (BM_ReindexSetMediaUsage960)->Unit (benchmark::kMillisecond);

void BM_FindDuplicate1000Rows (benchmark::State& state)
{
    BenchFolder temp;
    SetsRegistry registry;
    if (! registry.open (temp.folder))
        return state.SkipWithError ("registry open failed");
    // One transaction around the inserts means one commit rather than 1,000 during setup.
    registry.database().exec ("BEGIN;");
    for (int i = 0; i < 1000; ++i)
    {
        auto s = registry.database().prepare (
            "INSERT INTO sets (stable_set_id, file_path, display_name, content_fingerprint, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, 'now', 'now');");
        s.bindText (1, "id-" + juce::String (i));
        // Only the path text is stored, such as "sets/show 7.plinova"; these files are not
        // created.
        s.bindText (2, temp.folder.getChildFile ("sets/show " + juce::String (i) + ".plinova").getFullPathName());
        s.bindText (3, "Show " + juce::String (i));
        s.bindText (4, "fp2:" + juce::String (i));
        s.step();
    }
    registry.database().exec ("COMMIT;");

    // No rule matches: every row is looked at by every rule.
    const auto file = temp.folder.getChildFile ("elsewhere/new.plinova");
    for (auto _ : state)
    {
        const auto match = registry.findDuplicate (file, "id-none", "fp2:none", "Brand New Show");
        // Uses the result, so the compiler cannot drop the lookup as dead code.
        benchmark::DoNotOptimize (match.kind);
    }
}
BENCHMARK (BM_FindDuplicate1000Rows)->Unit (benchmark::kMillisecond);

void BM_AdoptionCopy_Plinova (benchmark::State& state)
{
    BenchFolder temp;
    const auto source = temp.folder.getChildFile ("outside/Show.plinova");
    SetModel model;
    if (writeFullSet (source, model) == juce::File())
        return state.SkipWithError ("could not write the Set");
    const auto sets = temp.folder.getChildFile ("sets");
    sets.createDirectory();

    for (auto _ : state)
    {
        const auto copy = copySetFileIntoFolder (source, sets);
        if (copy.file == juce::File())
            return state.SkipWithError (copy.error.toRawUTF8());
        // Removing the copy is kept out of the timing, and each iteration starts with the previous
        // copy gone.
        state.PauseTiming();
        copy.file.deleteFile();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_AdoptionCopy_Plinova)->Unit (benchmark::kMillisecond);

void BM_AdoptionCopy_Sqlite3Tool (benchmark::State& state)
{
    BenchFolder temp;
    const auto source = temp.folder.getChildFile ("outside/Show.plinova");
    SetModel model;
    if (writeFullSet (source, model) == juce::File())
        return state.SkipWithError ("could not write the Set");
    const auto target = temp.folder.getChildFile ("sets/copy.plinova");
    target.getParentDirectory().createDirectory();

    for (auto _ : state)
    {
        // The single quotes make the path an SQL string. VACUUM INTO refuses a target that already
        // has content, so the delete below is what lets the next iteration succeed.
        if (! runSqlite3 ({ source.getFullPathName(), "VACUUM INTO '" + target.getFullPathName() + "'" }))
            return state.SkipWithError ("sqlite3 failed");
        state.PauseTiming();
        target.deleteFile();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_AdoptionCopy_Sqlite3Tool)->Unit (benchmark::kMillisecond);
} // namespace

namespace
{
// The tool's own start and stop, to read the two comparisons above net of it.
void BM_Sqlite3ToolStartup (benchmark::State& state)
{
    // An in-memory database and an immediate .quit touch no Set file, which leaves just the cost
    // of launching and ending the process.
    for (auto _ : state)
        if (! runSqlite3 ({ ":memory:", ".quit" }))
            return state.SkipWithError ("sqlite3 failed");
}
BENCHMARK (BM_Sqlite3ToolStartup)->Unit (benchmark::kMillisecond);
} // namespace
