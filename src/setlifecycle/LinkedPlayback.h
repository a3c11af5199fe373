#pragma once

#include "setlifecycle/InstanceModes.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

namespace plinova
{
class CoordinationLog;
class InstanceCommandBus;
class InstanceCoordinator;
class InstanceIdentity;
class MainThreadDiagnostics;

// The main component's side of linked playback: what a local cue start sends to
// the other instances of its group, and what the periodic inbox drain does with
// the commands that arrive. Message thread only.
struct LinkedPlaybackContext
{
    LinkedPlaybackContext (InstanceCommandBus& bus_, InstanceCoordinator& coordinator_, CoordinationLog& log_,
                           const InstanceIdentity& identity_)
        : bus (bus_), coordinator (coordinator_), log (log_), identity (identity_) {}

    InstanceCommandBus& bus;
    InstanceCoordinator& coordinator;
    CoordinationLog& log;
    const InstanceIdentity& identity;
    MainThreadDiagnostics* diagnostics = nullptr; // spans are written only while its log is enabled
    juce::File commandsFolder;
    CoordinationAction action = CoordinationAction::Independent;
    juce::String group;
    InstanceProtectionLevel protectionLevel = InstanceProtectionLevel::Normal;
};

struct CodePointOrder
{
    bool operator() (const juce::String& a, const juce::String& b) const { return a.compare (b) < 0; }
};

// The last linked stop accepted while this instance was in a group, per group.
using AcceptedSequenceByGroup = std::map<juce::String, juce::int64, CodePointOrder>;

struct LinkedStopSendResult
{
    juce::int64 sequence = 0;
    int targets = 0;
    int sent = 0;
};

// After a cart started (its engine command already posted): takes one sequence,
// logs "playback.started_local" and, for stop_others with a group, sends one stop
// to every live peer of the group on this computer, logging each send.
LinkedStopSendResult applyLinkedPlaybackOnLocalStart (const LinkedPlaybackContext& context, int cartId,
                                                      const juce::String& origin);

struct InboxDrainResult
{
    int count = 0;
    int applied = 0;
    int ignored = 0;
};

// Drains the inbox, judges each command and, for each accepted one, calls
// stopAllCuePads and remembers its sequence for the own group.
InboxDrainResult drainLinkedPlaybackInbox (const LinkedPlaybackContext& context, bool setOpen,
                                           AcceptedSequenceByGroup& lastAcceptedLinkedStopSequence,
                                           const std::function<void()>& stopAllCuePads);
} // namespace plinova
