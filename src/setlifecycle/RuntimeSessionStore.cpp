#include "setlifecycle/RuntimeSessionStore.h"

#include "setlifecycle/InstanceIdentity.h"

namespace plinova
{
bool RuntimeSessionStore::open (const juce::File& sessionFile, const InstanceIdentity& identity)
{
    file_ = sessionFile;
    instanceId_ = identity.instanceId();
    instanceNumber_ = identity.instanceNumber();
    instanceName_ = identity.instanceName();
    pid_ = identity.processId();
    startedAt_ = juce::Time::getCurrentTime().toISO8601 (true);
    write();
    return file_.existsAsFile();
}

void RuntimeSessionStore::close()
{
    if (file_ != juce::File())
        file_.deleteFile();
    file_ = juce::File();
}

void RuntimeSessionStore::setCoordination (CoordinationAction action, const juce::String& group, InstanceProtectionLevel level)
{
    action_ = action;
    group_ = group;
    protection_ = level;
    write();
}

void RuntimeSessionStore::setActiveProfileId (const juce::String& id)
{
    profileId_ = id;
    write();
}

void RuntimeSessionStore::setOpenSet (const juce::String& path, const juce::String& stableId, InstanceMode mode)
{
    setPath_ = path;
    setStableId_ = stableId;
    mode_ = mode;
    write();
}

void RuntimeSessionStore::heartbeat()
{
    write();
}

void RuntimeSessionStore::write()
{
    if (file_ == juce::File())
        return;
    auto* object = new juce::DynamicObject();
    object->setProperty ("instance_id", instanceId_);
    object->setProperty ("instance_number", instanceNumber_);
    object->setProperty ("instance_name", instanceName_);
    object->setProperty ("pid", pid_);
    object->setProperty ("host", juce::SystemStats::getComputerName());
    object->setProperty ("started_at", startedAt_);
    object->setProperty ("heartbeat_at", juce::Time::getCurrentTime().toISO8601 (true));
    object->setProperty ("set_path", setPath_);
    object->setProperty ("set_stable_id", setStableId_);
    object->setProperty ("mode", instanceModeName (mode_));
    object->setProperty ("coordination_action", coordinationActionName (action_));
    object->setProperty ("coordination_group", group_);
    object->setProperty ("protection_level", protectionLevelName (protection_));
    object->setProperty ("profile_id", profileId_);
    file_.replaceWithText (juce::JSON::toString (juce::var (object)));
}
} // namespace plinova
