// Background Set loading of a full Set (40 Banks x 24 pads, every pad
// assigned): the time from request to result on the loader thread, and what
// the message thread pays to take the result.

#include "BenchSupport.h"
#include "model/SQLiteSetStore.h"
#include "model/SetLoader.h"
#include "model/SetModel.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <thread>

namespace
{
using namespace plinova;

// Writes the Set file that runLoads requests again and again. Cart ids run on across Banks as b *
// 24 + slot + 1: Bank index 1, slot 0 gets 25, and the last pad gets 39 * 24 + 23 + 1 = 960.
juce::File makeFullSetFile (const juce::File& folder)
{
    std::vector<Bank> banks;
    std::vector<Cart> carts;
    int cartId = 1;
    for (int b = 0; b < 40; ++b)
    {
        banks.push_back (makeDefaultBank (b, b + 1));
        for (int slot = 0; slot < 24; ++slot)
        {
            Cart cart;
            cart.id = cartId++;
            // Has to equal the second argument of makeDefaultBank above, since that links the pad
            // to its Bank: index 0 goes with id 1.
            cart.bankId = b + 1;
            cart.slot = slot;
            cart.name = "Cue " + juce::String (cart.id);
            cart.filePath = "/home/operator/Show/cue_" + juce::String (cart.id) + ".wav";
            cart.mediaAssetId = "media_" + juce::String (cart.id);
            carts.push_back (cart);
        }
    }
    SetModel model;
    model.replaceContent (std::move (banks), std::move (carts));
    const auto file = folder.getChildFile ("Full.plinova");
    SQLiteSetStore store;
    store.open (file, SQLiteSetStore::ReadWrite);
    store.save (model);
    return file;
}

// Sends one request per pass and waits for its result before the next, so loads never queue up
// behind each other.
void runLoads (benchmark::State& state, bool withDerivations)
{
    bench::DropLogger logger;
    juce::Logger::setCurrentLogger (&logger);
    // The random 64-bit suffix keeps runs that overlap in separate folders.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("plinova-bench-loader-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
    const auto file = makeFullSetFile (folder);

    // The map stays empty. With derivations the request gets this non-null pointer and the current
    // time, without them a null pointer and 0.
    auto assets = std::make_shared<const ResolvedAssetMap>();
    SetLoader loader (makeSetReadLoadFn (SQLiteSetStore::ReadOnly));
    double takeMicros = 0.0;
    int64_t loads = 0;

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        loader.request (file, withDerivations ? assets : nullptr, { 1, 2, 3, 4 },
                        withDerivations ? juce::Time::currentTimeMillis() : 0, SetLoadKindApply);

        std::vector<LoadedSet> results;
        for (;;)
        {
            // Read again on every poll, so takeMicros gains just the take that returned something.
            // Empty polls and the wait between them are left out.
            const auto takeStart = std::chrono::steady_clock::now();
            results = loader.takeCompleted();
            if (! results.empty())
            {
                // What the message thread pays: the take that hands the result over.
                takeMicros += std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - takeStart).count();
                break;
            }
            // Gives up the rest of the time slice instead of sleeping, because a sleep would round
            // the measured time up to its own length.
            std::this_thread::yield();
        }
        // Covers the request, the work on the loader thread and the final take. The result is
        // checked after this, outside the time.
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        if (! results.front().ok || results.front().content.carts.size() != 960)
            return state.SkipWithError ("load failed");
        ++loads;
    }

    state.counters["carts"] = 960;
    // A mean over the successful loads; the test avoids dividing by zero when there were none.
    state.counters["takeCompleted_us_per_load"] = loads > 0 ? takeMicros / (double) loads : 0.0;
    folder.deleteRecursively();
    juce::Logger::setCurrentLogger (nullptr);
}

// BENCHMARK registers a function that takes just the state, so each setting of the flag has its
// own wrapper.
void BM_LoadFullSetInBackground (benchmark::State& state) { runLoads (state, false); }
void BM_LoadFullSetInBackgroundWithDerivations (benchmark::State& state) { runLoads (state, true); }

// Manual time makes the library use the value from SetIterationTime.
BENCHMARK (BM_LoadFullSetInBackground)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadFullSetInBackgroundWithDerivations)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace
