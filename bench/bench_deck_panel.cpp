// The deck panel's per-frame costs. PaintStrips: both waveform strips at
// 300 x 80 px with a 5-minute track's overview and detail bins (150 a
// second), one run per zoom; counter share_60Hz_frame (budget 0.06).
// Beat: one 30 Hz beat of the panel (tick, snapshot, end check, automix with
// the effective range from cached peaks, polling); counter share_60Hz_frame
// (budget 0.1). PlaylistPaint: the playlist at 50,000 rows costs the visible
// rows only, whatever the row count.

#include "../tests/deck/DeckPanelFakes.h"
#include "deck/DeckPlaylistPanel.h"
#include "deck/SidebarDeckParts.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using namespace plinova;
using namespace plinova::decktest;

// Makes count bins from a fixed seed, so every run and every call with the same count paints the
// same shape. The peak lies between 0.2 and 0.9 and is mirrored below zero: a draw of 0.5 gives
// 0.55, so the bin starts -0.55, 0.55, 0.33.
std::vector<WaveformBin> toneBins (int count)
{
    std::vector<WaveformBin> bins ((size_t) count);
    juce::Random random (7);
    for (auto& b : bins)
    {
        const float peak = 0.2f + 0.7f * random.nextFloat();
        b = { -peak, peak, peak * 0.6f, random.nextFloat(), random.nextFloat(), random.nextFloat(), random.nextFloat() };
    }
    return bins;
}

// Turns seconds into a fraction of one 60 Hz frame (16.7 ms): 1 ms gives 0.06, and 1.67 ms gives
// 0.1.
double frameShare (double seconds) { return seconds / (1.0 / 60.0); }

void PaintStrips (benchmark::State& state)
{
    // Declared first so that it is destroyed last: JUCE components need the GUI set up for as long
    // as they live.
    const juce::ScopedJuceInitialiser_GUI gui;
    SidebarDeckComponent panel;
    auto& scrolling = panel.overviewStrip();
    auto& whole = panel.waveformStrip();
    scrolling.setBounds (0, 0, 300, 80);
    whole.setBounds (0, 0, 300, 80);
    const double duration = 300.0;
    // At 150 bins a second, the 300 s track gets 45,000 detail bins. The duration here must match
    // the one given to the timeline and the whole-track strip.
    scrolling.setPeaks (toneBins (kOverviewBins), toneBins ((int) duration * kDetailBinsPerSecond), 1);
    whole.setPeaks (toneBins (kOverviewBins), 1);
    scrolling.timeline = { 123.4, duration, 0.0, 0.0, 0.0, false };
    scrolling.trackLoaded = whole.trackLoaded = true;
    whole.durationSeconds = duration;
    // The same moment as the scrolling strip's position, given as a fraction: 123.4 / 300 is about
    // 0.411.
    whole.playheadFraction = 123.4 / duration;
    scrolling.zoomIndex = (int32_t) state.range (0);
    juce::Image image (juce::Image::ARGB, 300, 80, true);
    double total = 0.0;
    for (auto _ : state)
    {
        // The span is timed by hand because the counter needs the seconds themselves. Each
        // Graphics closes inside it, so any work done when a context ends is counted too.
        const auto start = std::chrono::steady_clock::now();
        {
            juce::Graphics g (image);
            scrolling.paint (g);
        }
        {
            juce::Graphics g (image);
            whole.paint (g);
        }
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        // Moves on by one 60 Hz frame outside the timed span, so that successive paints show
        // different positions, as in playback.
        scrolling.timeline.positionSeconds += 1.0 / 60.0;
    }
    state.counters["share_60Hz_frame"] = frameShare (total / (double) state.iterations());
}
BENCHMARK (PaintStrips)->DenseRange (0, 5)->Unit (benchmark::kMicrosecond);

void Beat (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    EmptyWaveformStore store;
    TablePeakProvider provider (store);
    FakeQueueStore queue;
    for (int i = 0; i < 20; ++i)
        queue.list.push_back (FakeQueueStore::item ("a" + juce::String (i), 300.0));
    // Gives every queued asset its overview peaks up front, keyed by the id its row carries, so
    // that automix finds them in the provider.
    for (const auto& row : queue.list)
        provider.overview[row.assetId] = toneBins (kOverviewBins);
    // The controller, like the queue and provider above, is declared before the panel that is
    // given its address, and so outlives it.
    FakeDeckController controller;
    SidebarDeckComponent panel;
    panel.setSize (260, 760);
    panel.setController (&controller);
    panel.setQueueStore (&queue);
    panel.setWaveformProvider (&provider);
    // The queue must be attached before this reload, and the rows loaded before row 0 is chosen;
    // that row is a0, the track the controller then shows.
    panel.reloadPlaylist();
    panel.loadRow (0);
    // Playing 50 s before the end: automix works out the effective range
    // (Skip Silence) on every beat without preloading yet.
    controller.showTrack ("a0", 300.0, 250.0, true);
    controller.state.renderTimeMs = juce::Time::getMillisecondCounterHiRes();
    controller.state.blockSeconds = controller.state.blockAdvanceSeconds = 0.01;
    panel.toggleAutomix();
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        panel.onTimerBeat();
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        // The fake records the calls made on it. Clearing them after each beat, outside the timed
        // span, keeps the record from growing with the iteration count.
        controller.calls.clear();
    }
    state.counters["share_60Hz_frame"] = frameShare (total / (double) state.iterations());
    // Detaches the provider while it and the panel are both still alive.
    panel.setWaveformProvider (nullptr);
}
BENCHMARK (Beat)->Unit (benchmark::kMicrosecond);

void PlaylistPaint (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    FakeQueueStore queue;
    // Durations cycle from 100 to 196 s: row 96 gets 196 and row 97 gets 100 again.
    for (int i = 0; i < (int) state.range (0); ++i)
        queue.list.push_back (FakeQueueStore::item ("a" + juce::String (i), 100.0 + i % 97));
    SidebarDeckComponent panel;
    panel.setSize (260, 760);
    panel.setQueueStore (&queue);
    panel.reloadPlaylist();
    auto& list = panel.playlist();
    // Paints from the middle of the list, row 25,000 of 50,000, so a cost that grew with the rows
    // above the view would show up.
    list.scrollToRow ((int) state.range (0) / 2);
    juce::Image image (juce::Image::ARGB, list.getWidth(), list.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        list.paint (g);
    }
    state.counters["rows"] = (double) state.range (0);
}
// Near-equal times for 100 and 50,000 rows are what show that the cost does not follow the row
// count.
BENCHMARK (PlaylistPaint)->Arg (100)->Arg (50000)->Unit (benchmark::kMicrosecond);
} // namespace
