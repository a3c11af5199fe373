#pragma once

#include "settings/AudioSettingsAccess.h"

#include <functional>
#include <optional>

namespace plinova
{
class AppSettingsStore;
class AudioDeviceSession;
class AudioEngine;
class AuxOutputRouting;
struct ProcessingParameters;

// The application's audio settings as the main component keeps them: the
// output channel mode, the processing preset, the bus routing and its
// auxiliary devices, the device page's profile actions and the staged
// "Restore Defaults" of the Audio tab. Message thread only. The main component
// owns one and fills the hooks that reach the rest of the program.
class AudioSettingsController
{
public:
    static constexpr const char* outputChannelModeKey = "audio.outputChannelMode";
    static constexpr const char* processingPresetKey = "audio.processingPreset";
    // The device that "Restore Defaults" opens on this platform: the ALSA
    // type's "default" output, or the device of the virtual type when that
    // type is in use (test and CI machines have no sound card).
    static constexpr const char* defaultDeviceTypeName = "ALSA";
    static constexpr const char* defaultOutputDeviceName = "default";
    static constexpr double defaultSampleRate = 48000.0;
    static constexpr int defaultBufferSize = 128;

    AudioSettingsController (AudioEngine& engine, AppSettingsStore& settings, AudioDeviceSession& session, AuxOutputRouting& aux);
    ~AudioSettingsController();

    // ---- hooks (each may stay unset) -----------------------------------------
    std::function<void (const juce::String&)> showStatusMessage;
    // Step 3 of a preset change: recompute the pads' normalisation gains.
    std::function<void()> refreshNormalisationGains;
    // Step 4: give the deck its track gain under the new preset.
    std::function<void()> refreshDeckTrackGain;
    // Step 6: re-gain the playing voices (their gains ramp over 10 ms).
    std::function<void (const ProcessingParameters&)> regainPlayingVoices;
    // After the output channel mode changed (the status bar's caption).
    std::function<void()> onOutputChannelModeChanged;
    // "Open Audio Settings" of the recovery banner and the exported audio report.
    std::function<void (const juce::File&, bool json)> exportAudioReport;

    // Reads the stored mode and preset (out-of-range values as the defaults)
    // and stores them into the engine.
    void loadStoredSettings();

    int outputChannelMode() const noexcept { return outputChannelMode_; }
    int processingPreset() const noexcept { return processingPreset_; }
    void setOutputChannelMode (int mode);
    // Changes the preset at once; the settings write follows on the message
    // loop (one write for a run of changes), so the call stays within a
    // fraction of a frame. The destructor writes a change still pending.
    void setProcessingPreset (int preset);
    // Writes a preset change that is still waiting; true when nothing waits
    // any more (written, or nothing was pending).
    bool flushProcessingPresetWrite();
    bool isProcessingPresetWritePending() const noexcept { return presetWritePending_; }

    // ---- bus routing -------------------------------------------------------------
    // One batch write of the routing; false when not saved.
    bool saveBusRouting();
    // Reads the routing; an older stored form is written back at once.
    void loadBusRouting();
    bool applyLiveBusRouting (int bus, const juce::String& deviceName);
    bool routeHeadphonesToDevice (const juce::String& name) { return applyLiveBusRouting (1, name); }
    bool isAuxDeviceUsedByOtherBus (int bus, const juce::String& deviceName) const;
    bool waitForAuxProducersIdle();
    juce::String persistedAuxDeviceName (int bus) const;

    // ---- the device page ---------------------------------------------------------
    void setCurrentDeviceAsPreferred();
    void clearPreferredDevice();
    int activeOutputChannelCount() const;

    // ---- staged "Restore Defaults" -----------------------------------------------
    SettingsRestoreResult restoreAudioDefaults();
    void finishAudioDefaultsRestore (bool keep);
    void applyAudioSettingsSnapshot (const AudioSettingsSnapshot& snapshot);
    bool hasRestoreSnapshot() const noexcept { return audioRestoreSnapshot_.has_value(); }
    AudioSettingsSnapshot captureSnapshot() const;
    // The device type and output device that "Restore Defaults" applies (see
    // the constants above); tests may name others.
    juce::String restoreDeviceTypeName;
    juce::String restoreOutputDeviceName;

    // ---- access records for the settings window ------------------------------------
    AudioProfileAccess buildAudioProfileAccess();
    SettingsRestoreAccess buildSettingsRestoreAccess();
    AudioDiagnosticsAccess buildAudioDiagnosticsAccess();
    AuxDeviceRouteAccess buildAuxDeviceRouteAccess();

    AudioEngine& engine() noexcept { return engine_; }

private:
    void status (const juce::String& text);
    juce::String applyDeviceSetup (const juce::String& typeName, juce::AudioDeviceManager::AudioDeviceSetup setup);

    AudioEngine& engine_;
    AppSettingsStore& settings_;
    AudioDeviceSession& session_;
    AuxOutputRouting& aux_;
    int outputChannelMode_ = 0;
    int processingPreset_ = 1;
    bool presetWritePending_ = false;
    std::optional<AudioSettingsSnapshot> audioRestoreSnapshot_;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioSettingsController)
};
} // namespace plinova
