// Maintenance views on the message thread: re-filtering the Set history's 200
// entries and repainting its list for one keystroke, and painting the storage
// clean-up view with 10,000 rows. Each must fit one 33 ms frame; the counter
// share_33ms_frame gives the part of that frame one turn takes.

#include "BenchSupport.h"

#include "backup/SetHistoryViewComponent.h"
#include "backup/StorageCleanupComponent.h"
#include "model/SQLiteDatabase.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace plinova
{
namespace
{
// Each benchmark sets up the GUI framework, fills its data and builds its view once, then repeats
// one interaction that ends in a paint into an off-screen image. millisecondsOf times just that
// interaction, and the times are summed in total. After the loop the sum is divided by the
// iteration count and by frameMs, so 3.3 ms a turn gives a share of 0.1.
constexpr double frameMs = 33.0;

double millisecondsOf (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

void BM_HistorySearchKeystroke (benchmark::State& state)
{
    bench::initialiseQuietFrameworkOnce();
    const auto folder = bench::benchFolder ("history-view");
    const auto file = folder.getChildFile ("Show.plinova");
    file.deleteFile();
    SQLiteDatabase db;
    db.open (file);
    db.exec ("CREATE TABLE set_history_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, event_type TEXT NOT NULL, event_message TEXT,"
             " details_json TEXT, created_at TEXT NOT NULL);");
    // One transaction around the inserts saves a commit to disk for each of the 250 rows.
    db.exec ("BEGIN;");
    for (int i = 0; i < 250; ++i)
    {
        auto insert = db.prepare ("INSERT INTO set_history_logs (event_type, event_message, details_json, created_at)"
                                  " VALUES (?1, ?2, ?3, '2026-03-01T14:05:09.120+01:00');");
        // Every third row, starting with row 0, is a cue.assigned entry: 84 of the 250, against
        // 166 set.auto_saved.
        insert.bindText (1, i % 3 == 0 ? "cue.assigned" : "set.auto_saved");
        insert.bindText (2, "Cue number " + juce::String (i));
        insert.bindText (3, "{\"cue_count\": " + juce::String (i) + ", \"bank_index\": 2, \"recursive\": true}");
        insert.step();
    }
    db.exec ("COMMIT;");
    SetHistoryLog log;
    log.connection = &db;
    SetHistoryViewComponent view (log);
    view.setSize (760, 560);
    juce::Image image (juce::Image::ARGB, 760, 560, true);

    // Five growing texts, then one shortened and one empty, so widening the filter is timed as
    // well as narrowing it. The 70 iterations run through the seven texts ten times.
    const juce::StringArray keystrokes { "c", "cu", "cue", "cue ", "cue n", "cue", "" };
    double total = 0.0;
    int turn = 0;
    for (auto _ : state)
    {
        const auto& text = keystrokes[turn++ % keystrokes.size()];
        total += millisecondsOf ([&] {
            // The false keeps setText from sending its own change message; the refresh is called
            // directly on the next line, so it runs inside the timed work and not later from the
            // message loop.
            view.searchEditor().setText (text, false);
            view.changeListenerCallback (nullptr); // the refresh a text change runs
            juce::Graphics g (image);
            view.list().paintEntireComponent (g, true);
        });
    }
    state.counters["share_33ms_frame"] = total / (double) state.iterations() / frameMs;
    state.counters["entries"] = (double) log.getEntries().size();
}
BENCHMARK (BM_HistorySearchKeystroke)->Unit (benchmark::kMillisecond)->Iterations (70);

void BM_StorageViewPaint10000Rows (benchmark::State& state)
{
    bench::initialiseQuietFrameworkOnce();
    std::vector<StorageCleanupFolderSummary> rows;
    for (int i = 0; i < 10000; ++i)
    {
        StorageCleanupFolderSummary row;
        row.folder = juce::File ("/data/imported-media/session-" + juce::String (i));
        row.totalBytes = 1000000 + i;
        row.fileCount = 12;
        row.state = i % 3 == 0 ? 1 : 0;
        row.reason = "No files reference these contents";
        rows.push_back (row);
    }
    StorageCleanupComponent view;
    view.setCandidates (rows);
    view.setSize (820, 500);
    juce::Image image (juce::Image::ARGB, 820, 500, true);

    double total = 0.0;
    // Stepping by 997, which shares no factor with 10,000, gives a different row on each of the 50
    // turns: 0, 997, 1994 and so on, wrapping to 967 on the twelfth.
    int turn = 0;
    for (auto _ : state)
    {
        total += millisecondsOf ([&] {
            // Scrolled somewhere new each frame, then the whole view painted.
            view.list().scrollToEnsureRowIsOnscreen ((turn++ * 997) % 10000);
            juce::Graphics g (image);
            view.paintEntireComponent (g, true);
        });
    }
    state.counters["share_33ms_frame"] = total / (double) state.iterations() / frameMs;
}
BENCHMARK (BM_StorageViewPaint10000Rows)->Unit (benchmark::kMillisecond)->Iterations (50);
} // namespace
} // namespace plinova
