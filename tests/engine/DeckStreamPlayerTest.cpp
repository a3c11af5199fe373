// The deck stream player inside the engine, through the virtual output device
// at 48 kHz, playing generated 44.1 kHz files into the deck bus.

#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/LogWait.h"
#include "common/StuckReads.h"
#include "common/TestSupport.h"
#include "common/VirtualDeviceTestSupport.h"
#include "engine/AudioEngine.h"
#include "engine/LongAudioStreamDecodeSession.h"
#include "engine/LookAheadLimiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

namespace plinova::test
{
namespace
{
    constexpr double fileRate = 44100.0;
    constexpr int block = 256;

    // The master chain's look-ahead delays everything that reaches the device.
    int latency() { return LookAheadLimiter::lookaheadFramesForRate (48000.0); }

    // Left: a 1 kHz sine at 0.5. Right: a rising 10 Hz sawtooth (0..0.5), so
    // that the direction of play shows in the samples.
    juce::AudioBuffer<float> sineAndSaw (int frames)
    {
        juce::AudioBuffer<float> audio (2, frames);
        for (int i = 0; i < frames; ++i)
        {
            audio.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / fileRate));
            audio.setSample (1, i, 0.5f * (float) (i % 4410) / 4410.0f);
        }
        return audio;
    }

    // Frequency of a sine from its rising zero crossings (interpolated).
    double measuredFrequency (const float* data, int frames, double rate)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;
        for (int i = 1; i < frames; ++i)
            if (data[i - 1] < 0.0f && data[i] >= 0.0f)
            {
                const double t = (i - 1) + (double) -data[i - 1] / (double) (data[i] - data[i - 1]);
                if (first < 0.0)
                    first = t;
                last = t;
                ++crossings;
            }
        return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
    }

    // The engine on a manually clocked two-channel virtual device; the test's
    // thread renders the blocks, and waits for the reader thread between
    // batches that stay well inside the read-ahead window.
    struct DeckRig
    {
        DeckRig()
        {
            VirtualAudioIODevice::Spec spec;
            spec.name = "Deck Test Output";
            spec.numOutputChannels = 2;
            spec.sampleRate = 48000.0;
            spec.blockSize = block;
            spec.clockMode = VirtualAudioIODevice::ClockMode::manual;
            spec.captureFrames = 48000 * 12;
            type = &addVirtualAudioDeviceType (engine.deviceManager(), { spec });
            engine.onDeviceReady = [this] { ready = true; };
        }

        bool start()
        {
            const auto state = virtualDeviceState ("Deck Test Output", block);
            engine.initialise (&state);
            if (! runMessageLoopUntil ([this] { return ready; }))
                return false;
            engine.stopTestTone();
            player().setEnabled (true);
            return true;
        }

        DeckStreamPlayer& player() { return engine.deckPlayer (0); }
        VirtualAudioIODevice* device() { return type->findDevice ("Deck Test Output"); }
        VirtualAudioCapture& capture() { return *type->getCapture ("Deck Test Output"); }

        bool loadAndAttach (const juce::File& file, uint64_t generation)
        {
            player().load (file, generation);
            return runMessageLoopUntil ([this] { return player().pollReady(); });
        }

        bool readerCaughtUp()
        {
            return runMessageLoopUntil ([this] { return player().servicedRequests() >= player().requestCounter(); });
        }

        // Renders block by block, each once the reader has done what the one
        // before asked, until the player latches an error (a reader that
        // latched one serves no further requests) or `blocks` have rendered.
        void renderUntilError (int blocks)
        {
            for (int i = 0; i < blocks && player().statusSnapshot().state != DeckStreamStatus::Error; ++i)
            {
                device()->renderBlocks (1);
                runMessageLoopUntil ([this] { return player().statusSnapshot().state == DeckStreamStatus::Error
                                                     || player().servicedRequests() >= player().requestCounter(); });
            }
        }

        // Renders blocks one by one; answers the blocks that underran.
        int render (int blocks, int waitEvery = 32)
        {
            int underruns = 0;
            for (int i = 0; i < blocks; ++i)
            {
                device()->renderBlocks (1);
                underruns += player().renderedUnderrun() ? 1 : 0;
                if (i % waitEvery == waitEvery - 1)
                    readerCaughtUp();
            }
            return underruns;
        }

        AudioEngine engine;
        VirtualAudioIODeviceType* type = nullptr;
        bool ready = false;
    };

    // A session that decodes its file but fails from a frame on, as a file
    // damaged there would; or, when `failing` is false, answers "no frames"
    // from there on without an error.
    class DamagedSession final : public stream::LongAudioStreamDecodeSession
    {
    public:
        DamagedSession (std::unique_ptr<stream::LongAudioStreamDecodeSession> real, int64_t damagedFrom, bool failing = true)
            : real_ (std::move (real)), damagedFrom_ (damagedFrom), failing_ (failing) {}

        DecodedChunk decode (int64_t start, int32_t count) override
        {
            auto chunk = real_->decode (start, count);
            if (start + count > damagedFrom_)
            {
                chunk.ok = ! failing_;
                chunk.samples.setSize (2, 0);
                chunk.frameCount = 0;
                if (failing_)
                    chunk.errorText = "Could not decode audio file";
            }
            return chunk;
        }

    private:
        std::unique_ptr<stream::LongAudioStreamDecodeSession> real_;
        int64_t damagedFrom_;
        bool failing_;
    };

    // Holds the reader inside its next decode while shut, as a busy machine
    // keeps it off the processor, or lets a number of decodes through.
    // Opens when it goes, so that a reader held can end.
    struct ReaderGate
    {
        // Decodes let through: -1 any number, 0 none.
        std::shared_ptr<std::atomic<int>> budget = std::make_shared<std::atomic<int>> (-1);

        ~ReaderGate() { release(); }
        void shut() { budget->store (0); }
        void allow (int decodes)
        {
            budget->store (decodes);
            budget->notify_all();
        }
        void release() { allow (-1); }

        DeckStreamPlayer::SessionOpener opener() const
        {
            return [budget = budget] (const juce::File& file, uint64_t token) -> std::unique_ptr<stream::LongAudioStreamDecodeSession>
            {
                class Gated final : public stream::LongAudioStreamDecodeSession
                {
                public:
                    Gated (std::unique_ptr<stream::LongAudioStreamDecodeSession> real, std::shared_ptr<std::atomic<int>> gate)
                        : real_ (std::move (real)), gate_ (std::move (gate)) {}

                    DecodedChunk decode (int64_t start, int32_t count) override
                    {
                        for (int left = gate_->load();;)
                        {
                            if (left < 0 || (left > 0 && gate_->compare_exchange_weak (left, left - 1)))
                                break;
                            if (left == 0)
                            {
                                gate_->wait (0);
                                left = gate_->load();
                            }
                        }
                        return real_->decode (start, count);
                    }

                private:
                    std::unique_ptr<stream::LongAudioStreamDecodeSession> real_;
                    std::shared_ptr<std::atomic<int>> gate_;
                };
                auto real = stream::openLongAudioStreamDecodeSession (file, token);
                if (real == nullptr)
                    return nullptr;
                return std::make_unique<Gated> (std::move (real), budget);
            };
        }
    };
    // A stuck file's reader held in its open, as the open of a file on a
    // share that no longer answers holds it.
    DeckStreamPlayer::SessionOpener stuckOpener (const StuckReads& stuck)
    {
        return [state = stuck.state()] (const juce::File& file, uint64_t token)
        {
            state->hold (file);
            return stream::openLongAudioStreamDecodeSession (file, token);
        };
    }
} // namespace

class DeckStreamPlayerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = new TempFolder();
        ASSERT_TRUE (writeWav (folder->file ("tone.wav"), sineAndSaw ((int) (13.0 * fileRate)), fileRate, 16));
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }
    static juce::File tone() { return folder->file ("tone.wav"); }

    static TempFolder* folder;
};
TempFolder* DeckStreamPlayerTest::folder = nullptr;

TEST_F (DeckStreamPlayerTest, PlaysTenSecondsAtTheRightSpeedAndPitch)
{
    struct Case
    {
        float tempo;
        int64_t wantPosition;
        double wantHz;
    };
    for (const auto& c : { Case { 1.0f, 441000, 1000.0 }, Case { 1.16f, 511560, 1160.0 } })
    {
        SCOPED_TRACE ("tempo " + std::to_string (c.tempo));
        DeckRig rig;
        ASSERT_TRUE (rig.start());
        auto& player = rig.player();
        player.load (tone(), 3);
        // Loading at once; the reader may already have finished.
        const auto loading = player.statusSnapshot().state;
        EXPECT_TRUE (loading == DeckStreamStatus::Loading || loading == DeckStreamStatus::Ready) << loading;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return player.pollReady(); }));
        const auto status = player.statusSnapshot();
        EXPECT_EQ (status.state, DeckStreamStatus::Ready);
        EXPECT_EQ (status.generation, 3u);
        EXPECT_EQ (status.totalFrames, (int64_t) (13.0 * fileRate));
        EXPECT_EQ (status.sampleRate, fileRate);

        player.tempoRatio = c.tempo;
        player.seek (0);
        ASSERT_TRUE (player.isActive());
        rig.capture().clear();
        EXPECT_EQ (rig.render (10 * 48000 / block), 0) << "underruns in steady play";
        EXPECT_NEAR ((double) player.renderedPosition(), (double) c.wantPosition, block);
        EXPECT_TRUE (player.renderedPlaying());

        bool playing = false;
        const auto timing = player.readTiming (&playing);
        EXPECT_TRUE (playing);
        EXPECT_EQ (timing.positionFrames, player.renderedPosition());
        EXPECT_NEAR ((double) timing.advanceFrames, block * fileRate / 48000.0 * c.tempo, 2.0);
        EXPECT_EQ (timing.blockMicros, (int64_t) (block * 1000000.0 / 48000.0));
        EXPECT_GT (timing.renderTicks, 0);

        const auto out = rig.capture().read();
        ASSERT_GE (out.getNumSamples(), 10 * 48000);
        EXPECT_NEAR (measuredFrequency (out.getReadPointer (0, 48000), 8 * 48000, 48000.0), c.wantHz, 1.0);
        EXPECT_NEAR (out.getMagnitude (0, 48000, 48000), 0.5f, 0.01f);
    }
}

TEST_F (DeckStreamPlayerTest, FarSeekJogFadeAndDisable)
{
    DeckRig rig;
    ASSERT_TRUE (rig.start());
    auto& player = rig.player();
    ASSERT_TRUE (rig.loadAndAttach (tone(), 1));
    player.seek (1000);
    EXPECT_EQ (rig.render (8), 0);

    // A far seek: silent blocks with the position held until the window is
    // decoded there, then sound from there.
    player.seek (400000);
    auto& capture = rig.capture();
    capture.clear();
    rig.device()->renderBlocks (1);
    EXPECT_TRUE (player.renderedUnderrun());
    EXPECT_EQ (player.renderedPosition(), 400000);
    EXPECT_EQ (capture.read().getMagnitude (0, latency(), block - latency()), 0.0f);
    ASSERT_TRUE (rig.readerCaughtUp());
    capture.clear();
    EXPECT_EQ (rig.render (4), 0);
    EXPECT_GT (player.renderedPosition(), 400000);
    EXPECT_GT (capture.read().getMagnitude (0, 0, 4 * block), 0.45f);
    EXPECT_EQ (player.underrunRuns(), 0u) << "the wait at a new place is no dropout";

    // Jog at -2: backward at twice the speed, the sawtooth falling. (Crossing
    // back into a chunk before the window costs a block while it is read.)
    const auto before = player.renderedPosition();
    player.jogVelocity = -2.0f;
    player.jogMode = true;
    rig.render (2, 1);
    const auto from = player.renderedPosition();
    capture.clear();
    EXPECT_LE (rig.render (16, 1), 2);
    EXPECT_LT (from, before);
    EXPECT_NEAR ((double) (from - player.renderedPosition()), 16.0 * block * 2.0 * fileRate / 48000.0, 64.0);
    {
        const auto out = capture.read();
        int falling = 0, rising = 0;
        for (int i = 1; i < out.getNumSamples(); ++i)
        {
            const float d = out.getSample (1, i) - out.getSample (1, i - 1);
            falling += d < 0.0f && d > -0.1f ? 1 : 0;
            rising += d > 0.0f && d < 0.1f ? 1 : 0;
        }
        EXPECT_GT (falling, 20 * rising);
    }

    // Back to normal play; a gain change from 1 to 0 fades over 480 frames.
    player.jogMode = false;
    player.jogVelocity = 0.0f;
    rig.render (8, 1);
    capture.clear();
    player.volumeGain = 0.0f;
    rig.render (4);
    {
        const auto out = capture.read();
        const int l = latency();
        EXPECT_GT (out.getMagnitude (0, l, 100), 0.4f);
        for (int i = 0; i < 480; ++i)
            ASSERT_LE (std::abs (out.getSample (0, l + i)), 0.5f * (1.0f - (float) i / 480.0f) + 1.0e-3f) << i;
        EXPECT_EQ (out.getMagnitude (0, l + 480, 4 * block - 480 - l), 0.0f);
    }

    // Streaming off: silent, and loads do nothing until it is on again.
    player.volumeGain = 1.0f;
    rig.render (4);
    player.setEnabled (false);
    capture.clear();
    rig.render (4);
    EXPECT_EQ (capture.read().getMagnitude (0, latency(), 4 * block - latency()), 0.0f);
    EXPECT_FALSE (player.isActive());
    player.load (tone(), 2);
    EXPECT_EQ (player.statusSnapshot().generation, 1u);
    player.seek (0);
    EXPECT_FALSE (player.isActive());
}

// The read-ahead holds 5 s of the file: a reader held off for 3 s of audio
// costs nothing; held past what is cached, the deck is silent with its
// position held, the run is logged once with its length, and playback goes
// on from where it stopped.
TEST_F (DeckStreamPlayerTest, AReaderHeldOffRidesOutItsReadAheadAndEachUnderrunRunIsLogged)
{
    DeckRig rig;
    ASSERT_TRUE (rig.start());
    ReaderGate gate;
    auto& player = rig.player();
    player.openSession = gate.opener();
    LogCapture log;
    ASSERT_TRUE (rig.loadAndAttach (tone(), 4));
    EXPECT_EQ (player.cacheChunkCount(), 55) << "5 s of 44.1 kHz in 4096-frame chunks, and the chunk played";
    player.seek (0);
    EXPECT_EQ (rig.render (1), 0);
    ASSERT_TRUE (rig.readerCaughtUp());

    // Held for 3 s of audio: no block underruns.
    const int renderOnly = std::numeric_limits<int>::max();
    gate.shut();
    EXPECT_EQ (rig.render (3 * 48000 / block, renderOnly), 0);
    gate.release();
    EXPECT_EQ (rig.render (1), 0);
    ASSERT_TRUE (rig.readerCaughtUp());

    // Held again: the cached audio plays to its end, at least 5 s of it.
    gate.shut();
    const auto from = player.renderedPosition();
    int blocks = 0;
    while (! player.renderedUnderrun() && blocks < 8 * 48000 / block)
    {
        rig.render (1, renderOnly);
        ++blocks;
    }
    ASSERT_TRUE (player.renderedUnderrun());
    const auto held = player.renderedPosition();
    EXPECT_GE (held - from, (int64_t) (5.0 * fileRate));

    // Half a second more: silent, the position held.
    rig.capture().clear();
    const int silent = 1 + rig.render (48000 / 2 / block, renderOnly);
    EXPECT_EQ (silent, 1 + 48000 / 2 / block);
    EXPECT_EQ (player.renderedPosition(), held);
    EXPECT_EQ (rig.capture().read().getMagnitude (0, latency(), 48000 / 2 - latency()), 0.0f);
    EXPECT_EQ (player.underrunRuns(), 0u) << "the run is still going on";

    // Let go: the next block plays on from the frame it stopped at, and the
    // run is logged once, with its length in device frames.
    gate.release();
    ASSERT_TRUE (rig.readerCaughtUp());
    EXPECT_EQ (rig.render (1), 0);
    EXPECT_NEAR ((double) (player.renderedPosition() - held), block * fileRate / 48000.0, 2.0);
    const auto frames = juce::String (silent * block);
    const auto line = "[deck] underrun gen=4 frame=" + juce::String (held) + " frames=" + frames + " ms="
                      + juce::String (silent * block / 48.0, 1);
    EXPECT_TRUE (logSays (logOf (log), line));
    EXPECT_EQ (log.count (line), 1);
    EXPECT_EQ (player.underrunRuns(), 1u);
    EXPECT_EQ (rig.render (32), 0);
    EXPECT_EQ (log.linesStartingWith ("[deck] underrun").size(), 1);
}

// After a far seek the deck starts only once half a second is decoded there:
// a reader held off after its first chunk delays the start, silent with the
// position held, rather than playing that chunk and breaking off.
TEST_F (DeckStreamPlayerTest, ASeekStartsOnceHalfASecondIsDecodedThere)
{
    DeckRig rig;
    ASSERT_TRUE (rig.start());
    ReaderGate gate;
    auto& player = rig.player();
    player.openSession = gate.opener();
    ASSERT_TRUE (rig.loadAndAttach (tone(), 5));
    player.seek (0);
    EXPECT_EQ (rig.render (4), 0);
    ASSERT_TRUE (rig.readerCaughtUp());

    gate.allow (1);
    player.seek (400000);
    const int renderOnly = std::numeric_limits<int>::max();
    rig.capture().clear();
    EXPECT_EQ (rig.render (48000 / block, renderOnly), 48000 / block) << "a second with one chunk decoded: silent";
    EXPECT_EQ (player.renderedPosition(), 400000);
    EXPECT_EQ (rig.capture().read().getMagnitude (0, latency(), 48000 / block * block - latency()), 0.0f);

    gate.release();
    ASSERT_TRUE (rig.readerCaughtUp());
    EXPECT_EQ (rig.render (48000 / block), 0);
    EXPECT_NEAR ((double) (player.renderedPosition() - 400000), 48000 / block * block * fileRate / 48000.0, 16.0);
    EXPECT_EQ (player.underrunRuns(), 0u) << "the wait at a new place is no dropout";
}

// The read-ahead is counted in seconds of the file's own rate, up to the
// highest rate the program plays; a rate no file really has is capped.
TEST (DeckStreamReadAhead, HoldsFiveSecondsAtTheFilesRate)
{
    struct Case
    {
        double rate;
        int32_t chunks;
    };
    for (const auto& c : { Case { 44100.0, 55 }, Case { 48000.0, 60 }, Case { 192000.0, 236 }, Case { 768000.0, 939 },
                           Case { 1.0e12, DeckStreamPlayer::maxChunkCount }, Case { 0.0, DeckStreamPlayer::loadChunkCount },
                           Case { std::nan (""), DeckStreamPlayer::loadChunkCount } })
    {
        SCOPED_TRACE (c.rate);
        const auto chunks = DeckStreamPlayer::chunkCountFor (DeckStreamPlayer::readAheadSeconds, c.rate, 4096);
        EXPECT_EQ (chunks, c.chunks);
        if (c.rate > 0.0 && c.rate <= 768000.0)
            EXPECT_GE ((chunks - 1) * 4096.0, DeckStreamPlayer::readAheadSeconds * c.rate);
    }
}

TEST_F (DeckStreamPlayerTest, QuickSecondLoadSupersedesTheFirstAndTheEndStops)
{
    DeckRig rig;
    ASSERT_TRUE (rig.start());
    auto& player = rig.player();
    player.load (tone(), 10);
    player.load (tone(), 11);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return player.pollReady(); }));
    EXPECT_EQ (player.statusSnapshot().generation, 11u);

    const auto total = player.statusSnapshot().totalFrames;
    player.seek (total);
    EXPECT_FALSE (player.isActive()); // nothing to play at the end
    player.seek (total - 2000);
    ASSERT_TRUE (player.isActive());
    rig.render (1);
    ASSERT_TRUE (rig.readerCaughtUp());
    rig.render (12);
    EXPECT_EQ (player.renderedPosition(), total);
    EXPECT_FALSE (player.renderedPlaying());

    // A file shorter than one chunk is ready after one decode.
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp.file ("short.wav"), sineAndSaw (1000), fileRate, 16));
    ASSERT_TRUE (rig.loadAndAttach (temp.file ("short.wav"), 12));
    EXPECT_EQ (player.statusSnapshot().totalFrames, 1000);
}

// A deck track whose file hangs in its open (a share that no longer
// answers) holds up nothing: the next load is ready and plays at once while
// the reader before stays stuck, and the player's end waits for that reader
// only the time it is given.
TEST_F (DeckStreamPlayerTest, ALoadAnswersAtOnceWhileTheReaderBeforeIsStuckInARead)
{
    DeckRig rig;
    ASSERT_TRUE (rig.start());
    StuckReads stuck;
    auto& player = rig.player();
    player.openSession = stuckOpener (stuck);
    ASSERT_TRUE (writeWav (folder->file ("stuck.wav"), sineAndSaw (44100), fileRate, 16));
    player.load (folder->file ("stuck.wav"), 20);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return stuck.entered() == 1; }));

    ASSERT_TRUE (rig.loadAndAttach (tone(), 21));
    EXPECT_EQ (player.statusSnapshot().generation, 21u);
    player.seek (0);
    ASSERT_TRUE (player.isActive());
    EXPECT_EQ (rig.render (8), 0);
    EXPECT_GT (player.renderedPosition(), 0);
    EXPECT_EQ (player.runningReaders(), 2);

    // Loads go on answering at once, each leaving the reader before.
    ASSERT_TRUE (rig.loadAndAttach (tone(), 22));
    EXPECT_EQ (player.statusSnapshot().generation, 22u);

    // The end: the stuck reader is not waited for beyond the time given;
    // the others end when asked.
    EXPECT_FALSE (player.shutdownWithin (50));
    ASSERT_TRUE (runMessageLoopUntil ([&] { player.shutdownWithin (0); return player.runningReaders() == 1; }));
    EXPECT_EQ (player.statusSnapshot().state, DeckStreamStatus::Idle);

    // Its read returns: it ends on its own, and the player loads again.
    stuck.release();
    EXPECT_TRUE (player.shutdownWithin (stateWaitMs));
    EXPECT_EQ (player.runningReaders(), 0);
    ASSERT_TRUE (rig.loadAndAttach (tone(), 23));
    EXPECT_EQ (stuck.entered(), 1);
}

// A reader left stuck by the player's end comes back from its read after
// the player is gone: it touches only what it holds (AddressSanitizer stops
// the test at any read of the player's freed memory), says nothing, and
// lets go of what it holds.
TEST (DeckStreamPlayerEnd, AReaderLeftStuckReturnsAfterThePlayerIsGoneAndTouchesNothingFreed)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp.file ("stuck.wav"), sineAndSaw (44100), fileRate, 16));
    for (const bool stoppedFirst : { true, false })
    {
        SCOPED_TRACE (stoppedFirst ? "ended with shutdownWithin, then destroyed" : "destroyed");
        StuckReads stuck;
        LogCapture log;
        auto player = std::make_unique<DeckStreamPlayer>();
        player->setEnabled (true);
        player->openSession = stuckOpener (stuck);
        player->load (temp.file ("stuck.wav"), 30);
        ASSERT_TRUE (pollUntil ([&] { return stuck.entered() == 1; }));
        if (stoppedFirst)
            EXPECT_FALSE (player->shutdownWithin (0));
        player.reset();
        EXPECT_EQ (log.count ("[deck.reader] left running, stuck in a read gen=30 path=stuck.wav"), 1)
            << log.lines().joinIntoString ("\n");

        stuck.release();
        ASSERT_TRUE (pollUntil ([&] { return stuck.othersHolding() == 0; }));
        EXPECT_EQ (log.linesStartingWith ("[deck").size(), 1) << log.lines().joinIntoString ("\n");
    }
}

TEST_F (DeckStreamPlayerTest, LoadAndRefillErrorsAreLatched)
{
    DeckRig rig;
    ASSERT_TRUE (rig.start());
    auto& player = rig.player();
    LogCapture log;

    TempFolder temp;
    const auto missing = temp.file ("gone.wav");
    player.load (missing, 7);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return player.statusSnapshot().state == DeckStreamStatus::Error; }));
    EXPECT_EQ (player.statusSnapshot().errorText, "Could not open long-audio stream: " + missing.getFullPathName());
    EXPECT_FALSE (player.pollReady());
    EXPECT_EQ (log.count ("[deck.reader] Error latched (load, pre-Ready) gen=7 error=\"Could not open long-audio stream: "
                          + missing.getFullPathName() + "\""),
               1);

    // Damaged after the first window: Ready, then the refill latches an error
    // while the cached audio plays on.
    player.openSession = [] (const juce::File& file, uint64_t token) -> std::unique_ptr<stream::LongAudioStreamDecodeSession>
    {
        auto real = stream::openLongAudioStreamDecodeSession (file, token);
        if (real == nullptr)
            return nullptr;
        return std::make_unique<DamagedSession> (std::move (real), 40000);
    };
    ASSERT_TRUE (rig.loadAndAttach (tone(), 8));
    player.seek (0);
    rig.capture().clear();
    rig.renderUntilError (400);
    const auto status = player.statusSnapshot();
    ASSERT_EQ (status.state, DeckStreamStatus::Error);
    EXPECT_EQ (status.errorText, "Could not decode audio file [frame 36864/" + juce::String (13 * 44100) + "]");
    EXPECT_EQ (status.totalFrames, 13 * 44100); // the length of Ready stays
    EXPECT_EQ (log.linesStartingWith ("[deck.reader] Error latched (refill, post-Ready) gen=8 error=").size(), 1);
    EXPECT_FALSE (player.renderedUnderrun());
    const auto at = player.renderedPosition();
    rig.render (8);
    EXPECT_GT (player.renderedPosition(), at); // cached frames still play
}

// A decode that makes no progress before the end of the file (no error, no
// frames) ends the stream with an error; it used to leave the deck waiting
// for frames that never came, asking again at every block.
TEST_F (DeckStreamPlayerTest, ADecodeThatMakesNoProgressIsAnError)
{
    DeckRig rig;
    ASSERT_TRUE (rig.start());
    auto& player = rig.player();
    LogCapture log;
    player.openSession = [] (const juce::File& file, uint64_t token) -> std::unique_ptr<stream::LongAudioStreamDecodeSession>
    {
        auto real = stream::openLongAudioStreamDecodeSession (file, token);
        if (real == nullptr)
            return nullptr;
        return std::make_unique<DamagedSession> (std::move (real), 40000, false);
    };
    ASSERT_TRUE (rig.loadAndAttach (tone(), 9));
    player.seek (0);
    rig.renderUntilError (400);
    const auto status = player.statusSnapshot();
    ASSERT_EQ (status.state, DeckStreamStatus::Error);
    EXPECT_EQ (status.errorText, "Long-audio stream decoded nothing [frame 36864/" + juce::String (13 * 44100) + "]");
    EXPECT_EQ (log.linesStartingWith ("[deck.reader] Error latched (refill, post-Ready) gen=9 error=").size(), 1);
}
} // namespace plinova::test
