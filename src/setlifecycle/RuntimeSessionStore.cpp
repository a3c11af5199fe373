/*
 * Keeps the session record in memory and mirrors it to a JSON file. open() writes the first
 * version itself and starts the writer; after that a setter changes the snapshot under the lock,
 * marks it dirty and signals the writer, which copies the snapshot and writes it outside the lock.
 * Several quick changes may therefore end in a single write. State is held by shared pointer, so a
 * writer that outlives the store still has valid data to work on.
 */
#include "setlifecycle/RuntimeSessionStore.h"

#include "platform/ChildFileWithin.h"
#include "setlifecycle/InstanceFiles.h"
#include "setlifecycle/InstanceIdentity.h"

#include <atomic>
#include <system_error>

namespace plinova
{
// What the store and its writer share; the writer holds nothing else.
struct RuntimeSessionStore::State
{
    // Guards the other members here and the store's writer_. The writer lets go of it before
    // touching the disk, so setters do not wait for its writes.
    juce::CriticalSection lock;
    SessionInfo snapshot;
    juce::File sessionFile;
    bool open = false;
    bool dirty = false;
    std::function<void (const juce::File&)> writeHook;

    // Writes the latest snapshot when it changed since the last write. A
    // write that ends after the store was closed takes its file back, so a
    // late write never brings back the file the close deleted.
    void flushIfDirty()
    {
        SessionInfo copy;
        juce::File file;
        std::function<void (const juce::File&)> hook;
        {
            const juce::ScopedLock sl (lock);
            if (! open || ! dirty)
                return;
            copy = snapshot;
            file = sessionFile;
            // Cleared before the write, not after: a change made while the write runs sets it
            // again and is picked up by the next flush. A failed write does not set it back, so
            // the next attempt comes with the next change, such as a heartbeat.
            dirty = false;
            hook = writeHook;
        }
        if (hook)
            hook (file);
        if (! writeAtomically (file, copy.toJson()))
            return;
        bool closed = false;
        {
            const juce::ScopedLock sl (lock);
            // If the store is still open here, the write was finished before close() began, and
            // the delete in close() comes after it. If not, that delete may already have run, and
            // the file has to be removed here.
            closed = ! open;
        }
        if (closed)
            file.deleteFile();
    }
};

// The writer's thread: writes the latest snapshot each time it is woken, and
// once more when asked to end.
struct RuntimeSessionStore::Writer
{
    explicit Writer (std::shared_ptr<State> stateIn) : state (std::move (stateIn)) {}

    void run()
    {
        juce::Thread::setCurrentThreadName (writerThreadName);
        while (! exit.load())
        {
            // Waits without a time limit. The event keeps a signal given during a flush, so the
            // next wait returns at once and the change is not missed.
            wake.wait (-1);
            state->flushIfDirty();
        }
        // Catches a change made during the last flush in the loop, when exit was set before the
        // thread could wait again. After close() it writes nothing, since the store is no longer
        // open.
        state->flushIfDirty();
    }

    const std::shared_ptr<State> state;
    juce::WaitableEvent wake; // auto-reset
    std::atomic<bool> exit { false };
};

juce::var RuntimeSessionStore::SessionInfo::toJson() const
{
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    // Written for readers of the file; fromJson does not look at it.
    o->setProperty ("schema_version", 1);
    o->setProperty ("instance_id", instanceId);
    o->setProperty ("instance_number", instanceNumber);
    o->setProperty ("instance_name", instanceName);
    o->setProperty ("pid", pid);
    o->setProperty ("host", host);
    o->setProperty ("started_at", instancefiles::timeText (startedAt));
    o->setProperty ("heartbeat_at", instancefiles::timeText (heartbeatAt));
    o->setProperty ("open_set_path", openSetPath);
    o->setProperty ("open_stable_set_id", openStableSetId);
    o->setProperty ("instance_mode", instanceModeText (instanceMode));
    o->setProperty ("coordination_action", coordinationActionText (coordinationAction));
    o->setProperty ("coordination_group", coordinationGroup);
    o->setProperty ("protection_level", protectionLevelText (protectionLevel));
    o->setProperty ("active_profile_id", activeProfileId);
    // The var takes its own reference, so the object lives on when the local pointer goes.
    return juce::var (o.get());
}

RuntimeSessionStore::SessionInfo RuntimeSessionStore::SessionInfo::fromJson (const juce::var& json)
{
    using namespace instancefiles;
    SessionInfo info;
    if (json.getDynamicObject() == nullptr)
        return info;

    info.instanceId = readString (json, "instance_id");
    info.instanceNumber = readInt (json, "instance_number");
    info.instanceName = readString (json, "instance_name");
    info.pid = readInt64 (json, "pid");
    info.host = readString (json, "host");
    info.startedAt = parseTimeText (readString (json, "started_at"));
    info.heartbeatAt = parseTimeText (readString (json, "heartbeat_at"));
    info.openSetPath = readString (json, "open_set_path");
    info.openStableSetId = readString (json, "open_stable_set_id");
    info.instanceMode = parseInstanceMode (readString (json, "instance_mode"));
    info.coordinationAction = parseCoordinationAction (readString (json, "coordination_action"));
    info.coordinationGroup = readString (json, "coordination_group");
    info.protectionLevel = parseProtectionLevel (readString (json, "protection_level"));
    info.activeProfileId = readString (json, "active_profile_id");
    return info;
}

RuntimeSessionStore::RuntimeSessionStore() : state_ (std::make_shared<State>()) {}

RuntimeSessionStore::~RuntimeSessionStore()
{
    // A store that is not open may still have a writer to stop, but its session file is left
    // alone.
    if (isOpen())
        close();
    else
        stopWriterWithin (writerStopTimeoutMs);
}

bool RuntimeSessionStore::open (const InstanceIdentity& identity, const juce::File& instancesFolder)
{
    auto& st = *state_;
    const juce::ScopedLock sl (st.lock);
    // An open store keeps its identity and folder; the arguments of a second call are ignored.
    if (st.open)
        return true;

    instancesFolder.createDirectory();

    const auto now = instancefiles::nowMs();
    auto& snapshot = st.snapshot;
    snapshot.instanceId = identity.instanceId();
    snapshot.instanceNumber = identity.instanceNumber();
    snapshot.instanceName = identity.instanceName();
    snapshot.pid = identity.pid();
    snapshot.host = identity.host();
    snapshot.startedAt = now;
    snapshot.heartbeatAt = now;
    // The open Set and the mode start afresh. Coordination and profile id are not reset, so a
    // store opened again carries over what was set before its close.
    snapshot.openSetPath = {};
    snapshot.openStableSetId = {};
    snapshot.instanceMode = InstanceMode::Normal;

    st.sessionFile = childFileWithin (instancesFolder, identity.instanceId() + ".session.json");

    // Written on the calling thread and under the lock, so a folder that cannot be written is
    // reported to the caller and the store stays closed.
    if (! writeAtomically (st.sessionFile, snapshot.toJson()))
    {
        juce::Logger::writeToLog ("RuntimeSessionStore: failed to write session file at " + st.sessionFile.getFullPathName());
        return false;
    }

    st.open = true;
    st.dirty = false;
    // A close took the writer before: none runs here.
    try
    {
        writer_.start (std::make_shared<Writer> (state_), &Writer::run);
    }
    catch (const std::system_error&)
    {
        // No writer: setters store their values; writeNow writes them.
    }
    return true;
}

template <typename Change>
bool RuntimeSessionStore::change (Change&& apply)
{
    // Held while the change is applied and the writer signalled, so a flush sees either none or
    // all of the fields one setter changes.
    const juce::ScopedLock sl (state_->lock);
    if (! state_->open)
        return false;

    // The callable answers whether anything changed. Setting the profile id already held returns
    // true to the caller but touches neither the heartbeat nor the file.
    if (apply (state_->snapshot))
    {
        state_->snapshot.heartbeatAt = instancefiles::nowMs(); // every change is a sign of life
        state_->dirty = true;
        if (! writer_.empty())
            writer_.latest().worker().wake.signal();
    }
    return true;
}

bool RuntimeSessionStore::setOpenSet (const juce::File& setFile, const juce::String& stableSetId, InstanceMode mode)
{
    return change ([&] (SessionInfo& s)
    {
        s.openSetPath = setFile == juce::File() ? juce::String() : setFile.getFullPathName();
        s.openStableSetId = stableSetId;
        s.instanceMode = mode;
        return true;
    });
}

bool RuntimeSessionStore::setCoordination (CoordinationAction action, const juce::String& group,
                                           InstanceProtectionLevel protectionLevel)
{
    return change ([&] (SessionInfo& s)
    {
        s.coordinationAction = action;
        s.coordinationGroup = group;
        s.protectionLevel = protectionLevel;
        return true;
    });
}

bool RuntimeSessionStore::setActiveProfileId (const juce::String& profileId)
{
    return change ([&] (SessionInfo& s)
    {
        if (s.activeProfileId == profileId)
            return false;
        s.activeProfileId = profileId;
        return true;
    });
}

bool RuntimeSessionStore::setInstanceMode (InstanceMode mode)
{
    return change ([&] (SessionInfo& s)
    {
        s.instanceMode = mode;
        return true;
    });
}

bool RuntimeSessionStore::heartbeat()
{
    // Changes no field of its own; reporting a change is enough to renew the time and wake the
    // writer.
    return change ([] (SessionInfo&) { return true; });
}

void RuntimeSessionStore::close()
{
    {
        const juce::ScopedLock sl (state_->lock);
        // Has to come before the writer is stopped: its last flush then writes nothing, and a
        // write already in progress finds the store closed when it ends.
        state_->open = false;
    }

    // Within its bound: a writer stuck in a write is left running, and its
    // write, should it end, takes its file back (State::flushIfDirty).
    if (! stopWriterWithin (writerStopTimeoutMs))
        juce::Logger::writeToLog ("RuntimeSessionStore::Writer: did not stop in time (session write stuck?), left running");

    juce::File file;
    {
        const juce::ScopedLock sl (state_->lock);
        file = state_->sessionFile;
    }
    if (file != juce::File() && file.exists())
        file.deleteFile();
}

bool RuntimeSessionStore::stopWriterWithin (int timeoutMs)
{
    // Taken from the store under the lock the setters wake it under; one
    // still running when the wait is up is left to itself as it goes.
    auto writer = [this] {
        const juce::ScopedLock sl (state_->lock);
        // The lock is held only for the move. Waiting for the thread under it would block the
        // writer, whose flush needs the same lock.
        return EndSignalledThreads<Writer> (std::move (writer_));
    }();
    if (writer.empty())
        return true;
    // Asked to end after its last write.
    writer.latest().worker().exit.store (true);
    // Signalled after exit is set. The other way round, the writer could wake, still see exit as
    // false and wait again with no further signal to come.
    writer.latest().worker().wake.signal();
    return writer.joinEnded (timeoutMs);
}

void RuntimeSessionStore::setWriteHook (std::function<void (const juce::File&)> hook)
{
    const juce::ScopedLock sl (state_->lock);
    state_->writeHook = std::move (hook);
}

bool RuntimeSessionStore::isOpen() const
{
    const juce::ScopedLock sl (state_->lock);
    return state_->open;
}

RuntimeSessionStore::SessionInfo RuntimeSessionStore::snapshot() const
{
    const juce::ScopedLock sl (state_->lock);
    return state_->snapshot;
}

juce::File RuntimeSessionStore::sessionFile() const
{
    const juce::ScopedLock sl (state_->lock);
    return state_->sessionFile;
}

RuntimeSessionStore::SessionInfo RuntimeSessionStore::readSessionFile (const juce::File& file)
{
    return SessionInfo::fromJson (instancefiles::readJsonFile (file));
}

// Writes on the calling thread, whether or not anything changed, and without renewing the
// heartbeat. Clearing dirty spares the writer a second write of the same values.
bool RuntimeSessionStore::writeNow()
{
    SessionInfo copy;
    juce::File file;
    {
        const juce::ScopedLock sl (state_->lock);
        if (! state_->open)
            return false;
        copy = state_->snapshot;
        file = state_->sessionFile;
        state_->dirty = false;
    }
    return writeAtomically (file, copy.toJson());
}

// Marks nothing as dirty, so the woken writer writes only if a change is still waiting.
void RuntimeSessionStore::wakeWriter()
{
    const juce::ScopedLock sl (state_->lock);
    if (! writer_.empty())
        writer_.latest().worker().wake.signal();
}

bool RuntimeSessionStore::writeAtomically (const juce::File& file, const juce::var& json)
{
    return instancefiles::writeJsonAtomically (file, json);
}
} // namespace plinova
