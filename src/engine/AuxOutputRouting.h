#pragma once

#include "engine/AudioOutputHost.h"

#include <juce_events/juce_events.h>

#include <array>
#include <memory>

namespace plinova
{
class AppSettingsStore;
class AudioEngine;

// The live routing of buses to auxiliary output devices: the six hosts, routing
// a bus to a device or back to the primary one, closing the hosts when the
// primary device restarts, and the heartbeat that re-opens saved routes and
// closes stalled devices every two seconds. The owner forwards the primary
// device's starts (onPrimaryDeviceStarted) and starts the heartbeat.
class AuxOutputRouting : private juce::Timer
{
public:
    static constexpr int heartbeatIntervalMs = 2000;
    static constexpr int retryIntervalMs = 30000;

    // `settings` may be null (no saved routes).
    AuxOutputRouting (AudioEngine& engine, AppSettingsStore* settings, AudioOutputHost::DeviceTypesInstaller installer = {});
    ~AuxOutputRouting() override;

    // Routes bus 1..5 to the named device, or back to the primary device for an
    // empty name; false when refused or the device could not be opened.
    bool routeBusToAuxDevice (int bus, const juce::String& deviceName);

    // The saved device name of a bus ("headphones.aux.device", ...); empty for
    // bus 0, other indices and without settings.
    juce::String persistedAuxDeviceName (int bus) const;
    // Stores the device name of a bus (after its routing succeeded); false when not saved.
    bool persistAuxDeviceName (int bus, const juce::String& deviceName);
    static juce::String auxDeviceSettingsKey (int bus);

    // The primary device has (re)started: detach and close every open host
    // (their rate no longer fits); at the first start, route the saved buses.
    void onPrimaryDeviceStarted();
    // The heartbeat: re-open saved routes, close stalled hosts.
    void checkAuxOutputDevices();
    void startHeartbeat() { startTimer (heartbeatIntervalMs); }
    void stopHeartbeat() { stopTimer(); }

    // Waits (at most 60 ms) until the engine has finished two more callbacks,
    // so it no longer writes a ring it was told to drop. True when it did, or
    // no primary device runs.
    bool waitForAuxProducerQuiesce();

    AudioOutputHost& host (int bus) { return *hosts_[(size_t) juce::jlimit (0, 5, bus)]; }
    // Closes every host (at shutdown, before the engine goes).
    void closeAll();

private:
    void timerCallback() override { checkAuxOutputDevices(); }
    bool detachAndClose (int bus);
    bool anyOpen() const;

    struct BusWatch
    {
        bool wasOpen = false;
        int64_t lastCallbackCount = -1;
        bool stallLogged = false;
        bool failed = false;
        bool attempted = false;
        juce::uint32 lastAttemptMs = 0;
        juce::String savedName;
    };

    AudioEngine& engine_;
    AppSettingsStore* settings_;
    std::array<std::unique_ptr<AudioOutputHost>, 6> hosts_;
    std::array<BusWatch, 6> watch_ {};
    bool firstPrimaryStartSeen_ = false;
};
} // namespace plinova
