#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// An output device that opened successfully, as remembered under the setting
// "audioDeviceProfiles".
struct AudioDeviceProfile
{
    juce::String profileId;
    juce::String userLabel;
    juce::String backendName;
    juce::String deviceName;
    juce::String deviceIdentifier;
    juce::String stableHardwareId;
    juce::String containerId;
    juce::String endpointId;
    double lastSuccessfulSampleRate = 0.0;
    int32_t lastSuccessfulBlockSize = 0;
    int32_t lastKnownOutputChannels = 0;
    int64_t lastSuccessfulOpenTime = 0; // ms since 1970
    juce::String lastFailureReason;
    bool wasLastOpenSuccessful = false;
    bool preferredForStartup = false;
    juce::String endpointReconcileConfidence;
    juce::String endpointReconcileReason;
};
} // namespace plinova
