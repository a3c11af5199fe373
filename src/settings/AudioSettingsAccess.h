#pragma once

#include "engine/AudioDeviceStatus.h"
#include "engine/AudioDiagnosticsLog.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <functional>
#include <vector>

namespace plinova
{
// The callbacks through which the Audio tab's Device page reaches the open
// main component; each member is set by the component that builds it.
struct AudioProfileAccess
{
    std::function<juce::String()> currentDeviceLabel;
    std::function<juce::String()> preferredDeviceName;
    std::function<bool()> isPreferredDeviceMissing;
    std::function<void()> setCurrentAsPreferred;
    std::function<void()> clearPreferred;
    std::function<void()> rescanDevices;
    std::function<void()> onOperatorPick;
    std::function<int()> getOutputChannelMode;
    std::function<void (int)> setOutputChannelMode;
    std::function<int()> activeOutputChannelCount;
    std::function<bool()> isHeadphonesBusEnabled;
    std::function<void (bool)> setHeadphonesBusEnabled;
};

struct SettingsRestoreResult
{
    bool applied = false;
    juce::String message;
};

// The settings window footer's staged "Restore Defaults": restore per tab,
// then finish (keep on Save, revert on Cancel).
struct SettingsRestoreAccess
{
    std::function<bool (const juce::String& tabLabel)> canRestore;
    std::function<SettingsRestoreResult (const juce::String& tabLabel)> restore;
    std::function<void (bool keep)> finish;
};

struct AudioDiagnosticsAccess
{
    std::function<AudioDeviceStatus()> status;
    std::function<std::vector<AudioDiagnosticsEvent>()> events;
    std::function<int()> revision;
    std::function<void()> clearEvents;
    std::function<void (const juce::File&, bool json)> exportReport;
};

// The Routing page's way to auxiliary output devices.
struct AuxDeviceRouteAccess
{
    std::function<juce::StringArray()> listAuxDevices;
    std::function<juce::String()> primaryDeviceName;
    std::function<juce::String (int bus)> auxDeviceForBus;
    std::function<bool (int bus, const juce::String& name)> routeBusToDevice;
};

// The audio settings as they were before the first "Restore Defaults".
struct AudioSettingsSnapshot
{
    struct Bus
    {
        int startChannel = 0;
        int channelCount = 2;
        bool enabled = true;
    };

    juce::String deviceTypeName;
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    std::array<Bus, 6> buses {};
    int outputChannelMode = 0;
    int processingPreset = 1;
};

// The Device page's three output configurations; derived from the output
// channel mode and the Headphones bus's enabled flag, never stored.
enum class OutputConfiguration
{
    none = -1,
    speakerOnly = 0,
    speakerPlusHeadphones = 1,
    dualMonoJack = 2,
};

OutputConfiguration outputConfigurationFor (int outputChannelMode, bool headphonesEnabled) noexcept;
} // namespace plinova
