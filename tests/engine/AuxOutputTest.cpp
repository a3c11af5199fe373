// Auxiliary output devices: a bus played on a second virtual device at its own
// rate, the drift-following reader, refusals, failures and the heartbeat.

#include "AudioDeviceTestRig.h"
#include "EngineTestSupport.h"

#include "engine/AuxOutputRouting.h"
#include "engine/BusRouting.h"
#include "platform/OnDemandJackAudioIODeviceType.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plinova::test
{
namespace
{
    using Clock = VirtualAudioIODevice::ClockMode;

    // The primary engine on a real-time 48 kHz device and the auxiliary hosts
    // on their own virtual devices.
    struct AuxRig
    {
        explicit AuxRig (std::vector<VirtualAudioIODevice::Spec> auxDevices, Clock primaryClock = Clock::realTime,
                         int primaryBlock = 512)
            : auxSpecs (std::move (auxDevices)),
              rig ({ virtualDevice ("Primary", 16, 48000.0, primaryBlock, primaryClock) }),
              routing (rig.engine, rig.settings.store.get(),
                       [this] (juce::AudioDeviceManager& m) { addVirtualAudioDeviceType (m, auxSpecs); })
        {
        }

        ~AuxRig() { routing.closeAll(); }

        bool start() { return rig.start ("Primary"); }

        VirtualAudioIODeviceType* auxType (int bus) { return findVirtualAudioDeviceType (routing.host (bus).manager()); }

        // Manually clocked devices on one simulated timeline: whichever
        // device's next block is due first renders it. The auxiliary clock may
        // run fast or slow by `auxDrift` (1.0005 = 500 ppm fast).
        void runFor (double seconds, VirtualAudioIODevice& aux, double auxDrift = 1.0)
        {
            auto* primary = rig.device ("Primary");
            const double primaryPeriod = primary->getCurrentBufferSizeSamples() / primary->getCurrentSampleRate();
            const double auxPeriod = aux.getCurrentBufferSizeSamples() / (aux.getCurrentSampleRate() * auxDrift);
            const double end = now + seconds;
            while (now < end)
            {
                if (nextPrimary <= nextAux)
                {
                    now = nextPrimary;
                    primary->renderBlocks (1);
                    nextPrimary += primaryPeriod;
                }
                else
                {
                    now = nextAux;
                    aux.renderBlocks (1);
                    nextAux += auxPeriod;
                }
            }
        }

        double now = 0.0, nextPrimary = 0.0, nextAux = 0.0;

        std::vector<VirtualAudioIODevice::Spec> auxSpecs;
        AudioDeviceRig rig;
        AuxOutputRouting routing;
    };

    // Frequency from rising zero crossings, interpolated between samples.
    double measureFrequency (const float* x, int n, double rate)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;
        for (int i = 1; i < n; ++i)
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                const double t = (i - 1) + (double) -x[i - 1] / (double) (x[i] - x[i - 1]);
                if (first < 0.0)
                    first = t;
                last = t;
                ++crossings;
            }
        return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
    }

    VirtualAudioIODevice::Spec auxDevice (const juce::String& name, int channels, double rate, int block, int captureFrames = 0)
    {
        auto spec = virtualDevice (name, channels, rate, block, Clock::realTime);
        spec.captureFrames = captureFrames;
        return spec;
    }
} // namespace

TEST (AuxOutput, ReaderSizesFollowTheRates)
{
    AuxRing ring;
    AudioOutputHost::DriftReader reader;
    reader.prepare (ring, 48000.0, 512, 48000.0, 480);
    EXPECT_EQ (ring.capacity, 4800);
    EXPECT_EQ (reader.targetFill, 1440);
    EXPECT_EQ (reader.scratchCapacity, 497);

    reader.prepare (ring, 48000.0, 512, 44100.0, 441);
    EXPECT_NEAR (reader.baseRatio, 48000.0 / 44100.0, 1.0e-12);
    EXPECT_EQ (reader.chunkFrames, 441);
}

TEST (AuxOutput, ToneOnA44kAuxiliaryDeviceKeepsItsPitchAndTheRingSettles)
{
    constexpr double auxRate = 44100.0;
    struct Case
    {
        double drift;
    };
    // The two clocks nominally agree, or the auxiliary one runs 500 ppm fast or slow.
    for (const auto& tc : { Case { 1.0 }, Case { 1.0005 }, Case { 0.9995 } })
    {
        SCOPED_TRACE (tc.drift);
        auto spec = auxDevice ("Aux 44k", 2, auxRate, 441, (int) auxRate * 5);
        spec.clockMode = Clock::manual;
        spec.captureMode = VirtualAudioCapture::Mode::latestFrames;
        AuxRig aux ({ spec }, Clock::manual);
        ASSERT_TRUE (aux.start());

        // 1 kHz on Headphones: 48 frames per cycle, so the looped buffer is seamless.
        auto tone = makeBuffer (48000, 2, 48000.0, [] (int, int i) { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * i / 48.0); });
        aux.rig.engine.triggerCart (1, tone.get(), 0.0f, 0.0f, 0.0f, true, 0, 0.0f, -1.0f, BusRouting::headphones, 0, false);

        ASSERT_TRUE (aux.routing.routeBusToAuxDevice (BusRouting::headphones, "Aux 44k"));
        EXPECT_EQ (aux.rig.log.count ("[routing.live] bus 1 -> aux ok device=\"Aux 44k\""), 1);
        EXPECT_EQ (aux.rig.engine.routing().auxRoutedMask.load(), 2u);
        EXPECT_EQ (aux.rig.log.linesStartingWith ("[audio.aux] opened device=\"Aux 44k\" type=\"Virtual\" primary=48000/512 aux=44100/441").size(), 1);

        auto& host = aux.routing.host (BusRouting::headphones);
        auto* device = aux.auxType (1)->findDevice ("Aux 44k");
        ASSERT_NE (device, nullptr);

        // From an empty ring the reader may run at most 0.2 % slow to fill it,
        // so the fill reaches its target after about 15 s. After that the ring
        // must neither run dry nor overflow any more.
        aux.runFor (25.0, *device);
        const auto underflow = host.ring().underflowFrames.load();
        const auto overflow = host.ring().overflowFrames.load();
        aux.runFor (5.0, *device);
        EXPECT_EQ (host.ring().underflowFrames.load(), underflow);
        EXPECT_EQ (host.ring().overflowFrames.load(), overflow);
        EXPECT_NEAR (host.reader().lastFill, host.ringTargetFill(), host.ringTargetFill() * 0.25);

        const auto out = aux.auxType (1)->getCapture ("Aux 44k")->read();
        const int from = 0, n = out.getNumSamples();
        ASSERT_EQ (n, (int) auxRate * 5);
        for (int channel : { 0, 1 })
        {
            const auto frequency = measureFrequency (out.getReadPointer (channel) + from, n, auxRate);
            // Captured frames are counted at the nominal rate: a fast clock shows the tone a little flat.
            EXPECT_NEAR (frequency * tc.drift, 1000.0, 1.0);
            EXPECT_NEAR (out.getMagnitude (channel, from, n), 0.5f, 0.01f);
        }
        aux.rig.engine.shutdown(); // before the tone buffer goes
    }
}

TEST (AuxOutput, MonoDeviceGetsTheAverageOfThePair)
{
    auto spec = auxDevice ("Mono", 1, 48000.0, 480, 48000 * 4);
    spec.clockMode = Clock::manual;
    AuxRig aux ({ spec }, Clock::manual);
    ASSERT_TRUE (aux.start());
    auto buffer = makeBuffer (48000, 2, 48000.0, [] (int c, int) { return c == 0 ? 0.2f : 0.6f; });
    aux.rig.engine.triggerCart (1, buffer.get(), 0.0f, 0.0f, 0.0f, true, 0, 0.0f, -1.0f, BusRouting::matrix1, 0, false);
    ASSERT_TRUE (aux.routing.routeBusToAuxDevice (BusRouting::matrix1, "Mono"));
    aux.runFor (3.0, *aux.auxType (2)->findDevice ("Mono"));
    const auto out = aux.auxType (2)->getCapture ("Mono")->read();
    EXPECT_NEAR (out.getSample (0, 48000 * 2), 0.4f, 1.0e-3f);
    aux.rig.engine.shutdown();
}

TEST (AuxOutput, RefusalsAndFailuresKeepTheBusWhereItWas)
{
    AuxRig aux ({ auxDevice ("Card A", 2, 48000.0, 480), auxDevice ("Card B", 2, 48000.0, 480) });
    ASSERT_TRUE (aux.start());

    ASSERT_TRUE (aux.routing.routeBusToAuxDevice (BusRouting::matrix1, "Card A"));
    EXPECT_FALSE (aux.routing.routeBusToAuxDevice (BusRouting::headphones, "Card A"));
    EXPECT_EQ (aux.rig.log.count ("[routing.live] aux device already in use by another bus device=\"Card A\" bus=1"), 1);
    EXPECT_FALSE (aux.routing.host (BusRouting::headphones).isOpen());
    EXPECT_EQ (aux.rig.engine.routing().auxRoutedMask.load(), 4u);

    // Not connected, no saved name: the bus returns to the primary device.
    EXPECT_FALSE (aux.routing.routeBusToAuxDevice (BusRouting::headphones, "Gone"));
    EXPECT_EQ (aux.rig.log.count ("[routing.live] aux open failed device=\"Gone\" bus=1"), 1);
    EXPECT_EQ (aux.rig.log.count ("[audio.aux] open failed reason=\"No such device: Gone\""), 1);
    EXPECT_EQ (aux.rig.engine.routing().auxRoutedMask.load(), 4u);

    // With a saved name the bus stays off the primary device.
    ASSERT_TRUE (aux.routing.persistAuxDeviceName (BusRouting::matrix2, "Gone"));
    EXPECT_FALSE (aux.routing.routeBusToAuxDevice (BusRouting::matrix2, "Gone"));
    EXPECT_EQ (aux.rig.engine.routing().auxRoutedMask.load(), 4u | 8u);

    EXPECT_FALSE (aux.routing.routeBusToAuxDevice (BusRouting::master, "Card B")); // Master never leaves the primary device
    EXPECT_EQ (aux.routing.persistedAuxDeviceName (0), "");
    EXPECT_EQ (AuxOutputRouting::auxDeviceSettingsKey (5), "matrix4.aux.device");
    aux.rig.engine.shutdown();
}

TEST (AuxOutput, HeartbeatClosesAStalledDeviceAndReopensSavedRoutes)
{
    // Phones keeps its first 10 s: room for a slow start of the real-time primary.
    AuxRig aux ({ auxDevice ("Phones Amp", 2, 48000.0, 480, 48000 * 10), auxDevice ("Other", 2, 48000.0, 480, 48000) });
    ASSERT_TRUE (aux.routing.persistAuxDeviceName (BusRouting::headphones, "Phones Amp"));
    ASSERT_TRUE (aux.start());
    auto level = makeConstant (48000, 0.3f);
    aux.rig.engine.triggerCart (1, level.get(), 0.0f, 0.0f, 0.0f, true, 0, 0.0f, -1.0f, BusRouting::headphones, 0, false);

    // The primary start routes the saved bus (posted after the start).
    aux.routing.onPrimaryDeviceStarted();
    auto& host = aux.routing.host (BusRouting::headphones);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return host.isOpen(); }));
    aux.routing.checkAuxOutputDevices();

    auto phones = aux.auxType (1)->getCapture ("Phones Amp");
    // The level arrives once the primary has filled the ring (the first frames
    // are kept, so they may be read while the device runs).
    ASSERT_TRUE (runMessageLoopUntil ([&] { return phones->read().getMagnitude (0, 0, phones->getNumFramesHeld()) > 0.29f; }));

    // Unplugged while playing: the device manager closes it and starts another
    // device, which stays silent; the next check finds the heartbeat stopped.
    aux.auxType (1)->setDevicePresent ("Phones Amp", false);
    auto other = aux.auxType (1)->getCapture ("Other");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return other->getTotalFramesWritten() >= 4800; }));
    aux.routing.checkAuxOutputDevices();
    EXPECT_EQ (other->read().getMagnitude (0, 0, other->getNumFramesHeld()), 0.0f);
    EXPECT_EQ (aux.rig.log.count ("[routing.live] Headphones aux heartbeat stalled, closing aux device=\"Phones Amp\""), 1);
    EXPECT_FALSE (host.isOpen());

    // The retry fails without a second line (the stall was logged), then waits 30 s.
    aux.routing.checkAuxOutputDevices();
    EXPECT_EQ (aux.rig.log.count ("[routing.live] saved Headphones device unavailable device=\"Phones Amp\""), 0);
    aux.routing.checkAuxOutputDevices(); // within the 30 s wait: no new attempt
    EXPECT_EQ (aux.rig.log.linesStartingWith ("[audio.aux] open requested bus=1").size(), 2);

    // A changed saved name resets the wait; the device is back.
    aux.auxType (1)->setDevicePresent ("Phones Amp", true);
    ASSERT_TRUE (aux.routing.persistAuxDeviceName (BusRouting::headphones, ""));
    aux.routing.checkAuxOutputDevices();
    ASSERT_TRUE (aux.routing.persistAuxDeviceName (BusRouting::headphones, "Phones Amp"));
    aux.routing.checkAuxOutputDevices();
    EXPECT_EQ (aux.rig.log.count ("[routing.live] saved Headphones device recovered device=\"Phones Amp\""), 1);
    EXPECT_TRUE (host.isOpen());

    // A primary restart closes the hosts; the heartbeat re-opens them at once.
    aux.routing.onPrimaryDeviceStarted();
    EXPECT_EQ (aux.rig.log.count ("[audio.aux] close requested (primary rate/block change)"), 1);
    EXPECT_FALSE (host.isOpen());
    EXPECT_EQ (aux.rig.engine.routing().auxRoutedMask.load(), 2u); // saved: stays off the primary
    aux.routing.checkAuxOutputDevices();
    EXPECT_TRUE (host.isOpen());
    aux.rig.engine.shutdown();
}

TEST (AuxOutput, HeartbeatReopensAHostLeftDetachedWhenThePrimaryRestartOutlastsTheQuietWait)
{
    // A 2048-frame primary block lasts 43 ms, so two callbacks rarely pass
    // within the 60 ms quiet wait; the manually clocked primary renders none
    // while the message thread waits, so the wait always times out here.
    auto phones = auxDevice ("Phones Amp", 2, 44100.0, 441, 22050);
    phones.clockMode = Clock::manual;
    phones.captureMode = VirtualAudioCapture::Mode::latestFrames;
    AuxRig aux ({ phones, virtualDevice ("Matrix Amp", 2) }, Clock::manual, 2048);
    ASSERT_TRUE (aux.start());
    ASSERT_TRUE (aux.routing.persistAuxDeviceName (BusRouting::headphones, "Phones Amp"));
    ASSERT_TRUE (aux.routing.routeBusToAuxDevice (BusRouting::headphones, "Phones Amp"));
    // Matrix 1 is routed live without a saved device.
    ASSERT_TRUE (aux.routing.routeBusToAuxDevice (BusRouting::matrix1, "Matrix Amp"));
    // The engine plays a buffer only at the device's rate: one per rate.
    auto level48 = makeConstant (48000, 0.3f, 48000.0), level44 = makeConstant (44100, 0.3f, 44100.0);
    const auto play = [&] (SampleBuffer& level)
    {
        aux.rig.engine.triggerCart (1, &level, 0.0f, 0.0f, 0.0f, true, 0, 0.0f, -1.0f, BusRouting::headphones, 0, false);
    };
    play (*level48);

    auto* device = aux.auxType (1)->findDevice ("Phones Amp");
    ASSERT_NE (device, nullptr);
    const auto capture = aux.auxType (1)->getCapture ("Phones Amp");
    const auto lastHalfSecond = [&] { return capture->read().getRMSLevel (0, 0, capture->getNumFramesHeld()); };
    aux.runFor (1.0, *device);
    EXPECT_NEAR (lastHalfSecond(), 0.3f, 0.01f);

    // The primary restarts at 44.1 kHz; the engine drops the rings and the
    // owner's close gives up waiting: the host stays open, detached.
    auto* primary = aux.rig.device ("Primary");
    ASSERT_TRUE (primary->injectRateChange (44100.0));
    primary->renderBlocks (0);
    aux.rig.pump();
    aux.routing.onPrimaryDeviceStarted();
    EXPECT_EQ (aux.rig.log.count ("[audio.aux] close deferred reason=\"producer_quiesce_timeout\""), 1);
    auto& host = aux.routing.host (BusRouting::headphones);
    EXPECT_TRUE (host.isOpen());
    play (*level44);
    aux.runFor (1.0, *device);
    EXPECT_EQ (lastHalfSecond(), 0.0f);

    // The next heartbeat re-opens it at the new primary rate and the bus plays
    // again; Matrix 1, without a saved device, goes back to the primary device.
    aux.routing.checkAuxOutputDevices();
    EXPECT_FALSE (aux.routing.host (BusRouting::matrix1).isOpen());
    EXPECT_EQ (aux.rig.engine.routing().auxRoutedMask.load(), 2u);
    EXPECT_TRUE (host.isOpen());
    EXPECT_EQ (aux.rig.engine.auxRings[BusRouting::headphones].load(), &host.ring());
    EXPECT_EQ (aux.rig.log.linesStartingWith ("[audio.aux] opened device=\"Phones Amp\" type=\"Virtual\" primary=44100/2048 aux=").size(), 1);
    device = aux.auxType (1)->findDevice ("Phones Amp"); // opened anew
    ASSERT_NE (device, nullptr);
    aux.runFor (1.0, *device);
    EXPECT_NEAR (lastHalfSecond(), 0.3f, 0.01f);
    aux.rig.engine.shutdown();
}

TEST (AuxOutput, ListingDevicesOpensNothing)
{
    AudioDeviceRig rig ({ virtualDevice ("Primary", 2) });
    ASSERT_TRUE (rig.start ("Primary"));
    VirtualAudioIODeviceType* listed = nullptr;
    const auto names = listAuxOutputDeviceNames ([&] (juce::AudioDeviceManager& m)
    {
        listed = &addVirtualAudioDeviceType (m, { virtualDevice ("X", 2), virtualDevice ("Y", 2), virtualDevice ("X2", 2) });
    });
    EXPECT_EQ (names, juce::StringArray ({ "X", "Y", "X2" }));
    EXPECT_EQ (rig.openName(), "Primary");
    EXPECT_GT (rig.render (2), 0);
}

// The program's own device types, as the main component's routing has them:
// listing the devices a bus may take and opening one never asks JACK for its
// clients while the primary device is of another type.
TEST (AuxOutput, ProgramTypesListAndOpenWithoutAskingJack)
{
    const auto before = OnDemandJackAudioIODeviceType::clientsOpened();
    AudioDeviceRig rig ({ virtualDevice ("Primary", 2) });
    ASSERT_TRUE (rig.start ("Primary"));
    AuxOutputRouting routing (rig.engine, rig.settings.store.get());

    for (const auto& names : { listAuxOutputDeviceNames (routing.deviceTypesInstaller()), listAuxOutputDeviceNames() })
        EXPECT_TRUE (names.contains (VirtualAudioIODeviceType::defaultDevices().front().name)) << names.joinIntoString (", ");
    EXPECT_TRUE (routing.routeBusToAuxDevice (1, VirtualAudioIODeviceType::defaultDevices().front().name));
    EXPECT_FALSE (routing.routeBusToAuxDevice (2, "system")); // a JACK client's name: JACK is not chosen
    routing.closeAll();

    EXPECT_EQ (OnDemandJackAudioIODeviceType::clientsOpened(), before);
}
} // namespace plinova::test
