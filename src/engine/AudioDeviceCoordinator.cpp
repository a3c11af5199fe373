/*
 * Turns what the device manager and the endpoint watcher report into one shared status, a line of
 * text for it and entries in the diagnostics log. A device that starts, closes or fails to open
 * yields an AudioDeviceStatus, built afresh for a start and otherwise from a copy of the last one.
 * publishStatus stores it under the lock, records a change of state, then calls the listeners.
 * Endpoint events are only logged. Reconciliation, queued after a start while the current or
 * preferred profile lacks an endpoint id, matches device names against the system's endpoints and
 * saves the id found.
 */
#include "engine/AudioDeviceCoordinator.h"

#include "engine/AudioDeviceProfileStore.h"
#include "engine/AudioRecoveryMonitor.h"
#include "engine/BusRouting.h"
#include "engine/DeviceLogText.h"

namespace plinova
{
namespace
{
    using deviceLogText::plainRate;
    using deviceLogText::quote;

    // The cast drops the fraction instead of rounding: 48000 gives "48k", 44100 gives "44k". Good
    // enough for people to read; the technical text goes through plainRate instead.
    juce::String wholeKiloHertz (double rate)
    {
        return juce::String ((juce::int64) (rate / 1000.0)) + "k";
    }
} // namespace

// These names go into the diagnostics events, both in the "old -> new" text and as recoveryState,
// so renaming one changes what is logged. The default covers a value outside the listed states.
juce::String stateName (AudioDeviceState state)
{
    switch (state)
    {
        case AudioDeviceState::Running: return "Running";
        case AudioDeviceState::Warning: return "Warning";
        case AudioDeviceState::DeviceLost: return "DeviceLost";
        case AudioDeviceState::Recovering: return "Recovering";
        case AudioDeviceState::SafeStereo: return "SafeStereo";
        case AudioDeviceState::Suspended: return "Suspended";
        case AudioDeviceState::Failed: return "Failed";
        default: return "Unknown";
    }
}

// Figures that are empty or zero are left out, so a half-filled status still reads well. A running
// device at 48000 Hz with 512-sample blocks and two outputs gives "Audio: OK | Windows Audio |
// Speakers | 48k | 512 | 2 outs".
juce::String formatAudioStatusText (const AudioDeviceStatus& s)
{
    // Only the states that still have a working output (Running, Warning, SafeStereo) append this;
    // the others have a more pressing thing to say.
    const auto preferredSuffix = s.preferredDeviceMissing ? " | preferred " + quote + s.preferredDeviceName + quote + " missing"
                                                          : juce::String();
    switch (s.state)
    {
        case AudioDeviceState::Running:
        case AudioDeviceState::Warning:
        {
            juce::String text ("Audio: ");
            text << (s.state == AudioDeviceState::Running ? "OK" : "WARN");
            if (s.backendName.isNotEmpty())
                text << " | " << s.backendName;
            if (s.deviceName.isNotEmpty())
                text << " | " << s.deviceName;
            if (s.sampleRate > 0.0)
                text << " | " << wholeKiloHertz (s.sampleRate);
            if (s.blockSize > 0)
                text << " | " << s.blockSize;
            // Unlike the parts before it, the channel count is written even when it is 0.
            text << " | " << s.outputChannels << " outs" << preferredSuffix;
            return text;
        }
        case AudioDeviceState::DeviceLost:
            return "Audio: NO OUTPUT | " + (s.deviceName.isNotEmpty() ? s.deviceName + " disconnected" : juce::String ("Device missing"))
                   + " | recovering...";
        case AudioDeviceState::Recovering:
            return "Audio: RECOVERING | " + (s.userMessage.isNotEmpty() ? s.userMessage : s.deviceName);
        case AudioDeviceState::SafeStereo:
            return "Audio: SAFE STEREO | " + s.deviceName + " | Master only | Headphones/Matrix muted" + preferredSuffix;
        case AudioDeviceState::Suspended:
            return "Audio: SUSPENDED | " + (s.userMessage.isNotEmpty() ? s.userMessage : s.deviceName);
        case AudioDeviceState::Failed:
            return "Audio: NO OUTPUT | " + (s.userMessage.isNotEmpty() ? s.userMessage : juce::String ("Audio backend failed"))
                   + " | Open Audio Settings";
        default:
            return "Audio: --";
    }
}

juce::String normaliseEndpointName (const juce::String& text)
{
    // Line breaks and tabs become blanks before the runs are shortened, so a tab beside a blank
    // counts as a run of two.
    auto s = text.trim().toLowerCase().replaceCharacter ('\t', ' ').replaceCharacter ('\r', ' ').replaceCharacter ('\n', ' ');
    // Each pass turns a pair of blanks into one, and two passes are made: four blanks become two,
    // then one; three become two, then one.
    s = s.replace ("  ", " ");
    return s.replace ("  ", " ");
}

AudioDeviceCoordinator::AudioDeviceCoordinator() = default;

AudioDeviceCoordinator::~AudioDeviceCoordinator()
{
    // Weak references go null first, so a watcher callback or queued reconcile that looks one up
    // afterwards finds nothing. Only then is the watcher destroyed, while the members its callback
    // would use still exist.
    masterReference.clear();
    watcher_.reset();
}

// The old watcher is destroyed here, so no reference from endpointWatcher() may be kept across
// this call. The new one is not started; after a null, the next endpointWatcher() makes the
// machine's own.
void AudioDeviceCoordinator::setEndpointWatcher (std::unique_ptr<WindowsAudioEndpointWatcher> watcher)
{
    watcher_ = std::move (watcher);
}

WindowsAudioEndpointWatcher& AudioDeviceCoordinator::endpointWatcher()
{
    if (watcher_ == nullptr)
        watcher_ = std::make_unique<WindowsAudioEndpointWatcher>();
    return *watcher_;
}

// ---------------------------------------------------------------------------
// Device events

void AudioDeviceCoordinator::onDeviceAboutToStart (juce::AudioDeviceManager& deviceManager, BusRouting& busRouting)
{
    // A start with no current device is handled as a close, so the status never claims a running
    // output that is not there.
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
    {
        onDeviceClosed();
        return;
    }

    // Starting from an empty status rather than a copy of the last one keeps old flags, such as a
    // missing preferred device or muted headphones, from outliving the device they described.
    AudioDeviceStatus s;
    s.deviceName = device->getName();
    s.deviceIdentifier = s.deviceName;
    s.sampleRate = device->getCurrentSampleRate();
    s.blockSize = device->getCurrentBufferSizeSamples();
    s.outputChannels = device->getActiveOutputChannels().countNumberOfSetBits();
    s.eventCode = AudioDeviceStatus::deviceStarted;
    if (auto* type = deviceManager.getCurrentDeviceTypeObject())
        s.backendName = type->getTypeName();

    // The fit is judged on the active output channels, not on all the device has. The resulting
    // mask is put into the routing before any listener hears of the new device.
    const auto fit = validateBusFit (busRouting, s.outputChannels);
    busRouting.fitMuteMask = fit.mutedMask;
    s.safeStereoActive = fit.stereoOnly;
    s.headphonesMuted = ! fit.headphonesFits;
    // One matrix bus that does not fit is enough to set this flag, even when the other three do.
    s.matrixMuted = ! (fit.matrix1Fits && fit.matrix2Fits && fit.matrix3Fits && fit.matrix4Fits);

    // The order sets the precedence: no room for the master is a failure whatever else holds,
    // stereo only comes next, and any other message from the fit is a warning. Only a fit without
    // a message counts as Running.
    if (! fit.masterFits)
    {
        s.state = AudioDeviceState::Failed;
        s.userMessage = "No output channels available on " + s.deviceName + ".";
    }
    else if (fit.stereoOnly)
    {
        s.state = AudioDeviceState::SafeStereo;
        s.userMessage = fit.message;
    }
    else if (fit.message.isNotEmpty())
    {
        s.state = AudioDeviceState::Warning;
        s.userMessage = fit.message;
    }
    else
    {
        s.state = AudioDeviceState::Running;
        s.userMessage = "OK";
    }

    if (profileStore_ != nullptr)
    {
        if (const auto* preferred = profileStore_->preferredProfile())
        {
            s.preferredDeviceName = preferred->deviceName;
            // Any one of the four matches will do. The ids are tested for being non-empty first,
            // since two empty strings would compare equal and make an unknown device pass for the
            // preferred one.
            const bool isOpen = (preferred->endpointId.isNotEmpty() && preferred->endpointId == s.deviceIdentifier)
                                || (preferred->stableHardwareId.isNotEmpty() && preferred->stableHardwareId == s.deviceIdentifier)
                                || (preferred->deviceIdentifier.isNotEmpty() && preferred->deviceIdentifier == s.deviceIdentifier)
                                || (preferred->backendName == s.backendName && preferred->deviceName == s.deviceName);
            if (! isOpen)
            {
                s.preferredDeviceMissing = true;
                s.usingFallbackDevice = true;
                s.fallbackDeviceName = s.deviceName;
                // The fit's own message is kept at the end, so a stereo-only fallback device
                // explains both the switch and the muted buses. The state itself stays as the fit
                // decided it.
                s.userMessage = "Preferred device " + quote + s.preferredDeviceName + quote + " is not connected. Plinova switched to "
                                + s.deviceName + ". " + s.userMessage;
            }
        }

        // Only an open that left a usable output is recorded as successful; a device without room
        // for the master is not. This comes before publishing so that listeners already see
        // knownGoodAvailable and lastSuccessfulOpen.
        if (s.state == AudioDeviceState::Running || s.state == AudioDeviceState::Warning || s.state == AudioDeviceState::SafeStereo)
        {
            profileStore_->upsertSuccessfulOpen (s.backendName, s.deviceName, s.deviceIdentifier, s.sampleRate, s.blockSize,
                                                 s.outputChannels);
            s.knownGoodAvailable = true;
            s.lastSuccessfulOpen = s.deviceName + " @ " + wholeKiloHertz (s.sampleRate) + " / " + juce::String (s.blockSize)
                                   + " samples";
        }
    }

    // The mask is written in hexadecimal: a mutedMask of 12 appears as "mask=0xc".
    s.technical = "device=" + s.deviceName + " sr=" + plainRate (s.sampleRate) + " bs=" + juce::String (s.blockSize)
                  + " outs=" + juce::String (s.outputChannels) + " mask=0x" + juce::String::toHexString ((juce::int64) fit.mutedMask);
    if (s.preferredDeviceMissing)
        s.technical << " preferred_missing=" << s.preferredDeviceName;

    publishStatus (s);

    if (profileStore_ != nullptr)
    {
        // Both profiles are looked up again, because the upsert and the listeners have run since
        // the first lookup and may have changed the store. A profile that does not exist asks for
        // no reconciling; one with an empty endpoint id does.
        const auto* current = profileStore_->findByName (s.backendName, s.deviceName);
        const auto* preferred = profileStore_->preferredProfile();
        if ((current != nullptr && current->endpointId.isEmpty()) || (preferred != nullptr && preferred->endpointId.isEmpty()))
        {
            // Listing the endpoints is put off to a later turn of the message loop, so it does not
            // hold up the device's start. The coordinator may be gone by then, hence the weak
            // reference; the device manager is captured by plain reference and must outlive the
            // queued call.
            juce::MessageManager::callAsync ([weak = juce::WeakReference<AudioDeviceCoordinator> (this), &deviceManager]
            {
                if (auto* self = weak.get())
                    self->reconcileEndpoints (deviceManager);
            });
        }
    }
}

void AudioDeviceCoordinator::publishWithoutDevice (AudioDeviceState state, int32_t eventCode, const juce::String& message,
                                                   const juce::String& technical)
{
    // Backend, device name and the preferred-device fields carry over, so the text can still name
    // the device that went away. Reading and publishing take the lock separately, which relies on
    // statuses being published from one thread.
    auto s = status();
    s.state = state;
    s.eventCode = eventCode;
    s.sampleRate = 0.0;
    s.blockSize = 0;
    s.outputChannels = 0;
    s.userMessage = message;
    s.technical = technical;
    publishStatus (s);
}

// Suspended is logged as critical when it is a change of state. A second close publishes and
// notifies again but records no further state change.
void AudioDeviceCoordinator::onDeviceClosed()
{
    publishWithoutDevice (AudioDeviceState::Suspended, AudioDeviceStatus::deviceStopped, "Audio device closed.", "device stopped");
}

void AudioDeviceCoordinator::onDeviceOpenFailed (const juce::String& error)
{
    publishWithoutDevice (AudioDeviceState::Failed, AudioDeviceStatus::deviceOpenFailed, "No output: audio device could not be opened.", error);
}

void AudioDeviceCoordinator::onNoOutputDevice (const juce::String& typeName, const juce::String& reason)
{
    // Does not use publishWithoutDevice, which would keep the last device's name and backend: here
    // the chosen type has no device to name. The reason becomes the user message, which the Failed
    // text shows before "Open Audio Settings".
    auto s = status();
    s.backendName = typeName;
    s.deviceName.clear();
    s.deviceIdentifier.clear();
    s.state = AudioDeviceState::Failed;
    s.eventCode = AudioDeviceStatus::deviceOpenFailed;
    s.sampleRate = 0.0;
    s.blockSize = 0;
    s.outputChannels = 0;
    s.userMessage = reason;
    s.technical = "no output device of type " + typeName + ": " + reason;
    publishStatus (s);
}

void AudioDeviceCoordinator::onDeviceError (const juce::String& error)
{
    // The status is left as it is: an error alone does not say that the output has stopped. The
    // logger gets the line even when no diagnostics log is set.
    juce::Logger::writeToLog ("audio.engine.device_error " + error);
    recordEvent (categoryError, severityError, "audio.engine.device_error", error);
}

// ---------------------------------------------------------------------------
// Status

void AudioDeviceCoordinator::publishStatus (const AudioDeviceStatus& newStatus)
{
    AudioDeviceState oldState;
    {
        // The old state is read and the new status stored under one lock, so no other publish can
        // slip between them. The lock is released before logging and before the listeners, which
        // may take their time.
        const juce::ScopedLock sl (lock_);
        oldState = status_.state;
        status_ = newStatus;
    }

    // Must follow the store above, because recordEvent fills the event from status() and should
    // describe the new state. Publishing the same state with other figures is neither counted nor
    // recorded, though the listeners still hear of it.
    if (oldState != newStatus.state)
    {
        stateChanges_.fetch_add (1);
        // Running and Recovering keep this level, so coming back from a lost device is logged as
        // information.
        int severity = severityInfo;
        switch (newStatus.state)
        {
            case AudioDeviceState::Warning:
            case AudioDeviceState::SafeStereo: severity = severityWarning; break;
            case AudioDeviceState::DeviceLost:
            case AudioDeviceState::Suspended:
            case AudioDeviceState::Failed: severity = severityCritical; break;
            default: break;
        }
        recordEvent (categoryDevice, severity, "audio.device.state_changed",
                     stateName (oldState) + " -> " + stateName (newStatus.state) + " " + newStatus.technical);
    }

    juce::Logger::writeToLog ("AudioDeviceCoordinator: state=" + juce::String ((int) newStatus.state) + " event="
                              + juce::String (newStatus.eventCode) + " " + newStatus.technical);

    // A listener must not add another from inside its call: the push_back could move the vector
    // while this loop walks it. Empty functions are skipped, as calling one would throw.
    for (const auto& listener : listeners_)
        if (listener)
            listener (newStatus);
}

// Changes only the state and its text; the device, its figures and the flags stay as last
// published. The message serves as the technical text too, so nothing stale remains there.
void AudioDeviceCoordinator::publishState (AudioDeviceState state, const juce::String& message)
{
    auto s = status();
    s.state = state;
    s.userMessage = message;
    s.technical = message;
    publishStatus (s);
}

AudioDeviceStatus AudioDeviceCoordinator::status() const
{
    // Returns a copy, so the caller's snapshot stays consistent while later statuses are
    // published.
    const juce::ScopedLock sl (lock_);
    return status_;
}

void AudioDeviceCoordinator::addStatusListener (StatusListener listener)
{
    // A new listener is not told the current status; it hears from the next publish on, and there
    // is no way to remove it, so whatever it captures must live as long as the coordinator may
    // publish.
    listeners_.push_back (std::move (listener));
}

void AudioDeviceCoordinator::recordEvent (int category, int severity, const juce::String& eventType, const juce::String& technical)
{
    if (diagnosticsLog_ == nullptr)
        return;

    // The event carries the status as it is now, not as it was when the cause arose. Callers that
    // want the new figures in it must publish first.
    const auto s = status();
    AudioDiagnosticsEvent e;
    e.timestampMs = juce::Time::currentTimeMillis();
    e.category = category;
    e.severity = severity;
    e.eventType = eventType;
    e.userMessage = friendlyAudioEventMessage (eventType, {});
    e.technical = technical;
    e.backend = s.backendName;
    e.device = s.deviceName;
    e.endpointId = s.deviceIdentifier;
    e.sampleRate = s.sampleRate;
    e.blockSize = s.blockSize;
    e.outputChannels = s.outputChannels;
    e.recoveryState = stateName (s.state);
    e.safeStereoActive = s.safeStereoActive;
    e.usingFallbackDevice = s.usingFallbackDevice;
    e.preferredDeviceMissing = s.preferredDeviceMissing;
    diagnosticsLog_->append (std::move (e));
}

std::vector<AudioOutputDeviceInfo> AudioDeviceCoordinator::enumerateOutputDevices (juce::AudioDeviceManager& deviceManager)
{
    std::vector<AudioOutputDeviceInfo> rows;
    auto* device = deviceManager.getCurrentAudioDevice();
    const auto currentName = device != nullptr ? device->getName() : juce::String();

    for (auto* type : deviceManager.getAvailableDeviceTypes())
    {
        // A JUCE device type has to be scanned before its names or default index are asked for.
        // The false in the calls below selects outputs rather than inputs.
        type->scanForDevices();
        const auto typeName = type->getTypeName();
        const auto defaultIndex = type->getDefaultDeviceIndex (false);
        const auto names = type->getDeviceNames (false);
        for (int i = 0; i < names.size(); ++i)
        {
            AudioOutputDeviceInfo row;
            row.typeName = typeName;
            row.deviceName = names[i];
            row.identifier = names[i];
            row.isDefault = i == defaultIndex;
            row.isCurrent = names[i] == currentName;
            // Channels, rates and buffer sizes are known only for the open device; other rows keep
            // their defaults, since asking would mean opening each one. The null test matters
            // because currentName is empty with no device open and could equal an empty listed
            // name.
            if (row.isCurrent && device != nullptr)
            {
                row.outputChannels = device->getActiveOutputChannels().countNumberOfSetBits();
                row.sampleRates = device->getAvailableSampleRates();
                row.bufferSizes = device->getAvailableBufferSizes();
            }
            if (profileStore_ != nullptr)
                if (const auto* profile = profileStore_->findByName (typeName, names[i]))
                    row.knownGood = profile->wasLastOpenSuccessful;
            rows.push_back (std::move (row));
        }
    }
    juce::Logger::writeToLog ("AudioDeviceCoordinator: enumerated " + juce::String ((int) rows.size()) + " output device(s)");
    return rows;
}

void AudioDeviceCoordinator::acknowledgeRecovery()
{
    // Only passes the operator's word on to the monitor; the status is not changed here.
    if (recoveryMonitor_ != nullptr)
        recoveryMonitor_->sendEvent ("audio.recovery.operator_acknowledged", {});
}

// ---------------------------------------------------------------------------
// Endpoints

bool AudioDeviceCoordinator::startPlatformEndpointWatcher()
{
    auto& watcher = endpointWatcher();
    // A repeated call succeeds without starting the watcher twice or logging a second start.
    if (watcher.isRunning())
        return true;

    // The watcher's callback holds a weak reference, so an event that arrives after the
    // coordinator is gone is dropped.
    const auto ok = watcher.start ([weak = juce::WeakReference<AudioDeviceCoordinator> (this)] (const WindowsAudioEndpointEvent& event)
    {
        if (auto* self = weak.get())
            self->handleEndpointEvent (event);
    });

    if (ok)
    {
        juce::Logger::writeToLog ("audio.endpoint.watcher_started");
        recordEvent (categoryStartup, severityInfo, "audio.endpoint.watcher_started", {});
    }
    else
    {
        juce::Logger::writeToLog ("audio.endpoint.watcher_failed " + watcher.lastError());
        recordEvent (categoryError, severityError, "audio.endpoint.watcher_failed", watcher.lastError());
    }
    return ok;
}

void AudioDeviceCoordinator::stopPlatformEndpointWatcher()
{
    // Looks at the member instead of calling endpointWatcher(), which would create a watcher just
    // to stop it.
    if (watcher_ == nullptr || ! watcher_->isRunning())
        return;
    watcher_->stop();
    juce::Logger::writeToLog ("audio.endpoint.watcher_stopped");
    recordEvent (categoryStartup, severityInfo, "audio.endpoint.watcher_stopped", {});
}

void AudioDeviceCoordinator::handleEndpointEvent (const WindowsAudioEndpointEvent& event)
{
    // Only reports: an unplugged endpoint changes no status here. What it adds is whether the
    // event concerns the preferred or the current device, judged by the endpoint ids that
    // reconciling saved. A profile without an id therefore matches nothing.
    const auto s = status();
    bool matchesPreferred = false, matchesCurrent = false;
    if (profileStore_ != nullptr)
    {
        if (const auto* preferred = profileStore_->preferredProfile())
            matchesPreferred = preferred->endpointId.isNotEmpty() && preferred->endpointId == event.endpointId;
        if (const auto* current = profileStore_->findByName (s.backendName, s.deviceName))
            matchesCurrent = current->endpointId.isNotEmpty() && current->endpointId == event.endpointId;
    }

    // Indexed by the event's kind, so the order of the names is fixed: kind 1 is logged as
    // "audio.endpoint.device_removed". A name added here needs the bound 5 below raised with it.
    static const char* const types[] = { "audio.endpoint.device_added", "audio.endpoint.device_removed",
                                         "audio.endpoint.device_state_changed", "audio.endpoint.default_changed",
                                         "audio.endpoint.property_changed" };
    const juce::String type = event.kind >= 0 && event.kind < 5 ? types[event.kind] : "audio.endpoint.unknown";

    auto line = type + " endpoint=" + event.endpointId + " " + event.detail;
    if (matchesPreferred)
        line << " matchesPreferred=1";
    if (matchesCurrent)
        line << " matchesCurrent=1";
    juce::Logger::writeToLog (line);

    recordEvent (categoryEndpoint, (matchesPreferred || matchesCurrent) ? severityWarning : severityInfo, type,
                 event.endpointId + " " + event.detail);
}

void AudioDeviceCoordinator::reconcileEndpoints (juce::AudioDeviceManager& deviceManager)
{
    // Without a store there is no profile to write an id into, so the endpoints are not even
    // listed.
    if (profileStore_ == nullptr)
        return;

    juce::Logger::writeToLog ("audio.endpoint.reconcile_started");
    recordEvent (categoryProfile, severityInfo, "audio.endpoint.reconcile_started", {});

    const auto endpoints = endpointWatcher().enumerateRenderEndpoints();
    // An empty list says nothing about the devices, so the profiles keep what they had instead of
    // being judged unmatched.
    if (endpoints.empty())
    {
        juce::Logger::writeToLog ("audio.endpoint.reconcile_failed no_endpoints");
        recordEvent (categoryError, severityWarning, "audio.endpoint.reconcile_failed", "no endpoints returned");
        return;
    }

    // The open device is matched each time, even if its profile already has an id, so a changed
    // endpoint id is picked up.
    if (auto* device = deviceManager.getCurrentAudioDevice())
        reconcileProfileEndpoint (device->getName(), endpoints, "current");

    // Asked for after the current device was handled: when both are the same profile, the id may
    // just have been filled in, and the second match is then skipped.
    if (const auto* preferred = profileStore_->preferredProfile(); preferred != nullptr && preferred->endpointId.isEmpty())
    {
        // A copy, because the call below changes and saves the store that owns the profile.
        const auto name = preferred->deviceName;
        reconcileProfileEndpoint (name, endpoints, "preferred");
    }
}

void AudioDeviceCoordinator::reconcileProfileEndpoint (const juce::String& name, const std::vector<RenderEndpointInfo>& endpoints,
                                                       const juce::String& target)
{
    if (name.isEmpty() || profileStore_ == nullptr)
        return;

    // The pointers refer into the caller's list, which stays unchanged for the whole call. An
    // endpoint lands in one list at most, the exact one first.
    std::vector<const RenderEndpointInfo*> exact, normalised;
    const auto wanted = normaliseEndpointName (name);
    for (const auto& e : endpoints)
    {
        if (e.friendlyName == name)
            exact.push_back (&e);
        else if (normaliseEndpointName (e.friendlyName) == wanted)
            normalised.push_back (&e);
    }

    juce::String confidence, reason;
    const RenderEndpointInfo* matched = nullptr;
    // An id is taken only from a single candidate. One exact match wins however many others are
    // merely similar, and two exact ones are ambiguous at once, as the looser comparison could not
    // tell them apart. Wanting "Speakers", the endpoints "Speakers" and "SPEAKERS" give the first
    // with high confidence; without the first, the second is taken.
    if (exact.size() == 1)
    {
        confidence = "high";
        reason = "exact friendly-name match (" + target + ")";
        matched = exact.front();
    }
    else if (exact.size() >= 2)
    {
        confidence = "ambiguous";
        reason = "multiple endpoints share friendly name '" + name + "' (" + target + ")";
    }
    else if (normalised.size() == 1)
    {
        confidence = "high";
        reason = "normalised name match (" + target + ")";
        matched = normalised.front();
    }
    else if (normalised.size() >= 2)
    {
        confidence = "ambiguous";
        reason = "multiple endpoints normalise to '" + wanted + "'";
    }
    else
    {
        confidence = "none";
        reason = "no endpoint matched '" + name + "'";
    }

    // The lookup uses the backend of the current status together with the name. With no such
    // profile there is nowhere to keep a result, so nothing is saved or logged.
    auto* profile = profileStore_->findByName (status().backendName, name);
    if (profile == nullptr)
        return;

    if (confidence == "high")
    {
        // matched is set in exactly the two branches that chose "high", so it is not null here.
        const auto endpointId = matched->id;
        // An endpoint without an id must not overwrite one saved earlier.
        if (endpointId.isNotEmpty())
        {
            profile->endpointId = endpointId;
            profile->endpointReconcileConfidence = "high";
            profile->endpointReconcileReason = reason;
            // Copied before save() so that the event text does not depend on the profile pointer
            // staying valid through it.
            const auto profileId = profile->profileId;
            profileStore_->save();
            profileStore_->sendEvent ("audio.endpoint.profile_endpoint_saved",
                                      "id=" + profileId + " endpoint=" + endpointId + " confidence=high");
        }
        juce::Logger::writeToLog ("audio.endpoint.reconcile_success target=" + target + " endpoint=" + endpointId + " confidence=high");
        recordEvent (categoryProfile, severityInfo, "audio.endpoint.reconcile_success", "target=" + target + " endpoint=" + endpointId);
    }
    else if (confidence == "ambiguous")
    {
        // Only the verdict and its reason are stored; an endpoint id from an earlier match stays
        // in place.
        profile->endpointReconcileConfidence = "ambiguous";
        profile->endpointReconcileReason = reason;
        const auto profileId = profile->profileId;
        profileStore_->save();
        profileStore_->sendEvent ("audio.endpoint.reconcile_ambiguous", "id=" + profileId + " " + reason);
        recordEvent (categoryProfile, severityWarning, "audio.endpoint.reconcile_ambiguous", reason);
    }
    else
    {
        // The profile is left untouched: the device may simply be unplugged now, and an id found
        // earlier can still be right when it returns.
        juce::Logger::writeToLog ("audio.endpoint.reconcile_failed " + reason);
        recordEvent (categoryProfile, severityInfo, "audio.endpoint.reconcile_failed", reason);
    }
}
} // namespace plinova
