#pragma once

#include "setlifecycle/InstanceMode.h"

#include <juce_events/juce_events.h>

namespace plinova
{
// This instance's status as the status bar shows it.
struct InstanceStatusRecord
{
    int instanceNumber = 1;
    juce::String instanceName { "Instance 1" };
    InstanceMode mode = InstanceMode::normal;
    int lockMode = 0;
    int lockOwnershipState = 0; // 1 owner, 2 stale recovered, 3 taken over, 4 lost
    juce::String otherHolderName;
    int otherHolderNumber = 0;
    int otherHolderPid = 0;
    CoordinationAction coordinationAction = CoordinationAction::independent;
    juce::String coordinationGroup;
    InstanceProtectionLevel protectionLevel = InstanceProtectionLevel::normal;

    bool operator== (const InstanceStatusRecord&) const = default;
};

// The status record as a change broadcaster: a change message only when a
// field changed.
class InstanceStatusModel : public juce::ChangeBroadcaster
{
public:
    const InstanceStatusRecord& status() const noexcept { return record_; }

    void setStatus (const InstanceStatusRecord& record)
    {
        if (record == record_)
            return;
        record_ = record;
        sendChangeMessage();
    }

private:
    InstanceStatusRecord record_;
};
} // namespace plinova
