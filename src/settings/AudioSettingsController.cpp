/*
 * Applies the audio settings to the engine, stores them, and hands the settings pages records of
 * callbacks to reach them. A setter compares with the current value, updates the engine, then
 * stores the key; the processing preset's write is put off to the message loop and can be flushed
 * early. Restore Defaults takes effect and is stored at once, while a snapshot taken before the
 * first restore lets Cancel put the old state back. The callbacks hold weak references, so they
 * give neutral answers once the controller is gone.
 */
#include "settings/AudioSettingsController.h"

#include "engine/AudioDeviceSession.h"
#include "engine/AudioEngine.h"
#include "engine/AudioOutputHost.h"
#include "engine/AuxOutputRouting.h"
#include "engine/BusRouting.h"
#include "engine/ProcessingPresets.h"
#include "model/AppSettingsStore.h"
#include "platform/VirtualAudioIODeviceType.h"

namespace plinova
{
// Mode 0 gives Speaker Only or Speaker + Headphones, depending on the bus. Mode 1 gives Dual Mono
// with the bus on; with it off the pair fits no card and the result is `none`. A negative mode
// counts as 0.
OutputConfiguration outputConfigurationFor (int mode, bool headphonesEnabled) noexcept
{
    if (mode <= 0)
        return headphonesEnabled ? OutputConfiguration::speakerPlusHeadphones : OutputConfiguration::speakerOnly;
    return headphonesEnabled ? OutputConfiguration::dualMonoJack : OutputConfiguration::none;
}

// The four objects are held by reference and must outlive the controller; the settings store is
// used as late as the destructor.
AudioSettingsController::AudioSettingsController (AudioEngine& engine, AppSettingsStore& settings, AudioDeviceSession& session,
                                                  AuxOutputRouting& aux)
    : engine_ (engine), settings_ (settings), session_ (session), aux_ (aux)
{
}

// A queued preset write finds its weak reference empty once this object is gone, so a write still
// pending is done here.
AudioSettingsController::~AudioSettingsController()
{
    flushProcessingPresetWrite();
}

void AudioSettingsController::status (const juce::String& text)
{
    if (showStatusMessage)
        showStatusMessage (text);
}

// Takes the stored values over without writing them back. A mode outside 0 to 1 is clamped, so 7
// becomes 1 for Dual Mono, while a preset outside 0 to 5 falls back to 1 and not to the nearest
// end. The mode callback runs even when the mode equals the one already held, unlike in
// setOutputChannelMode().
void AudioSettingsController::loadStoredSettings()
{
    outputChannelMode_ = juce::jlimit (0, 1, settings_.getInt (outputChannelModeKey, 0));
    const int preset = settings_.getInt (processingPresetKey, 1);
    processingPreset_ = preset >= 0 && preset <= 5 ? preset : 1;
    engine_.setOutputChannelMode (outputChannelMode_);
    applyProcessingPreset (engine_, processingPresetParameters (processingPreset_));
    if (onOutputChannelModeChanged)
        onOutputChannelModeChanged();
}

void AudioSettingsController::setOutputChannelMode (int mode)
{
    // Clamping comes before the comparison, so a request for 5 while the mode is 1 counts as no
    // change: no engine call, no write and no callback.
    const int v = juce::jlimit (0, 1, mode);
    if (v == outputChannelMode_)
        return;
    outputChannelMode_ = v;
    engine_.setOutputChannelMode (v);
    settings_.setInt (outputChannelModeKey, v);
    if (onOutputChannelModeChanged)
        onOutputChannelModeChanged();
    juce::Logger::writeToLog (juce::String ("OutputChannelMode set to ") + (v == 1 ? "DualMono" : "NormalStereo"));
}

void AudioSettingsController::setProcessingPreset (int preset)
{
    if (preset == processingPreset_)
        return;
    // The field changes before the hooks run, so code they call that asks this object already
    // meets the new preset. The parameters are worked out once and go to both the engine and the
    // voices that are playing.
    processingPreset_ = preset;
    const auto parameters = processingPresetParameters (preset);
    if (refreshNormalisationGains)
        refreshNormalisationGains();
    if (refreshDeckTrackGain)
        refreshDeckTrackGain();
    applyProcessingPreset (engine_, parameters);
    if (regainPlayingVoices)
        regainPlayingVoices (parameters);

    // The key is stored last, from the message loop: a settings write takes
    // the inter-process lock and saves the file, several milliseconds that
    // must not sit on the operator's click.
    if (presetWritePending_)
        return;
    // One queued call serves several quick changes, because the flush stores the value held at
    // that time: choosing 2 and then 4 before the loop runs writes only 4.
    presetWritePending_ = true;
    juce::MessageManager::callAsync ([weak = juce::WeakReference<AudioSettingsController> (this)]
    {
        if (weak != nullptr)
            weak->flushProcessingPresetWrite();
    });
}

// True means that nothing is left to save, also when nothing was pending; false means the write
// failed. The flag is cleared before the write, so a failed one is logged and not tried again
// until the preset changes. A queued call that arrives after an early flush finds the flag down
// and does nothing.
bool AudioSettingsController::flushProcessingPresetWrite()
{
    if (! presetWritePending_)
        return true;
    presetWritePending_ = false;
    if (settings_.setInt (processingPresetKey, processingPreset_))
        return true;
    juce::Logger::writeToLog ("[audio] processing preset " + juce::String (processingPreset_) + " was not saved");
    return false;
}

// ---- bus routing ---------------------------------------------------------------

bool AudioSettingsController::saveBusRouting()
{
    return saveRouting (settings_, engine_.routing());
}

void AudioSettingsController::loadBusRouting()
{
    // The routing is written back only when restoreRouting() returns true; the cast gives it the
    // store as const.
    if (restoreRouting (static_cast<const AppSettingsStore&> (settings_), engine_.routing()))
        saveBusRouting();
}

bool AudioSettingsController::applyLiveBusRouting (int bus, const juce::String& deviceName)
{
    // Routes the bus but stores nothing here; the callback in buildAuxDeviceRouteAccess() saves
    // the name after a success.
    return aux_.routeBusToAuxDevice (bus, deviceName);
}

bool AudioSettingsController::isAuxDeviceUsedByOtherBus (int bus, const juce::String& deviceName) const
{
    return aux_.isAuxDeviceUsedByOtherBus (bus, deviceName);
}

bool AudioSettingsController::waitForAuxProducersIdle()
{
    return aux_.waitForAuxProducerQuiesce();
}

juce::String AudioSettingsController::persistedAuxDeviceName (int bus) const
{
    return aux_.persistedAuxDeviceName (bus);
}

// ---- device page -----------------------------------------------------------------

void AudioSettingsController::setCurrentDeviceAsPreferred()
{
    session_.makeCurrentDevicePreferred();
}

void AudioSettingsController::clearPreferredDevice()
{
    session_.clearPreferredDevice();
}

// Counts the channels that are switched on, not those the device offers: outputs 0 and 1 active
// out of 8 gives 2. With no open device the result is 0, which disables the Dual Mono card on the
// Device page.
int AudioSettingsController::activeOutputChannelCount() const
{
    auto* device = engine_.deviceManager().getCurrentAudioDevice();
    return device != nullptr ? device->getActiveOutputChannels().countNumberOfSetBits() : 0;
}

// ---- staged "Restore Defaults" -----------------------------------------------------

AudioSettingsSnapshot AudioSettingsController::captureSnapshot() const
{
    // The device type and setup come from the device manager, the bus values from the live
    // routing, and the mode and preset from this object's own fields.
    AudioSettingsSnapshot s;
    auto& manager = engine_.deviceManager();
    s.deviceTypeName = manager.getCurrentAudioDeviceType();
    s.setup = manager.getAudioDeviceSetup();
    const auto& routing = engine_.routing();
    for (size_t b = 0; b < s.buses.size(); ++b)
        s.buses[b] = { routing.startChannel[b].load(), routing.channelCount[b].load(), routing.enabled[b].load() };
    s.outputChannelMode = outputChannelMode_;
    s.processingPreset = processingPreset_;
    return s;
}

juce::String AudioSettingsController::applyDeviceSetup (const juce::String& typeName, juce::AudioDeviceManager::AudioDeviceSetup setup)
{
    auto& manager = engine_.deviceManager();
    // The type has to be switched first, because the setup names a device within the current type.
    // An empty type name keeps the current one.
    if (typeName.isNotEmpty() && manager.getCurrentAudioDeviceType() != typeName)
        manager.setCurrentAudioDeviceType (typeName, true);
    auto error = manager.setAudioDeviceSetup (setup, true);
    // An empty error string is not taken as proof: if a device was named and none is open, an
    // error is made up here. With no output name, having no open device is the wanted result.
    if (error.isEmpty() && setup.outputDeviceName.isNotEmpty() && manager.getCurrentAudioDevice() == nullptr)
        error = "No such device: " + setup.outputDeviceName;
    return error;
}

// Resets the mode, the routing and the preset first and the device last, so a device that will not
// open does not hold back the rest.
SettingsRestoreResult AudioSettingsController::restoreAudioDefaults()
{
    // Only the first press takes a snapshot. With preset 3 in use, two presses and then Cancel
    // lead back to 3; a snapshot on the second press would have kept 1.
    if (! audioRestoreSnapshot_.has_value())
        audioRestoreSnapshot_ = captureSnapshot();

    setOutputChannelMode (0);
    auto& routing = engine_.routing();
    // Buses get successive channel pairs: bus 0 starts at channel 0, bus 3 at channel 6. The
    // headphones bus is left disabled, which together with mode 0 makes Speaker Only.
    for (int b = 0; b < BusRouting::numBuses; ++b)
        routing.setBus (b, 2 * b, 2, b != BusRouting::headphones);
    saveBusRouting();
    setProcessingPreset (1);
    // Stores the preset now, without waiting for the message loop; this also covers a change that
    // was pending when the preset was already 1.
    flushProcessingPresetWrite();

    // The platform's default device, or the virtual device where that type runs.
    auto& manager = engine_.deviceManager();
    // A non-empty restoreDeviceTypeName or restoreOutputDeviceName takes the place of the choice
    // made below.
    auto typeName = restoreDeviceTypeName;
    auto deviceName = restoreOutputDeviceName;
    if (typeName.isEmpty())
        typeName = manager.getCurrentAudioDeviceType() == VirtualAudioIODeviceType::typeName ? juce::String (VirtualAudioIODeviceType::typeName)
                                                                                              : juce::String (defaultDeviceTypeName);
    if (deviceName.isEmpty())
    {
        deviceName = defaultOutputDeviceName;
        for (auto* type : manager.getAvailableDeviceTypes())
            if (type->getTypeName() == typeName)
            {
                // JUCE requires a scan before the names are asked for. The default name is kept if
                // it is in the list or the list is empty; otherwise the type's own default device
                // is taken. With outputs "Line" and "HDMI" and default index 1 that is "HDMI", and
                // a negative index becomes 0.
                type->scanForDevices();
                const auto names = type->getDeviceNames (false);
                if (! names.contains (deviceName) && ! names.isEmpty())
                    deviceName = names[juce::jmax (0, type->getDefaultDeviceIndex (false))];
            }
    }

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = deviceName;
    setup.inputDeviceName = {};
    setup.sampleRate = defaultSampleRate;
    setup.bufferSize = defaultBufferSize;
    setup.inputChannels.clear();
    setup.outputChannels.clear();
    // Sets bits 0 and 1, the first two outputs. The useDefault flags are off so that the manager
    // takes these masks and does not choose channels itself; the empty input name asks for no
    // input device.
    setup.outputChannels.setRange (0, 2, true);
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;

    if (const auto error = applyDeviceSetup (typeName, setup); error.isNotEmpty())
    {
        juce::Logger::writeToLog ("settings.restore.audio_device_failed " + error);
        status ("Audio defaults restored except device setup: " + error);
        // `applied` stays true because the mode, the routing and the preset have already changed,
        // and the snapshot is kept so that Cancel can still undo them.
        return { true, "Audio defaults restored except device setup; Save keeps the rest, Cancel reverts." };
    }

    session_.saveAudioDeviceState();
    const juce::String text ("Audio defaults restored. Save keeps them; Cancel reverts.");
    status (text);
    return { true, text };
}

// Ends the staged restore. Without a snapshot there is nothing to finish, so a second call, or one
// with no restore before it, does nothing.
void AudioSettingsController::finishAudioDefaultsRestore (bool keep)
{
    if (! audioRestoreSnapshot_.has_value())
        return;
    // Copied before the reset, since a reference into the optional would be left dangling. Once it
    // is cleared, the next restore takes a new snapshot.
    const auto snapshot = *audioRestoreSnapshot_;
    audioRestoreSnapshot_.reset();
    if (keep)
    {
        // The mode and the preset were already stored during the restore, so only the device state
        // and the routing are saved here.
        session_.saveAudioDeviceState();
        saveBusRouting();
        status ("Audio defaults saved.");
        return;
    }
    applyAudioSettingsSnapshot (snapshot);
    status ("Audio defaults reset was cancelled.");
}

// Puts the device back last, as restoreAudioDefaults() does. If that fails, the other values are
// already back and stored, and the method returns before saving the device state.
void AudioSettingsController::applyAudioSettingsSnapshot (const AudioSettingsSnapshot& snapshot)
{
    auto& routing = engine_.routing();
    for (size_t b = 0; b < snapshot.buses.size(); ++b)
        routing.setBus ((int) b, snapshot.buses[b].startChannel, snapshot.buses[b].channelCount, snapshot.buses[b].enabled);
    saveBusRouting();
    setOutputChannelMode (snapshot.outputChannelMode);
    setProcessingPreset (snapshot.processingPreset);
    flushProcessingPresetWrite();

    if (const auto error = applyDeviceSetup (snapshot.deviceTypeName, snapshot.setup); error.isNotEmpty())
    {
        juce::Logger::writeToLog ("settings.restore.audio_snapshot_failed " + error);
        status ("Audio settings restored except device setup: " + error);
        return;
    }
    session_.saveAudioDeviceState();
}

// ---- access records ----------------------------------------------------------------

AudioProfileAccess AudioSettingsController::buildAudioProfileAccess()
{
    // The record may be copied into pages that live longer than this controller. Each callback
    // tests the weak reference first, then falls back to an empty name, 0 or false, or does
    // nothing.
    juce::WeakReference<AudioSettingsController> weak (this);
    AudioProfileAccess a;
    a.currentDeviceLabel = [weak] { return weak != nullptr ? weak->session_.currentDeviceLabel() : juce::String(); };
    a.preferredDeviceName = [weak] { return weak != nullptr ? weak->session_.preferredDeviceName() : juce::String(); };
    a.isPreferredDeviceMissing = [weak] { return weak != nullptr && weak->session_.isPreferredDeviceMissing(); };
    a.setCurrentAsPreferred = [weak] { if (weak != nullptr) weak->setCurrentDeviceAsPreferred(); };
    a.clearPreferred = [weak] { if (weak != nullptr) weak->clearPreferredDevice(); };
    a.rescanDevices = [weak] { if (weak != nullptr) weak->session_.rescanDevices(); };
    a.onOperatorPick = [weak] { if (weak != nullptr) weak->session_.noteOperatorPickedDevice(); };
    a.getOutputChannelMode = [weak] { return weak != nullptr ? weak->outputChannelMode_ : 0; };
    a.setOutputChannelMode = [weak] (int mode) { if (weak != nullptr) weak->setOutputChannelMode (mode); };
    a.activeOutputChannelCount = [weak] { return weak != nullptr ? weak->activeOutputChannelCount() : 0; };
    a.isHeadphonesBusEnabled = [weak] { return weak != nullptr && weak->engine_.routing().enabled[BusRouting::headphones].load(); };
    a.setHeadphonesBusEnabled = [weak] (bool on)
    {
        if (weak == nullptr)
            return;
        // Only the enabled flag is written, so the bus keeps its start channel and channel count;
        // the routing is then saved straight away.
        weak->engine_.routing().enabled[BusRouting::headphones] = on;
        weak->saveBusRouting();
    };
    return a;
}

SettingsRestoreAccess AudioSettingsController::buildSettingsRestoreAccess()
{
    juce::WeakReference<AudioSettingsController> weak (this);
    SettingsRestoreAccess a;
    // The label is compared exactly, and `restore` repeats the test, so calling it for another tab
    // changes nothing and returns a message with `applied` false.
    a.canRestore = [] (const juce::String& label) { return label == "Audio"; };
    a.restore = [weak] (const juce::String& label) -> SettingsRestoreResult
    {
        if (weak == nullptr)
            return { false, "Plinova is closing; defaults were not changed." };
        if (label != "Audio")
            return { false, "Restore Defaults is available for Audio settings." };
        return weak->restoreAudioDefaults();
    };
    a.finish = [weak] (bool keep)
    {
        if (weak != nullptr)
            weak->finishAudioDefaultsRestore (keep);
    };
    return a;
}

AudioDiagnosticsAccess AudioSettingsController::buildAudioDiagnosticsAccess()
{
    juce::WeakReference<AudioSettingsController> weak (this);
    AudioDiagnosticsAccess a;
    a.status = [weak] { return weak != nullptr ? weak->session_.coordinator().status() : AudioDeviceStatus(); };
    a.events = [weak] { return weak != nullptr ? weak->session_.diagnosticsLog().snapshot() : std::vector<AudioDiagnosticsEvent>(); };
    a.revision = [weak] { return weak != nullptr ? (int) weak->session_.diagnosticsLog().appendCount() : 0; };
    a.clearEvents = [weak] { if (weak != nullptr) weak->session_.diagnosticsLog().clear(); };
    a.exportReport = [weak] (const juce::File& file, bool json)
    {
        // The report is made by the exportAudioReport hook; while that is unset, the call has no
        // effect.
        if (weak != nullptr && weak->exportAudioReport)
            weak->exportAudioReport (file, json);
    };
    return a;
}

AuxDeviceRouteAccess AudioSettingsController::buildAuxDeviceRouteAccess()
{
    juce::WeakReference<AudioSettingsController> weak (this);
    AuxDeviceRouteAccess a;
    a.listAuxDevices = [weak]
    {
        juce::StringArray result;
        if (weak == nullptr)
            return result;
        // The primary device, empty names and repeats are left out: with "A" as primary, the list
        // "A", "B", "B" gives just "B".
        const auto primary = weak->engine_.getDeviceName();
        for (const auto& name : listAuxOutputDeviceNames (weak->aux_.deviceTypesInstaller()))
            if (name.isNotEmpty() && name != primary)
                result.addIfNotAlreadyThere (name);
        return result;
    };
    a.primaryDeviceName = [weak] { return weak != nullptr ? weak->engine_.getDeviceName() : juce::String(); };
    a.auxDeviceForBus = [weak] (int bus)
    {
        // The bus must lie within 0 to 5 before it is used to fetch a host. The answer is the
        // device that is open now, so a bus whose host is closed gives an empty name even if one
        // is stored for it.
        if (weak == nullptr || bus < 0 || bus > 5)
            return juce::String();
        auto& host = weak->aux_.host (bus);
        return host.isOpen() ? host.getDeviceName() : juce::String();
    };
    a.routeBusToDevice = [weak] (int bus, const juce::String& name)
    {
        if (weak == nullptr)
            return false;
        const bool ok = weak->applyLiveBusRouting (bus, name);
        // The name is stored only after the routing succeeded and only for a bus that has a
        // settings key, so a failed attempt leaves the stored choice alone. The result tells
        // whether the routing worked, not whether a name was stored.
        if (ok && AuxOutputRouting::auxDeviceSettingsKey (bus).isNotEmpty())
            weak->aux_.persistAuxDeviceName (bus, name);
        return ok;
    };
    return a;
}
} // namespace plinova
