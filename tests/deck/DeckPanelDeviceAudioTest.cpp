// What the operator hears through the output device: the deck panel over the
// real controller and the engine's two deck players, the engine as the
// callback of a manually clocked four-channel virtual output device (Master
// on outputs 1-2, Headphones on 3-4), a 30 Hz beat every three blocks, and
// the device's capture as the ears. Each track is a sine of its own pitch,
// so the capture tells which tracks sound at any moment and on which bus (the
// right channel of each track is a fifth above its left).

#include "DeckHearing.h"
#include "common/VirtualDeviceTestSupport.h"
#include "deck/StreamDeckController.h"
#include "engine/AudioEngine.h"
#include "engine/BusRouting.h"
#include "platform/VirtualAudioIODeviceType.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plinova
{
namespace
{
using namespace decktest;
constexpr const char* deckDeviceName = "Deck Panel Output";
constexpr int deckDeviceBlock = 512;
constexpr double deckDeviceRate = 48000.0;

struct DeviceDeck
{
    DeviceDeck() : controller (engine.deckPlayer (0), deckDeviceRate, "Master", 1.0f)
    {
        VirtualAudioIODevice::Spec spec;
        spec.name = deckDeviceName;
        spec.numOutputChannels = 4;
        spec.sampleRate = deckDeviceRate;
        spec.blockSize = deckDeviceBlock;
        spec.clockMode = VirtualAudioIODevice::ClockMode::manual;
        spec.captureFrames = (int) (deckDeviceRate * 20.0);
        type = &addVirtualAudioDeviceType (engine.deviceManager(), { spec });
        engine.onDeviceReady = [this] { ready = true; };
        const auto state = test::virtualDeviceState (deckDeviceName, deckDeviceBlock);
        engine.initialise (&state);
        started = test::runMessageLoopUntil ([this] { return ready; }) && type->findDevice (deckDeviceName) != nullptr;
        engine.stopTestTone();
        engine.deckPlayer (0).setEnabled (true);
        engine.deckPlayer (1).setEnabled (true);
        controller.setNextPlayer (&engine.deckPlayer (1));
        queue.folder = folder.path();
        panel.setSize (260, 760);
        panel.setController (&controller);
        panel.setQueueStore (&queue);
    }

    ~DeviceDeck()
    {
        panel.setController (nullptr);
        engine.shutdown();
    }

    void addTrack (const juce::String& id, double frequency, double seconds)
    {
        addSineTrack (queue, panel, id, frequency, seconds, deckDeviceRate);
    }

    void doubleClickRow (int row) { doubleClickPlaylistRow (panel, row); }

    // Plays on for a while: a beat, then three device blocks; the players'
    // reads are waited for before the next beat.
    void run (double seconds)
    {
        auto* device = type->findDevice (deckDeviceName);
        auto& a = engine.deckPlayer (0);
        auto& b = engine.deckPlayer (1);
        const int beats = (int) std::ceil (seconds * deckDeviceRate / (3 * deckDeviceBlock));
        for (int beat = 0; beat < beats; ++beat)
        {
            panel.onTimerBeat();
            ASSERT_EQ (device->renderBlocks (3), 3);
            test::runPendingMessages();
            ASSERT_TRUE (test::runMessageLoopUntil ([&] { return readerCaughtUp (a) && readerCaughtUp (b); }));
        }
        heard = type->getCapture (deckDeviceName)->read();
    }

    double now() const { return heard.getNumSamples() / deckDeviceRate; }

    // The level of a tone on one device output, in the 50 ms from a time on.
    double levelAt (double seconds, double frequency, int output = 0) const
    {
        return toneLevelIn (heard.getReadPointer (output), heard.getNumSamples(), (int) (seconds * deckDeviceRate), 2400, frequency,
                            deckDeviceRate);
    }

    // Seconds of the capture on output 1, from a time on, in which both tones
    // sound above a level (0.3 is full level).
    double secondsWithBoth (double from, double f1, double f2, double level = 0.05) const
    {
        return secondsWithBothTones (heard.getReadPointer (0), heard.getNumSamples(), from, f1, f2, level, deckDeviceRate);
    }

    AudioEngine engine;
    VirtualAudioIODeviceType* type = nullptr;
    bool ready = false, started = false;
    test::TempFolder folder;
    deck::StreamDeckController controller;
    FakeQueueStore queue;
    SidebarDeckComponent panel;
    juce::AudioBuffer<float> heard;
};
} // namespace

TEST (DeckPanelDeviceAudio, ADoubleClickedRowPlaysOnTheDeckBusAndAnotherOverlapsForAQuarterSecond)
{
    DeviceDeck deck;
    ASSERT_TRUE (deck.started);
    deck.addTrack ("A", 450.0, 5.0);
    deck.addTrack ("B", 700.0, 5.0);
    deck.doubleClickRow (0);
    deck.run (1.0);
    ASSERT_TRUE (deck.panel.lastSnapshot().playing);
    EXPECT_GT (deck.levelAt (deck.now() - 0.1, 450.0, 0), 0.15);
    EXPECT_GT (deck.levelAt (deck.now() - 0.1, 450.0 * 1.5, 1), 0.15);
    EXPECT_LT (deck.levelAt (deck.now() - 0.1, 450.0, 2), 0.01) << "Headphones stay silent while the deck is on Master";

    const double switchAt = deck.now();
    deck.doubleClickRow (1);
    deck.run (1.0);
    EXPECT_EQ (deck.panel.currentRow(), 1);
    EXPECT_GT (deck.levelAt (deck.now() - 0.1, 700.0), 0.15);
    EXPECT_LT (deck.levelAt (deck.now() - 0.1, 450.0), 0.01);
    const double overlap = deck.secondsWithBoth (switchAt, 450.0, 700.0, 0.003);
    EXPECT_GT (overlap, 0.18);
    EXPECT_LT (overlap, 0.35);

    // Listening on headphones moves the deck to the Headphones bus.
    deck.engine.setDeckBus (BusRouting::headphones);
    const double movedAt = deck.now();
    deck.run (0.5);
    EXPECT_GT (deck.levelAt (deck.now() - 0.1, 700.0, 2), 0.15);
    EXPECT_GT (deck.levelAt (deck.now() - 0.1, 700.0 * 1.5, 3), 0.15);
    EXPECT_LT (deck.levelAt (deck.now() - 0.1, 700.0, 0), 0.01);
    EXPECT_GT (deck.now(), movedAt);
}

TEST (DeckPanelDeviceAudio, AutomixOfFourSecondsOverlapsTheEndWithTheNextStartForFourSeconds)
{
    DeviceDeck deck;
    ASSERT_TRUE (deck.started);
    deck.addTrack ("A", 450.0, 7.0);
    deck.addTrack ("B", 700.0, 7.0);
    deck.panel.setAutomixMode (deck::FullTrack);
    deck.panel.setAutomixSeconds (4.0);
    deck.panel.toggleAutomix(); // starts the first row
    deck.run (8.0);
    EXPECT_EQ (deck.panel.currentRow(), 1);
    // Both tracks are heard (above -40 dB) for the crossfade's length.
    const double overlap = deck.secondsWithBoth (0.0, 450.0, 700.0, 0.003);
    EXPECT_GT (overlap, 3.7);
    EXPECT_LT (overlap, 4.3);
    EXPECT_GT (deck.levelAt (deck.now() - 0.1, 700.0), 0.15);
    EXPECT_LT (deck.levelAt (deck.now() - 0.1, 450.0), 0.01);
}

TEST (DeckPanelDeviceAudio, LoopOffStopsAfterTheLastRowAndLoopAllReturnsToTheFirst)
{
    DeviceDeck deck;
    ASSERT_TRUE (deck.started);
    deck.addTrack ("A", 450.0, 2.0);
    deck.addTrack ("B", 700.0, 2.0);
    deck.panel.togglePlaylistMode();
    deck.doubleClickRow (1);
    deck.run (3.0);
    EXPECT_EQ (deck.panel.currentRow(), 1);
    EXPECT_GT (deck.secondsWithBoth (0.0, 700.0, 700.0, 0.15), 1.0) << "the last row played";
    EXPECT_LT (deck.levelAt (deck.now() - 0.2, 700.0) + deck.levelAt (deck.now() - 0.2, 450.0), 0.01);

    deck.panel.toggleLoopAll();
    deck.doubleClickRow (1);
    deck.run (3.5);
    EXPECT_EQ (deck.panel.currentRow(), 0);
    EXPECT_GT (deck.levelAt (deck.now() - 0.2, 450.0), 0.15);
    EXPECT_LT (deck.levelAt (deck.now() - 0.2, 700.0), 0.01);
}
} // namespace plinova
