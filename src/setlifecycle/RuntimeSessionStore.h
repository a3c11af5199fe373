#pragma once

#include "setlifecycle/InstanceMode.h"

namespace plinova
{
class InstanceIdentity;

// This instance's session file (<instances>/<id>.session.json) with its
// identity, process, open Set, mode and heartbeat. Stand-in for the
// instance-coordination work: writes the file on the calling thread.
class RuntimeSessionStore
{
public:
    RuntimeSessionStore() = default;
    ~RuntimeSessionStore() { close(); }

    RuntimeSessionStore (const RuntimeSessionStore&) = delete;
    RuntimeSessionStore& operator= (const RuntimeSessionStore&) = delete;

    bool open (const juce::File& sessionFile, const InstanceIdentity& identity);
    // Deletes the session file.
    void close();

    void setCoordination (CoordinationAction action, const juce::String& group, InstanceProtectionLevel level);
    void setActiveProfileId (const juce::String& id);
    void setOpenSet (const juce::String& path, const juce::String& stableId, InstanceMode mode);
    void heartbeat();

    const juce::File& getFile() const noexcept { return file_; }

private:
    void write();

    juce::File file_;
    juce::String instanceId_;
    int instanceNumber_ = 0;
    juce::String instanceName_;
    int pid_ = 0;
    juce::String setPath_;
    juce::String setStableId_;
    InstanceMode mode_ = InstanceMode::normal;
    CoordinationAction action_ = CoordinationAction::independent;
    juce::String group_;
    InstanceProtectionLevel protection_ = InstanceProtectionLevel::normal;
    juce::String profileId_ { "default" };
    juce::String startedAt_;
};
} // namespace plinova
