#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// How this instance holds its open Set: its number and name, the instance mode,
// the lock mode and its standing towards the Set's lock, the other owner, and
// the coordination values. Message thread only.
struct InstanceStatusRecord
{
    enum Ownership
    {
        none = 0,
        owner = 1,
        ownerAfterStaleRecovery = 2,
        ownerAfterTakeOver = 3,
        lost = 4
    };

    enum CoordinatorState
    {
        local = 0,
        connected = 1,
        reconnecting = 2,
        unavailable = 3
    };

    int instanceNumber = 1;
    juce::String instanceName { "Instance 1" };
    int mode = 0;      // InstanceMode
    int lockMode = 0;  // SetLockService::LockMode
    int ownership = none;
    juce::String otherOwnerName;
    int otherOwnerNumber = 0;
    juce::int64 otherOwnerPid = 0;
    bool staleRecovered = false;
    juce::String lockFailure;   // why the open Set's lock could not be taken, when that is why it is read-only
    int coordinatorState = local;
    int coordinationAction = 0; // CoordinationAction
    juce::String coordinationGroup;
    int protectionLevel = 0;    // InstanceProtectionLevel

    bool operator== (const InstanceStatusRecord&) const = default;
};
} // namespace plinova
