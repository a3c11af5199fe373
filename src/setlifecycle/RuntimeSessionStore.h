#pragma once

#include "platform/EndSignalledThreads.h"
#include "setlifecycle/InstanceModes.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace plinova
{
class InstanceIdentity;

// This instance's session file in the instances folder (<instance id>.session.json):
// who it is, which Set it has open and how, how it takes part in linked playback,
// its role profile and its last sign of life. Setters and the heartbeat only store
// values and wake the "Plinova session writer" thread, which writes the latest
// snapshot; the calling thread never writes the file after open. close() deletes it.
// The writer holds only the store's shared state: one stuck in a write (the
// profile on a share that no longer answers) is left running at the close, and
// a write of it that ends after the close takes back the file it wrote.
class RuntimeSessionStore
{
public:
    struct SessionInfo
    {
        juce::String instanceId;
        int instanceNumber = 0;
        juce::String instanceName;
        juce::int64 pid = 0;
        juce::String host;
        juce::int64 startedAt = 0;
        juce::int64 heartbeatAt = 0;
        juce::String openSetPath;
        juce::String openStableSetId;
        InstanceMode instanceMode = InstanceMode::Normal;
        CoordinationAction coordinationAction = CoordinationAction::Independent;
        juce::String coordinationGroup;
        InstanceProtectionLevel protectionLevel = InstanceProtectionLevel::Normal;
        juce::String activeProfileId;

        juce::var toJson() const;
        static SessionInfo fromJson (const juce::var& json);
    };

    RuntimeSessionStore();
    ~RuntimeSessionStore();

    RuntimeSessionStore (const RuntimeSessionStore&) = delete;
    RuntimeSessionStore& operator= (const RuntimeSessionStore&) = delete;

    bool open (const InstanceIdentity& identity, const juce::File& instancesFolder);

    // Each returns true when the store is open; a closed store changes nothing.
    bool setOpenSet (const juce::File& setFile, const juce::String& stableSetId, InstanceMode mode);
    bool setCoordination (CoordinationAction action, const juce::String& group, InstanceProtectionLevel protectionLevel);
    bool setActiveProfileId (const juce::String& profileId);
    bool setInstanceMode (InstanceMode mode);
    bool heartbeat();

    void close();
    bool isOpen() const;

    SessionInfo snapshot() const;
    juce::File sessionFile() const;

    static SessionInfo readSessionFile (const juce::File& file);

    bool writeNow();
    void wakeWriter();

    // The program's end: stops the writer, waiting for a write in progress
    // within `timeoutMs`; false when it still runs then (left running, it
    // holds nothing of the store). close() then waits for it no more.
    bool stopWriterWithin (int timeoutMs);

    // Tests: called on the writer's thread with the file before each write.
    void setWriteHook (std::function<void (const juce::File&)> hook);

    static bool writeAtomically (const juce::File& file, const juce::var& json);

    static constexpr const char* writerThreadName = "Plinova session writer";
    static constexpr int writerStopTimeoutMs = 3000;

private:
    struct State;
    struct Writer;

    template <typename Change>
    bool change (Change&& apply);

    std::shared_ptr<State> state_;
    EndSignalledThreads<Writer> writer_; // under state_->lock
};
} // namespace plinova
