/*
 * Offers one typed method per event on top of a single append(), so callers pass plain values and
 * the key names stay in one place. The Kind given to append() selects the text stored in the
 * record. The file must be set before the first event, because events logged earlier are dropped
 * without a message. Calls may come from several threads: the lock protects the members and orders
 * the writes.
 */
#pragma once

#include "setlifecycle/InstanceModes.h"
#include "setlifecycle/SetLockService.h"

#include <juce_core/juce_core.h>

namespace plinova
{
// The append-only event log of the instances of one user: coordination.log in the
// app-data folder. Each record is one JSON line ("ts", "kind", "data") followed by
// a line feed and one zero byte, written with a single write() on a descriptor
// opened for appending, so records of several instances never overwrite each
// other. Appending never reports an error: a failed record is dropped.
class CoordinationLog
{
public:
    // The values count up from 0 without gaps and serve as indexes into the name table beside
    // append(). A new enumerator needs its name at the same position there, and the table's size
    // raised by one. Log files hold the names, not the numbers.
    enum class Kind
    {
        InstanceRegistered = 0,
        InstanceClosed,
        InstanceHeartbeatMissed,
        SetLockAcquired,
        SetLockRejected,
        SetLockRecovered,
        SetLockTakenOver,
        SetLockLostOwnership,
        SetOpenedReadWrite,
        SetOpenedReadOnly,
        SetOpenedPlaybackOnly,
        TemporaryCopyCreated,
        SetOpenedTemporaryCopy,
        SaveBlockedReadOnly,
        SaveBlockedPlaybackOnly,
        WriteBlockedReadOnly,
        WriteBlockedPlaybackOnly,
        OpenReadOnlyBlockedSchemaUpdate,
        OpenPlaybackOnlyBlockedSchemaUpdate,
        StaleSessionReclaimed,
        PlaybackStartedLocal,
        RemoteStopSent,
        RemoteStopApplied,
        RemoteStopIgnored,
        CoordinatorChanged,
        RecoveryPromptShown
    };

    using LockInfo = SetLockService::LockInfo;

    CoordinationLog() = default;
    // A copy would have its own lock and its own refusal flag while pointing at the same file, so
    // neither would cover both objects any longer.
    CoordinationLog (const CoordinationLog&) = delete;
    CoordinationLog& operator= (const CoordinationLog&) = delete;

    // Stores the file and creates its folder.
    void setFile (const juce::File& file);
    // Returns a copy taken under the lock; an empty File means that nothing is being logged.
    juce::File getFile() const;

    // Writes one record with the given data object.
    void append (Kind kind, juce::DynamicObject::Ptr data);

    // A value outside the enum gives "unknown" rather than failing.
    static juce::String kindName (Kind kind);

    void logInstanceRegistered (const juce::String& instanceId, int instanceNumber, const juce::String& instanceName,
                                juce::int64 pid, const juce::String& host);
    void logInstanceClosed (const juce::String& instanceId, int instanceNumber);
    // The peer is the instance whose heartbeat failed to arrive, not the one writing the record.
    void logInstanceHeartbeatMissed (const juce::String& peerInstanceId, int peerInstanceNumber, int secondsSinceHeartbeat);
    void logSetLockAcquired (const juce::File& setFile, const juce::String& stableSetId, SetLockService::LockMode mode);
    // The owner is the instance named in the record as holding the lock that was refused.
    void logSetLockRejected (const juce::File& setFile, const juce::String& stableSetId, const LockInfo& owner);
    // Here and in the taken-over event, prior describes the earlier holder, including its process
    // id.
    void logSetLockRecovered (const juce::File& setFile, const juce::String& stableSetId, const LockInfo& prior);
    void logSetLockTakenOver (const juce::File& setFile, const juce::String& stableSetId, const LockInfo& prior);
    // Takes the opposite side from the two events above: the lock information is that of the new
    // owner.
    void logSetLockLostOwnership (const juce::File& setFile, const juce::String& stableSetId, const LockInfo& newOwner);
    void logSetOpenedReadWrite (const juce::File& setFile, const juce::String& stableSetId);
    void logSetOpenedReadOnly (const juce::File& setFile, const juce::String& stableSetId);
    void logSetOpenedPlaybackOnly (const juce::File& setFile, const juce::String& stableSetId);
    void logTemporaryCopyCreated (const juce::File& originalSetFile, const juce::File& copySetFile);
    void logSetOpenedTemporaryCopy (const juce::File& copySetFile);
    void logSaveBlockedReadOnly (const juce::File& setFile);
    void logSaveBlockedPlaybackOnly (const juce::File& setFile);
    void logWriteBlockedReadOnly (const juce::File& setFile, const juce::String& actionLabel);
    void logWriteBlockedPlaybackOnly (const juce::File& setFile, const juce::String& actionLabel);
    // The first number is the schema version found in the file and the second the one required;
    // both are plain ints, so swapping them would compile unnoticed.
    void logOpenReadOnlyBlockedSchemaUpdate (const juce::File& setFile, int storedSchemaVersion, int requiredSchemaVersion);
    void logOpenPlaybackOnlyBlockedSchemaUpdate (const juce::File& setFile, int storedSchemaVersion, int requiredSchemaVersion);
    void logStaleSessionReclaimed (const juce::String& staleInstanceId, int staleInstanceNumber, juce::int64 stalePid,
                                   const juce::File& sessionFile);
    void logPlaybackStartedLocal (juce::int64 sequence, const juce::String& coordinationGroup, int cartId,
                                  CoordinationAction action, const juce::String& commandSource);
    // The instance given here is the receiver, while the applied and ignored events take the
    // sender.
    void logRemoteStopSent (juce::int64 sequence, const juce::String& targetInstanceId, int targetInstanceNumber,
                            const juce::String& coordinationGroup);
    void logRemoteStopApplied (juce::int64 sequence, const juce::String& sourceInstanceId, int sourceInstanceNumber,
                               const juce::String& coordinationGroup);
    void logRemoteStopIgnored (juce::int64 sequence, const juce::String& sourceInstanceId,
                               const juce::String& coordinationGroup, const juce::String& reason);
    void logCoordinatorChanged (const juce::String& newCoordinatorInstanceId, int newCoordinatorInstanceNumber);
    void logRecoveryPromptShown (const juce::File& setFile, const juce::String& kind);

private:
    // Guards the two members below and is held while a record is written. It is mutable so that
    // the const getFile() can lock it.
    mutable juce::CriticalSection lock_;
    // Empty until setFile() is called, and append() does nothing while it is.
    juce::File file_;
    bool refusalLogged_ = false; // once per file: a refused append is said once
};
} // namespace plinova
