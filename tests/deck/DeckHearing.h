#pragma once

// Helpers of the deck tests that listen to what the deck plays: tracks that
// are sines of their own pitch, a double-click on a playlist row, and tone
// levels read from a capture.

#include "DeckPanelFakes.h"
#include "common/AudioFixtures.h"
#include "common/TestSupport.h"
#include "deck/DeckPlaylistPanel.h"
#include "engine/DeckStreamPlayer.h"

#include <algorithm>
#include <cmath>

namespace plinova::decktest
{
// The level of one frequency in a stretch of a channel (a sine of amplitude a reads about a).
inline double toneLevelIn (const float* x, int size, int start, int count, double frequency, double rate)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / rate;
    const double coeff = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = std::max (0, start); i < start + count && i < size; ++i)
    {
        const double s0 = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2.0 * std::sqrt (std::max (power, 0.0)) / (double) count;
}

// Seconds of a channel, from a time on, in which both tones sound above a level.
inline double secondsWithBothTones (const float* x, int size, double from, double f1, double f2, double level, double rate)
{
    const int window = 960, hop = 480;
    int both = 0;
    for (int start = (int) (from * rate); start + window <= size; start += hop)
        if (toneLevelIn (x, size, start, window, f1, rate) > level && toneLevelIn (x, size, start, window, f2, rate) > level)
            ++both;
    return both * (double) hop / rate;
}

// A stereo sine track of the given pitch (its right channel a fifth above),
// written to the queue's folder and added as the last playlist row.
inline void addSineTrack (FakeQueueStore& queue, SidebarDeckComponent& panel, const juce::String& id, double frequency,
                          double seconds, double rate)
{
    test::writeWav (queue.folder.getChildFile (id + ".wav"), test::makeSine (2, (int) (rate * seconds), rate, frequency, 0.3f), rate, 16);
    queue.list.push_back (FakeQueueStore::item (id, seconds));
    panel.reloadPlaylist();
}

// A player's reader has done what was asked of it: a load has its first
// window decoded (or failed) and the window follows the last rendered block.
// Rendering on only then keeps what is heard the same on any machine: a
// busy reader never shows as silence or as a late start.
inline bool readerCaughtUp (const DeckStreamPlayer& player)
{
    return player.statusSnapshot().state != DeckStreamStatus::Loading && player.servicedRequests() >= player.requestCounter();
}

inline void doubleClickPlaylistRow (SidebarDeckComponent& panel, int row)
{
    auto& list = panel.playlist();
    const auto at = list.listArea().getTopLeft().toFloat() + juce::Point<float> (40.0f, 18.0f * (float) row + 9.0f);
    list.mouseDoubleClick (mouseAt (list, at, leftButton, 2));
}
} // namespace plinova::decktest
