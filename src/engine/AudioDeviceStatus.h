#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
enum class AudioDeviceState : int32_t
{
    Unknown = 0,
    Running = 1,
    Warning = 2,
    DeviceLost = 3,
    Recovering = 4,
    SafeStereo = 5,
    Suspended = 6,
    Failed = 7
};

// "Running", "Warning", ... ; "Unknown" for 0 and any other value.
juce::String stateName (AudioDeviceState state);

// The output device's state as the coordinator last published it.
struct AudioDeviceStatus
{
    enum EventCode : int32_t
    {
        deviceStarted = 1,
        deviceStopped = 2,
        deviceOpenFailed = 10
    };

    AudioDeviceState state = AudioDeviceState::Unknown;
    int32_t eventCode = 0;
    juce::String backendName;
    juce::String deviceName;
    juce::String deviceIdentifier;
    double sampleRate = 0.0;
    int32_t blockSize = 0;
    int32_t outputChannels = 0;
    bool safeStereoActive = false;
    bool matrixMuted = false;
    bool headphonesMuted = false;
    juce::String preferredDeviceName;
    bool preferredDeviceMissing = false;
    juce::String fallbackDeviceName;
    bool usingFallbackDevice = false;
    bool knownGoodAvailable = false;
    juce::String lastSuccessfulOpen;
    juce::String userMessage;
    juce::String technical;
};

// One row of the output device enumeration.
struct AudioOutputDeviceInfo
{
    juce::String typeName;
    juce::String deviceName;
    juce::String identifier;
    int32_t outputChannels = 0;
    juce::Array<double> sampleRates;
    juce::Array<int32_t> bufferSizes;
    bool isDefault = false;
    bool isCurrent = false;
    bool knownGood = false;
};

// The status bar's audio text.
juce::String formatAudioStatusText (const AudioDeviceStatus& status);
} // namespace plinova
