// Both deck players streaming through a real-time virtual device while the
// message thread loads, seeks, changes tempo and gains, jogs and crossfades:
// the audio thread neither allocates nor locks. Also run under the thread
// sanitizer.

#include "common/AudioFixtures.h"
#include "common/TestSupport.h"
#include "common/VirtualDeviceTestSupport.h"
#include "engine/AudioEngine.h"
#include "WatchedEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace plinova::test
{
TEST (DeckStreamRealtime, LoadsSeeksJogAndCrossfadesNeverAllocateOrLockOnTheAudioThread)
{
    TempFolder temp;
    const auto file = temp.file ("long.wav");
    // Six seconds at 44100 Hz make 264600 frames, enough for the furthest seek below: 200000 + 3 *
    // 7000 = 221000. The device runs at 48000 Hz, so the file's rate differs from the output's.
    ASSERT_TRUE (writeWav (file, makeSine (2, 44100 * 6, 44100.0, 440.0, 0.3f), 44100.0, 16));

    WatchedEngine engine;
    VirtualAudioIODevice::Spec spec;
    spec.name = "Deck Realtime Output";
    spec.numOutputChannels = 2;
    spec.sampleRate = 48000.0;
    spec.blockSize = 128;
    spec.clockMode = VirtualAudioIODevice::ClockMode::realTime;
    addVirtualAudioDeviceType (engine.deviceManager(), { spec });
    bool ready = false;
    // Set before initialise, so that a device that becomes ready during the call is not missed by
    // the wait below.
    engine.onDeviceReady = [&] { ready = true; };
    const auto state = virtualDeviceState (spec.name, 128);
    engine.initialise (&state);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ready; }));
    engine.stopTestTone();

    auto& a = engine.deckPlayer (0);
    auto& b = engine.deckPlayer (1);
    a.setEnabled (true);
    b.setEnabled (true);
    ASSERT_TRUE (engine.waitBlocks (4));

    // Zeroed only once the device runs and both decks are enabled, so that start-up work is not
    // counted against the audio thread.
    rt::allocations = 0;
    rt::locks = 0;
    // One counter serves both decks, so no two loads in the test share a generation number.
    uint64_t generation = 1;
    for (int round = 0; round < 4; ++round)
    {
        a.load (file, generation++);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return a.pollReady(); }));
        a.seek (round * 1000);
        ASSERT_TRUE (engine.waitBlocks (20));
        a.tempoRatio = round % 2 == 0 ? 0.84f : 1.16f;
        a.volumeGain = 0.5f;
        a.seek (200000 + round * 7000); // far: underruns until refilled
        ASSERT_TRUE (engine.waitBlocks (20));
        a.jogMode = true;
        a.jogVelocity = round % 2 == 0 ? -2.0f : 10.0f;
        ASSERT_TRUE (engine.waitBlocks (20));
        a.jogMode = false;

        b.load (file, generation++);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return b.pollReady(); }));
        b.volumeGain = 0.0f;
        b.seek (0);
        // Nine steps along a quarter circle move the gains from a to b: step 0 gives 1 and 0, step
        // 4 about 0.707 each, step 8 about 0 and 1. The blocks between steps let the audio thread
        // meet the intermediate gains.
        for (int step = 0; step <= 8; ++step)
        {
            const float angle = (float) step / 8.0f * 1.5707964f;
            a.volumeGain = std::cos (angle);
            b.volumeGain = std::sin (angle);
            ASSERT_TRUE (engine.waitBlocks (3));
        }
        a.stopPlayback();
        b.setEnabled (false);
        b.setEnabled (true);
        ASSERT_TRUE (engine.waitBlocks (4));
    }
#if PLINOVA_RT_COUNTERS
    EXPECT_EQ (rt::allocations.load(), 0) << "heap calls on the audio thread";
    EXPECT_EQ (rt::locks.load(), 0) << "lock calls on the audio thread";
#endif
    engine.shutdown();
}
} // namespace plinova::test
