// The audio settings operations on virtual devices in a private settings
// folder: the staged "Restore Defaults", the bus routing keys, auxiliary
// outputs with their heartbeat, the processing presets in the engine and the
// device notices.

#include "AudioSettingsTestRig.h"

#include "engine/BusRouting.h"
#include "engine/ProcessingPresets.h"
#include "engine/SampleBuffer.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
    using Clock = VirtualAudioIODevice::ClockMode;

    // Makes a stereo buffer at 48 kHz with one value in every sample, so 48000 frames last 1 s.
    // The caller keeps ownership while the engine is given a raw pointer, so the buffer must stay
    // alive for as long as the cue plays.
    std::unique_ptr<SampleBuffer> constantBuffer (int frames, float value)
    {
        auto b = std::make_unique<SampleBuffer>();
        b->audio.setSize (2, frames);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (b->audio.getWritePointer (c), value, frames);
        b->sampleRate = 48000.0;
        b->lengthSeconds = frames / 48000.0;
        return b;
    }

    // Collects 22 entries in a fixed order, three for each of the six buses and then four single
    // keys. Two snapshots can therefore be compared as whole lists.
    juce::StringArray audioKeys (AudioSettingsRig& rig)
    {
        juce::StringArray values;
        for (int b = 0; b < 6; ++b)
            for (auto suffix : { ".start_channel", ".channel_count", ".enabled" })
                values.add (rig.key ("bus." + juce::String (b) + suffix));
        for (auto key : { "bus.schema_version", "audio.outputChannelMode", "audio.processingPreset", "audioDeviceState" })
            values.add (key + juce::String ("=") + rig.key (key));
        return values;
    }

    // A non-default state: DualMono, Radio, Headphones on channels 4/5.
    void setUpCustomState (AudioSettingsRig& rig)
    {
        rig.controller->setOutputChannelMode (1);
        rig.controller->setProcessingPreset (4);
        // The preset key follows from the message loop.
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! rig.controller->isProcessingPresetWritePending(); }));
        // setBus changes the live routing only; the save that follows is what writes the bus keys.
        rig.engine.routing().setBus (1, 4, 2, true);
        ASSERT_TRUE (rig.controller->saveBusRouting());
        rig.session->saveAudioDeviceState();
    }
} // namespace

TEST (AudioSettingsRestore, CancelPutsEveryKeyBackAndSaveKeepsTheDefaults)
{
    // "Stage" is open at the start and the defaults lead to "Main", so both the restore and the
    // cancel have to switch devices.
    AudioSettingsRig rig ({ virtualSpec ("Main", 12, 256), virtualSpec ("Stage", 12, 512) });
    ASSERT_TRUE (rig.start ("Stage"));
    setUpCustomState (rig);
    // Taken before the first restore, this is the state that Cancel has to bring back key for key.
    const auto before = audioKeys (rig);
    auto access = rig.controller->buildSettingsRestoreAccess();

    // Twice, then Cancel: the state from before the first restore.
    for (int i = 0; i < 2; ++i)
    {
        // The snapshot must be taken on the first restore only. If the second one took it again,
        // Cancel would return to the defaults instead of the custom state.
        const auto result = access.restore ("Audio");
        EXPECT_TRUE (result.applied);
        EXPECT_EQ (result.message, "Audio defaults restored. Save keeps them; Cancel reverts.");
    }
    // The restore already acts on the open device, before Save or Cancel is chosen.
    EXPECT_EQ (rig.openName(), "Main");
    EXPECT_EQ (rig.engine.deviceManager().getAudioDeviceSetup().bufferSize, 128);
    access.finish (false);
    // The saved device has to be open again before the keys are compared.
    ASSERT_TRUE (rig.waitForDevice ("Stage"));
    EXPECT_EQ (audioKeys (rig), before);
    EXPECT_EQ (rig.statusMessages[rig.statusMessages.size() - 1], "Audio defaults reset was cancelled.");
    EXPECT_FALSE (rig.controller->hasRestoreSnapshot());

    // Restore, then Save.
    EXPECT_TRUE (access.restore ("Audio").applied);
    access.finish (true);
    auto& routing = rig.engine.routing();
    for (int b = 0; b < 6; ++b)
    {
        // Each bus gets its own pair of channels: bus 0 starts at 0, bus 1 at 2 and bus 5 at 10,
        // which fills the 12 outputs.
        EXPECT_EQ (rig.key ("bus." + juce::String (b) + ".start_channel"), juce::String (2 * b));
        EXPECT_EQ (rig.key ("bus." + juce::String (b) + ".channel_count"), "2");
        // Bus 1, the headphones, is the one bus that the defaults leave disabled.
        EXPECT_EQ (routing.enabled[(size_t) b].load(), b != 1) << b;
    }
    EXPECT_EQ (rig.key ("bus.1.enabled"), "0");
    EXPECT_EQ (rig.controller->outputChannelMode(), 0);
    EXPECT_EQ (rig.key ("audio.outputChannelMode"), "0");
    EXPECT_EQ (rig.key ("audio.processingPreset"), "1");
    EXPECT_TRUE (rig.key ("audioDeviceState").contains ("audioOutputDeviceName=\"Main\""));
    EXPECT_TRUE (rig.key ("audioDeviceState").contains ("audioDeviceBufferSize=\"128\""));
    EXPECT_EQ (rig.statusMessages[rig.statusMessages.size() - 1], "Audio defaults saved.");

    // finish without a restore does nothing.
    const auto count = rig.statusMessages.size();
    // The finish above used up the snapshot, so this call has nothing to revert and must not add a
    // status message.
    access.finish (false);
    EXPECT_EQ (rig.statusMessages.size(), count);
}

TEST (AudioSettingsRestore, OtherTabsFailingSetupsAndAClosingProgram)
{
    AudioSettingsRig rig ({ virtualSpec ("Main", 4) });
    ASSERT_TRUE (rig.start ("Main"));
    setUpCustomState (rig);
    auto access = rig.controller->buildSettingsRestoreAccess();

    EXPECT_FALSE (access.canRestore ("Appearance"));
    EXPECT_TRUE (access.canRestore ("Audio"));
    // A refused tab must leave the settings alone, which is why the preset is still 4 afterwards.
    const auto other = access.restore ("Keyboard");
    EXPECT_FALSE (other.applied);
    EXPECT_EQ (other.message, "Restore Defaults is available for Audio settings.");
    EXPECT_EQ (rig.key ("audio.processingPreset"), "4");

    // Points the restore at a device that does not exist, so that only the device step fails. The
    // result still counts as applied, because the other defaults take effect and Cancel can undo
    // them.
    rig.controller->restoreOutputDeviceName = "No Such Card";
    const auto failed = access.restore ("Audio");
    EXPECT_TRUE (failed.applied);
    EXPECT_EQ (failed.message, "Audio defaults restored except device setup; Save keeps the rest, Cancel reverts.");
    ASSERT_FALSE (rig.statusMessages.isEmpty());
    EXPECT_TRUE (rig.statusMessages[0].startsWith ("Audio defaults restored except device setup: ")) << rig.statusMessages[0];
    EXPECT_EQ (rig.log.linesStartingWith ("settings.restore.audio_device_failed ").size(), 1);
    EXPECT_EQ (rig.key ("audio.processingPreset"), "1"); // the rest is restored
    access.finish (false);
    EXPECT_EQ (rig.key ("audio.processingPreset"), "4");

    // The access object outlives the controller here, as it would with a settings window still
    // open at exit. Its functions must notice that the controller is gone before they use it.
    rig.controller.reset();
    const auto closing = access.restore ("Audio");
    EXPECT_FALSE (closing.applied);
    EXPECT_EQ (closing.message, "Plinova is closing; defaults were not changed.");
    access.finish (true); // nothing to do, no crash
}

TEST (AudioSettingsDevice, FailedOpenShowsNoOutputAndAnOperatorPickBecomesHome)
{
    {
        AudioSettingsRig rig ({ virtualSpec ("Broken", 2) });
        // With a single device that refuses to open there is nothing to fall back on, so the
        // status has to report no output.
        rig.type->setOpenError ("Broken", "device is busy");
        juce::String statusText;
        rig.session->onStatusText = [&] (const juce::String& t) { statusText = t; };
        rig.session->loadAudioDeviceState();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return statusText.startsWith ("Audio: NO OUTPUT"); })) << statusText; 
        EXPECT_TRUE (statusText.contains ("No output: audio device could not be opened.")) << statusText;
    }

    AudioSettingsRig rig ({ virtualSpec ("Main", 2), virtualSpec ("Booth", 2) });
    ASSERT_TRUE (rig.start ("Main"));
    auto access = rig.controller->buildAudioProfileAccess();
    // This must come before the device change: a device opened while the pick window is open
    // becomes the new home.
    access.onOperatorPick();
    EXPECT_EQ (rig.log.count ("[audio.recovery] operator_pick_window open"), 1);
    auto setup = rig.engine.deviceManager().getAudioDeviceSetup();
    setup.outputDeviceName = "Booth";
    // setAudioDeviceSetup returns an error text, which is empty on success.
    ASSERT_EQ (rig.engine.deviceManager().setAudioDeviceSetup (setup, true), "");
    ASSERT_TRUE (rig.waitForDevice ("Booth"));
    // The home is settled from the message loop, so the test waits for it as well as for the
    // device.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.session->resolvedHomeName() == "Booth"; }));
    // The log line tells the operator's pick apart from the first open, which could also set a
    // home.
    EXPECT_EQ (rig.log.count ("[audio.recovery] home_resolved preferred=\"\" operatorPick=1 firstOpen=0 opened=\"Booth\" -> home=\"Booth\""), 1);
    EXPECT_EQ (access.activeOutputChannelCount(), 2);
    EXPECT_EQ (access.currentDeviceLabel(), "Virtual | Booth");
}

TEST (AudioSettingsRouting, SchemaTwoKeysAndTheOlderPairFormMigratedOnLoad)
{
    AudioSettingsRig rig ({ virtualSpec ("Main", 8) });
    auto& store = *rig.settings.store;
    // An older settings file: pair keys only.
    ASSERT_TRUE (store.setString ("bus.0.pair", "1"));
    ASSERT_TRUE (store.setString ("bus.1.pair", "3"));
    // Loading also rewrites the store: the new keys and the schema version go in and the pair keys
    // come out.
    rig.controller->loadBusRouting();
    EXPECT_EQ (rig.engine.routing().startChannel[0].load(), 2);
    EXPECT_EQ (rig.engine.routing().startChannel[1].load(), 6);
    EXPECT_EQ (rig.key ("bus.schema_version"), "2");
    EXPECT_EQ (rig.key ("bus.1.start_channel"), "6");
    EXPECT_EQ (rig.key ("bus.1.pair"), "<absent>");
    EXPECT_EQ (rig.key ("bus.0.pair"), "<absent>");

    // The file itself, read back from disk.
    SettingsInstance other;
    EXPECT_EQ (other.store->getString ("bus.0.start_channel"), "2");
    // The fallback "x" comes back only when the key is missing, so this shows that the old key is
    // gone from the file too.
    EXPECT_FALSE (other.store->getString ("bus.0.pair", "x") != "x");
}

TEST (AudioSettingsRouting, HeadphonesOnASecondDevicePlaysThereAndNotOnThePrimary)
{
    // The first list holds the primary devices and the second the auxiliary ones. Both run in real
    // time, because the two outputs have to play side by side.
    AudioSettingsRig rig ({ virtualSpec ("Main", 4, 480, Clock::realTime, 48000) },
                          { virtualSpec ("Phones", 2, 480, Clock::realTime, 48000), virtualSpec ("Booth", 2, 480, Clock::realTime, 48000) });
    ASSERT_TRUE (rig.start ("Main"));
    auto access = rig.controller->buildAuxDeviceRouteAccess();
    EXPECT_EQ (access.listAuxDevices(), juce::StringArray ({ "Phones", "Booth" }));
    EXPECT_EQ (access.primaryDeviceName(), "Main");

    ASSERT_TRUE (access.routeBusToDevice (1, "Phones"));
    EXPECT_EQ (rig.key ("headphones.aux.device"), "Phones");
    EXPECT_EQ (access.auxDeviceForBus (1), "Phones");
    // The refusal must leave no trace in the settings, so the key for bus 2 stays absent.
    EXPECT_FALSE (access.routeBusToDevice (2, "Phones")); // one device per bus
    EXPECT_EQ (rig.log.count ("[routing.live] aux device already in use by another bus device=\"Phones\" bus=2"), 1);
    EXPECT_EQ (rig.key ("matrix1.aux.device"), "<absent>");
    EXPECT_TRUE (rig.controller->isAuxDeviceUsedByOtherBus (2, "Phones"));

    // The 96000 frames last 2 s, well beyond the 24000 frames, or half a second, that each device
    // has to deliver below.
    auto level = constantBuffer (96000, 0.3f);
    ASSERT_TRUE (rig.engine.triggerCart (7, level.get(), 0.0f, 0.0f, 0.0f, true, 0, 0.0f, -1.0f, 1, 0, false));
    auto phones = rig.auxType (1)->getCapture ("Phones");
    auto main = rig.type->getCapture ("Main");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return phones->getTotalFramesWritten() >= 24000 && main->getTotalFramesWritten() >= 24000; }));
    // Playback, the auxiliary device and the engine are all stopped before the captures are read,
    // so no callback is still adding frames.
    rig.engine.stopAll();
    rig.aux->closeAll();
    rig.engine.shutdown();
    // The limit lies below the cue's level of 0.3, so a small change in gain does not fail the
    // test.
    EXPECT_GT (phones->read().getMagnitude (0, 0, phones->getNumFramesHeld()), 0.2f);
    const auto primary = main->read();
    // The primary must be exactly silent on every channel, since even a faint copy of the cue
    // would mean that the bus still reaches it.
    for (int c = 0; c < primary.getNumChannels(); ++c)
        EXPECT_EQ (primary.getMagnitude (c, 0, primary.getNumSamples()), 0.0f) << c;

    // Back to the primary device: the key is cleared.
    EXPECT_TRUE (access.routeBusToDevice (1, ""));
    // Going back to the primary stores an empty value, which the rig shows differently from a key
    // that was never written.
    EXPECT_EQ (rig.key ("headphones.aux.device"), "");
    EXPECT_EQ (rig.log.count ("[routing.live] bus 1 -> primary"), 1);
}

TEST (AudioSettingsRouting, HeartbeatLogsEachStateOnceOnAFakeClock)
{
    AudioSettingsRig rig ({ virtualSpec ("Main", 4, 480, Clock::realTime) }, { virtualSpec ("Phones", 2, 480, Clock::realTime) });
    // The checks read this variable as their clock, so the 30 s wait passes by adding to it and
    // not by sleeping.
    int64_t now = 1000000;
    rig.aux->nowMs = [&] { return now; };
    ASSERT_TRUE (rig.start ("Main"));
    EXPECT_FALSE (rig.aux->host (1).openDevice ("Nothing", 1, 48000.0, 480)); // installs the host's device types
    auto* phonesType = rig.auxType (1);
    ASSERT_NE (phonesType, nullptr);
    // The device is taken away before its name is stored, so the first check meets a saved route
    // that it cannot open.
    phonesType->setDevicePresent ("Phones", false);
    ASSERT_TRUE (rig.settings.store->setString ("headphones.aux.device", "Phones"));
    auto& host = rig.aux->host (1);
    const auto unavailable = "[routing.live] saved Headphones device unavailable device=\"Phones\"";
    const auto recovered = "[routing.live] saved Headphones device recovered device=\"Phones\"";
    const auto stalled = "[routing.live] Headphones aux heartbeat stalled, closing aux device=\"Phones\"";

    rig.aux->checkAuxOutputDevices();
    EXPECT_EQ (rig.log.count (unavailable), 1);
    // Each bus has one bit in the mask, and bus 1 has the value 2. The bit stays set while the
    // device is away, so the bus does not move to the primary.
    EXPECT_EQ ((rig.engine.routing().auxRoutedMask.load() & 2u), 2u); // stored: silent until it returns
    now += 10000;
    phonesType->setDevicePresent ("Phones", true);
    rig.aux->checkAuxOutputDevices(); // within the 30 s wait
    EXPECT_FALSE (host.isOpen());
    // The clock is now exactly 30000 ms past the failed attempt, which is enough for a new try.
    now += 20000;
    rig.aux->checkAuxOutputDevices();
    EXPECT_TRUE (host.isOpen());
    EXPECT_EQ (rig.log.count (recovered), 1);
    EXPECT_EQ (rig.log.count (unavailable), 1);

    // Running: no stall. Then the device stops.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return host.callbackCount() > 4; }));
    rig.aux->checkAuxOutputDevices();
    // The callback count has to grow between two checks, so that the second one meets a device
    // that is still running.
    const auto c = host.callbackCount();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return host.callbackCount() > c; }));
    rig.aux->checkAuxOutputDevices();
    EXPECT_TRUE (host.isOpen());
    phonesType->setDevicePresent ("Phones", false);
    // The check is made only after the host has seen the stop, so the result does not depend on
    // timing.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return host.hasStopped(); }));
    rig.aux->checkAuxOutputDevices();
    EXPECT_FALSE (host.isOpen());
    EXPECT_EQ (rig.log.count (stalled), 1);
    for (int i = 0; i < 3; ++i)
    {
        // Each step of 31 s is longer than the wait, so every pass makes a real attempt. The
        // counts below stay the same because a lasting failure is logged only when it begins.
        now += 31000;
        rig.aux->checkAuxOutputDevices(); // retried, not logged again
    }
    EXPECT_EQ (rig.log.count (stalled), 1);
    EXPECT_EQ (rig.log.count (unavailable), 1);
    EXPECT_EQ (rig.log.count (recovered), 1);

    // Back, then a primary restart: closed, reopened by the next heartbeat.
    phonesType->setDevicePresent ("Phones", true);
    now += 31000;
    rig.aux->checkAuxOutputDevices();
    EXPECT_TRUE (host.isOpen());
    EXPECT_EQ (rig.log.count (recovered), 2);
    rig.aux->closeAuxOutputsForPrimaryRestart();
    EXPECT_EQ (rig.log.count ("[audio.aux] close requested (primary rate/block change)"), 1);
    EXPECT_FALSE (host.isOpen());
    // The routing bit outlives the close, so the headphones bus does not play on the primary in
    // the meantime.
    EXPECT_EQ ((rig.engine.routing().auxRoutedMask.load() & 2u), 2u);
    // The clock has not moved since the close, so a requested close does not start the 30 s wait
    // that a failed open does.
    rig.aux->checkAuxOutputDevices();
    EXPECT_TRUE (host.isOpen());
}

TEST (AudioSettingsPresets, OffIsUnityGainWithoutCompressorOrAgcAndTheKeyIsWrittenOnce)
{
    // On the manual clock, audio runs only inside renderBlocks, so the test decides which block
    // first sees a change.
    AudioSettingsRig rig ({ virtualSpec ("Main", 2, 128, Clock::manual, 96000) });
    ASSERT_TRUE (rig.start ("Main"));
    int refreshes = 0;
    rig.controller->refreshNormalisationGains = [&] { ++refreshes; };
    rig.controller->setProcessingPreset (4);
    rig.controller->setProcessingPreset (0);
    // The gains are refreshed at once for each real change, while the key write waits for the
    // message loop.
    EXPECT_EQ (refreshes, 2);
    rig.controller->setProcessingPreset (0); // already current: nothing
    EXPECT_EQ (refreshes, 2);
    // The key follows from the message loop, once for the run of changes.
    int writes = 0;
    // Counts writes of the preset key alone. Two changes came before it, and they must end in one
    // write that holds the last value.
    rig.settings.store->timingCallback = [&] (const juce::String& key, double, double, bool) { writes += key == "audio.processingPreset"; };
    EXPECT_TRUE (rig.controller->isProcessingPresetWritePending());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! rig.controller->isProcessingPresetWritePending(); }));
    EXPECT_EQ (rig.key ("audio.processingPreset"), "0");
    EXPECT_EQ (writes, 1);
    // The callback refers to a local that is destroyed before the rig, so it is removed once the
    // count is checked.
    rig.settings.store->timingCallback = nullptr;
    auto capture = rig.type->getCapture ("Main");
    auto* device = rig.type->findDevice ("Main");
    device->renderBlocks (1); // the block takes the preset up
    auto& core = rig.engine.core();
    EXPECT_FLOAT_EQ (core.presetOutputGain.load(), 1.0f);
    EXPECT_FALSE (core.compressor.enabled.load());
    EXPECT_FALSE (core.leveler.enabled.load());

    // Rendered offline: a quiet constant leaves at its own level.
    auto level = constantBuffer (48000, 0.1f);
    ASSERT_TRUE (rig.engine.triggerCart (1, level.get(), 0.0f, 0.0f, 0.0f, true, 0, 0.0f, -1.0f, 0, 0, false));
    // 375 blocks of 128 frames make 48000, the full length of the buffer.
    device->renderBlocks (375); // 1 s
    rig.engine.shutdown();
    const auto out = capture->read();
    const int n = out.getNumSamples();
    // Guards the read of the last sample below, which needs a capture that is not empty.
    ASSERT_GT (n, 4800);
    EXPECT_NEAR (out.getSample (0, n - 1), 0.1f, 0.002f);

    // A stored value out of range reads as Clean.
    rig.settings.store->setInt ("audio.processingPreset", 7);
    rig.controller->loadStoredSettings();
    EXPECT_EQ (rig.controller->processingPreset(), 1);

    // A change still waiting when the program closes is written on the way out.
    rig.controller->setProcessingPreset (3);
    // No message loop runs after the change, so the value can reach the store only through the
    // controller's destructor.
    rig.controller.reset();
    EXPECT_EQ (rig.key ("audio.processingPreset"), "3");
}

TEST (AudioSettingsPresets, ChangingPresetWhileCuesPlayRampsWithoutAStep)
{
    AudioSettingsRig rig ({ virtualSpec ("Main", 2, 128, Clock::manual, 96000) });
    ASSERT_TRUE (rig.start ("Main"));
    rig.controller->setProcessingPreset (0);
    std::vector<int> regained;
    // Set after the first preset, so only the later change is counted. It lowers the voice by 6
    // dB, about half the level, so a voice gain and the preset change in the same moment.
    rig.controller->regainPlayingVoices = [&] (const ProcessingParameters&)
    {
        regained.push_back (1);
        rig.engine.setVoiceGain (1, -6.0f);
    };
    auto level = constantBuffer (96000, 0.2f);
    ASSERT_TRUE (rig.engine.triggerCart (1, level.get(), 0.0f, 0.0f, 0.0f, true, 0, 0.0f, -1.0f, 0, 0, false));
    auto capture = rig.type->getCapture ("Main");
    auto* device = rig.type->findDevice ("Main");
    device->renderBlocks (40);
    // Marks the frame where the change falls: 40 blocks of 128 give 5120.
    const auto before = capture->getTotalFramesWritten();
    rig.controller->setProcessingPreset (2); // DJ: +3 dB in, compressor and AGC on
    device->renderBlocks (40);
    rig.engine.shutdown();
    EXPECT_EQ (regained.size(), 1u);
    const auto out = capture->read();
    ASSERT_EQ (out.getNumSamples(), 80 * 128);
    float largestStep = 0.0f;
    // Starts 256 frames before the change, which leaves out the start of the cue but covers the
    // whole transition.
    for (int i = (int) before - 256; i < out.getNumSamples(); ++i)
        largestStep = juce::jmax (largestStep, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));
    // An instant drop of 6 dB from 0.2 would be a step of about 0.1, twenty times this limit, so
    // only a ramp can pass.
    EXPECT_LT (largestStep, 0.005f);
    // Without this check, a preset change that did nothing would pass the step test as well.
    EXPECT_GT (std::abs (out.getSample (0, out.getNumSamples() - 1) - 0.2f), 0.01f); // the level did change
}
} // namespace plinova::test
