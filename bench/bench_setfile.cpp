// Set file speed: save, load, and open-with-migration of a full Set
// (40 Banks x 24 pads, every pad assigned).

#include "BenchFullSet.h"
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

namespace
{
using namespace plinova;

using bench::fillFullSet;

// Passes one fixed name prefix to the shared base. Each benchmark declares its folder object
// before its models and stores, so C++ destroys those first and the folder object last.
struct BenchFolder : bench::BenchFolder
{
    BenchFolder() : bench::BenchFolder ("plinova-bench-setfile-") {}
};

// The store is opened once, ahead of the loop, so the measured time holds saves through one open
// connection and no open or close.
void BM_SaveFullSet (benchmark::State& state)
{
    BenchFolder temp;
    const auto file = temp.folder.getChildFile ("Save.plinova");
    SetModel model;
    fillFullSet (model);
    SQLiteSetStore store;
    if (! store.open (file, SQLiteSetStore::ReadWrite))
        return state.SkipWithError ("open failed");

    for (auto _ : state)
    {
        // Changes one pad before every save, so no two saves in a row write the same content. The
        // pointer is used unchecked, which relies on fillFullSet having put a pad in slot 0 of
        // Bank 0.
        model.findCart (0, 0)->gainDb += 0.001f;
        if (! store.save (model))
            return state.SkipWithError ("save failed");
    }
    state.counters["carts"] = (double) model.carts.size();
}
BENCHMARK (BM_SaveFullSet)->Unit (benchmark::kMillisecond);

void BM_LoadFullSet (benchmark::State& state)
{
    BenchFolder temp;
    const auto file = temp.folder.getChildFile ("Load.plinova");
    {
        // The inner block ends the life of the writer and its model before the read-only store
        // opens the same file.
        SetModel model;
        fillFullSet (model);
        SQLiteSetStore writer;
        if (! writer.open (file, SQLiteSetStore::ReadWrite) || ! writer.save (model))
            return state.SkipWithError ("could not write the Set");
    }

    SQLiteSetStore store;
    if (! store.open (file, SQLiteSetStore::ReadOnly))
        return state.SkipWithError ("open failed");
    // Declared outside the loop, so the first pass loads into a fresh model and every later pass
    // into one that has already been through loadInto.
    SetModel model;
    for (auto _ : state)
    {
        if (! store.loadInto (model))
            return state.SkipWithError ("load failed");
        // Uses the result, so that the compiler can't treat the read of it as dead code.
        benchmark::DoNotOptimize (model.carts.size());
    }
}
BENCHMARK (BM_LoadFullSet)->Unit (benchmark::kMillisecond);

// Opening read-write a file of schema version 12 (before Bank MIDI and key
// triggers): quick check, schema script, added columns, stamp.
void BM_OpenAndMigrateFullSet (benchmark::State& state)
{
    BenchFolder temp;
    const auto fixture = temp.folder.getChildFile ("Version12.plinova");
    {
        SetModel model;
        fillFullSet (model);
        SQLiteSetStore writer;
        if (! writer.open (fixture, SQLiteSetStore::ReadWrite) || ! writer.save (model))
            return state.SkipWithError ("could not write the Set");
        // Runs on the writer's own connection, straight after the save. The version stands in two
        // places, the meta table and SQLite's user_version, and both are set to 12 along with
        // dropping the three columns.
        if (! writer.db.exec ("ALTER TABLE banks DROP COLUMN keyboard_key;"
                              "ALTER TABLE banks DROP COLUMN midi_channel;"
                              "ALTER TABLE banks DROP COLUMN midi_note;"
                              "UPDATE meta SET value = '12' WHERE key = 'schema_version';"
                              "PRAGMA user_version = 12;"))
            return state.SkipWithError ("could not make the old file");
    }

    const auto file = temp.folder.getChildFile ("Migrate.plinova");
    for (auto _ : state)
    {
        // The open changes the file it is given, so each pass starts from a new copy of the
        // fixture. The clock is paused so that the copying doesn't count.
        state.PauseTiming();
        fixture.copyFileTo (file);
        state.ResumeTiming();

        SQLiteSetStore store;
        if (! store.open (file, SQLiteSetStore::ReadWrite))
            return state.SkipWithError ("open failed");
        // The close is inside the measured time, and it comes before the next pass copies the
        // fixture over this path.
        store.close();
    }
}
BENCHMARK (BM_OpenAndMigrateFullSet)->Unit (benchmark::kMillisecond);

// Opening read-write a file already at the current version.
void BM_OpenCurrentFullSet (benchmark::State& state)
{
    // The counterpart of BM_OpenAndMigrateFullSet: the same open and close, but on a file the
    // current code has just written. No copy per pass is needed, and the gap between the two
    // results shows roughly what migration adds.
    BenchFolder temp;
    const auto file = temp.folder.getChildFile ("Current.plinova");
    {
        SetModel model;
        fillFullSet (model);
        SQLiteSetStore writer;
        if (! writer.open (file, SQLiteSetStore::ReadWrite) || ! writer.save (model))
            return state.SkipWithError ("could not write the Set");
    }

    for (auto _ : state)
    {
        SQLiteSetStore store;
        if (! store.open (file, SQLiteSetStore::ReadWrite))
            return state.SkipWithError ("open failed");
        store.close();
    }
}
BENCHMARK (BM_OpenCurrentFullSet)->Unit (benchmark::kMillisecond);
} // namespace
