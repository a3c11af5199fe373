#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <cstdint>
#include <functional>

namespace plinova
{
class AudioDeviceCoordinator;
class AudioEngine;

// Keeps the output device running: once a second (from the message thread) it
// reads the engine's heartbeat and re-opens the device when its callbacks
// stopped coming or it stopped without being asked to, and switches back to
// the home device when that returns while another one is in use.
class AudioRecoveryMonitor
{
public:
    using EventCallback = std::function<void (const juce::String& eventType, const juce::String& detail)>;

    // Any pointer may be null; a null engine makes every operation do nothing.
    AudioRecoveryMonitor (AudioDeviceCoordinator* coordinator, juce::AudioDeviceManager* deviceManager, AudioEngine* engine);

    // One tick, about once a second.
    void maybeDriveRecovery();
    // One re-open attempt: the home device, else a fallback device.
    void reinitialiseDevice();

    void setHomeDeviceName (const juce::String& name) { homeDeviceName_ = name; }
    const juce::String& homeDeviceName() const noexcept { return homeDeviceName_; }

    void sendEvent (const juce::String& eventType, const juce::String& detail) const;
    EventCallback onEvent;

private:
    // Applies a setup naming a concrete output device of the current type (its
    // default, else the first other listed one); empty when a device then runs.
    juce::String openFallbackDevice (const juce::AudioDeviceManager::AudioDeviceSetup& previous);

    AudioDeviceCoordinator* coordinator_;
    juce::AudioDeviceManager* deviceManager_;
    AudioEngine* engine_;
    uint64_t lastCallbackCount_ = 0;
    int32_t stallTicks_ = 0;
    int32_t quietTicks_ = 0;
    juce::String homeDeviceName_;
    bool sawRunning_ = false;
    int32_t stopTicks_ = 0;
    bool noDeviceChosen_ = false;
    bool stopLatched_ = false;
};
} // namespace plinova
