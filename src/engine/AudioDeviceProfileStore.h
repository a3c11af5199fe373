#pragma once

#include "engine/AudioDeviceProfile.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace plinova
{
class AppSettingsStore;

// The remembered output devices, stored as one JSON array under
// "audioDeviceProfiles". Message thread only.
class AudioDeviceProfileStore
{
public:
    static constexpr const char* settingsKey = "audioDeviceProfiles";

    using EventCallback = std::function<void (const juce::String& eventType, const juce::String& detail)>;

    // `settings` may be null: the profiles then live in memory only.
    explicit AudioDeviceProfileStore (AppSettingsStore* settings);

    // Reads the stored list (an unparsable or non-array value gives an empty list).
    void load();
    // Writes the whole list under the settings lock (re-read, set, save);
    // false when there is no settings file or the write failed.
    bool save();

    static AudioDeviceProfile fromJson (const juce::var& value);
    static juce::var toJson (const AudioDeviceProfile& profile);

    // Adds or refreshes the profile of a device that has just opened, saves,
    // and answers its id.
    juce::String upsertSuccessfulOpen (const juce::String& backendName, const juce::String& deviceName,
                                       const juce::String& deviceIdentifier, double sampleRate, int blockSize,
                                       int outputChannels);

    // Makes the profile with this id the only preferred one; saves when a
    // flag changed and answers whether one did.
    bool setPreferred (const juce::String& profileId);
    // Clears every preferred flag; saves when one was set and answers whether one was.
    bool clearPreferred();

    // The first profile marked preferred for start-up, or null.
    AudioDeviceProfile* preferredProfile();
    // The first profile of this back end and device name, or null.
    AudioDeviceProfile* findByName (const juce::String& backendName, const juce::String& deviceName);

    std::vector<AudioDeviceProfile>& profiles() noexcept { return profiles_; }
    const std::vector<AudioDeviceProfile>& profiles() const noexcept { return profiles_; }

    // Sends an event through the event callback (when set).
    void sendEvent (const juce::String& eventType, const juce::String& detail) const;

    EventCallback onEvent;

private:
    AppSettingsStore* settings_;
    std::vector<AudioDeviceProfile> profiles_;
};
} // namespace plinova
