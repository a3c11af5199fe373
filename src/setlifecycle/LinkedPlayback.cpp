/*
 * Carries linked stops between instances in both directions. A local start takes a sequence
 * number, scans the peers, selects targets and sends each one a stop over the command bus. The
 * drain takes commands from this instance's inbox, has the bus evaluate them and stops the cue
 * pads for those accepted. The caller keeps the map of accepted sequences and passes it to each
 * drain, since nothing is remembered here between calls.
 */
#include "setlifecycle/LinkedPlayback.h"

#include "diagnostics/MtSpanScope.h"
#include "setlifecycle/CoordinationLog.h"
#include "setlifecycle/InstanceCommandBus.h"
#include "setlifecycle/InstanceCoordinator.h"
#include "setlifecycle/InstanceFiles.h"
#include "setlifecycle/InstanceIdentity.h"

namespace plinova
{
namespace
{
constexpr const char* linkedStopReason = "latest_playback_started";
}

LinkedStopSendResult applyLinkedPlaybackOnLocalStart (const LinkedPlaybackContext& context, int cartId,
                                                      const juce::String& origin)
{
    MtSpanScope localStart (context.diagnostics, "linked.local_start");

    LinkedStopSendResult result;
    // Taken before the decision to send, so a start that sends nothing also uses up a number and
    // its log entry has one.
    result.sequence = context.bus.nextSequence();
    context.log.logPlaybackStartedLocal (result.sequence, context.group, cartId, context.action, origin);

    if (! shouldSendLinkedStop (context.action, context.group))
    {
        localStart.suppress();
        return result;
    }

    // Declared outside the block so that the list outlives the scan's span object, which is
    // destroyed before targets are selected.
    std::vector<RuntimeSessionStore::SessionInfo> peers;
    {
        MtSpanScope scan (context.diagnostics, "coord.peer_scan");
        peers = context.coordinator.listPeers();
        scan.setDetail ("peers=" + juce::String ((int) peers.size()));
    }

    const auto targets = selectLinkedStopTargets (peers, context.group, instancefiles::nowMs(), context.identity.host());
    result.targets = (int) targets.size();

    {
        MtSpanScope send (context.diagnostics, "linked.remote_stop.send");
        for (const auto& target : targets)
        {
            // A failed send is neither logged nor retried, and the loop goes on to the next
            // target. With three targets and one failure the result is targets 3, sent 2.
            if (! context.bus.send (context.commandsFolder, target, context.group, result.sequence, linkedStopReason))
                continue;
            context.log.logRemoteStopSent (result.sequence, target.instanceId, target.instanceNumber, context.group);
            ++result.sent;
        }
        send.setDetail ("targets=" + juce::String (result.targets) + " sent=" + juce::String (result.sent));
    }

    localStart.setDetail ("targets=" + juce::String (result.targets) + " sent=" + juce::String (result.sent));
    return result;
}

InboxDrainResult drainLinkedPlaybackInbox (const LinkedPlaybackContext& context, bool setOpen,
                                           AcceptedSequenceByGroup& lastAcceptedLinkedStopSequence,
                                           const std::function<void()>& stopAllCuePads)
{
    MtSpanScope drain (context.diagnostics, "linked.inbox_drain");

    InboxDrainResult result;
    const auto commands = context.bus.drainInbox (context.bus.inbox());
    // An empty inbox returns the zeroed result before any command is evaluated.
    if (commands.empty())
    {
        drain.suppress();
        return result;
    }

    for (const auto& command : commands)
    {
        // Rebuilt for every command because an accepted one changes the map. If sequence 12 is
        // accepted first, the next command in the same batch is judged against 12.
        InstanceCommandBus::ReceiverContext receiver;
        receiver.instanceId = context.identity.instanceId();
        receiver.coordinationGroup = context.group;
        receiver.action = context.action;
        receiver.protectionLevel = context.protectionLevel;
        receiver.setOpen = setOpen;
        const auto known = lastAcceptedLinkedStopSequence.find (context.group);
        // 0 stands for no stop accepted yet in this group.
        receiver.lastAcceptedSequence = known != lastAcceptedLinkedStopSequence.end() ? known->second : 0;
        receiver.now = instancefiles::nowMs();

        const auto verdict = InstanceCommandBus::evaluate (command, receiver);
        if (verdict.accepted)
        {
            {
                MtSpanScope apply (context.diagnostics, "linked.remote_stop.apply", "applied");
                // The callback may be empty; the command is then still recorded and counted as
                // applied.
                if (stopAllCuePads)
                    stopAllCuePads();
            }
            // Filed under this instance's own group, the same key the lookup above uses, so the
            // next evaluation finds it.
            lastAcceptedLinkedStopSequence[context.group] = command.sequence;
            ++result.applied;
            context.log.logRemoteStopApplied (command.sequence, command.sourceInstanceId, command.sourceInstanceNumber,
                                              command.coordinationGroup);
        }
        else
        {
            // A refused command leaves the map alone, so it has no influence on how later ones are
            // judged.
            ++result.ignored;
            context.log.logRemoteStopIgnored (command.sequence, command.sourceInstanceId, command.coordinationGroup,
                                              verdict.reason);
        }
    }

    // Each command takes exactly one branch, so count equals applied plus ignored.
    result.count = (int) commands.size();
    drain.setDetail ("count=" + juce::String (result.count) + " applied=" + juce::String (result.applied)
                     + " ignored=" + juce::String (result.ignored));
    return result;
}
} // namespace plinova
