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
    // files of this computer whose process is gone.
    void registerInstance (const juce::File& instancesFolder, CoordinationLog* log);

    static void reclaimStaleSessions (const juce::File& instancesFolder, CoordinationLog* log);
    static int lowestFreeInstanceNumber (const juce::File& instancesFolder);
    static juce::String newInstanceId();

    const juce::String& instanceId() const noexcept { return instanceId_; }
    int instanceNumber() const noexcept { return instanceNumber_; }
    const juce::String& instanceName() const noexcept { return instanceName_; }
    juce::int64 pid() const noexcept { return pid_; }
    const juce::String& host() const noexcept { return host_; }
    bool isRegistered() const noexcept { return registered_; }

    static constexpr const char* sessionFilePattern = "*.session.json";

private:
    juce::String instanceId_;
    int instanceNumber_ = 1;
    juce::String instanceName_;
    juce::int64 pid_ = 0;
    juce::String host_;
    bool registered_ = false;
};
} // namespace plinova
