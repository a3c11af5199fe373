#pragma once

#include "platform/VirtualAudioIODeviceType.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_core/juce_core.h>

namespace plinova::bench
{
// Swallows the program's log lines so they stay out of benchmark output.
class DropLogger final : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

// A new folder in the temporary folder, named after the benchmark and the time.
inline juce::File benchFolder (const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("plinova-bench-" + name + "-" + juce::String (juce::Time::currentTimeMillis()));
    folder.createDirectory();
    return folder;
}

// Makes a manually clocked 12-channel virtual output at 48 kHz the device
// manager's device; its capture keeps the latest four blocks.
inline VirtualAudioIODeviceType* openManualBenchOutput (juce::AudioDeviceManager& manager, const juce::String& name,
                                                        int blockFrames)
{
    auto* type = findVirtualAudioDeviceType (manager);
    VirtualAudioIODevice::Spec spec;
    spec.name = name;
    spec.numOutputChannels = 12;
    spec.blockSize = blockFrames;
    spec.clockMode = VirtualAudioIODevice::ClockMode::manual;
    spec.captureFrames = 4 * blockFrames;
    spec.captureMode = VirtualAudioCapture::Mode::latestFrames;
    type->setDevices ({ spec });
    manager.setCurrentAudioDeviceType (VirtualAudioIODeviceType::typeName, true);
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = name;
    setup.sampleRate = 48000.0;
    setup.bufferSize = blockFrames;
    manager.setAudioDeviceSetup (setup, true);
    return type;
}
} // namespace plinova::bench
