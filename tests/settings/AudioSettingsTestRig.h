/*
 * Wires an engine, its auxiliary outputs, a device session and the settings controller together,
 * with virtual devices in place of sound cards. A test constructs the rig with device specs, calls
 * start with a device name and then inspects the members or the stored keys. Opening goes through
 * the settings store, as a saved state would, and waiting runs the message loop. The order of
 * members, of construction and of teardown matters, since the later objects refer to the earlier
 * ones.
 */
#pragma once

// An engine on virtual output devices with the device session, the auxiliary
// routing and the audio settings controller around it, over a private
// settings file and a fake endpoint source.

#include "common/LogCapture.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "engine/AudioDeviceSession.h"
#include "engine/AudioEngine.h"
#include "engine/AuxOutputRouting.h"
#include "engine/WindowsAudioEndpointWatcher.h"
#include "platform/FakeAudioEndpointSource.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "settings/AudioSettingsController.h"

#include <memory>
#include <vector>

namespace plinova::test
{
// The 48000 Hz here equals the rate that start writes into the saved state, so the requested rate
// is one the device has.
inline VirtualAudioIODevice::Spec virtualSpec (const juce::String& name, int channels, int block = 128,
                                               VirtualAudioIODevice::ClockMode mode = VirtualAudioIODevice::ClockMode::manual,
                                               int captureFrames = 0)
{
    VirtualAudioIODevice::Spec spec;
    spec.name = name;
    spec.numOutputChannels = channels;
    spec.sampleRate = 48000.0;
    spec.blockSize = block;
    spec.clockMode = mode;
    spec.captureFrames = captureFrames;
    return spec;
}

struct AudioSettingsRig
{
    AudioSettingsRig (std::vector<VirtualAudioIODevice::Spec> devices, std::vector<VirtualAudioIODevice::Spec> auxDevices = {})
        : auxSpecs (std::move (auxDevices))
    {
        type = &addVirtualAudioDeviceType (engine.deviceManager(), std::move (devices));
        // The callback copies auxSpecs at each call, so every manager it is given gets the full
        // list and the member stays intact.
        aux = std::make_unique<AuxOutputRouting> (engine, settings.store.get(),
                                                  [this] (juce::AudioDeviceManager& m) { addVirtualAudioDeviceType (m, auxSpecs); });
        session = std::make_unique<AudioDeviceSession> (engine, settings.store.get(), aux.get());
        session->coordinator().setEndpointWatcher (std::make_unique<WindowsAudioEndpointWatcher> (std::make_unique<FakeAudioEndpointSource>()));
        controller = std::make_unique<AudioSettingsController> (engine, *settings.store, *session, *aux);
        controller->showStatusMessage = [this] (const juce::String& text) { statusMessages.add (text); };
    }

    ~AudioSettingsRig()
    {
        // Outputs and engine stop first. The objects then go in reverse order of creation, because
        // the controller was given the session and the routing, and the session the routing.
        aux->closeAll();
        engine.shutdown();
        controller.reset();
        session.reset();
        aux.reset();
    }

    // Opens the named device through the saved state and waits until it runs.
    bool start (const juce::String& deviceName)
    {
        juce::XmlElement state ("DEVICESETUP");
        state.setAttribute ("deviceType", VirtualAudioIODeviceType::typeName);
        state.setAttribute ("audioOutputDeviceName", deviceName);
        state.setAttribute ("audioDeviceRate", 48000.0);
        // The state must be in the store before the session loads it on the next line.
        settings.store->setString (AudioDeviceSession::deviceStateKey, state.toString (juce::XmlElement::TextFormat().singleLine()));
        session->loadAudioDeviceState();
        controller->loadStoredSettings();
        return waitForDevice (deviceName);
    }

    bool waitForDevice (const juce::String& deviceName)
    {
        return runMessageLoopUntil ([&]
        {
            // One copy of the status per check, so name and event code belong together. The block
            // size is checked too, since the engine must have been prepared.
            const auto s = session->coordinator().status();
            return s.deviceName == deviceName && s.eventCode == AudioDeviceStatus::deviceStarted && engine.blockSize.load() > 0;
        });
    }

    // The condition is never true, so the loop runs for the whole time given.
    void pump (int ms = 50) { runMessageLoopUntil ([] { return false; }, ms); }

    // The marker tells a key that was never written from one that holds an empty text.
    juce::String key (const juce::String& name) const { return settings.store->getString (name, "<absent>"); }
    juce::String openName()
    {
        auto* d = engine.deviceManager().getCurrentAudioDevice();
        return d != nullptr ? d->getName() : juce::String();
    }
    VirtualAudioIODeviceType* auxType (int bus) { return findVirtualAudioDeviceType (aux->host (bus).manager()); }

    // Members are built in this order and destroyed in reverse: log and folder exist before the
    // settings and the engine and outlast them.
    LogCapture log;
    ScopedAppDataFolder folder;
    SettingsInstance settings;
    AudioEngine engine;
    std::vector<VirtualAudioIODevice::Spec> auxSpecs;
    VirtualAudioIODeviceType* type = nullptr;
    std::unique_ptr<AuxOutputRouting> aux;
    std::unique_ptr<AudioDeviceSession> session;
    std::unique_ptr<AudioSettingsController> controller;
    juce::StringArray statusMessages;
};
} // namespace plinova::test
