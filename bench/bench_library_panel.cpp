// Library panel speed against the 33 ms tick of the message thread: with
// 50,000 assets a file-list rebuild, one search keystroke and the paint of a
// full viewport of rows; a reorder of 200 library folders; a watched-folders
// reload of 20 folders of 500 files. The counter "ticks" is the time of one
// iteration as a fraction of 33 ms.

#include "BenchSupport.h"
#include "library/FileListView.h"
#include "library/LibraryWidgetComponent.h"
#include "library/MediaLibrary.h"
#include "library/WatchedFolders.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using namespace plinova;

constexpr double tickSeconds = 0.033;

void initialiseGui()
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
}

struct Scratch
{
    Scratch()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("plinova-bench-panel-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
        juce::Logger::setCurrentLogger (&logger);
    }
    ~Scratch()
    {
        juce::Logger::setCurrentLogger (nullptr);
        folder.deleteRecursively();
    }
    juce::File folder;
    bench::DropLogger logger;
};

Scratch& scratch()
{
    static Scratch s;
    return s;
}

// A library of n assets with varied titles, codecs and durations.
struct BigLibrary
{
    explicit BigLibrary (int n)
    {
        initialiseGui();
        library.openAt (scratch().folder.getChildFile ("library" + juce::String (n)));
        library.getDatabase().exec (
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + juce::String (n - 1) + ") "
            "INSERT INTO media_assets (id, title, original_filename, original_source_path, duration_ms, sample_rate, channels, "
            "codec, date_imported, parent_folder_path, source_path_key) "
            "SELECT printf('media_%012x', i), 'Track ' || i || ' Take ' || (i % 7), 'file' || i || '.wav', '/src/file' || i || '.wav', "
            "1000 * (i % 600), 48000, 2, CASE i % 4 WHEN 0 THEN 'mp3' WHEN 1 THEN 'wav' WHEN 2 THEN 'flac' ELSE 'm4a' END, "
            "printf('2025-01-15T12:%02d:%02d.000+00:00', (i / 60) % 60, i % 60), '/src', '/src/file' || i || '.wav' FROM n");
        library.loadAssets();
    }
    MediaLibrary library;
};

BigLibrary& big()
{
    static BigLibrary b (50000);
    return b;
}

// Wall time of the loop since `start`, per iteration, as a fraction of a tick.
void reportTicks (benchmark::State& state, double startMs)
{
    const double perIteration = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0 / (double) juce::jmax<int64_t> (1, state.iterations());
    state.counters["ticks"] = perIteration / tickSeconds;
}

void BM_FileListRebuild_50000 (benchmark::State& state)
{
    library_widget_detail::FileListView list;
    list.setMediaLibrary (&big().library);
    list.setSize (300, 1);
    const double start = juce::Time::getMillisecondCounterHiRes();
    for (auto _ : state)
        list.refreshFromLibrary();
    state.counters["rows"] = (double) list.getRows().size();
    reportTicks (state, start);
}
BENCHMARK (BM_FileListRebuild_50000)->Unit (benchmark::kMillisecond);

// One keystroke: the search text grows by a letter and the list is rebuilt.
void BM_SearchKeystroke_50000 (benchmark::State& state)
{
    library_widget_detail::FileListView list;
    list.setMediaLibrary (&big().library);
    list.setSize (300, 1);
    const juce::StringArray texts { "t", "ta", "tak", "take", "take ", "take 3" };
    int i = 0;
    const double start = juce::Time::getMillisecondCounterHiRes();
    for (auto _ : state)
    {
        list.setSearchText (texts[i++ % texts.size()]);
        list.refreshFromLibrary();
    }
    reportTicks (state, start);
}
BENCHMARK (BM_SearchKeystroke_50000)->Unit (benchmark::kMillisecond);

// A 400 px viewport of rows somewhere in the middle of the list.
void BM_FileListPaintViewport_50000 (benchmark::State& state)
{
    library_widget_detail::FileListView list;
    list.setMediaLibrary (&big().library);
    list.setSize (300, 1);
    list.refreshFromLibrary();
    juce::Image image (juce::Image::ARGB, 300, 400, true);
    const double start = juce::Time::getMillisecondCounterHiRes();
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.setOrigin (0, -24 * 25000);
        list.paint (g);
    }
    reportTicks (state, start);
}
BENCHMARK (BM_FileListPaintViewport_50000)->Unit (benchmark::kMillisecond);

void BM_ReorderFolders_200 (benchmark::State& state)
{
    initialiseGui();
    MediaLibrary library;
    library.openAt (scratch().folder.getChildFile ("folders"));
    juce::StringArray ids;
    for (int i = 0; i < 200; ++i)
        ids.add (library.createLibraryFolder ("Folder " + juce::String (i)));
    LibraryWidgetComponent widget;
    widget.setMediaLibrary (&library);
    const double start = juce::Time::getMillisecondCounterHiRes();
    for (auto _ : state)
    {
        // The top folder to the bottom: every position is rewritten.
        widget.moveLibraryFolder (library.listLibraryFolders().front().id, 200);
    }
    reportTicks (state, start);
    widget.setMediaLibrary (nullptr);
}
BENCHMARK (BM_ReorderFolders_200)->Unit (benchmark::kMillisecond);

void BM_WatchedFoldersReload_20x500 (benchmark::State& state)
{
    initialiseGui();
    MediaLibrary library;
    library.openAt (scratch().folder.getChildFile ("watched"));
    WatchedFolders service;
    service.setDatabase (&library.getDatabase());
    for (int f = 0; f < 20; ++f)
    {
        auto folder = scratch().folder.getChildFile ("music/folder" + juce::String (f));
        folder.createDirectory();
        for (int i = 0; i < 500; ++i)
            folder.getChildFile ("Track " + juce::String (i) + (i % 2 == 0 ? ".wav" : ".MP3")).create();
        service.addFolder (folder);
    }
    const double start = juce::Time::getMillisecondCounterHiRes();
    for (auto _ : state)
        service.reload();
    state.counters["files"] = service.totalFileCount();
    reportTicks (state, start);
}
BENCHMARK (BM_WatchedFoldersReload_20x500)->Unit (benchmark::kMillisecond);
} // namespace
