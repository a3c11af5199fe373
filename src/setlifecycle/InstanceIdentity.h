#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
class CoordinationLog;

// Who this running Plinova is among the instances on the machine: a random id, the
// lowest free instance number, a display name, its process id and computer name.
// Registered once at start-up; lives as long as its owner.
class InstanceIdentity
{
public:
    InstanceIdentity();

    // Gives the instance its id, number and name (once). First deletes the session
    // files of this computer whose process is gone and whose heartbeat is stale.
    void registerInstance (const juce::File& instancesFolder, CoordinationLog* log);

    // Deletes the session files of this computer whose heartbeat is stale at
    // `now` and whose process is gone, both together; answers their instance ids.
    static juce::StringArray reclaimStaleSessions (const juce::File& instancesFolder, CoordinationLog* log);
    static juce::StringArray reclaimStaleSessions (const juce::File& instancesFolder, CoordinationLog* log, juce::int64 now);
    static int lowestFreeInstanceNumber (const juce::File& instancesFolder);
    static juce::String newInstanceId();
    // True for a text of the form newInstanceId() gives.
    static bool isInstanceId (const juce::String& text);

    const juce::String& instanceId() const noexcept { return instanceId_; }
    int instanceNumber() const noexcept { return instanceNumber_; }
    const juce::String& instanceName() const noexcept { return instanceName_; }
    juce::int64 pid() const noexcept { return pid_; }
    const juce::String& host() const noexcept { return host_; }
    bool isRegistered() const noexcept { return registered_; }
    // The ids of the sessions the registration reclaimed.
    const juce::StringArray& reclaimedInstanceIds() const noexcept { return reclaimedIds_; }

    static constexpr const char* sessionFilePattern = "*.session.json";

private:
    juce::String instanceId_;
    int instanceNumber_ = 1;
    juce::String instanceName_;
    juce::int64 pid_ = 0;
    juce::String host_;
    bool registered_ = false;
    juce::StringArray reclaimedIds_;
};
} // namespace plinova
