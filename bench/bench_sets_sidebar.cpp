// The Sets list of the left sidebar: the background refresh after a Set load
// (folder scan off the message thread, registry apply on it) with 50, 200 and
// 1,000 Set files; the first edit of a clean Set (its list refresh) and a pin
// and a reorder with 200 Set files, each against one 33 ms tick of the 30 Hz
// timer. Run under a display (xvfb-run).

#include "app/MainComponent.h"
#include "platform/AppDataPaths.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <mutex>

namespace
{
// About 33.3 ms. The share counters divide by it, so a mean of 5 ms is reported as 15 percent.
constexpr double tickMs = 1000.0 / 30.0;

// Keeps the "[sidebar-discover]" lines and drops the rest.
class DiscoverLog final : public juce::Logger
{
public:
    // May be called from whichever thread logs, while the benchmark reads the lines on its own.
    // That is why every access to them takes the mutex.
    void logMessage (const juce::String& line) override
    {
        if (! line.startsWith ("[sidebar-discover]"))
            return;
        std::lock_guard<std::mutex> lock (mutex);
        lines.add (line);
    }

    int count()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return lines.size();
    }

    // Returns a copy made under the lock, so the caller can parse it while new lines arrive. With
    // no lines the index is -1, for which StringArray gives an empty string.
    juce::String last()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return lines[lines.size() - 1];
    }

private:
    std::mutex mutex;
    juce::StringArray lines;
};

// Allocated once and never deleted: juce::Logger keeps a plain pointer to the current logger, and
// this object stays valid through the exit of the process.
DiscoverLog& discoverLog()
{
    static auto* log = new DiscoverLog();
    return *log;
}

// The function-local static makes later calls do nothing. The initialiser is never deleted, so
// JUCE is still up when the static map in programWithSets destroys its last program at exit.
void initialiseOnce()
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
}

// One program with `files` Set files in its Sets folder, kept for the run.
plinova::MainComponent& programWithSets (int files)
{
    static std::map<int, std::unique_ptr<plinova::MainComponent>> programs;
    initialiseOnce();
    // Creates an empty entry on first use. References into a std::map stay valid as others are
    // added, but the program returned for one size is destroyed once another size has to be built.
    // In a full run the 200 asked for after 1,000 is therefore built anew, and the pin and reorder
    // benchmarks then share it.
    auto& slot = programs[files];
    if (slot != nullptr)
        return *slot;
    // Destroys the programs of other sizes first, so one at most is alive while the app data
    // folder and the logger, both global, are switched.
    for (auto& [n, program] : programs)
        if (program != nullptr && n != files)
            program.reset();

    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("plinova-bench-sidebar-" + juce::String (files) + "-" + juce::String (juce::Time::currentTimeMillis()));
    folder.getChildFile ("sets").createDirectory();
    for (int i = 0; i < files; ++i)
    {
        plinova::SetModel model;
        model.reset();
        model.setDisplayName ("Set " + juce::String (i));
        plinova::SQLiteSetStore store;
        store.open (folder.getChildFile ("sets").getChildFile ("set_" + juce::String (i) + ".plinova"), plinova::SQLiteSetStore::ReadWrite);
        store.save (model);
        store.close();
    }
    // Must come before the program is constructed, so that it starts up with this folder in place.
    plinova::setAppDataFolderOverride (folder);
    slot = std::make_unique<plinova::MainComponent> (juce::File());
    // The program installs its own file logger; the lines are read from here.
    juce::Logger::setCurrentLogger (&discoverLog());
    // Handles the messages that start-up left in the queue, so they don't fall into the first
    // measurement.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    return *slot;
}

// Reads the number between the key and the next space, or the end of the line. For the key
// "applyMs(MT)=", the text "applyMs(MT)=1.5 x" gives 1.5. A missing key gives 0.
double numberAfter (const juce::String& line, const juce::String& key)
{
    return line.fromFirstOccurrenceOf (key, false, false).upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
}

void BM_SetsListBackgroundRefresh (benchmark::State& state)
{
    auto& main = programWithSets ((int) state.range (0));
    double applyTotal = 0.0, discoverTotal = 0.0;
    for (auto _ : state)
    {
        // Taken before the refresh is asked for, so a line that is logged quickly still counts as
        // new.
        const int before = discoverLog().count();
        main.refreshSidebarSetsListAsync();
        // The apply step runs on this very thread, so the wait has to keep dispatching messages;
        // blocking here would hold up the line it waits for. The deadline ends the wait after 60
        // seconds.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        while (discoverLog().count() == before && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        if (discoverLog().count() == before)
        {
            state.SkipWithError ("no [sidebar-discover] line within 60 s");
            break;
        }
        const auto line = discoverLog().last();
        const double applyMs = numberAfter (line, "applyMs(MT)=");
        applyTotal += applyMs;
        discoverTotal += numberAfter (line, "discoverMs(offMT)=");
        // Reports the apply time the program logged, not the length of the wait. The scan goes
        // into its own counter.
        state.SetIterationTime (applyMs / 1000.0);
    }
    const double n = (double) state.iterations();
    state.counters["applyMs_MT"] = applyTotal / n;
    state.counters["discoverMs_offMT"] = discoverTotal / n;
    state.counters["apply_share_of_tick_pct"] = applyTotal / n / tickMs * 100.0;
}
// The iteration count is fixed because the library would otherwise choose it from the reported
// apply time, which leaves out the scan and the wait of each pass.
BENCHMARK (BM_SetsListBackgroundRefresh)->Arg (50)->Arg (200)->Arg (1000)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);

// The first edit of a clean Set refreshes the list on the message thread.
void BM_FirstEditOfACleanSet (benchmark::State& state)
{
    auto& main = programWithSets ((int) state.range (0));
    double total = 0.0;
    for (auto _ : state)
    {
        // Without this just the first pass would be a first edit, as markDirty leaves the Set
        // dirty. It stays outside the measured time.
        main.editState().clearDirty();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        main.markDirty();
        const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
        total += ms;
        state.SetIterationTime (ms / 1000.0);
    }
    // The program outlives this benchmark, so the Set is left clean for the next one that uses it.
    main.editState().clearDirty();
    state.counters["share_of_tick_pct"] = total / (double) state.iterations() / tickMs * 100.0;
}
BENCHMARK (BM_FirstEditOfACleanSet)->Arg (200)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);

void BM_PinOneOf (benchmark::State& state)
{
    auto& main = programWithSets ((int) state.range (0));
    const auto rows = main.sidebar().setsList().getRows();
    // Needs at least one row. The id is taken once, so every pass acts on the same Set even if
    // pinning moves its row.
    const auto id = rows.back().stableSetId;
    bool pinned = false;
    double total = 0.0;
    for (auto _ : state)
    {
        // Alternates pin and unpin, so each call asks for the opposite of the one before. The 20
        // passes end on unpin.
        pinned = ! pinned;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        main.pinSetFromSidebar (id, pinned);
        const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
        total += ms;
        state.SetIterationTime (ms / 1000.0);
    }
    state.counters["rows"] = (double) rows.size();
    state.counters["share_of_tick_pct"] = total / (double) state.iterations() / tickMs * 100.0;
}
BENCHMARK (BM_PinOneOf)->Arg (200)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);

void BM_ReorderAll (benchmark::State& state)
{
    auto& main = programWithSets ((int) state.range (0));
    juce::StringArray ids;
    for (const auto& row : main.sidebar().setsList().getRows())
        ids.add (row.stableSetId);
    double total = 0.0;
    for (auto _ : state)
    {
        // Moves the first id to the end, so a, b, c becomes b, c, a and each call brings a new
        // order. It is done before the clock starts.
        ids.move (0, ids.size() - 1);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        main.reorderSetsFromSidebar (ids);
        const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
        total += ms;
        state.SetIterationTime (ms / 1000.0);
    }
    state.counters["rows"] = (double) ids.size();
    state.counters["share_of_tick_pct"] = total / (double) state.iterations() / tickMs * 100.0;
}
BENCHMARK (BM_ReorderAll)->Arg (200)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace
