#include "setlifecycle/RuntimeSessionStore.h"

#include "platform/ChildFileWithin.h"
#include "platform/ThreadStopping.h"
#include "setlifecycle/InstanceFiles.h"
#include "setlifecycle/InstanceIdentity.h"

namespace plinova
{
class RuntimeSessionStore::Writer final : public juce::Thread
{
public:
    explicit Writer (RuntimeSessionStore& store) : juce::Thread (writerThreadName), store_ (store) {}

    void wake() { event_.signal(); }

    void run() override
    {
        while (! threadShouldExit())
        {
            event_.wait (-1);
            store_.flushIfDirty();
        }
        store_.flushIfDirty();
    }

    bool stop (int timeoutMs)
    {
        signalThreadShouldExit();
        event_.signal();
        return stopThreadWithoutKilling (*this, timeoutMs);
    }

private:
    RuntimeSessionStore& store_;
    juce::WaitableEvent event_; // auto-reset
};

juce::var RuntimeSessionStore::SessionInfo::toJson() const
{
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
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

RuntimeSessionStore::RuntimeSessionStore() = default;

RuntimeSessionStore::~RuntimeSessionStore()
{
    if (isOpen())
        close();
    else if (writer_ != nullptr)
        writer_->stop (writerStopTimeoutMs);
}

bool RuntimeSessionStore::open (const InstanceIdentity& identity, const juce::File& instancesFolder)
{
    const juce::ScopedLock sl (lock_);
    if (open_)
        return true;

    instancesFolder.createDirectory();

    const auto now = instancefiles::nowMs();
    snapshot_.instanceId = identity.instanceId();
    snapshot_.instanceNumber = identity.instanceNumber();
    snapshot_.instanceName = identity.instanceName();
    snapshot_.pid = identity.pid();
    snapshot_.host = identity.host();
    snapshot_.startedAt = now;
    snapshot_.heartbeatAt = now;
    snapshot_.openSetPath = {};
    snapshot_.openStableSetId = {};
    snapshot_.instanceMode = InstanceMode::Normal;

    sessionFile_ = childFileWithin (instancesFolder, identity.instanceId() + ".session.json");

    if (! writeAtomically (sessionFile_, snapshot_.toJson()))
    {
        juce::Logger::writeToLog ("RuntimeSessionStore: failed to write session file at " + sessionFile_.getFullPathName());
        return false;
    }

    open_ = true;
    dirty_ = false;
    if (writer_ != nullptr)
        writer_->stop (writerStopTimeoutMs);
    writer_ = std::make_unique<Writer> (*this);
    writer_->startThread();
    return true;
}

template <typename Change>
bool RuntimeSessionStore::change (Change&& apply)
{
    const juce::ScopedLock sl (lock_);
    if (! open_)
        return false;

    if (apply (snapshot_))
    {
        snapshot_.heartbeatAt = instancefiles::nowMs(); // every change is a sign of life
        dirty_ = true;
        if (writer_ != nullptr)
            writer_->wake();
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
    return change ([] (SessionInfo&) { return true; });
}

void RuntimeSessionStore::close()
{
    {
        const juce::ScopedLock sl (lock_);
        open_ = false;
    }

    std::unique_ptr<Writer> writer;
    {
        const juce::ScopedLock sl (lock_);
        writer = std::move (writer_);
    }
    if (writer != nullptr && ! writer->stop (writerStopTimeoutMs))
        juce::Logger::writeToLog ("RuntimeSessionStore::Writer: stopThread timed out (session write stuck?)");

    const juce::ScopedLock sl (lock_);
    if (sessionFile_ != juce::File() && sessionFile_.exists())
        sessionFile_.deleteFile();
}

bool RuntimeSessionStore::isOpen() const
{
    const juce::ScopedLock sl (lock_);
    return open_;
}

RuntimeSessionStore::SessionInfo RuntimeSessionStore::snapshot() const
{
    const juce::ScopedLock sl (lock_);
    return snapshot_;
}

juce::File RuntimeSessionStore::sessionFile() const
{
    const juce::ScopedLock sl (lock_);
    return sessionFile_;
}

RuntimeSessionStore::SessionInfo RuntimeSessionStore::readSessionFile (const juce::File& file)
{
    return SessionInfo::fromJson (instancefiles::readJsonFile (file));
}

bool RuntimeSessionStore::writeNow()
{
    SessionInfo copy;
    juce::File file;
    {
        const juce::ScopedLock sl (lock_);
        if (! open_)
            return false;
        copy = snapshot_;
        file = sessionFile_;
        dirty_ = false;
    }
    return writeAtomically (file, copy.toJson());
}

void RuntimeSessionStore::wakeWriter()
{
    const juce::ScopedLock sl (lock_);
    if (writer_ != nullptr)
        writer_->wake();
}

void RuntimeSessionStore::flushIfDirty()
{
    SessionInfo copy;
    juce::File file;
    {
        const juce::ScopedLock sl (lock_);
        if (! open_ || ! dirty_)
            return;
        copy = snapshot_;
        file = sessionFile_;
        dirty_ = false;
    }
    writeAtomically (file, copy.toJson());
}

bool RuntimeSessionStore::writeAtomically (const juce::File& file, const juce::var& json)
{
    return instancefiles::writeJsonAtomically (file, json);
}
} // namespace plinova
