// A long cue pressed with only its head resident, end to end through the
// audio engine on a manually clocked virtual output device: the voice starts
// from the head at once, the urgent full decode arrives, the hand-off is
// posted with the crossfade, and from then on the output is the full buffer's.

#include "CacheTestAudio.h"
#include "ResidencyTestRig.h"

#include "common/LogWait.h"
#include "common/TestSupport.h"
#include "engine/AudioEngine.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "residency/AudioEngineCuePort.h"
#include "residency/PreloadWorker.h"
#include "residency/PreloadWorkerQueue.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
constexpr int kBlock = 256;

// An engine on a manually clocked 2-channel virtual device.
struct ManualEngine
{
    ManualEngine()
    {
        VirtualAudioIODevice::Spec spec;
        spec.name = "Residency Test Output";
        spec.numOutputChannels = 2;
        spec.sampleRate = 48000.0;
        spec.blockSize = kBlock;
        spec.clockMode = VirtualAudioIODevice::ClockMode::manual;
        spec.captureFrames = 160000;
        type = &addVirtualAudioDeviceType (engine.deviceManager(), { spec });
        engine.onDeviceReady = [this] { ready = true; };
    }

    ~ManualEngine() { engine.shutdown(); }

    bool start()
    {
        engine.initialise (nullptr);
        return runMessageLoopUntil ([this] { return ready; });
    }

    int render (int blocks) { return type->findDevice ("Residency Test Output")->renderBlocks (blocks); }
    juce::AudioBuffer<float> captured() { return type->getCapture ("Residency Test Output")->read(); }

    void trigger (int cartId, SampleBuffer* buffer)
    {
        engine.triggerCart (cartId, buffer, 0.0f, 0.0f, 0.0f, false, 0, 0.0f, -1.0f, 0, 0, false);
    }

    AudioEngine engine;
    VirtualAudioIODeviceType* type = nullptr;
    bool ready = false;
};

// The older residency path wired to a real sample cache, preload worker and engine.
struct LiveResidency
{
    explicit LiveResidency (AudioEngine& engine) : port (engine)
    {
        // The rate the device opened at.
        const double rate = engine.deviceRate.load();
        cache.setSampleRate (rate);
        worker.setSampleRate (rate);
        residency.setDeviceRate (rate);
        worker.setFullCallback ([this] (PreloadWorker::Result&& r) { scheduler.handleFullDecodeResult (std::move (r)); });
        worker.setHeadCallback ([this] (PreloadWorker::Result&& r) { hotStart.handleHeadDecodeResult (std::move (r)); });
    }

    ~LiveResidency() { worker.cancelAll(); }

    SetModel model;
    SampleCache cache;
    PreloadWorker worker { &cache, 1 };
    PreloadWorkerQueue queue { worker };
    AudioEngineCuePort port;
    FakeCartWall wall;
    PadResidency residency { model, cache, queue, wall };
    HotStartController hotStart { model, cache, queue, port, residency };
    PreloadScheduler scheduler { model, cache, queue, port, wall, residency, hotStart };
};

// A press of a cart with only its head: the voice starts from the head, the
// tick registers its hand-off, and the full decode is asked for.
void pressWithHeadOnly (ManualEngine& live, LiveResidency& path, const Cart& cart, SampleBuffer* head)
{
    live.trigger (cart.id, head);
    ASSERT_EQ (live.render (2), 2);
    path.hotStart.registerHotStartHeadTrigger();
    path.scheduler.requestUrgentFullDecode (cart);
}
} // namespace

TEST (HotStartHandoffDevice, HeadStartsAtOnceAndHandsOffToTheFullBuffer)
{
    LogCapture log;
    ManualEngine live;
    ASSERT_TRUE (live.start());
    const double rate = live.engine.deviceRate.load();
    const int crossfade = hotStartCrossfadeFrames (15, rate);
    TempFolder temp;
    const auto file = temp.file ("long-cue.wav");
    ASSERT_TRUE (writeToneWav (file, 2, rate, (int) (60 * rate), 0.1f));
    LiveResidency path (live.engine);

    auto* cart = path.model.getOrCreateCart (0, 0);
    cart->filePath = file.getFullPathName();

    // The cue has a head only (cut before the press).
    ASSERT_NE (path.hotStart.resolveColdPressHead (*cart), nullptr);
    auto* head = path.cache.findHead (cart->id);
    ASSERT_NE (head, nullptr);
    const int headFrames = head->headFrames; // the head is retired once the full buffer is installed
    EXPECT_EQ (headFrames, hotStartHeadFramesForDecode (2000, rate));
    ASSERT_EQ (path.cache.findFull (cart->id), nullptr);

    // The press: the trigger path starts from the head and asks for the full buffer.
    live.trigger (cart->id, head);
    path.scheduler.requestUrgentFullDecode (*cart);
    EXPECT_EQ (path.residency.padReadinessTag (cart->id), 2);
    ASSERT_EQ (live.render (4), 4);
    EXPECT_TRUE (live.engine.core().isCartPlaying (cart->id));

    path.hotStart.registerHotStartHeadTrigger(); // the 30 Hz tick
    ASSERT_TRUE (path.hotStart.hasPendingHandoff (cart->id));

    // The full buffer arrives while the device is held; the hand-off is posted.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return path.cache.findFull (cart->id) != nullptr; }));
    const int framesBeforeHandoff = 4 * kBlock;
    EXPECT_FALSE (path.hotStart.hasPendingHandoff (cart->id));
    EXPECT_EQ (path.residency.padReadinessTag (cart->id), 3);
    auto* full = path.cache.findFull (cart->id);
    EXPECT_EQ (full->audio.getNumSamples(), (int) (60 * rate));

    const auto posted = log.lines().joinIntoString ("\n");
    EXPECT_TRUE (posted.contains ("[hotstart] full buffer ready, handoff posted cartId=" + juce::String (cart->id)
                                  + " voiceIndex=")) << posted;
    EXPECT_TRUE (posted.contains (" crossfadeFrames=" + juce::String (crossfade))) << posted;

    // Well past the end of the 2 s head: only the full buffer can sound there.
    constexpr int kBlocks = 600;
    ASSERT_EQ (live.render (kBlocks - 4), kBlocks - 4);
    const auto out = live.captured();
    const int total = out.getNumSamples();
    ASSERT_EQ (total, kBlocks * kBlock);
    ASSERT_GT (total, headFrames + 4 * kBlock);

    // The voice sounded from the first block on.
    EXPECT_GT (out.getMagnitude (0, 0, kBlock), 0.0f);

    // A reference engine plays the full buffer from the start.
    ManualEngine reference;
    ASSERT_TRUE (reference.start());
    reference.trigger (cart->id, full);
    ASSERT_EQ (reference.render (kBlocks), kBlocks);
    const auto expected = reference.captured();
    ASSERT_EQ (expected.getNumSamples(), total);
    reference.engine.shutdown();

    // After the crossfade (and the limiter's look-ahead) the two agree sample for sample.
    const int from = framesBeforeHandoff + crossfade + 2 * kBlock;
    int mismatches = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = from; i < total; ++i)
            mismatches += out.getSample (ch, i) != expected.getSample (ch, i) ? 1 : 0;
    EXPECT_EQ (mismatches, 0);
    EXPECT_GT (expected.getMagnitude (0, from, total - from), 0.05f);
    EXPECT_GT (out.getMagnitude (0, total - kBlock, kBlock), 0.05f);

    live.engine.shutdown();
}

TEST (HotStartHandoffDevice, AFailedFullDecodeDropsTheHandoffAndMarksThePad)
{
    LogCapture log;
    ManualEngine live;
    ASSERT_TRUE (live.start());
    const double rate = live.engine.deviceRate.load();
    TempFolder temp;
    const auto file = temp.file ("vanishing-cue.wav");
    ASSERT_TRUE (writeToneWav (file, 2, rate, (int) (31 * rate), 0.1f));
    LiveResidency path (live.engine);
    auto* cart = path.model.getOrCreateCart (0, 0);
    cart->filePath = file.getFullPathName();

    auto* head = path.hotStart.resolveColdPressHead (*cart);
    ASSERT_NE (head, nullptr);
    ASSERT_TRUE (file.deleteFile()); // the full decode will fail
    pressWithHeadOnly (live, path, *cart, head);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return path.residency.padReadinessTag (cart->id) == 4; }));
    EXPECT_FALSE (path.hotStart.hasPendingHandoff (cart->id));
    EXPECT_TRUE (log.lines().contains ("[hotstart] handoff dropped reason=full-decode-failed cartId=" + juce::String (cart->id)));
    EXPECT_TRUE (live.engine.core().isCartPlaying (cart->id)); // the head plays on
    live.engine.shutdown();
}
} // namespace plinova::test

namespace plinova::test
{
// Switching Sets while a voice still plays from a head: the voice of the Set
// being left moves onto its full buffer all the same, however many switches
// come before the decode is back, and sounds well past the end of the head.
TEST (HotStartHandoffDevice, AHeadVoiceOutlivesSetSwitchesOnItsFullBuffer)
{
    LogCapture log;
    ManualEngine live;
    ASSERT_TRUE (live.start());
    const double rate = live.engine.deviceRate.load();
    TempFolder temp;
    const auto file = temp.file ("long-cue.wav");
    ASSERT_TRUE (writeToneWav (file, 2, rate, (int) (32 * rate), 0.1f));
    const auto otherFile = temp.file ("next-set-cue.wav");
    ASSERT_TRUE (writeToneWav (otherFile, 2, rate, (int) rate, 0.1f));
    LiveResidency path (live.engine);
    auto* cart = path.model.getOrCreateCart (0, 0);
    cart->filePath = file.getFullPathName();

    auto* head = path.hotStart.resolveColdPressHead (*cart);
    ASSERT_NE (head, nullptr);
    const int headFrames = head->headFrames;
    pressWithHeadOnly (live, path, *cart, head);
    // The cart itself goes with the first switch's reset.
    const auto cartId = cart->id;
    ASSERT_TRUE (path.hotStart.hasPendingHandoff (cartId));

    // Three switches in quick succession; the next Set's pad at the same
    // place holds another file.
    for (int i = 0; i < 3; ++i)
    {
        path.scheduler.resetForSetSwitch();
        path.model.reset();
        path.model.getOrCreateCart (0, 0)->filePath = otherFile.getFullPathName();
        ASSERT_EQ (live.render (2), 2);
    }
    ASSERT_TRUE (logSays (logOf (log), "[hotstart] carried handoff posted"));
    EXPECT_EQ (path.scheduler.carriedDecodeCount(), 0u);

    // Far past the 2 s head.
    const int blocks = headFrames / kBlock + 200;
    ASSERT_EQ (live.render (blocks), blocks);
    const auto out = live.captured();
    EXPECT_GT (out.getMagnitude (0, out.getNumSamples() - kBlock, kBlock), 0.05f);
    EXPECT_TRUE (live.engine.core().isCartPlaying (cartId));
    live.engine.shutdown();
}
} // namespace plinova::test
