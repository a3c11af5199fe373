/*
 * Builds the status record for three events: start-up, changed coordination values and a lost Set
 * lock. Each function copies the model's current record, edits the copy and stores it with a
 * single setStatus call, so listeners do not see a half-updated state. The lost-lock path also
 * writes the log and updates the session before it touches the model.
 */
#include "setlifecycle/InstanceStatusUpdates.h"

#include "setlifecycle/CoordinationLog.h"
#include "setlifecycle/InstanceIdentity.h"
#include "setlifecycle/InstanceStatusModel.h"
#include "setlifecycle/RuntimeSessionStore.h"

namespace plinova
{
namespace
{
// Shared by start-up and later changes so that both fill the same three fields. The record holds
// plain integers, hence the casts.
void copyValues (InstanceStatusRecord& status, const CoordinationValues& values)
{
    status.coordinationAction = (int) values.action;
    status.coordinationGroup = values.group;
    status.protectionLevel = (int) values.protectionLevel;
}
} // namespace

void publishStartupInstanceStatus (InstanceStatusModel& model, const InstanceIdentity& identity,
                                   const CoordinationValues& values)
{
    auto status = model.getStatus();
    status.instanceNumber = identity.instanceNumber();
    status.instanceName = identity.instanceName();
    status.mode = (int) InstanceMode::Normal;
    status.lockMode = (int) SetLockService::LockMode::None;
    status.ownership = InstanceStatusRecord::none;
    status.otherOwnerName = {};
    status.otherOwnerNumber = 0;
    status.otherOwnerPid = 0;
    status.staleRecovered = false;
    status.lockFailure = {};
    status.coordinatorState = InstanceStatusRecord::local;
    copyValues (status, values);
    model.setStatus (status);
}

void publishCoordinationValues (InstanceStatusModel& model, const CoordinationValues& values)
{
    // Starting from the current record keeps mode, lock and ownership fields as they are.
    auto status = model.getStatus();
    copyValues (status, values);
    model.setStatus (status);
}

juce::String lockTakenOverNotice (const SetLockService::LockInfo& holder)
{
    // A holder without a name is shown by number: number 3 gives "Instance 3".
    const auto name = holder.instanceName.isNotEmpty() ? holder.instanceName
                                                       : "Instance " + juce::String (holder.instanceNumber);
    return "Set lock taken over by " + name + ". Save is disabled.";
}

juce::String applyLockLost (const juce::File& lostSetFile, const SetLockService::LockInfo& holder,
                            const juce::File& openSetFile, const juce::String& openStableSetId,
                            CoordinationLog& log, RuntimeSessionStore& session, InstanceStatusModel& model)
{
    // Paths are compared through pathKey, the lock service's own form, rather than as File
    // objects. An empty openSetFile means no Set is open and can never match.
    const bool isOpenSet = openSetFile != juce::File()
                           && SetLockService::pathKey (lostSetFile) == SetLockService::pathKey (openSetFile);

    // Logged for both cases. The stable id belongs to the open Set, so an outgoing Set is logged
    // with an empty one.
    log.logSetLockLostOwnership (lostSetFile, isOpenSet ? openStableSetId : juce::String(), holder);
    if (! isOpenSet)
        return {}; // an outgoing Set: nothing about the open one changes

    // File and id are passed again unchanged; the new part is the read-only mode.
    session.setOpenSet (openSetFile, openStableSetId, InstanceMode::ReadOnly);

    auto status = model.getStatus();
    status.mode = (int) InstanceMode::ReadOnly;
    status.lockMode = (int) SetLockService::LockMode::None;
    status.ownership = InstanceStatusRecord::lost;
    // The name is stored as received and may be empty, unlike in the notice, so the number is
    // stored beside it.
    status.otherOwnerName = holder.instanceName;
    status.otherOwnerNumber = holder.instanceNumber;
    status.otherOwnerPid = holder.pid;
    // These two describe how the lock was obtained or refused earlier, which no longer applies
    // once it is lost.
    status.staleRecovered = false;
    status.lockFailure = {};
    model.setStatus (status);

    return lockTakenOverNotice (holder);
}
} // namespace plinova
