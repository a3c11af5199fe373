#pragma once

#include "setlifecycle/InstanceModes.h"
#include "setlifecycle/LinkedPlaybackCommand.h"
#include "setlifecycle/RuntimeSessionStore.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova
{
class InstanceIdentity;

// Carries linked-playback commands between instances as small JSON files dropped
// into the receiver's inbox (instances/commands/<receiver id>/). Only the
// receiver reads and deletes in its inbox, and removes it at a clean end; a
// start removes the inboxes of instances that are gone. Message thread; the
// critical section guards only the sequence counter.
class InstanceCommandBus
{
public:
    struct ReceiverContext
    {
        juce::String instanceId;
        juce::String coordinationGroup;
        CoordinationAction action = CoordinationAction::Independent;
        InstanceProtectionLevel protectionLevel = InstanceProtectionLevel::Normal;
        bool setOpen = false;
        juce::int64 lastAcceptedSequence = 0; // in the receiver's current group
        juce::int64 now = 0;
    };

    struct Verdict
    {
        bool accepted = false;
        juce::String reason; // empty when accepted
    };

    InstanceCommandBus() = default;
    InstanceCommandBus (const InstanceCommandBus&) = delete;
    InstanceCommandBus& operator= (const InstanceCommandBus&) = delete;

    void initialise (const juce::File& commandsFolder, const InstanceIdentity* identity);

    juce::File inbox() const { return inbox_; }

    // At a clean end: this instance's inbox goes, with any command still in it.
    void removeInbox();

    // At start-up, for the instances that are gone: removes the inboxes of the
    // sessions just reclaimed, and those of no session in the instances folder
    // that nothing touched for 30 s at `now` (a peer may still send to an
    // instance that is closing, and a starting one makes its inbox before its
    // session file). Only folders named by an instance id are removed.
    void removeGoneInboxes (const juce::File& instancesFolder, const juce::StringArray& reclaimedIds, juce::int64 now) const;

    // Strictly increasing within the process and close to the wall clock.
    juce::int64 nextSequence();

    bool send (const juce::File& commandsFolder, const RuntimeSessionStore::SessionInfo& target,
               const juce::String& group, juce::int64 sequence, const juce::String& reason);

    // Reads and deletes every command file of the inbox, in file-name order.
    std::vector<LinkedPlaybackCommand> drainInbox (const juce::File& inbox);

    static Verdict evaluate (const LinkedPlaybackCommand& command, const ReceiverContext& context);

    // "<sequence, 19 digits>_<first 8 of the sender id>.cmd.json"
    static juce::String commandFileName (juce::int64 sequence, const juce::String& senderInstanceId);

    static constexpr const char* commandFilePattern = "*.cmd.json";

private:
    juce::File commandsFolder_;
    juce::File inbox_;
    const InstanceIdentity* identity_ = nullptr;
    juce::CriticalSection sequenceLock_;
    juce::int64 lastSequence_ = 0;
};

// The linked-stop rules shared by the sender and the tests.
bool shouldSendLinkedStop (CoordinationAction action, const juce::String& group);
std::vector<RuntimeSessionStore::SessionInfo> selectLinkedStopTargets (
    const std::vector<RuntimeSessionStore::SessionInfo>& peers, const juce::String& group, juce::int64 now,
    const juce::String& ownHost);
bool isLivePeerOnSameHost (const RuntimeSessionStore::SessionInfo& peer, juce::int64 now, const juce::String& ownHost);
bool isOtherHost (const juce::String& hostA, const juce::String& hostB);
bool isFreshWithin (juce::int64 createdMs, juce::int64 nowMs, int seconds);
} // namespace plinova
