#pragma once

#include "platform/VirtualAudioIODeviceType.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace plinova::test
{
// Makes a virtual output device with a capture the current device of the
// manager, at 48 kHz, clocked as asked. Returns the virtual type, or nullptr
// when the device could not be opened.
inline VirtualAudioIODeviceType* openVirtualDevice (juce::AudioDeviceManager& manager, const juce::String& name,
                                                    int outputChannels, int blockFrames, int captureFrames,
                                                    VirtualAudioIODevice::ClockMode clockMode)
{
    auto* type = findVirtualAudioDeviceType (manager);
    if (type == nullptr)
        return nullptr;
    VirtualAudioIODevice::Spec spec;
    spec.name = name;
    spec.numOutputChannels = outputChannels;
    spec.sampleRate = 48000.0;
    spec.blockSize = blockFrames;
    spec.clockMode = clockMode;
    spec.captureFrames = captureFrames;
    type->setDevices ({ spec });
    manager.setCurrentAudioDeviceType (VirtualAudioIODeviceType::typeName, true);
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = name;
    setup.sampleRate = 48000.0;
    setup.bufferSize = blockFrames;
    setup.useDefaultOutputChannels = true;
    if (manager.setAudioDeviceSetup (setup, true).isNotEmpty() || type->findDevice (name) == nullptr)
        return nullptr;
    return type;
}

// The same, clocked by the test (`renderBlocks`).
inline VirtualAudioIODeviceType* openManualVirtualDevice (juce::AudioDeviceManager& manager, const juce::String& name,
                                                          int outputChannels, int blockFrames, int captureFrames)
{
    return openVirtualDevice (manager, name, outputChannels, blockFrames, captureFrames,
                              VirtualAudioIODevice::ClockMode::manual);
}

// The saved device state that makes an engine open the named virtual device
// at 48 kHz with the given block size (as AudioEngine::initialise takes it).
inline juce::XmlElement virtualDeviceState (const juce::String& name, int blockFrames)
{
    juce::XmlElement state ("DEVICESETUP");
    state.setAttribute ("deviceType", VirtualAudioIODeviceType::typeName);
    state.setAttribute ("audioOutputDeviceName", name);
    state.setAttribute ("audioDeviceRate", 48000.0);
    state.setAttribute ("audioDeviceBufferSize", blockFrames);
    return state;
}
} // namespace plinova::test
