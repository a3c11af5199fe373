#pragma once

#include "engine/AudioDeviceCoordinator.h"
#include "engine/AudioDeviceProfileStore.h"
#include "engine/AudioDiagnosticsLog.h"
#include "engine/AudioRecoveryMonitor.h"
#include "model/AppSettingValueCheck.h"

#include <functional>
#include <memory>

namespace plinova
{
class AppSettingsStore;
class AudioEngine;
class AuxOutputRouting;

// The audio device side of the main component: loads and saves the device
// state, wires the engine's device callbacks to the coordinator, owns the
// diagnostics log, the device profiles and the recovery monitor, resolves the
// recovery home device, and offers the audio settings page's and the recovery
// notice's actions. The main component owns one, forwards its 30 Hz timer
// ticks to timerTick() and calls shutdown() before the engine shuts down.
class AudioDeviceSession : private juce::ChangeListener
{
public:
    static constexpr const char* deviceStateKey = audioDeviceStateKey;
    static constexpr int ticksPerRecoveryCheck = 30;

    // `settings` may be null (nothing is read or saved). `auxRouting` may be
    // null; when set, its hosts are closed at each primary device start.
    AudioDeviceSession (AudioEngine& engine, AppSettingsStore* settings, AuxOutputRouting* auxRouting = nullptr);
    ~AudioDeviceSession() override;

    // Start-up: profiles, recovery monitor, engine callbacks, endpoint watcher
    // and status listeners, then opens the device from the saved state.
    void loadAudioDeviceState();
    // Stores the device manager's state under "audioDeviceState".
    void saveAudioDeviceState();
    // Shutdown: stops the endpoint watcher, then saves the device state.
    void shutdown();

    // The main component's 30 Hz tick: every 30th drives the recovery monitor.
    void timerTick();
    // Set by a test that clocks the device by hand: its blocks come only when
    // the test renders them, so no gap between them is a stall to recover.
    bool recoveryChecksHeldForTest = false;

    // ---- audio settings page ---------------------------------------------------
    juce::String currentDeviceLabel() const;
    juce::String preferredDeviceName() const;
    bool isPreferredDeviceMissing() const;
    void makeCurrentDevicePreferred();
    void clearPreferredDevice();
    std::vector<AudioOutputDeviceInfo> rescanDevices();
    // The settings report that the operator picked a device.
    void noteOperatorPickedDevice();

    // ---- recovery notice ---------------------------------------------------------
    void noticeKeepSafeStereo();
    void noticeDismiss();
    void noticeRescan();
    void noticeOpenSettings();
    std::function<void()> onOpenAudioSettings;
    std::function<void()> onHideRecoveryNotice;

    // The status bar's audio text and a hook to repaint it.
    juce::String statusText() const { return statusText_; }
    std::function<void (const juce::String&)> onStatusText;
    // The device rate at each device start (for the preview player).
    std::function<void (double)> onDeviceRate;

    AudioDeviceCoordinator& coordinator() noexcept { return coordinator_; }
    AudioDiagnosticsLog& diagnosticsLog() noexcept { return diagnosticsLog_; }
    AudioDeviceProfileStore* profileStore() noexcept { return profileStore_.get(); }
    AudioRecoveryMonitor* recoveryMonitor() noexcept { return recoveryMonitor_.get(); }
    const juce::String& resolvedHomeName() const noexcept { return homeName_; }

    // With no device open, and none to open in the chosen device type (no
    // JACK server, no sound card), publishes "no output" with the reason
    // (once) and answers true. Runs at start, after every change of the
    // device manager and at every device stop.
    bool reportMissingOutputDevice();

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void handleDeviceReady();
    void resolveHomeDevice();
    void recordRecoveryEvent (const juce::String& eventType, const juce::String& detail);

    AudioEngine& engine_;
    AppSettingsStore* settings_;
    AuxOutputRouting* auxRouting_;
    AudioDeviceCoordinator coordinator_;
    AudioDiagnosticsLog diagnosticsLog_;
    std::unique_ptr<AudioDeviceProfileStore> profileStore_;
    std::unique_ptr<AudioRecoveryMonitor> recoveryMonitor_;
    juce::String homeName_;
    bool homeResolved_ = false;
    bool operatorPickedDevice_ = false;
    int tickCount_ = 0;
    bool listening_ = false;
    juce::String statusText_ { "Audio: --" };
};
} // namespace plinova
