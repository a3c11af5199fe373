// Set file speed: save, load, and open-with-migration of a full Set
// (40 Banks x 24 pads, every pad assigned).

#include "BenchSupport.h"
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

namespace
{
using namespace plinova;

constexpr int fullBanks = 40;
constexpr int padsPerBank = 24;

struct BenchFolder
{
    BenchFolder()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("plinova-bench-setfile-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
        juce::Logger::setCurrentLogger (&logger);
    }
    ~BenchFolder()
    {
        juce::Logger::setCurrentLogger (nullptr);
        folder.deleteRecursively();
    }

    juce::File folder;
    bench::DropLogger logger;
};

void fillFullSet (SetModel& model)
{
    std::vector<Bank> banks;
    std::vector<Cart> carts;
    int cartId = 1;
    for (int b = 0; b < fullBanks; ++b)
    {
        Bank bank = makeDefaultBank (b, b + 1);
        bank.midiNote = 36 + b;
        banks.push_back (bank);
        for (int slot = 0; slot < padsPerBank; ++slot)
        {
            Cart cart;
            cart.id = cartId++;
            cart.bankId = bank.id;
            cart.slot = slot;
            cart.name = "Cue " + juce::String (b + 1) + "-" + juce::String (slot + 1);
            cart.filePath = "/home/operator/Music/Show/Bank " + juce::String (b + 1) + "/cue_" + juce::String (slot + 1) + ".wav";
            cart.mediaAssetId = juce::Uuid().toDashedString();
            cart.gainDb = -1.5f;
            cart.hotkey = "F" + juce::String (1 + slot % 12);
            cart.notes = "Cue notes for the operator";
            cart.lufsDb = -18.0f;
            cart.analysisValid = true;
            carts.push_back (cart);
        }
    }
    model.replaceContent (std::move (banks), std::move (carts));
    model.displayName = "Benchmark Show";
}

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
        SetModel model;
        fillFullSet (model);
        SQLiteSetStore writer;
        if (! writer.open (file, SQLiteSetStore::ReadWrite) || ! writer.save (model))
            return state.SkipWithError ("could not write the Set");
    }

    SQLiteSetStore store;
    if (! store.open (file, SQLiteSetStore::ReadOnly))
        return state.SkipWithError ("open failed");
    SetModel model;
    for (auto _ : state)
    {
        if (! store.loadInto (model))
            return state.SkipWithError ("load failed");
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
        state.PauseTiming();
        fixture.copyFileTo (file);
        state.ResumeTiming();

        SQLiteSetStore store;
        if (! store.open (file, SQLiteSetStore::ReadWrite))
            return state.SkipWithError ("open failed");
        store.close();
    }
}
BENCHMARK (BM_OpenAndMigrateFullSet)->Unit (benchmark::kMillisecond);

// Opening read-write a file already at the current version.
void BM_OpenCurrentFullSet (benchmark::State& state)
{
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
