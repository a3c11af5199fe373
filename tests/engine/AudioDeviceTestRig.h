/*
 * Lets a test open, stall and recover audio devices without hardware. Device specs go into the
 * engine's device manager, a saved state naming one of them goes into the settings, and the
 * session opens it from there. What comes back is seen in two ways: statuses the coordinator sends
 * are collected in a vector, and event types are read from the diagnostics log. Device events
 * arrive as posted messages, so a test has to run the message loop before it checks for their
 * effects.
 */
#pragma once

// An engine on virtual output devices with the audio device session around it,
// over a private settings file and a fake endpoint source.

#include "common/LogCapture.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "engine/AudioDeviceSession.h"
#include "engine/AudioEngine.h"
#include "platform/FakeAudioEndpointSource.h"
#include "platform/VirtualAudioIODeviceType.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <vector>

namespace plinova::test
{
// With the default manual clock no audio callback runs until a test renders blocks, so a device
// that is merely left alone counts as stalled.
inline VirtualAudioIODevice::Spec virtualDevice (const juce::String& name, int channels, double rate = 48000.0, int block = 256,
                                                 VirtualAudioIODevice::ClockMode mode = VirtualAudioIODevice::ClockMode::manual)
{
    VirtualAudioIODevice::Spec spec;
    spec.name = name;
    spec.numOutputChannels = channels;
    spec.sampleRate = rate;
    spec.blockSize = block;
    spec.clockMode = mode;
    return spec;
}

// The saved device state that opens `name` of the virtual type.
inline juce::String savedDeviceState (const juce::String& name, double rate = 48000.0)
{
    juce::XmlElement state ("DEVICESETUP");
    state.setAttribute ("deviceType", VirtualAudioIODeviceType::typeName);
    state.setAttribute ("audioOutputDeviceName", name);
    state.setAttribute ("audioDeviceRate", rate);
    return state.toString (juce::XmlElement::TextFormat().singleLine());
}

struct AudioDeviceRig
{
    explicit AudioDeviceRig (std::vector<VirtualAudioIODevice::Spec> devices)
    {
        type = &addVirtualAudioDeviceType (engine.deviceManager(), std::move (devices));
        session = std::make_unique<AudioDeviceSession> (engine, settings.store.get());
        auto fake = std::make_unique<FakeAudioEndpointSource>();
        // The watcher takes ownership of the fake below; this raw pointer keeps it reachable for
        // the test and is valid only while the watcher lives.
        endpoints = fake.get();
        session->coordinator().setEndpointWatcher (std::make_unique<WindowsAudioEndpointWatcher> (std::move (fake)));
        session->coordinator().addStatusListener ([this] (const AudioDeviceStatus& s) { statuses.push_back (s); });
    }

    ~AudioDeviceRig()
    {
        engine.shutdown();
        // Members die in reverse order, so without this reset `statuses` would go before the
        // session whose listener writes to it.
        session.reset();
    }

    // Opens the named device through the saved state and waits for its status.
    bool start (const juce::String& deviceName)
    {
        // The state asks for 48 kHz whatever rate the device's spec has, and must be stored before
        // the session loads it.
        settings.store->setString (AudioDeviceSession::deviceStateKey, savedDeviceState (deviceName));
        session->loadAudioDeviceState();
        return waitForDevice (deviceName);
    }

    bool waitForDevice (const juce::String& deviceName)
    {
        // The name alone is not enough: the status must also report a start outside recovery, and
        // a block size of 0 means the engine has no running device.
        return runMessageLoopUntil ([&]
        {
            const auto s = coordinator().status();
            return s.deviceName == deviceName && s.eventCode == AudioDeviceStatus::deviceStarted
                   && s.state != AudioDeviceState::Recovering && engine.blockSize.load() > 0;
        });
    }

    // Lets posted messages run (device events, reconciles), and the messages
    // those post in turn.
    void pump()
    {
        for (int round = 0; round < 3; ++round)
            runPendingMessages();
    }

    AudioDeviceCoordinator& coordinator() { return session->coordinator(); }
    AudioRecoveryMonitor& monitor() { return *session->recoveryMonitor(); }
    VirtualAudioIODevice* device (const juce::String& name) { return type->findDevice (name); }
    juce::String openName()
    {
        auto* d = engine.deviceManager().getCurrentAudioDevice();
        return d != nullptr ? d->getName() : juce::String();
    }
    // Renders blocks on the open (manually clocked) device.
    int render (int blocks)
    {
        // The cast gives null both for no open device and for one of another type; either way 0
        // blocks are rendered.
        auto* d = dynamic_cast<VirtualAudioIODevice*> (engine.deviceManager().getCurrentAudioDevice());
        return d != nullptr ? d->renderBlocks (blocks) : 0;
    }
    // One healthy second: blocks, then a monitor tick.
    void healthyTick()
    {
        // Rendering comes first so that callbacks have happened when the monitor looks. No real
        // second passes: 4 blocks of 256 frames at 48 kHz are about 21 ms of audio.
        render (4);
        monitor().maybeDriveRecovery();
    }

    std::vector<juce::String> eventTypes() const
    {
        std::vector<juce::String> types;
        for (const auto& e : session->diagnosticsLog().snapshot())
            types.push_back (e.eventType);
        return types;
    }

    bool hasEvent (const juce::String& type) const
    {
        for (const auto& e : session->diagnosticsLog().snapshot())
            if (e.eventType == type)
                return true;
        return false;
    }

    LogCapture log;
    ScopedAppDataFolder folder;
    SettingsInstance settings;
    AudioEngine engine;
    VirtualAudioIODeviceType* type = nullptr;
    std::unique_ptr<AudioDeviceSession> session;
    FakeAudioEndpointSource* endpoints = nullptr;
    std::vector<AudioDeviceStatus> statuses;
};
} // namespace plinova::test
