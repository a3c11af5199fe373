/*
 * Keeps the list of remembered output devices in memory and mirrors it to one JSON setting. load()
 * replaces the list with what was stored; the methods that record an open or change the preferred
 * flag edit the list and then write it whole through save(). A profile's id ties these steps
 * together: recording an open answers the id that setPreferred() takes. Lookups hand out pointers
 * into the vector, so they hold only until the list is reloaded or grows.
 */
#include "engine/AudioDeviceProfileStore.h"

#include "model/AppSettingsStore.h"
#include "platform/BoundedJson.h"

namespace plinova
{
AudioDeviceProfileStore::AudioDeviceProfileStore (AppSettingsStore* settings) : settings_ (settings) {}

void AudioDeviceProfileStore::load()
{
    // Cleared before the early returns, so a second load cannot append duplicates, and a missing
    // or empty setting leaves an empty list.
    profiles_.clear();
    if (settings_ == nullptr)
        return;

    const auto text = settings_->getString (settingsKey);
    if (text.isEmpty())
        return;

    const auto parsed = boundedJson::parseOrVoid (text);
    if (const auto* array = parsed.getArray())
        for (const auto& element : *array)
            profiles_.push_back (fromJson (element));
}

bool AudioDeviceProfileStore::save()
{
    if (settings_ == nullptr)
        return false;

    juce::Array<juce::var> array;
    for (const auto& profile : profiles_)
        array.add (toJson (profile));
    // Written on one line, with up to 15 decimal places for the sample rates.
    const auto text = juce::JSON::toString (juce::var (array), true, 15);

    // Under the settings lock, on the freshly re-read file: keys another
    // instance saved meanwhile survive.
    return settings_->applyBatch ([&text] (juce::PropertiesFile& file) { file.setValue (settingsKey, text); });
}

// Reads each field by its key; a missing key gives an empty text, 0 or false, so a list that lacks
// newer fields still loads. An element that is not an object gives a default profile, which load()
// keeps in the list with an empty id.
AudioDeviceProfile AudioDeviceProfileStore::fromJson (const juce::var& value)
{
    AudioDeviceProfile p;
    if (! value.isObject())
        return p;

    const auto text = [&value] (const char* key) { return value.getProperty (key, juce::var()).toString(); };
    p.profileId = text ("profileId");
    p.userLabel = text ("userLabel");
    p.backendName = text ("backendName");
    p.deviceName = text ("deviceName");
    p.deviceIdentifier = text ("deviceIdentifier");
    p.stableHardwareId = text ("stableHardwareId");
    p.containerId = text ("containerId");
    p.endpointId = text ("endpointId");
    p.lastSuccessfulSampleRate = (double) value.getProperty ("lastSuccessfulSampleRate", 0.0);
    p.lastSuccessfulBlockSize = (int) value.getProperty ("lastSuccessfulBlockSize", 0);
    p.lastKnownOutputChannels = (int) value.getProperty ("lastKnownOutputChannels", 0);
    // The time is stored as ISO 8601 text but held as milliseconds since 1970, so it is converted
    // here; a missing or empty text means 0.
    const auto openTime = text ("lastSuccessfulOpenTime");
    p.lastSuccessfulOpenTime = openTime.isNotEmpty() ? juce::Time::fromISO8601 (openTime).toMilliseconds() : 0;
    p.lastFailureReason = text ("lastFailureReason");
    p.wasLastOpenSuccessful = (bool) value.getProperty ("wasLastOpenSuccessful", false);
    p.preferredForStartup = (bool) value.getProperty ("preferredForStartup", false);
    p.endpointReconcileConfidence = text ("endpointReconcileConfidence");
    p.endpointReconcileReason = text ("endpointReconcileReason");
    return p;
}

juce::var AudioDeviceProfileStore::toJson (const AudioDeviceProfile& p)
{
    // The var returned at the end takes a counted reference to this object, so nothing deletes it
    // by hand.
    auto* o = new juce::DynamicObject();
    o->setProperty ("profileId", p.profileId);
    o->setProperty ("userLabel", p.userLabel);
    o->setProperty ("backendName", p.backendName);
    o->setProperty ("deviceName", p.deviceName);
    o->setProperty ("deviceIdentifier", p.deviceIdentifier);
    o->setProperty ("stableHardwareId", p.stableHardwareId);
    o->setProperty ("containerId", p.containerId);
    o->setProperty ("endpointId", p.endpointId);
    o->setProperty ("lastSuccessfulSampleRate", p.lastSuccessfulSampleRate);
    o->setProperty ("lastSuccessfulBlockSize", p.lastSuccessfulBlockSize);
    o->setProperty ("lastKnownOutputChannels", p.lastKnownOutputChannels);
    o->setProperty ("lastSuccessfulOpenTime", juce::Time (p.lastSuccessfulOpenTime).toISO8601 (true));
    o->setProperty ("lastFailureReason", p.lastFailureReason);
    o->setProperty ("wasLastOpenSuccessful", p.wasLastOpenSuccessful);
    o->setProperty ("preferredForStartup", p.preferredForStartup);
    o->setProperty ("endpointReconcileConfidence", p.endpointReconcileConfidence);
    o->setProperty ("endpointReconcileReason", p.endpointReconcileReason);
    return juce::var (o);
}

// Looks for the device by identifier, then by back end and name, and adds a profile with a new id
// when both fail. A found profile keeps its id, label, preferred flag and stored names; only the
// results of the open are refreshed.
juce::String AudioDeviceProfileStore::upsertSuccessfulOpen (const juce::String& backendName, const juce::String& deviceName,
                                                            const juce::String& deviceIdentifier, double sampleRate,
                                                            int blockSize, int outputChannels)
{
    AudioDeviceProfile* profile = nullptr;
    // An empty identifier is not compared, or a device without one would match the first profile
    // that also has none.
    if (deviceIdentifier.isNotEmpty())
        for (auto& p : profiles_)
            if (p.deviceIdentifier == deviceIdentifier)
            {
                profile = &p;
                break;
            }
    if (profile == nullptr)
        profile = findByName (backendName, deviceName);
    if (profile == nullptr)
    {
        AudioDeviceProfile fresh;
        fresh.profileId = juce::Uuid().toDashedString();
        fresh.backendName = backendName;
        fresh.deviceName = deviceName;
        fresh.deviceIdentifier = deviceIdentifier;
        profiles_.push_back (fresh);
        // Taken after the push, because growing the vector can move every profile.
        profile = &profiles_.back();
    }

    profile->lastSuccessfulSampleRate = sampleRate;
    profile->lastSuccessfulBlockSize = blockSize;
    profile->lastKnownOutputChannels = outputChannels;
    profile->lastSuccessfulOpenTime = juce::Time::currentTimeMillis();
    profile->lastFailureReason.clear();
    profile->wasLastOpenSuccessful = true;
    // Copied before the save and the event callback, so the event text and the answer no longer
    // depend on the pointer into the list.
    const auto id = profile->profileId;
    const auto name = profile->deviceName;

    save();
    sendEvent ("audio.profile.saved", "id=" + id + " device=" + name);
    return id;
}

// Gives each profile the flag its id calls for. With A preferred, choosing B changes two flags and
// saves once; choosing B again changes none and writes nothing. An id that no profile has clears
// the flag everywhere.
bool AudioDeviceProfileStore::setPreferred (const juce::String& profileId)
{
    bool changed = false;
    for (auto& p : profiles_)
    {
        const bool preferred = p.profileId == profileId;
        // The old flag is compared before the next line overwrites it.
        changed = changed || p.preferredForStartup != preferred;
        p.preferredForStartup = preferred;
    }
    if (changed)
        save();
    return changed;
}

bool AudioDeviceProfileStore::clearPreferred()
{
    bool anySet = false;
    for (auto& p : profiles_)
    {
        // Read before the flag is cleared; one set flag is enough to make the save necessary.
        anySet = anySet || p.preferredForStartup;
        p.preferredForStartup = false;
    }
    if (anySet)
        save();
    return anySet;
}

AudioDeviceProfile* AudioDeviceProfileStore::preferredProfile()
{
    for (auto& p : profiles_)
        if (p.preferredForStartup)
            return &p;
    return nullptr;
}

// Both parts must match exactly, so the same device name under two back ends counts as two
// devices.
AudioDeviceProfile* AudioDeviceProfileStore::findByName (const juce::String& backendName, const juce::String& deviceName)
{
    for (auto& p : profiles_)
        if (p.backendName == backendName && p.deviceName == deviceName)
            return &p;
    return nullptr;
}

void AudioDeviceProfileStore::sendEvent (const juce::String& eventType, const juce::String& detail) const
{
    // Calling an empty std::function throws, so an unset callback is skipped.
    if (onEvent)
        onEvent (eventType, detail);
}
} // namespace plinova
