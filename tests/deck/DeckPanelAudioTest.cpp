// What the operator hears: the deck panel over the real controller and its
// two stream players, rendered block by block at 48 kHz on the test's thread
// with a 30 Hz beat every three blocks. Each track is a sine of its own
// pitch (on a bin of the 20 ms analysis window), so the capture tells which
// tracks sound at any moment.

#include "DeckHearing.h"
#include "deck/StreamDeckController.h"
#include "engine/DeckStreamPlayer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plinova
{
namespace
{
using namespace decktest;
constexpr int audioBlock = 512;
constexpr double audioRate = 48000.0;

struct HeardDeck
{
    HeardDeck() : controller (first, audioRate, "Master", 1.0f)
    {
        for (auto* p : { &first, &second })
        {
            p->prepare (audioRate, audioBlock);
            p->setEnabled (true);
        }
        controller.setNextPlayer (&second);
        bus.setSize (2, audioBlock);
        queue.folder = folder.path();
        panel.setSize (260, 760);
        panel.setController (&controller);
        panel.setQueueStore (&queue);
    }
    ~HeardDeck() { panel.setController (nullptr); }

    void addTrack (const juce::String& id, double frequency, double seconds)
    {
        addSineTrack (queue, panel, id, frequency, seconds, audioRate);
    }

    void doubleClickRow (int row) { doubleClickPlaylistRow (panel, row); }

    // Plays on for a while: a beat, then three blocks into the capture.
    void run (double seconds)
    {
        const int beats = (int) std::ceil (seconds * audioRate / (3 * audioBlock));
        for (int b = 0; b < beats; ++b)
        {
            panel.onTimerBeat();
            for (int i = 0; i < 3; ++i)
            {
                bus.clear();
                first.renderNextBlock (bus, 0, 1, audioBlock);
                second.renderNextBlock (bus, 0, 1, audioBlock);
                capture.insert (capture.end(), bus.getReadPointer (0), bus.getReadPointer (0) + audioBlock);
            }
            test::runPendingMessages();
            ASSERT_TRUE (test::runMessageLoopUntil ([this] { return readerCaughtUp (first) && readerCaughtUp (second); }));
        }
    }

    // Seconds of capture, from a time on, in which both tones sound.
    double secondsWithBoth (double from, double f1, double f2) const
    {
        return secondsWithBothTones (capture.data(), (int) capture.size(), from, f1, f2, 0.05, audioRate);
    }

    double levelAt (double seconds, double frequency) const
    {
        return toneLevelIn (capture.data(), (int) capture.size(), (int) (seconds * audioRate), 2400, frequency, audioRate);
    }

    double now() const { return (double) capture.size() / audioRate; }

    test::TempFolder folder;
    DeckStreamPlayer first, second;
    deck::StreamDeckController controller;
    juce::AudioBuffer<float> bus;
    FakeQueueStore queue;
    SidebarDeckComponent panel;
    std::vector<float> capture;
};
} // namespace

TEST (DeckPanelAudio, ADoubleClickedRowPlaysAndAnotherOverlapsForAQuarterSecond)
{
    HeardDeck deck;
    deck.addTrack ("A", 450.0, 6.0);
    deck.addTrack ("B", 700.0, 6.0);
    deck.doubleClickRow (0);
    deck.run (1.5);
    ASSERT_TRUE (deck.panel.lastSnapshot().playing);
    EXPECT_GT (deck.levelAt (deck.now() - 0.1, 450.0), 0.2);

    const double switchAt = deck.now();
    deck.doubleClickRow (1);
    deck.run (1.5);
    EXPECT_EQ (deck.panel.currentRow(), 1);
    EXPECT_GT (deck.levelAt (deck.now() - 0.1, 700.0), 0.2);
    EXPECT_LT (deck.levelAt (deck.now() - 0.1, 450.0), 0.02);
    const double overlap = deck.secondsWithBoth (switchAt, 450.0, 700.0);
    EXPECT_GT (overlap, 0.1);
    EXPECT_LT (overlap, 0.45);
}

TEST (DeckPanelAudio, AutomixOfFourSecondsOverlapsTheEndWithTheNextStart)
{
    HeardDeck deck;
    deck.addTrack ("A", 450.0, 7.0);
    deck.addTrack ("B", 700.0, 7.0);
    deck.panel.setAutomixMode (deck::FullTrack);
    deck.panel.setAutomixSeconds (4.0);
    deck.panel.toggleAutomix(); // starts the first row
    deck.run (8.0);
    EXPECT_EQ (deck.panel.currentRow(), 1);
    const double overlap = deck.secondsWithBoth (0.0, 450.0, 700.0);
    EXPECT_GT (overlap, 3.0);
    EXPECT_LT (overlap, 4.5);
}

TEST (DeckPanelAudio, TheLastRowStopsUnlessLoopAllBringsTheFirstBack)
{
    HeardDeck deck;
    deck.addTrack ("A", 450.0, 2.0);
    deck.addTrack ("B", 700.0, 2.0);
    deck.panel.togglePlaylistMode();
    deck.doubleClickRow (1);
    deck.run (3.0);
    EXPECT_EQ (deck.panel.currentRow(), 1);
    EXPECT_LT (deck.levelAt (deck.now() - 0.2, 700.0) + deck.levelAt (deck.now() - 0.2, 450.0), 0.02);

    deck.panel.toggleLoopAll();
    deck.doubleClickRow (1);
    deck.run (3.5);
    EXPECT_EQ (deck.panel.currentRow(), 0);
    EXPECT_GT (deck.levelAt (deck.now() - 0.2, 450.0), 0.2);
}
} // namespace plinova
