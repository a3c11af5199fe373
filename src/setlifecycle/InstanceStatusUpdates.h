#pragma once

#include "setlifecycle/ProfileUpdates.h"
#include "setlifecycle/SetLockService.h"

#include <juce_core/juce_core.h>

namespace plinova
{
class CoordinationLog;
class InstanceIdentity;
class InstanceStatusModel;
class RuntimeSessionStore;

// The status record at start-up, once the coordinator has started: number and
// name from the identity, mode normal, lock fields cleared, coordinator local,
// and the coordination values.
void publishStartupInstanceStatus (InstanceStatusModel& model, const InstanceIdentity& identity,
                                   const CoordinationValues& values);

// The status record after a change of the coordination values.
void publishCoordinationValues (InstanceStatusModel& model, const CoordinationValues& values);

// "Set lock taken over by <holder>. Save is disabled."
juce::String lockTakenOverNotice (const SetLockService::LockInfo& holder);

// Another instance took a lock of ours. Logs "set_lock.lost_ownership"; when the
// Set is the open one, also switches the session to read-only and stores the lost
// ownership in the status record. Answers the notice to show as a toast (without
// changing the status text), or empty when the Set is not the open one.
juce::String applyLockLost (const juce::File& lostSetFile, const SetLockService::LockInfo& holder,
                            const juce::File& openSetFile, const juce::String& openStableSetId,
                            CoordinationLog& log, RuntimeSessionStore& session, InstanceStatusModel& model);
} // namespace plinova
