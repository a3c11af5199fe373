#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
class CoordinationLog;

// This process's identity among the running instances: an id, the lowest
// free instance number and a name. Stand-in for the instance-coordination
// work: numbers are taken from the session files of live processes.
class InstanceIdentity
{
public:
    // Creates the folder, assigns a new id and the lowest free number.
    bool registerInstance (const juce::File& instancesFolder, CoordinationLog& log);

    const juce::String& instanceId() const noexcept { return instanceId_; }
    int instanceNumber() const noexcept { return instanceNumber_; }
    const juce::String& instanceName() const noexcept { return instanceName_; }
    int processId() const noexcept { return processId_; }
    const juce::File& instancesFolder() const noexcept { return folder_; }

private:
    juce::File folder_;
    juce::String instanceId_;
    int instanceNumber_ = 1;
    juce::String instanceName_ { "Instance 1" };
    int processId_ = 0;
};
} // namespace plinova
