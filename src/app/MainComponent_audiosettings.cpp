// MainComponent: the audio settings. The device state at start-up and its
// wiring, the bus routing and the auxiliary outputs, the processing preset,
// the Device page's actions, the staged "Restore Defaults" of the Audio tab
// and the Audio tab's pages. The operations themselves live in the
// AudioSettingsController; this file hands it the rest of the program.

#include "app/MainComponent.h"
#include "engine/ProcessingPresets.h"
#include "settings/AudioPage.h"
#include "settings/AudioSettingsPage.h"
#include "settings/OutputRoutingPage.h"
#include "settings/ProcessingPresetsView.h"

namespace plinova
{
// Gives the audio settings the callbacks through which they reach the cues, the deck and the
// status display, and forwards the component's audio calls to the objects that carry them out.
// Start-up installs the callbacks before it loads the device and then the stored mode and preset,
// so that those steps find their receivers in place. A preset reaches playing voices through
// regainPlayingVoices, and the carts' suggested gains through refreshNormalisationGains. The
// settings page is built from the same forwarding calls, and its callbacks check that the
// component still exists.
void MainComponent::loadAudioDeviceState()
{
    // These callbacks capture this directly, unlike those of the settings page, so they must not
    // be called once the component is gone.
    audioSettings_.showStatusMessage = [this] (const juce::String& text) { showStatusMessage (text); };
    audioSettings_.refreshNormalisationGains = [this] { refreshNormalisationGains(); };
    audioSettings_.onOutputChannelModeChanged = [this] { refreshOutputModeCaption(); };
    audioSettings_.regainPlayingVoices = [this] (const ProcessingParameters& parameters)
    {
        for (const auto& cart : setModel_.carts)
        {
            // Only carts that are playing need a new voice gain; empty entries and carts without a
            // file are passed over.
            if (cart == nullptr || cart->filePath.isEmpty() || ! engine_.core().isCartPlaying (cart->id))
                continue;
            float gainDb = cart->gainDb;
            // The suggestion is added only if the preset normalises, the cart allows it and its
            // analysis is valid. With gainDb -3 and a suggestion of 2.5 the voice gets -0.5 dB,
            // otherwise -3 dB. The cart's own gainDb is not changed.
            if (parameters.normEnabled && cart->normalisationEnabled && cart->analysisValid)
                gainDb += cart->suggestedGainDb;
            engine_.setVoiceGain (cart->id, gainDb);
        }
    };
    audioSettings_.refreshDeckTrackGain = [this] { refreshDeckTrackGain(); };
    installRecoveryBannerActions();
    // Handed over as a function rather than a number, so that each query sees the preset in force
    // at that moment.
    padResidency_.setActivePresetSource ([this] { return audioSettings_.processingPreset(); });

    // Device profiles, recovery, endpoint watching, the engine's device
    // notices and the status listener, then the device from the saved
    // "audioDeviceState" (the default device when there is none).
    audioSession_.loadAudioDeviceState();

    // The stored output channel mode and preset go into the engine.
    audioSettings_.loadStoredSettings();
    // Read after the device has been loaded, because the rate is passed on here as a single value
    // and does not follow later changes by itself.
    previewPlayer_.setDeviceSampleRate (engine_.deviceRate.load());
}

void MainComponent::saveAudioDeviceState()
{
    audioSession_.saveAudioDeviceState();
}

void MainComponent::checkAuxOutputDevices()
{
    // Set before the check and whatever it finds: the flag records that a check was made, not that
    // the outputs are there.
    auxOutputsChecked_ = true;
    auxRouting_.checkAuxOutputDevices();
}

bool MainComponent::saveBusRouting() { return audioSettings_.saveBusRouting(); }
void MainComponent::loadBusRouting() { audioSettings_.loadBusRouting(); }
bool MainComponent::applyLiveBusRouting (int bus, const juce::String& name) { return audioSettings_.applyLiveBusRouting (bus, name); }
bool MainComponent::isAuxDeviceUsedByOtherBus (int bus, const juce::String& name) const { return audioSettings_.isAuxDeviceUsedByOtherBus (bus, name); }
bool MainComponent::waitForAuxProducersIdle() { return audioSettings_.waitForAuxProducersIdle(); }
// Closing and restoring the auxiliary outputs go straight to auxRouting_, as the device check
// does, while the neighbouring bus calls go through audioSettings_.
void MainComponent::closeAuxOutputsForPrimaryRestart() { auxRouting_.closeAuxOutputsForPrimaryRestart(); }
void MainComponent::restoreAuxOutputsAfterFirstStart() { auxRouting_.restoreAuxOutputsAfterFirstStart(); }
bool MainComponent::routeHeadphonesToDevice (const juce::String& name) { return audioSettings_.routeHeadphonesToDevice (name); }
juce::String MainComponent::persistedAuxDeviceName (int bus) const { return audioSettings_.persistedAuxDeviceName (bus); }
void MainComponent::setProcessingPreset (int preset) { audioSettings_.setProcessingPreset (preset); }
void MainComponent::setCurrentDeviceAsPreferred() { audioSettings_.setCurrentDeviceAsPreferred(); }
void MainComponent::clearPreferredDevice() { audioSettings_.clearPreferredDevice(); }
SettingsRestoreResult MainComponent::restoreAudioDefaults() { return audioSettings_.restoreAudioDefaults(); }
void MainComponent::finishAudioDefaultsRestore (bool keep) { audioSettings_.finishAudioDefaultsRestore (keep); }
void MainComponent::applyAudioSettingsSnapshot (const AudioSettingsSnapshot& s) { audioSettings_.applyAudioSettingsSnapshot (s); }
AudioProfileAccess MainComponent::buildAudioProfileAccess() { return audioSettings_.buildAudioProfileAccess(); }
SettingsRestoreAccess MainComponent::buildSettingsRestoreAccess() { return audioSettings_.buildSettingsRestoreAccess(); }
AudioDiagnosticsAccess MainComponent::buildAudioDiagnosticsAccess()
{
    // Installed only if no export function is set, so an existing one is kept and repeated calls
    // do not replace it. This happens before the access is built, so that the export is already
    // available to it.
    if (! audioSettings_.exportAudioReport)
    {
        // The export function is stored outside this call; the safe pointer turns it into a no-op
        // once the component has been deleted.
        juce::Component::SafePointer<MainComponent> safe (this);
        audioSettings_.exportAudioReport = [safe] (const juce::File& target, bool asJson)
        {
            if (safe != nullptr)
                safe->exportAudioReport (target, asJson);
        };
    }
    return audioSettings_.buildAudioDiagnosticsAccess();
}
AuxDeviceRouteAccess MainComponent::buildAuxDeviceRouteAccess() { return audioSettings_.buildAuxDeviceRouteAccess(); }

void MainComponent::refreshNormalisationGains()
{
    // Recomputes suggestions from the stored loudness and true peak, without reading audio. Carts
    // without a valid analysis keep the value they have.
    for (auto& cart : setModel_.carts)
        if (cart != nullptr && cart->analysisValid)
            cart->suggestedGainDb = computeNormalisationGain (cart->lufsDb, cart->truePeakDb);
    // Sent once after the loop rather than per cart, and also when no value changed.
    setModel_.sendChangeMessage();
}

std::unique_ptr<juce::Component> MainComponent::buildAudioSettingsPage()
{
    // Shared by the callbacks below, because the page is owned by the caller and may still exist
    // when this component does not.
    juce::Component::SafePointer<MainComponent> safe (this);
    auto device = std::make_unique<AudioPage> (engine_.deviceManager(), buildAudioProfileAccess());
    auto processing = std::make_unique<ProcessingPresetsView> (audioSettings_.processingPreset(), [safe] (int preset)
    {
        if (safe != nullptr)
            safe->setProcessingPreset (preset);
    });
    auto routing = std::make_unique<OutputRoutingPage> (
        engine_.routing(), [safe] { return safe != nullptr ? safe->engine_.getOutputPairCount() * 2 : 0; },
        [safe]
        {
            if (safe != nullptr)
                safe->saveBusRouting();
        },
        buildAuxDeviceRouteAccess());
    // Ownership of the three parts passes to the combined page, and the local pointers are empty
    // afterwards.
    return std::make_unique<AudioSettingsPage> (std::move (device), std::move (processing), std::move (routing));
}
} // namespace plinova
