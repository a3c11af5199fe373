// Sorting and shuffling a 50,000-row deck playlist, each with the queue
// store's rewrite of the library's deck_queue table and the playlist's reload,
// against the sqlite3 CLI doing the same rewrite (the same order computed in
// SQL, in one transaction, with the library's journal settings) on a copy of
// the same database, measured side by side in one run. One run per order:
// 0 by Title, 1 by Duration, 2 shuffle. Counter ratio (budget 1.5).

#include "deck/DeckQueueAdapter.h"
#include "deck/SidebarDeckComponent.h"
#include "library/MediaLibrary.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
using namespace plinova;

constexpr int playlistRows = 50000;

double secondsOfShell (const juce::String& command)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const int rc = std::system (command.toRawUTF8());
    benchmark::DoNotOptimize (rc);
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}

// The rewrite the CLI runs: the rows in their new order, renumbered from 0.
juce::String referenceRewriteSql (int order, bool ascending)
{
    const juce::String direction = ascending ? " ASC" : " DESC";
    const juce::String key = order == 0 ? "upper(title_cache)" + direction + ", position"
                             : order == 1 ? "duration_ms_cache" + direction + ", position"
                                          : juce::String ("random()");
    return "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; BEGIN IMMEDIATE; "
           "CREATE TEMP TABLE q AS SELECT position, media_asset_id, title_cache, duration_ms_cache FROM deck_queue; "
           "DELETE FROM deck_queue; "
           "INSERT INTO deck_queue (position, media_asset_id, title_cache, duration_ms_cache) "
           "SELECT row_number() OVER (ORDER BY " + key + ") - 1, media_asset_id, title_cache, duration_ms_cache FROM q; "
           "COMMIT;";
}

void SortAndShuffle (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto order = (int) state.range (0);
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("plinova-bench-deck-sort", "");
    folder.createDirectory();
    {
        MediaLibrary library;
        if (! library.openAt (folder.getChildFile ("root")))
        {
            state.SkipWithError ("library did not open");
            return;
        }

        // Rows of assets that are not in the library: the rows keep their cached titles and times.
        std::vector<DeckQueueRow> rows ((size_t) playlistRows);
        juce::Random random (5);
        static const char* const words[] = { "night", "Blue", "radio", "echo", "Morning", "last", "call", "Zero", "river", "home" };
        for (int i = 0; i < playlistRows; ++i)
        {
            auto& row = rows[(size_t) i];
            row.position = i;
            row.mediaAssetId = "media_" + juce::String::toHexString ((juce::int64) i).paddedLeft ('0', 12);
            row.titleCache = juce::String (words[random.nextInt (10)]) + " " + words[random.nextInt (10)] + " "
                             + juce::String (random.nextInt (1000));
            row.durationMsCache = 60000 + random.nextInt (420000);
        }
        if (! library.saveDeckQueue (rows))
        {
            state.SkipWithError ("queue did not save");
            return;
        }

        const auto reference = folder.getChildFile ("reference.db");
        secondsOfShell ("sqlite3 '" + library.getDatabaseFile().getFullPathName() + "' \"VACUUM INTO '"
                        + reference.getFullPathName() + "'\"");

        DeckQueueAdapter queue (library);
        queue.load();
        SidebarDeckComponent panel;
        panel.setSize (260, 760);
        panel.setQueueStore (&queue);
        panel.reloadPlaylist();

        double ours = 0.0, theirs = 0.0;
        bool ascending = true;
        for (auto _ : state)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            if (order == 0)
                panel.sortPlaylist ("Title", ascending);
            else if (order == 1)
                panel.sortPlaylist ("Duration", ascending);
            else
                panel.shufflePlaylist();
            ours += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
            theirs += secondsOfShell ("sqlite3 '" + reference.getFullPathName() + "' '"
                                      + referenceRewriteSql (order, ascending) + "' > /dev/null");
            ascending = ! ascending;
        }
        state.counters["rows"] = (double) queue.rows().size();
        state.counters["ours_ms"] = ours * 1000.0 / (double) state.iterations();
        state.counters["reference_ms"] = theirs * 1000.0 / (double) state.iterations();
        state.counters["ratio"] = ours / theirs;
    }
    folder.deleteRecursively();
}
BENCHMARK (SortAndShuffle)->DenseRange (0, 2)->Iterations (6)->Unit (benchmark::kMillisecond);
} // namespace
