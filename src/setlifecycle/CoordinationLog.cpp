/*
 * Turns coordination events into JSON records and appends them to one shared file. Each log method
 * packs its arguments into a data object through the chained Data builder and passes it with its
 * kind to append(), which adds the time and the kind's text, then opens, writes and closes the
 * file. setFile() has to come first: until a file is set, append() returns without writing. One
 * lock guards the file name and the once-only refusal flag, and also keeps the writes of this
 * process apart.
 */
#include "setlifecycle/CoordinationLog.h"

#include "setlifecycle/InstanceFiles.h"

#include "platform/OpenedRegularFile.h"
#include "platform/SystemErrorText.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace plinova
{
namespace
{
// A name's position is the numeric value of its Kind: InstanceClosed is 1 and finds
// "instance.closed" at index 1. Names must therefore be added, moved or removed together with the
// enumerators. The array size is fixed at 26, so a surplus name does not compile, while a missing
// one leaves a null pointer at the end.
constexpr std::array<const char*, 26> kindNames {
    "instance.registered",
    "instance.closed",
    "instance.heartbeat_missed",
    "set_lock.acquired",
    "set_lock.rejected",
    "set_lock.recovered",
    "set_lock.taken_over",
    "set_lock.lost_ownership",
    "set.opened_read_write",
    "set.opened_read_only",
    "set.opened_playback_only",
    "set.temporary_copy_created",
    "set.opened_temporary_copy",
    "save.blocked_read_only",
    "save.blocked_playback_only",
    "write.blocked_read_only",
    "write.blocked_playback_only",
    "set.open_read_only_blocked_schema_update",
    "set.open_playback_only_blocked_schema_update",
    "instance.stale_session_reclaimed",
    "playback.started_local",
    "remote_stop.sent",
    "remote_stop.applied",
    "remote_stop.ignored",
    "coordinator.changed",
    "recovery.prompt_shown",
};

// Builds a data object key by key, in the order written.
class Data
{
public:
    // The setters return the builder itself so calls can be chained. Using a key twice replaces
    // its earlier value rather than adding a second entry.
    Data& text (const char* key, const juce::String& value) { object_->setProperty (key, value); return *this; }
    Data& number (const char* key, int value) { object_->setProperty (key, value); return *this; }
    // Used for process ids and sequences. A sequence built from milliseconds, such as
    // 1700000000000, is far above the int limit of 2147483647 and would not survive number().
    Data& number64 (const char* key, juce::int64 value) { object_->setProperty (key, value); return *this; }
    Data& path (const char* key, const juce::File& file) { return text (key, file.getFullPathName()); }

    // Hands out a counted reference, so the object outlives the temporary builder it was made in.
    juce::DynamicObject::Ptr done() { return object_; }

private:
    juce::DynamicObject::Ptr object_ { new juce::DynamicObject() };
};

// Answers true only when the whole record went out. If 120 of 200 bytes are written the answer is
// false and the rest is not retried, because a second write could land behind a record another
// process added in between.
bool writeAll (int fd, const char* data, size_t size)
{
    // One write() per record: with O_APPEND the kernel places it at the end as a whole.
    const auto written = ::write (fd, data, size);
    return written == (ssize_t) size;
}
} // namespace

void CoordinationLog::setFile (const juce::File& file)
{
    const juce::ScopedLock sl (lock_);
    file_ = file;
    // A new file gets a fresh chance to have its refusal reported, even if the previous file had
    // already used up its message.
    refusalLogged_ = false;
    // An empty File is accepted and switches logging off, and no folder is made for it.
    if (file_ != juce::File())
        file_.getParentDirectory().createDirectory();
}

juce::File CoordinationLog::getFile() const
{
    // The copy is made under the lock, so a setFile() on another thread cannot change the name
    // halfway through.
    const juce::ScopedLock sl (lock_);
    return file_;
}

juce::String CoordinationLog::kindName (Kind kind)
{
    const auto value = (int) kind;
    // The range check keeps a value cast from outside the enum, such as -1 or 26, from reading
    // past the array. It yields "unknown" instead.
    return value >= 0 && value < (int) kindNames.size() ? juce::String (kindNames[(size_t) value]) : juce::String ("unknown");
}

void CoordinationLog::append (Kind kind, juce::DynamicObject::Ptr data)
{
    // getFile() releases the lock before it returns, so the record is built without holding it. A
    // setFile() that arrives meanwhile takes effect from the next record on.
    const auto file = getFile();
    if (file == juce::File())
        return;

    juce::DynamicObject::Ptr record = new juce::DynamicObject();
    record->setProperty ("ts", instancefiles::timeText (instancefiles::nowMs()));
    record->setProperty ("kind", kindName (kind));
    // Null data becomes an empty object, so readers find an object under "data" in every record.
    record->setProperty ("data", data != nullptr ? juce::var (data.get()) : juce::var (new juce::DynamicObject()));

    auto line = instancefiles::toJsonLine (juce::var (record.get())).toStdString();
    line += '\n';
    line += '\0';

    // Held over open, write and close as well as the refusal flag. It orders the threads of this
    // process only; other processes are kept apart by appending with a single write.
    const juce::ScopedLock sl (lock_);
    // Never waited on: a FIFO or a device under the name is refused, once said.
    const int fd = openWithoutBlocking (file.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT, 0644, false);
    if (fd < 0)
    {
        // Copied at once, since the string and logger calls below may overwrite errno. A
        // non-blocking open for writing gives ENXIO for a FIFO without a reader, and EISDIR is the
        // answer for a directory, hence the shared wording for both.
        const int reason = errno;
        // exchange() sets the flag and returns its old value, so the first refusal is reported and
        // later ones stay silent until setFile() clears it. A successful append in between does
        // not clear it.
        if (! std::exchange (refusalLogged_, true))
            juce::Logger::writeToLog ("[coordination] log not written: "
                                      + (reason == ENXIO || reason == EISDIR
                                             ? "not a regular file: " + file.getFullPathName()
                                             : "cannot open " + file.getFullPathName() + " (" + systemErrorText (reason) + ")"));
        return;
    }
    // The descriptor lives for one record. If the log is renamed or deleted while the program
    // runs, the next append creates it again through O_CREAT.
    writeAll (fd, line.data(), line.size());
    ::close (fd);
}

void CoordinationLog::logInstanceRegistered (const juce::String& instanceId, int instanceNumber,
                                             const juce::String& instanceName, juce::int64 pid, const juce::String& host)
{
    // The process id is recorded together with the host because an id has meaning only on the
    // machine that issued it.
    append (Kind::InstanceRegistered, Data().text ("instance_id", instanceId).number ("instance_number", instanceNumber)
                                          .text ("instance_name", instanceName).number64 ("pid", pid).text ("host", host).done());
}

void CoordinationLog::logInstanceClosed (const juce::String& instanceId, int instanceNumber)
{
    append (Kind::InstanceClosed, Data().text ("instance_id", instanceId).number ("instance_number", instanceNumber).done());
}

void CoordinationLog::logInstanceHeartbeatMissed (const juce::String& peerInstanceId, int peerInstanceNumber,
                                                  int secondsSinceHeartbeat)
{
    // The fields describe the silent peer, not the instance that writes the record, hence the
    // "peer_" prefix on the keys.
    append (Kind::InstanceHeartbeatMissed, Data().text ("peer_instance_id", peerInstanceId)
                                               .number ("peer_instance_number", peerInstanceNumber)
                                               .number ("seconds_since_heartbeat", secondsSinceHeartbeat).done());
}

void CoordinationLog::logSetLockAcquired (const juce::File& setFile, const juce::String& stableSetId,
                                          SetLockService::LockMode mode)
{
    // The mode is stored as text, so old records stay readable if the numeric values of the enum
    // change.
    append (Kind::SetLockAcquired, Data().path ("set_path", setFile).text ("stable_set_id", stableSetId)
                                       .text ("lock_mode", SetLockService::lockModeText (mode)).done());
}

void CoordinationLog::logSetLockRejected (const juce::File& setFile, const juce::String& stableSetId, const LockInfo& owner)
{
    // Takes just the id and number from the lock information; the process id is left out here,
    // unlike in the recovered, taken-over and lost-ownership records.
    append (Kind::SetLockRejected, Data().path ("set_path", setFile).text ("stable_set_id", stableSetId)
                                       .text ("owner_instance_id", owner.instanceId)
                                       .number ("owner_instance_number", owner.instanceNumber).done());
}

void CoordinationLog::logSetLockRecovered (const juce::File& setFile, const juce::String& stableSetId, const LockInfo& prior)
{
    append (Kind::SetLockRecovered, Data().path ("set_path", setFile).text ("stable_set_id", stableSetId)
                                        .text ("prior_instance_id", prior.instanceId)
                                        .number ("prior_instance_number", prior.instanceNumber)
                                        .number64 ("prior_pid", prior.pid).done());
}

void CoordinationLog::logSetLockTakenOver (const juce::File& setFile, const juce::String& stableSetId, const LockInfo& prior)
{
    // Carries the same fields as a recovered lock, so the record's kind is what tells the two
    // apart.
    append (Kind::SetLockTakenOver, Data().path ("set_path", setFile).text ("stable_set_id", stableSetId)
                                        .text ("prior_instance_id", prior.instanceId)
                                        .number ("prior_instance_number", prior.instanceNumber)
                                        .number64 ("prior_pid", prior.pid).done());
}

void CoordinationLog::logSetLockLostOwnership (const juce::File& setFile, const juce::String& stableSetId,
                                               const LockInfo& newOwner)
{
    // The keys name the new owner, where the recovered and taken-over records name the previous
    // one. A reader following a lock from record to record has to mind that direction.
    append (Kind::SetLockLostOwnership, Data().path ("set_path", setFile).text ("stable_set_id", stableSetId)
                                            .text ("new_owner_instance_id", newOwner.instanceId)
                                            .number ("new_owner_instance_number", newOwner.instanceNumber)
                                            .number64 ("new_owner_pid", newOwner.pid).done());
}

void CoordinationLog::logSetOpenedReadWrite (const juce::File& setFile, const juce::String& stableSetId)
{
    // The read-write, read-only and playback-only records have identical data. The way the Set was
    // opened shows in the kind alone.
    append (Kind::SetOpenedReadWrite, Data().path ("set_path", setFile).text ("stable_set_id", stableSetId).done());
}

void CoordinationLog::logSetOpenedReadOnly (const juce::File& setFile, const juce::String& stableSetId)
{
    append (Kind::SetOpenedReadOnly, Data().path ("set_path", setFile).text ("stable_set_id", stableSetId).done());
}

void CoordinationLog::logSetOpenedPlaybackOnly (const juce::File& setFile, const juce::String& stableSetId)
{
    append (Kind::SetOpenedPlaybackOnly, Data().path ("set_path", setFile).text ("stable_set_id", stableSetId).done());
}

void CoordinationLog::logTemporaryCopyCreated (const juce::File& originalSetFile, const juce::File& copySetFile)
{
    // Holds both paths and so links the copy to its original.
    append (Kind::TemporaryCopyCreated, Data().path ("original_set_path", originalSetFile)
                                            .path ("copy_set_path", copySetFile).done());
}

void CoordinationLog::logSetOpenedTemporaryCopy (const juce::File& copySetFile)
{
    // Names the copy only. The original has to be looked up through the temporary-copy record with
    // the same "copy_set_path".
    append (Kind::SetOpenedTemporaryCopy, Data().path ("copy_set_path", copySetFile).done());
}

void CoordinationLog::logSaveBlockedReadOnly (const juce::File& setFile)
{
    // The blocked-save and blocked-write records identify the Set by path alone, without its
    // stable id.
    append (Kind::SaveBlockedReadOnly, Data().path ("set_path", setFile).done());
}

void CoordinationLog::logSaveBlockedPlaybackOnly (const juce::File& setFile)
{
    append (Kind::SaveBlockedPlaybackOnly, Data().path ("set_path", setFile).done());
}

void CoordinationLog::logWriteBlockedReadOnly (const juce::File& setFile, const juce::String& actionLabel)
{
    // The label tells which action was refused, a detail the blocked-save records do not need.
    append (Kind::WriteBlockedReadOnly, Data().path ("set_path", setFile).text ("action_label", actionLabel).done());
}

void CoordinationLog::logWriteBlockedPlaybackOnly (const juce::File& setFile, const juce::String& actionLabel)
{
    append (Kind::WriteBlockedPlaybackOnly, Data().path ("set_path", setFile).text ("action_label", actionLabel).done());
}

void CoordinationLog::logOpenReadOnlyBlockedSchemaUpdate (const juce::File& setFile, int storedSchemaVersion,
                                                          int requiredSchemaVersion)
{
    // Both versions are kept, so the record shows how far apart the file and the program were, for
    // example stored 3 against required 5.
    append (Kind::OpenReadOnlyBlockedSchemaUpdate, Data().path ("set_path", setFile)
                                                       .number ("stored_schema_version", storedSchemaVersion)
                                                       .number ("required_schema_version", requiredSchemaVersion).done());
}

void CoordinationLog::logOpenPlaybackOnlyBlockedSchemaUpdate (const juce::File& setFile, int storedSchemaVersion,
                                                              int requiredSchemaVersion)
{
    append (Kind::OpenPlaybackOnlyBlockedSchemaUpdate, Data().path ("set_path", setFile)
                                                           .number ("stored_schema_version", storedSchemaVersion)
                                                           .number ("required_schema_version", requiredSchemaVersion).done());
}

void CoordinationLog::logStaleSessionReclaimed (const juce::String& staleInstanceId, int staleInstanceNumber,
                                                juce::int64 stalePid, const juce::File& sessionFile)
{
    // The "stale_" fields describe the instance whose session was reclaimed, and the path names
    // the session file it belonged to.
    append (Kind::StaleSessionReclaimed, Data().text ("stale_instance_id", staleInstanceId)
                                             .number ("stale_instance_number", staleInstanceNumber)
                                             .number64 ("stale_pid", stalePid)
                                             .path ("session_file_path", sessionFile).done());
}

void CoordinationLog::logPlaybackStartedLocal (juce::int64 sequence, const juce::String& coordinationGroup, int cartId,
                                               CoordinationAction action, const juce::String& commandSource)
{
    // The action is written through its text form, as the lock mode is, so a reader needs no table
    // of enum values.
    append (Kind::PlaybackStartedLocal, Data().number64 ("sequence", sequence).text ("coordination_group", coordinationGroup)
                                            .number ("cart_id", cartId)
                                            .text ("coordination_action", coordinationActionText (action))
                                            .text ("command_source", commandSource).done());
}

void CoordinationLog::logRemoteStopSent (juce::int64 sequence, const juce::String& targetInstanceId,
                                         int targetInstanceNumber, const juce::String& coordinationGroup)
{
    // The sending side names the target; the applied and ignored records name the source.
    // "sequence" and "coordination_group" use the same keys in all three, which lets the logs of
    // two instances be matched.
    append (Kind::RemoteStopSent, Data().number64 ("sequence", sequence).text ("target_instance_id", targetInstanceId)
                                      .number ("target_instance_number", targetInstanceNumber)
                                      .text ("coordination_group", coordinationGroup).done());
}

void CoordinationLog::logRemoteStopApplied (juce::int64 sequence, const juce::String& sourceInstanceId,
                                            int sourceInstanceNumber, const juce::String& coordinationGroup)
{
    append (Kind::RemoteStopApplied, Data().number64 ("sequence", sequence).text ("source_instance_id", sourceInstanceId)
                                         .number ("source_instance_number", sourceInstanceNumber)
                                         .text ("coordination_group", coordinationGroup).done());
}

void CoordinationLog::logRemoteStopIgnored (juce::int64 sequence, const juce::String& sourceInstanceId,
                                            const juce::String& coordinationGroup, const juce::String& reason)
{
    // Has a reason in place of the source's instance number, which is not recorded here.
    append (Kind::RemoteStopIgnored, Data().number64 ("sequence", sequence).text ("source_instance_id", sourceInstanceId)
                                         .text ("coordination_group", coordinationGroup).text ("reason", reason).done());
}

void CoordinationLog::logCoordinatorChanged (const juce::String& newCoordinatorInstanceId, int newCoordinatorInstanceNumber)
{
    append (Kind::CoordinatorChanged, Data().text ("new_coordinator_instance_id", newCoordinatorInstanceId)
                                          .number ("new_coordinator_instance_number", newCoordinatorInstanceNumber).done());
}

void CoordinationLog::logRecoveryPromptShown (const juce::File& setFile, const juce::String& kind)
{
    // This "kind" sits inside the data object, so it does not replace the record's own "kind" one
    // level up.
    append (Kind::RecoveryPromptShown, Data().path ("set_path", setFile).text ("kind", kind).done());
}
} // namespace plinova
