#pragma once

#include "engine/AudioDeviceStatus.h"
#include "engine/AudioDiagnosticsLog.h"
#include "engine/WindowsAudioEndpointWatcher.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace plinova
{
class AudioDeviceProfileStore;
class AudioRecoveryMonitor;
struct BusRouting;

// The message-thread owner of the output device's state: turns the engine's
// device events into one AudioDeviceStatus, judges how the buses fit, notices
// a missing preferred device, records known-good profiles, keeps the audio
// diagnostics log and tells its listeners. It only reads the device manager;
// it never opens or closes a device.
class AudioDeviceCoordinator
{
public:
    using StatusListener = std::function<void (const AudioDeviceStatus&)>;

    AudioDeviceCoordinator();
    ~AudioDeviceCoordinator();

    // ---- wiring (each may stay null; what needs it is skipped) -------------
    void setProfileStore (AudioDeviceProfileStore* store) noexcept { profileStore_ = store; }
    void setRecoveryMonitor (AudioRecoveryMonitor* monitor) noexcept { recoveryMonitor_ = monitor; }
    void setDiagnosticsLog (AudioDiagnosticsLog* log) noexcept { diagnosticsLog_ = log; }
    AudioDeviceProfileStore* profileStore() const noexcept { return profileStore_; }
    AudioRecoveryMonitor* recoveryMonitor() const noexcept { return recoveryMonitor_; }
    AudioDiagnosticsLog* diagnosticsLog() const noexcept { return diagnosticsLog_; }
    // Replaces the endpoint watcher (tests hand in one over a fake source);
    // otherwise the machine's watcher is made on first use.
    void setEndpointWatcher (std::unique_ptr<WindowsAudioEndpointWatcher> watcher);
    WindowsAudioEndpointWatcher& endpointWatcher();

    // ---- device events -------------------------------------------------------
    void onDeviceAboutToStart (juce::AudioDeviceManager& deviceManager, BusRouting& busRouting);
    void onDeviceClosed();
    void onDeviceOpenFailed (const juce::String& error);
    // The chosen device type offers no output device at all (no JACK server,
    // no sound card): no output, for `reason`, with no device named.
    void onNoOutputDevice (const juce::String& typeName, const juce::String& reason);
    void onDeviceError (const juce::String& error);

    // ---- status ---------------------------------------------------------------
    void publishStatus (const AudioDeviceStatus& status);
    void publishState (AudioDeviceState state, const juce::String& message);
    AudioDeviceStatus status() const;
    void addStatusListener (StatusListener listener);
    int32_t stateChangeCount() const noexcept { return stateChanges_.load(); }

    // ---- diagnostics ------------------------------------------------------------
    void recordEvent (int category, int severity, const juce::String& eventType, const juce::String& technical);

    std::vector<AudioOutputDeviceInfo> enumerateOutputDevices (juce::AudioDeviceManager& deviceManager);
    void acknowledgeRecovery();

    // ---- endpoints ------------------------------------------------------------
    bool startPlatformEndpointWatcher();
    void stopPlatformEndpointWatcher();
    void handleEndpointEvent (const WindowsAudioEndpointEvent& event);
    void reconcileEndpoints (juce::AudioDeviceManager& deviceManager);
    void reconcileProfileEndpoint (const juce::String& deviceName, const std::vector<RenderEndpointInfo>& endpoints,
                                   const juce::String& target);

private:
    // A copy of the current status without device figures, published.
    void publishWithoutDevice (AudioDeviceState state, int32_t eventCode, const juce::String& message, const juce::String& technical);

    juce::CriticalSection lock_;
    AudioDeviceStatus status_;
    std::vector<StatusListener> listeners_;
    AudioDeviceProfileStore* profileStore_ = nullptr;
    AudioRecoveryMonitor* recoveryMonitor_ = nullptr;
    AudioDiagnosticsLog* diagnosticsLog_ = nullptr;
    std::unique_ptr<WindowsAudioEndpointWatcher> watcher_;
    std::atomic<int32_t> stateChanges_ { 0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioDeviceCoordinator)
};

// Trimmed, lower-cased, tabs and line breaks as blanks, runs of up to four blanks as one.
juce::String normaliseEndpointName (const juce::String& text);
} // namespace plinova
