/*
 * Ties the engine's audio device to the coordinator, the profile store and the recovery monitor.
 * loadAudioDeviceState() builds and connects these before it opens the device, so that callbacks
 * raised by the opening find their receivers. A started device passes through the auxiliary
 * routing and the coordinator, then settles the home device for recovery; the coordinator's status
 * comes back through a listener as the status text. Timer ticks drive recovery, and shutdown()
 * stores the device state while the engine still has it.
 */
#include "engine/AudioDeviceSession.h"

#include "engine/AudioEngine.h"
#include "engine/AuxOutputRouting.h"
#include "engine/DeviceLogText.h"
#include "model/AppSettingValueCheck.h"
#include "model/AppSettingsStore.h"
#include "platform/OnDemandJackAudioIODeviceType.h"
#include "platform/TerminationSignals.h"

namespace plinova
{
namespace
{
    using deviceLogText::quote;

    // Why a device type offers no output device, in the operator's words.
    juce::String whyTypeHasNoOutputDevice (const juce::AudioIODeviceType& type)
    {
        // Only the JACK type can give a reason of its own. Other types, and JACK with an empty
        // reason, get the general text, such as "No ALSA output device found".
        if (auto* jack = dynamic_cast<const OnDemandJackAudioIODeviceType*> (&type))
            if (const auto why = jack->whyNoOutputDevice(); why.isNotEmpty())
                return why;
        return "No " + type.getTypeName() + " output device found";
    }
} // namespace

AudioDeviceSession::AudioDeviceSession (AudioEngine& engine, AppSettingsStore* settings, AuxOutputRouting* auxRouting)
    : engine_ (engine), settings_ (settings), auxRouting_ (auxRouting)
{
    coordinator_.setDiagnosticsLog (&diagnosticsLog_);
}

// Undoes the wiring before the members go. The engine is only referenced here, and its callbacks
// capture this object, so they must be emptied. The coordinator is declared before the profile
// store and the monitor and so outlives them; its pointers to both are cleared first.
AudioDeviceSession::~AudioDeviceSession()
{
    if (listening_)
        engine_.deviceManager().removeChangeListener (this);
    engine_.onDeviceReady = nullptr;
    engine_.onDeviceStopped = nullptr;
    engine_.onDeviceOpenFailed = nullptr;
    engine_.onDeviceError = nullptr;
    coordinator_.stopPlatformEndpointWatcher();
    coordinator_.setRecoveryMonitor (nullptr);
    coordinator_.setProfileStore (nullptr);
}

void AudioDeviceSession::loadAudioDeviceState()
{
    std::unique_ptr<juce::XmlElement> saved;
    if (settings_ != nullptr)
        if (const auto text = settings_->getString (deviceStateKey); text.isNotEmpty())
        {
            juce::String why;
            // A refused state leaves this null, which engine_.initialise() receives in the same
            // way as when nothing was stored.
            saved = parseAudioDeviceState (text, why, terminationRequestedToken());
            if (saved == nullptr)
                juce::Logger::writeToLog ("[settings] " + juce::String (deviceStateKey) + " refused: " + why
                                          + ": starting with the default device");
        }

    profileStore_ = std::make_unique<AudioDeviceProfileStore> (settings_);
    profileStore_->load();
    // Each profile event goes to both the text log and the diagnostics log. The callback is set
    // after the list has been read.
    profileStore_->onEvent = [this] (const juce::String& type, const juce::String& detail)
    {
        juce::Logger::writeToLog (type + " " + detail);
        coordinator_.recordEvent (categoryProfile, severityInfo, type, detail);
    };
    coordinator_.setProfileStore (profileStore_.get());
    coordinator_.setDiagnosticsLog (&diagnosticsLog_);

    recoveryMonitor_ = std::make_unique<AudioRecoveryMonitor> (&coordinator_, &engine_.deviceManager(), &engine_);
    recoveryMonitor_->onEvent = [this] (const juce::String& type, const juce::String& detail) { recordRecoveryEvent (type, detail); };
    coordinator_.setRecoveryMonitor (recoveryMonitor_.get());

    engine_.onDeviceReady = [this] { handleDeviceReady(); };
    // A stop that leaves nothing to open (the operator chose a type with no
    // device) says why, not that the device closed.
    engine_.onDeviceStopped = [this]
    {
        if (! reportMissingOutputDevice())
            coordinator_.onDeviceClosed();
    };
    engine_.onDeviceOpenFailed = [this] (juce::String error)
    {
        // A failed open uses up the operator's pick. Otherwise the next successful start, perhaps
        // one made by recovery, would become the home device.
        operatorPickedDevice_ = false;
        coordinator_.onDeviceOpenFailed (error);
    };
    engine_.onDeviceError = [this] (juce::String error) { coordinator_.onDeviceError (error); };

    coordinator_.startPlatformEndpointWatcher();

    coordinator_.addStatusListener ([] (const AudioDeviceStatus&) {});
    coordinator_.addStatusListener ([this] (const AudioDeviceStatus& status)
    {
        // Stored before the hook runs, so statusText() already gives the new text to code called
        // from it.
        statusText_ = formatAudioStatusText (status);
        if (onStatusText)
            onStatusText (statusText_);
    });

    // Registers once even if this runs again; the flag also tells the destructor whether there is
    // a listener to remove.
    if (! listening_)
    {
        engine_.deviceManager().addChangeListener (this);
        listening_ = true;
    }
    engine_.initialise (saved.get());
    // Checked directly because the manager's change messages arrive later, through the message
    // loop.
    reportMissingOutputDevice();
}

void AudioDeviceSession::changeListenerCallback (juce::ChangeBroadcaster*)
{
    reportMissingOutputDevice();
}

// Tells "nothing to open" from "closed". It answers false when a device is open, when no type is
// chosen, or when the type lists an output device; the stop callback then reports a plain close.
bool AudioDeviceSession::reportMissingOutputDevice()
{
    auto& manager = engine_.deviceManager();
    if (manager.getCurrentAudioDevice() != nullptr)
        return false;
    // The manager answers its first type when none is chosen yet.
    auto* type = manager.getCurrentAudioDeviceType().isNotEmpty() ? manager.getCurrentDeviceTypeObject() : nullptr;
    // The false argument asks for output names; a type that has only inputs counts as having no
    // output device.
    if (type == nullptr || ! type->getDeviceNames (false).isEmpty())
        return false;
    const auto reason = whyTypeHasNoOutputDevice (*type);
    const auto s = coordinator_.status();
    // Publishes only when the state, reason or back end differs from the last status, so repeated
    // change messages do not repeat it. The answer is true either way, which keeps the stop
    // callback from replacing the reason with a plain close.
    if (s.state != AudioDeviceState::Failed || s.userMessage != reason || s.backendName != type->getTypeName())
        coordinator_.onNoOutputDevice (type->getTypeName(), reason);
    return true;
}

void AudioDeviceSession::saveAudioDeviceState()
{
    if (settings_ == nullptr)
        return;
    // The manager gives no XML when no device setup was chosen explicitly; the stored value then
    // stays as it was.
    if (auto xml = engine_.deviceManager().createStateXml())
        settings_->setString (deviceStateKey, xml->toString (juce::XmlElement::TextFormat().singleLine()));
}

void AudioDeviceSession::shutdown()
{
    // The watcher stops first, so it does not report endpoint changes while the state is being
    // saved.
    coordinator_.stopPlatformEndpointWatcher();
    saveAudioDeviceState();
}

void AudioDeviceSession::timerTick()
{
    // Returns before counting, so held ticks do not add up to a check when the hold ends.
    if (recoveryChecksHeldForTest)
        return;
    // Ticks 1 to 29 return here; the 30th resets the count and drives recovery, about once a
    // second at 30 Hz.
    if (++tickCount_ < ticksPerRecoveryCheck)
        return;
    tickCount_ = 0;
    if (recoveryMonitor_ != nullptr)
        recoveryMonitor_->maybeDriveRecovery();
}

// Runs at each device start. The auxiliary hosts are dealt with first, then the coordinator takes
// in the new device, and the home device is settled before the rate is passed on.
void AudioDeviceSession::handleDeviceReady()
{
    if (auxRouting_ != nullptr)
        auxRouting_->onPrimaryDeviceStarted();
    coordinator_.onDeviceAboutToStart (engine_.deviceManager(), engine_.routing());
    // resolveHomeDevice() uses the monitor without checking it, so the check belongs here.
    if (recoveryMonitor_ != nullptr)
        resolveHomeDevice();
    if (onDeviceRate)
        onDeviceRate (engine_.deviceRate.load());
}

// Chooses the home device in this order: the operator's pick, the home already settled, the
// preferred device, the opened one. With A preferred but B opened at the first start, home is A. A
// later start on C leaves it at A; if the operator then picks D, home becomes D.
void AudioDeviceSession::resolveHomeDevice()
{
    const auto preferred = preferredDeviceName();
    auto* device = engine_.deviceManager().getCurrentAudioDevice();
    const auto opened = device != nullptr ? device->getName() : juce::String();
    // Reads and clears the flag in one step, so one pick decides one device start only.
    const bool operatorPick = std::exchange (operatorPickedDevice_, false);
    // Must be read before homeResolved_ is set below; it only feeds the log line.
    const bool firstOpen = ! homeResolved_;

    juce::String home;
    if (operatorPick)
        home = opened;
    else if (homeResolved_)
        home = homeName_;
    else if (preferred.isNotEmpty())
        home = preferred;
    else
        home = opened;

    homeName_ = home;
    homeResolved_ = true;
    juce::Logger::writeToLog ("[audio.recovery] home_resolved preferred=" + quote + preferred + quote + " operatorPick="
                              + (operatorPick ? "1" : "0") + " firstOpen=" + (firstOpen ? "1" : "0") + " opened=" + quote + opened
                              + quote + " -> home=" + quote + home + quote);
    recoveryMonitor_->setHomeDeviceName (home);
}

// Derives severity and category from the event's name, so a new event type gets its rank from its
// ending. "audio.recovery.same_device_failed" becomes an error under Recovery; an unmatched ending
// is plain information.
void AudioDeviceSession::recordRecoveryEvent (const juce::String& type, const juce::String& detail)
{
    juce::Logger::writeToLog (type + " " + detail);
    int severity = severityInfo;
    if (type.endsWith ("audio_suspended"))
        severity = severityCritical;
    else if (type.endsWith ("failed"))
        severity = severityError;
    else if (type.endsWith ("device_lost") || type.endsWith ("safe_stereo_enabled"))
        severity = severityWarning;

    int category = categoryDevice;
    // Tested before "recovery", because "audio.recovery.safe_stereo_enabled" contains both and
    // belongs under Safe Stereo.
    if (type.endsWith ("safe_stereo_enabled"))
        category = categorySafeStereo;
    else if (type.contains ("recovery"))
        category = categoryRecovery;
    coordinator_.recordEvent (category, severity, type, detail);
}

// Gives for example "ALSA | Speakers", the name alone when the back end is empty, and an empty
// text without a device name.
juce::String AudioDeviceSession::currentDeviceLabel() const
{
    const auto s = coordinator_.status();
    if (s.deviceName.isEmpty())
        return {};
    return s.backendName.isNotEmpty() ? s.backendName + " | " + s.deviceName : s.deviceName;
}

// Reads the stored profiles, not the published status. An empty text means either that no store is
// loaded or that no profile is preferred.
juce::String AudioDeviceSession::preferredDeviceName() const
{
    if (profileStore_ == nullptr)
        return {};
    for (const auto& p : profileStore_->profiles())
        if (p.preferredForStartup)
            return p.deviceName;
    return {};
}

bool AudioDeviceSession::isPreferredDeviceMissing() const
{
    return coordinator_.status().preferredDeviceMissing;
}

// Marks the device in the last published status as preferred; does nothing when that status names
// no device.
void AudioDeviceSession::makeCurrentDevicePreferred()
{
    if (profileStore_ == nullptr)
        return;
    const auto s = coordinator_.status();
    if (s.deviceName.isEmpty())
        return;

    // Recorded first because setPreferred() needs the id of an existing profile, and the current
    // device may not have one yet.
    const auto id = profileStore_->upsertSuccessfulOpen (s.backendName, s.deviceName, s.deviceIdentifier, s.sampleRate, s.blockSize,
                                                         s.outputChannels);
    profileStore_->setPreferred (id);
    profileStore_->sendEvent ("audio.profile.preferred_changed", "id=" + id);
    if (recoveryMonitor_ != nullptr)
    {
        // Set here directly, since a home that is already settled outranks the preferred device at
        // the next start and would otherwise stay.
        homeName_ = s.deviceName;
        homeResolved_ = true;
        recoveryMonitor_->setHomeDeviceName (s.deviceName);
    }
    // No device starts here; the coordinator is made to take in the current device again now that
    // the preferred profile has changed.
    coordinator_.onDeviceAboutToStart (engine_.deviceManager(), engine_.routing());
}

// Removes the preference but leaves the home device as it is until the operator picks or prefers
// another.
void AudioDeviceSession::clearPreferredDevice()
{
    if (profileStore_ == nullptr)
        return;
    profileStore_->clearPreferred();
    profileStore_->sendEvent ("audio.profile.preferred_changed", "id=(none)");
    coordinator_.onDeviceAboutToStart (engine_.deviceManager(), engine_.routing());
}

std::vector<AudioOutputDeviceInfo> AudioDeviceSession::rescanDevices()
{
    return coordinator_.enumerateOutputDevices (engine_.deviceManager());
}

void AudioDeviceSession::noteOperatorPickedDevice()
{
    // The flag waits for the next device start. With no device open it is withheld, or a later
    // start that the operator did not choose would take it.
    if (engine_.deviceManager().getCurrentAudioDevice() != nullptr)
    {
        operatorPickedDevice_ = true;
        juce::Logger::writeToLog ("[audio.recovery] operator_pick_window open");
    }
    else
    {
        juce::Logger::writeToLog ("[audio.recovery] operator_pick opened no device; latch withheld");
    }
}

// Acknowledges the recovery and hides the notice; apart from the log line it does the same as
// noticeDismiss().
void AudioDeviceSession::noticeKeepSafeStereo()
{
    juce::Logger::writeToLog ("audio.recovery.notice_action_keep_safe_stereo");
    coordinator_.acknowledgeRecovery();
    if (onHideRecoveryNotice)
        onHideRecoveryNotice();
}

void AudioDeviceSession::noticeDismiss()
{
    juce::Logger::writeToLog ("audio.recovery.notice_dismissed");
    coordinator_.acknowledgeRecovery();
    if (onHideRecoveryNotice)
        onHideRecoveryNotice();
}

// The scan's result is not used here; the endpoints are matched again after it. The notice is
// neither acknowledged nor hidden.
void AudioDeviceSession::noticeRescan()
{
    juce::Logger::writeToLog ("audio.recovery.notice_action_rescan");
    coordinator_.enumerateOutputDevices (engine_.deviceManager());
    coordinator_.reconcileEndpoints (engine_.deviceManager());
}

void AudioDeviceSession::noticeOpenSettings()
{
    juce::Logger::writeToLog ("audio.recovery.notice_action_open_settings");
    if (onOpenAudioSettings)
        onOpenAudioSettings();
}
} // namespace plinova
