/*
 * Test state lives in public fields, so a test sets a condition directly, drives the panel, and
 * reads back what changed. Calls take effect at once on the caller's thread: nothing here plays,
 * decodes or advances time. The queue store keeps rows in a vector and derives file paths from its
 * folder and a row's id, so a test that needs sound writes a matching WAV there. The peak provider
 * is built over a store that holds nothing and looks its bins up by asset id. The mouse helper
 * makes events to hand straight to a component's handlers.
 */
#pragma once

// Stand-ins for the deck panel's controller and stores: a controller whose
// snapshot the test sets and that records what the panel asked of it, and
// in-memory queue and marker stores that can be told to refuse changes.

#include "analysis/WaveformProvider.h"
#include "deck/DeckMarkerStore.h"
#include "deck/DeckQueueStore.h"
#include "deck/DeckUiController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <map>
#include <vector>

namespace plinova::decktest
{
// Position moves only through load, seekToFraction, returnToStart, showTrack or a direct write to
// state, because tick does nothing.
struct FakeDeckController final : deck::DeckUiController
{
    deck::DeckSnapshot state;
    // Text entries in call order. Seeks, jog targets, tempo and volume go to their own fields and
    // leave no entry here.
    juce::StringArray calls;
    std::vector<double> seeks;
    std::vector<double> jogTargets;
    juce::File loaded, next;
    float volumeDb = 0.0f;
    double tempoRatio = 1.0;
    // Negative until startTransition succeeds, so a fade or start of 0 can be told from no
    // transition at all.
    double transitionFade = -1.0, transitionStart = -1.0;
    bool transitionFadeIn = false;
    // loadNext sets only nextLoaded; nextReady and transitioning become true only when the test
    // sets them.
    bool nextLoaded = false, nextReady = false, transitioning = false;
    bool refuseLoadNext = false;

    deck::DeckSnapshot snapshot() override { return state; }
    // Leaves the deck in Loading, with the previous duration still in the snapshot; showTrack is
    // what brings it to Ready.
    void load (const juce::File& file) override
    {
        loaded = file;
        calls.add ("load " + file.getFileName());
        state.state = deck::DeckSnapshot::Loading;
        state.title = file.getFileNameWithoutExtension();
        state.playing = false;
        state.positionSeconds = 0.0;
    }
    void setLoadGainDb (float db) override { calls.add ("gain " + juce::String (db, 1)); }
    void setTrackGainDb (float) override {}
    void tick() override {}
    // The fraction is taken of the current duration and is not clamped: 0.25 of a 180 s track puts
    // the position at 45 s.
    void seekToFraction (double f) override
    {
        seeks.push_back (f);
        state.positionSeconds = f * state.durationSeconds;
    }
    void setTempoRatio (double r) override { tempoRatio = r; }
    // Logged before the refusal check, so a refused attempt still shows in calls while next keeps
    // its earlier file.
    bool loadNext (const juce::File& file) override
    {
        calls.add ("loadNext " + file.getFileName());
        if (refuseLoadNext)
            return false;
        next = file;
        nextLoaded = true;
        return true;
    }
    bool isNextReady() override { return nextReady; }
    bool isNextLoaded() override { return nextLoaded; }
    // Needs nextReady; a refusal changes nothing and is not logged. Success uses up the next
    // track, so another transition needs both loadNext and a new nextReady.
    bool startTransition (double fade, double start, bool fadeIn) override
    {
        if (! nextReady)
            return false;
        transitionFade = fade;
        transitionStart = start;
        transitionFadeIn = fadeIn;
        calls.add ("transition");
        nextLoaded = nextReady = false;
        return true;
    }
    void cancelTransition() override
    {
        nextLoaded = nextReady = transitioning = false;
    }
    bool isTransitioning() override { return transitioning; }
    void jogBegin() override { calls.add ("jogBegin"); }
    void jogMove (double t) override { jogTargets.push_back (t); }
    void jogEnd() override { calls.add ("jogEnd"); }
    void returnToStart() override
    {
        calls.add ("returnToStart");
        state.positionSeconds = 0.0;
    }
    void togglePlayPause() override
    {
        state.playing = ! state.playing;
        // Logs the state after the flip: "play" means the deck was paused before the call.
        calls.add (state.playing ? "play" : "pause");
    }
    void stop() override
    {
        state.playing = false;
        calls.add ("stop");
    }
    void setVolumeDb (float db) override { volumeDb = db; }
    void setOutputLabel (const juce::String&) override {}

    // A loaded, ready track of the given length at a position.
    void showTrack (const juce::String& title, double duration, double position, bool playing)
    {
        state.state = deck::DeckSnapshot::Ready;
        state.title = title;
        state.durationSeconds = duration;
        state.positionSeconds = position;
        state.playing = playing;
        state.transportEnabled = state.gainEnabled = state.tempoEnabled = true;
    }
};

// Rows are addressed by position and the same id may appear more than once. A refused change
// returns false with the list untouched.
struct FakeQueueStore final : deck::DeckQueueStore
{
    std::vector<deck::DeckQueueItem> list;
    juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory) };
    bool refuseRemove = false, refuseMove = false, refuseReorder = false, refuseAdd = false;
    // Matched against the index at the time of the call. With {1}, removing row 0 first shifts the
    // old row 1 to 0, where it can be removed.
    std::vector<int> refuseRemoveRows; // only these rows are refused when not empty

    static deck::DeckQueueItem item (const juce::String& id, double duration = 180.0, bool available = true)
    {
        return { id, "Track " + id, "WAV", duration, available };
    }
    void setRows (std::initializer_list<juce::String> ids)
    {
        list.clear();
        for (const auto& id : ids)
            list.push_back (item (id));
    }
    juce::StringArray ids() const
    {
        juce::StringArray out;
        for (const auto& r : list)
            out.add (r.assetId);
        return out;
    }

    std::vector<deck::DeckQueueItem> items() const override { return list; }
    bool add (const juce::String& id) override
    {
        if (refuseAdd)
            return false;
        list.push_back (item (id));
        return true;
    }
    // All or nothing: the refusal is checked before the first row is added.
    bool addMany (const juce::StringArray& ids) override
    {
        if (refuseAdd)
            return false;
        for (const auto& id : ids)
            list.push_back (item (id));
        return true;
    }
    bool removeAt (int index) override
    {
        if (refuseRemove || std::find (refuseRemoveRows.begin(), refuseRemoveRows.end(), index) != refuseRemoveRows.end())
            return false;
        if (index < 0 || index >= (int) list.size())
            return false;
        list.erase (list.begin() + index);
        return true;
    }
    bool clear() override
    {
        list.clear();
        return true;
    }
    // The target is the row's index in the finished list. Moving 0 to 2 in A B C D erases A, then
    // inserts it at 2 of B C D, giving B C A D.
    bool move (int from, int to) override
    {
        if (refuseMove || from < 0 || to < 0 || from >= (int) list.size() || to >= (int) list.size())
            return false;
        // A copy, since the erase would invalidate a reference into the vector.
        auto row = list[(size_t) from];
        list.erase (list.begin() + from);
        list.insert (list.begin() + to, row);
        return true;
    }
    // Each entry is the old index of the row that lands there: {2, 0, 1} turns A B C into C A B.
    // Only the length is checked, so callers must pass each old index once.
    bool reorder (const std::vector<int32_t>& order) override
    {
        if (refuseReorder || order.size() != list.size())
            return false;
        std::vector<deck::DeckQueueItem> out;
        for (const auto i : order)
            out.push_back (list[(size_t) i]);
        list = out;
        return true;
    }
    // The first row with the id decides: an unavailable one gives an empty File. An id not in the
    // list still gets a path, and nothing checks that the file exists.
    juce::File playableFile (const juce::String& id) const override
    {
        for (const auto& r : list)
            if (r.assetId == id)
                return r.available ? folder.getChildFile (id + ".wav") : juce::File();
        return folder.getChildFile (id + ".wav");
    }
    juce::String title (const juce::String& id) const override { return "Track " + id; }
};

struct FakeMarkerStore final : deck::DeckMarkerStore
{
    std::vector<deck::DeckMarker> stored;
    int64_t nextId = 1;

    std::vector<deck::DeckMarker> markers (const juce::String& assetId) override
    {
        std::vector<deck::DeckMarker> out;
        for (const auto& m : stored)
            if (m.assetId == assetId)
                out.push_back (m);
        // Higher type values come first, then hot indexes ascending within a type.
        std::sort (out.begin(), out.end(), [] (const auto& a, const auto& b) {
            return a.type != b.type ? a.type > b.type : a.hotIndex < b.hotIndex;
        });
        return out;
    }
    // Asset, type and hot index together form the key. A marker with the same key is replaced and
    // gets a fresh id, so an id read earlier no longer finds it.
    bool upsert (const juce::String& assetId, const deck::DeckMarker& marker) override
    {
        std::erase_if (stored, [&] (const deck::DeckMarker& m) {
            return m.assetId == assetId && m.type == marker.type && m.hotIndex == marker.hotIndex;
        });
        auto copy = marker;
        copy.assetId = assetId;
        copy.id = nextId++;
        stored.push_back (copy);
        return true;
    }
    bool remove (int64_t id) override
    {
        // False when no marker has the id.
        return std::erase_if (stored, [id] (const deck::DeckMarker& m) { return m.id == id; }) > 0;
    }
};

// No stored peaks; the provider below answers from its own table.
struct EmptyWaveformStore final : WaveformStore
{
    bool loadWaveform (const juce::String&, WaveformResolution, MediaWaveformRow&) const override { return false; }
    bool storeBackfilledWaveforms (const juce::String&, const juce::String&, int32_t, int32_t, const juce::MemoryBlock&,
                                   const juce::MemoryBlock&, const juce::MemoryBlock&) override
    {
        return false;
    }
    bool deleteWaveforms (const juce::String&) override { return false; }
    std::optional<juce::File> resolvePlayableFile (const juce::String&) const override { return std::nullopt; }
};

// The base class takes a store to construct, but get reads only the two tables.
struct TablePeakProvider final : WaveformProvider
{
    explicit TablePeakProvider (WaveformStore& store) : WaveformProvider (store) {}
    std::map<juce::String, std::vector<WaveformBin>> overview, detail;

    WaveformPeakSet get (const juce::String& assetId, WaveformResolution resolution) override
    {
        auto& table = resolution == WaveformResolution::detail ? detail : overview;
        WaveformPeakSet set;
        // Looking up with find keeps an unknown id from adding an entry; its set is returned as
        // constructed. An id stored with no bins is still marked valid, with a count of 0.
        if (auto it = table.find (assetId); it != table.end())
        {
            set.bins = it->second;
            set.binCount = (int32_t) set.bins.size();
            set.valid = true;
        }
        return set;
    }

    // Bins of a track with sound everywhere but the silent seconds at each end.
    static std::vector<WaveformBin> toneWithSilence (int bins, double duration, double leadSilence, double tailSilence)
    {
        std::vector<WaveformBin> out ((size_t) bins);
        for (int i = 0; i < bins; ++i)
        {
            // A bin sounds only if it lies wholly between the silences. With 10 bins over 20 s and
            // 3 s of silence at each end, bin 1 (2 to 4 s) stays silent and bins 2 to 7 (4 to 16
            // s) sound.
            const double t0 = i * duration / bins, t1 = (i + 1) * duration / bins;
            if (t0 >= leadSilence && t1 <= duration - tailSilence)
                out[(size_t) i] = { -0.5f, 0.5f, 0.3f, 0.4f, 0.2f, 0.1f, 0.05f };
        }
        return out;
    }
};

// A synthesized mouse event on a component, at a local point.
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods, int clicks = 1,
                                 juce::Point<float> downAt = { -1.0f, -1.0f })
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // A negative downAt.x means the press was at p itself. The last argument marks a drag, set
    // only when a press point is given and differs from p: down at (40, 9) and now at (50, 9) is a
    // drag.
    return juce::MouseEvent (source, p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downAt.x < 0 ? p : downAt, now, clicks,
                             downAt.x >= 0 && downAt != p);
}

inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
inline const juce::ModifierKeys ctrlLeft { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier };
} // namespace plinova::decktest
