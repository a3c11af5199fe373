// The deck controller over two real stream players, rendered block by block
// on the test's thread as the engine would at 48 kHz.

#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "deck/StreamDeckController.h"
#include "engine/DeckStreamPlayer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plinova::test
{
namespace
{
    // Runs a deck controller and two stream players through loading, seeking, playing, crossfading
    // and jogging, then checks the controller's snapshot against the values held by the players.
    // Audio moves when a test renders blocks, and controller state is polled by calling tick,
    // mostly inside a message loop wait. The usual order is load, tick until Ready, play, render.
    // The crossfade tests tick once more after rendering, before they read the fade. The two WAV
    // files are written once and shared by the suite, while each test builds its own rig.
    constexpr int block = 512;

    struct ControllerRig
    {
        ControllerRig() : controller (first, 48000.0, "Master", 1.0f)
        {
            for (auto* p : { &first, &second })
            {
                p->prepare (48000.0, block);
                p->setEnabled (true);
            }
            // The controller starts on first, and second is the player a transition switches to.
            // After a switch the roles swap, so the next preload lands in the player that has just
            // stopped.
            controller.setNextPlayer (&second);
            bus.setSize (2, block);
        }

        // Renders blocks into the bus as the engine does (first, then second),
        // letting the reader threads keep up.
        void render (int blocks)
        {
            for (int i = 0; i < blocks; ++i)
            {
                bus.clear();
                first.renderNextBlock (bus, 0, 1, block);
                second.renderNextBlock (bus, 0, 1, block);
                // Waits after blocks 16, 32 and so on within one call. render (90) waits five
                // times and runs its last ten blocks without a wait. A call with fewer than 16
                // blocks never waits, so callers that render in small steps call caughtUp
                // themselves.
                if (i % 16 == 15)
                    caughtUp();
            }
        }

        // Both counters are read again on each poll, so a request made during the wait counts too.
        // The result is dropped: a wait that gives up doesn't fail here but shows in the checks
        // that follow.
        void caughtUp()
        {
            runMessageLoopUntil ([this]
                                 { return first.servicedRequests() >= first.requestCounter()
                                          && second.servicedRequests() >= second.requestCounter(); });
        }

        // Ticks before each look at done, so the condition sees the state after that tick. Callers
        // assert the result, which tells a met condition from a wait that gave up.
        bool tickUntil (const std::function<bool()>& done)
        {
            return runMessageLoopUntil ([&] { controller.tick(); return done(); });
        }

        bool loadReady (const juce::File& file)
        {
            controller.load (file);
            return tickUntil ([this] { return controller.snapshot().state == deck::DeckSnapshot::Ready; });
        }

        // The order matters: the controller is constructed over first, so the players must be
        // declared before it. Members are destroyed in reverse, so the controller also goes before
        // the players it works with.
        DeckStreamPlayer first;
        DeckStreamPlayer second;
        deck::StreamDeckController controller;
        juce::AudioBuffer<float> bus;
    };
} // namespace

class StreamDeckControllerTest : public ::testing::Test
{
protected:
    // Each file holds 20 s at 44.1 kHz, 882000 frames, while the rig renders at 48 kHz. Cursor and
    // position checks therefore count file frames, and block durations count output frames.
    static void SetUpTestSuite()
    {
        folder = new TempFolder();
        ASSERT_TRUE (writeWav (folder->file ("Track A.wav"), makeSine (2, 44100 * 20, 44100.0, 440.0, 0.3f), 44100.0, 16));
        ASSERT_TRUE (writeWav (folder->file ("Track B.wav"), makeSine (2, 44100 * 20, 44100.0, 660.0, 0.3f), 44100.0, 16));
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }
    static juce::File trackA() { return folder->file ("Track A.wav"); }
    static juce::File trackB() { return folder->file ("Track B.wav"); }
    static TempFolder* folder;
};
TempFolder* StreamDeckControllerTest::folder = nullptr;

TEST_F (StreamDeckControllerTest, ClampsVolumeAndTempo)
{
    ControllerRig rig;
    struct Case
    {
        float in, stored;
    };
    // Inputs of -99.5 dB and below are stored as -100, while -99.4 is kept; 20 comes down to 12.
    // The -6 dB case must stay last, because the gain checks after the loop use the value it
    // leaves behind.
    for (const auto& c : { Case { -99.6f, -100.0f }, Case { -99.5f, -100.0f }, Case { -99.4f, -99.4f }, Case { 20.0f, 12.0f },
                           Case { -6.0f, -6.0f } })
    {
        rig.controller.setVolumeDb (c.in);
        EXPECT_EQ (rig.controller.snapshot().volumeDb, c.stored) << c.in;
        EXPECT_NEAR (rig.first.volumeGain.load(), deck::StreamDeckController::gainForDb (c.stored), 1.0e-6f);
    }
    EXPECT_EQ (rig.first.volumeGain.load(), std::pow (10.0f, -6.0f / 20.0f));

    // Listening on headphones plays at unity whatever the fader says.
    rig.controller.setListenOnHeadphones (true);
    EXPECT_EQ (rig.first.volumeGain.load(), 1.0f);
    rig.controller.setListenOnHeadphones (false);
    // Leaving headphones brings back the fader's gain: 10^(-6/20) is about 0.5012.
    EXPECT_NEAR (rig.first.volumeGain.load(), 0.5012f, 1.0e-4f);

    // A ratio of 1.5 would be +50 percent, but the range ends at 16 percent each way, so it
    // becomes 1.16. In the same way 0.5 becomes 0.84.
    rig.controller.setTempoRatio (1.5);
    EXPECT_NEAR (rig.controller.snapshot().tempoPercent, 16.0f, 1.0e-3f);
    EXPECT_NEAR (rig.first.tempoRatio.load(), 1.16f, 1.0e-6f);
    rig.controller.setTempoRatio (0.5);
    EXPECT_NEAR (rig.controller.tempoRatio(), 0.84, 1.0e-6);

    deck::NullDeckController null;
    const auto s = null.snapshot();
    EXPECT_EQ (s.state, deck::DeckSnapshot::Empty);
    EXPECT_EQ (s.title, "No track loaded");
    EXPECT_EQ (s.outputLabel, "Master");
    EXPECT_EQ (s.tempoRatio, 1.0);
    EXPECT_FALSE (s.playing || s.transportEnabled || s.streamEnabled);
    EXPECT_FALSE (null.loadNext (trackA()) || null.startTransition (1.0, 0.0, true));
}

TEST_F (StreamDeckControllerTest, AMissingFileShowsItsError)
{
    ControllerRig rig;
    LogCapture log;
    TempFolder temp;
    const auto missing = temp.file ("Lost Song.mp3");
    rig.controller.load (missing);
    // The error is waited for by ticking rather than read straight after load. Ticking many times
    // must still leave just one latched line in the log, which is counted below.
    ASSERT_TRUE (rig.tickUntil ([&] { return rig.controller.snapshot().state == deck::DeckSnapshot::Error; }));
    const auto s = rig.controller.snapshot();
    EXPECT_EQ (s.title, "Can't read file");
    EXPECT_EQ (s.detail, "Lost Song");
    EXPECT_EQ (s.errorText, "Could not open long-audio stream: " + missing.getFullPathName());
    EXPECT_FALSE (s.transportEnabled);
    EXPECT_EQ (log.linesStartingWith ("[deck.reader] Error latched (load, pre-Ready) gen=1 error=").size(), 1);
}

TEST_F (StreamDeckControllerTest, LoadsSeeksAndPlays)
{
    ControllerRig rig;
    auto& c = rig.controller;
    EXPECT_EQ (c.snapshot().state, deck::DeckSnapshot::Empty);
    c.load (trackA());
    EXPECT_EQ (c.snapshot().state, deck::DeckSnapshot::Loading);
    EXPECT_EQ (c.snapshot().title, "Track A");
    ASSERT_TRUE (rig.tickUntil ([&] { return c.snapshot().state == deck::DeckSnapshot::Ready; }));
    auto s = c.snapshot();
    EXPECT_NEAR (s.durationSeconds, 20.0, 1.0e-9);
    EXPECT_TRUE (s.transportEnabled && s.gainEnabled && s.tempoEnabled && s.streamEnabled);
    EXPECT_FALSE (s.playing);

    // Paused: a seek only moves the cursor; the end is the last frame.
    c.seekToFraction (1.0);
    EXPECT_EQ (c.activeSlot().cursor, 44100 * 20 - 1);
    c.seekToFraction (0.5);
    EXPECT_EQ (c.activeSlot().cursor, 44100 * 10);
    EXPECT_FALSE (rig.first.isActive());

    // Play shows playing at once, from the cursor, before any block renders.
    c.togglePlayPause();
    s = c.snapshot();
    EXPECT_TRUE (s.playing);
    EXPECT_NEAR (s.positionSeconds, 10.0, 1.0e-9);
    // One block goes first, then a wait, so the readers have served the requests from starting in
    // mid-file before the long run of 90 blocks.
    rig.render (1);
    rig.caughtUp();
    rig.render (90);
    s = c.snapshot();
    EXPECT_TRUE (s.playing);
    // 91 blocks of 512 frames at 48 kHz last about 0.971 s, so the position should be near 10.971
    // s. The tolerance is a little under two blocks of 10.67 ms.
    EXPECT_NEAR (s.positionSeconds, 10.0 + 91.0 * block / 48000.0, 0.02);
    EXPECT_GT (s.renderTimeMs, 0.0);
    EXPECT_NEAR (s.blockSeconds, block / 48000.0, 1.0e-6);
    EXPECT_NEAR (s.blockAdvanceSeconds, block / 48000.0, 1.0e-3);

    // Pause keeps the place; stop returns to the top.
    c.togglePlayPause();
    EXPECT_FALSE (c.snapshot().playing);
    EXPECT_NEAR (c.snapshot().positionSeconds, s.positionSeconds, 1.0e-9);
    c.stop();
    EXPECT_EQ (c.snapshot().positionSeconds, 0.0);
}

TEST_F (StreamDeckControllerTest, CrossfadesWithSineAndCosine)
{
    ControllerRig rig;
    auto& c = rig.controller;
    ASSERT_TRUE (rig.loadReady (trackA()));
    c.play();
    rig.render (4);
    EXPECT_FALSE (c.startTransition (8.0, 0.0, true)); // nothing preloaded
    ASSERT_TRUE (c.loadNext (trackB()));
    EXPECT_TRUE (c.isNextLoaded());
    ASSERT_TRUE (rig.tickUntil ([&] { return c.isNextReady(); }));
    // The title and the active player change as soon as the transition starts, not when the fade
    // ends.
    ASSERT_TRUE (c.startTransition (8.0, 0.0, true));
    EXPECT_TRUE (c.isTransitioning());
    EXPECT_EQ (c.snapshot().title, "Track B");
    EXPECT_EQ (&c.player(), &rig.second);

    // Render until the outgoing track is half way through the fade.
    const int64_t start = rig.first.renderedPosition();
    int guard = 0;
    // Half of the 8 s fade is 176400 file frames, about 375 blocks. The guard ends the loop if the
    // position stops moving. As render (1) never waits by itself, the loop waits on every 16th
    // block.
    while (rig.first.renderedPosition() - start < 4 * 44100 && guard++ < 2000)
    {
        rig.render (1);
        if (guard % 16 == 0)
            rig.caughtUp();
    }
    // The loop doesn't tick, so the controller gets one tick here before its progress and gains
    // are read.
    c.tick();
    EXPECT_NEAR (c.transitionProgress(), 0.5, 0.01);
    // Halfway, sine and cosine of 45 degrees are both 0.7071, so the squares add up to 1. A linear
    // fade would give 0.5 and fail.
    EXPECT_NEAR (c.outgoingGain(), 0.7071f, 0.01f);
    EXPECT_NEAR (c.incomingGain(), 0.7071f, 0.01f);
    EXPECT_NEAR (rig.first.volumeGain.load(), 0.7071f, 0.01f);
    EXPECT_NEAR (rig.second.volumeGain.load(), 0.7071f, 0.01f);

    // Cancelling keeps the incoming track at full volume and stops the other.
    c.cancelTransition();
    EXPECT_FALSE (c.isTransitioning());
    EXPECT_FALSE (rig.first.isActive());
    EXPECT_TRUE (rig.second.isActive());
    EXPECT_EQ (rig.second.volumeGain.load(), 1.0f);
}

TEST_F (StreamDeckControllerTest, ACutTransitionSwitchesAtOnceAndTheFadeEnds)
{
    ControllerRig rig;
    auto& c = rig.controller;
    ASSERT_TRUE (rig.loadReady (trackA()));
    c.play();
    rig.render (4);
    ASSERT_TRUE (c.loadNext (trackB()));
    ASSERT_TRUE (rig.tickUntil ([&] { return c.isNextReady(); }));
    // A zero duration is a cut with no fade. The second argument is a fraction of the track: 0.25
    // of 20 s is 5 s, or frame 220500.
    ASSERT_TRUE (c.startTransition (0.0, 0.25, false));
    EXPECT_FALSE (c.isTransitioning());
    EXPECT_EQ (c.activeSlot().cursor, 44100 * 5);
    EXPECT_FALSE (rig.first.isActive());
    EXPECT_TRUE (rig.second.isActive());
    EXPECT_EQ (c.snapshot().title, "Track B");

    // A short fade finishes by itself.
    ASSERT_TRUE (c.loadNext (trackA()));
    ASSERT_TRUE (rig.tickUntil ([&] { return c.isNextReady(); }));
    // Since the cut, second is the active player and track A was preloaded into first, so the
    // checks below expect second to stop. The 0.1 s fade needs 4800 output frames, just under ten
    // blocks, and 20 are rendered.
    ASSERT_TRUE (c.startTransition (0.1, 0.0, true));
    rig.render (20);
    c.tick();
    EXPECT_FALSE (c.isTransitioning());
    EXPECT_FALSE (rig.second.isActive());
    EXPECT_EQ (rig.first.volumeGain.load(), 1.0f);
}

TEST_F (StreamDeckControllerTest, JogFollowsTheWheelAndResumesTheStateBefore)
{
    ControllerRig rig;
    auto& c = rig.controller;
    ASSERT_TRUE (rig.loadReady (trackA()));
    c.seekToFraction (0.25); // paused at 5 s
    c.jogBegin();
    ASSERT_TRUE (c.isJogActive());
    EXPECT_TRUE (rig.first.jogMode.load());
    // The argument is a position in seconds, not a distance: from 5 s the jog ends near 6 s, not
    // 11 s.
    c.jogMove (6.0);
    // 45 rounds of three blocks give 1.44 s of audio, time enough for the one-second move to
    // settle.
    for (int t = 0; t < 45; ++t)
    {
        c.tick();
        rig.render (3);
        rig.caughtUp();
    }
    EXPECT_NEAR (c.snapshot().positionSeconds, 6.0, 0.1);
    c.jogEnd();
    EXPECT_FALSE (c.isJogActive());
    EXPECT_FALSE (rig.first.isActive()); // paused before, paused after
    EXPECT_FALSE (rig.first.jogMode.load());
    EXPECT_NEAR (c.snapshot().positionSeconds, 6.0, 0.1);

    // At the end of the track the jog does not begin.
    c.seekToFrame (44100 * 20);
    c.jogBegin();
    EXPECT_FALSE (c.isJogActive());
}
} // namespace plinova::test
