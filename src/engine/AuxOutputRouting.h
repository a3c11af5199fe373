#pragma once

#include "engine/AudioOutputHost.h"

#include <juce_events/juce_events.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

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

    // `settings` may be null (no saved routes). `installer` gives the hosts
    // their device types; by default the program's own, with JACK looked into
    // only while the primary device's type is JACK.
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

    // The primary device has (re)started: closes the open hosts (their rate no
    // longer fits) and, at the first start only, posts the restore of the
    // saved routes to the message queue.
    void onPrimaryDeviceStarted();
    // Detaches every open host's ring and, once the engine has let go of them,
    // closes the hosts; buses without a saved device go back to the primary
    // device. Hosts stay open (detached) when the engine does not fall quiet
    // in time; the heartbeat closes them once it has, and re-opens saved ones.
    void closeAuxOutputsForPrimaryRestart();
    // Routes each bus 1..5 with a saved device to it.
    void restoreAuxOutputsAfterFirstStart();
    // The heartbeat: re-open saved routes, close stalled hosts, and close (then
    // re-open when saved) hosts left open but detached from the engine.
    void checkAuxOutputDevices();
    // True when another bus's host has this device open (one device per bus).
    bool isAuxDeviceUsedByOtherBus (int bus, const juce::String& deviceName) const;

    // The heartbeat's clock in milliseconds (tests install a fake one).
    std::function<int64_t()> nowMs = [] { return (int64_t) juce::Time::currentTimeMillis(); };
    void startHeartbeat() { startTimer (heartbeatIntervalMs); }
    void stopHeartbeat() { stopTimer(); }

    // Waits (at most 60 ms) until the engine has finished two more callbacks,
    // so it no longer writes a ring it was told to drop. True when it did, or
    // no primary device runs.
    bool waitForAuxProducerQuiesce();

    // The device types the hosts offer (for listing the devices a bus may take).
    const AudioOutputHost::DeviceTypesInstaller& deviceTypesInstaller() const noexcept { return installer_; }

    AudioOutputHost& host (int bus) { return *hosts_[(size_t) juce::jlimit (0, 5, bus)]; }
    // Closes every host (at shutdown, before the engine goes).
    void closeAll();

private:
    void timerCallback() override { checkAuxOutputDevices(); }
    bool detachAndClose (int bus);
    bool anyOpen() const;
    // Clears the engine's ring pointer of a bus and notes the engine's
    // callback count at that moment.
    void detachRing (int bus);
    bool isRingAttached (int bus) const;
    // True once the engine has finished two callbacks since the bus's ring was
    // detached (or no primary device runs): it no longer writes that ring.
    bool producerLeftRing (int bus) const;
    void closeHost (int bus);

    // What the heartbeat remembers of a bus between two beats.
    struct BusWatch
    {
        int64_t lastCallbackCount = 0;
        bool wasOpen = false;
        int64_t retryAtMs = 0; // 0: no wait
        juce::String configuredName;
        bool unavailable = false; // "unavailable" or "stalled" was logged
        // The engine's callback count when the ring was detached from an open
        // host that could not be closed yet.
        std::optional<uint64_t> detachedAtCallback;
    };

    AudioEngine& engine_;
    AppSettingsStore* settings_;
    AudioOutputHost::DeviceTypesInstaller installer_;
    std::array<std::unique_ptr<AudioOutputHost>, 6> hosts_;
    std::array<BusWatch, 6> watch_ {};
    bool firstPrimaryStartSeen_ = false;
    JUCE_DECLARE_WEAK_REFERENCEABLE (AuxOutputRouting)
};
} // namespace plinova
