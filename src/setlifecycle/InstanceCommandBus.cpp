/*
 * Passes stop commands between instances as JSON files, with one inbox folder per instance. On the
 * sending side, selectLinkedStopTargets() picks the peers, nextSequence() numbers the command and
 * send() writes it into a target's inbox. On the receiving side, drainInbox() reads and deletes
 * the files in name order, and evaluate() decides for each command whether it applies or why it is
 * ignored. initialise() must run before send(), which refuses to work without an identity. Inboxes
 * left by vanished instances are cleared by removeGoneInboxes().
 */
#include "setlifecycle/InstanceCommandBus.h"

#include "platform/ChildFileWithin.h"
#include "platform/RealFolderHandle.h"
#include "setlifecycle/InstanceFiles.h"
#include "setlifecycle/InstanceIdentity.h"

#include <algorithm>

namespace plinova
{
namespace
{
// The last change in an inbox (a folder of the open commands folder): the
// folder's own time (a file added or removed) or a file's, whichever is later.
juce::int64 lastTouchedMs (const RealFolderHandle& commands, const RealFolderHandle::Entry& inbox)
{
    auto newest = inbox.modified.toMilliseconds();
    for (const auto& entry : commands.openFolder (inbox.name).list())
        newest = std::max (newest, entry.modified.toMilliseconds());
    return newest;
}

void removeInboxFolder (const juce::File& inbox)
{
    // A link is not an inbox this program made: it is left alone.
    if (inbox.isDirectory() && ! inbox.isSymbolicLink())
        inbox.deleteRecursively();
}
} // namespace

void InstanceCommandBus::initialise (const juce::File& commandsFolder, const InstanceIdentity* identity)
{
    // Only the pointer is kept, so the identity must outlive its use by send().
    identity_ = identity;
    commandsFolder_ = commandsFolder;
    commandsFolder.createDirectory();
    // Without an identity or an id the inbox stays an empty File, which the code below and
    // removeInbox() treat as having none.
    inbox_ = identity_ != nullptr && identity_->instanceId().isNotEmpty()
                 ? childFileWithin (commandsFolder, identity_->instanceId())
                 : juce::File();
    if (inbox_ != juce::File())
        inbox_.createDirectory();
}

void InstanceCommandBus::removeInbox()
{
    if (inbox_ != juce::File())
        removeInboxFolder (inbox_);
}

void InstanceCommandBus::removeGoneInboxes (const juce::File& instancesFolder, const juce::StringArray& reclaimedIds,
                                            juce::int64 now) const
{
    if (commandsFolder_ == juce::File() || ! commandsFolder_.isDirectory())
        return;
    // Only inboxes inside the real profile folder (the one holding the
    // instances folder) go, listed and removed through the commands folder
    // opened once: through a link, they would be another place's folders.
    const auto commands = RealFolderHandle::openToRemove (commandsFolder_, instancesFolder.getParentDirectory(),
                                                          "[instances] the inbox folder");
    if (! commands.isOpen())
        return;

    // The names are checked before they are used: a session file's id, or a
    // folder's name, never leads out of the commands folder.
    juce::StringArray gone;
    for (const auto& id : reclaimedIds)
        if (InstanceIdentity::isInstanceId (id))
            gone.addIfNotAlreadyThere (id);

    // Reclaimed ids were taken above without an age test. Other folders must pass three: a valid
    // instance id as name, no session file, and no change recent enough to count as live. The age
    // test spares an inbox whose session file is not there yet.
    for (const auto& entry : commands.list())
    {
        const auto& id = entry.name;
        if (entry.kind != RealFolderHandle::Kind::folder || ! InstanceIdentity::isInstanceId (id) || gone.contains (id)
            || instancesFolder.getChildFile (id + ".session.json").exists())
            continue;
        if (instancefiles::isStale (lastTouchedMs (commands, entry), now))
            gone.add (id);
    }

    // A link is not an inbox this program made: removeFolder leaves it alone.
    const auto own = inbox_ != juce::File() ? inbox_.getFileName() : juce::String();
    // This instance's own inbox is spared even if its id was reclaimed or its session file is
    // missing.
    for (const auto& id : gone)
        if (id != own)
            commands.removeFolder (id);
}

juce::int64 InstanceCommandBus::nextSequence()
{
    const juce::ScopedLock sl (sequenceLock_);
    // Follows the clock but always rises, even within one millisecond or after the clock is set
    // back: with 1000 as the last value and a clock at 990, the result is 1001.
    lastSequence_ = std::max (instancefiles::nowMs(), lastSequence_ + 1);
    return lastSequence_;
}

juce::String InstanceCommandBus::commandFileName (juce::int64 sequence, const juce::String& senderInstanceId)
{
    // Padding to 19 digits, the length of the largest 64-bit value, makes name order equal number
    // order. Without it "10" would sort before "9". The sender's first eight characters keep equal
    // sequences from different senders apart.
    return juce::String (sequence).paddedLeft ('0', 19) + "_" + senderInstanceId.substring (0, 8) + ".cmd.json";
}

bool InstanceCommandBus::send (const juce::File& commandsFolder, const RuntimeSessionStore::SessionInfo& target,
                               const juce::String& group, juce::int64 sequence, const juce::String& reason)
{
    if (identity_ == nullptr || target.instanceId.isEmpty())
        return false;

    // The id names a folder: never let a peer's file steer the write elsewhere.
    if (target.instanceId.containsAnyOf ("/\\") || target.instanceId == "." || target.instanceId == "..")
        return false;

    // The inbox is created if the target has none, so a command can be left before the target has
    // made its own.
    const auto targetInbox = childFileWithin (commandsFolder, target.instanceId);
    if (! targetInbox.isDirectory() && targetInbox.createDirectory().failed())
        return false;

    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty ("schema_version", 1);
    o->setProperty ("command_type", commandTypeName (LinkedPlaybackCommand::CommandType::StopForLinkedPlayback));
    o->setProperty ("sequence", sequence);
    o->setProperty ("source_instance_id", identity_->instanceId());
    o->setProperty ("source_instance_number", identity_->instanceNumber());
    o->setProperty ("target_instance_id", target.instanceId);
    o->setProperty ("coordination_group", group);
    o->setProperty ("reason", reason);
    o->setProperty ("created_at", instancefiles::timeText (instancefiles::nowMs()));

    return instancefiles::writeJsonAtomically (childFileWithin (targetInbox, commandFileName (sequence, identity_->instanceId())),
                                               juce::var (o.get()));
}

std::vector<LinkedPlaybackCommand> InstanceCommandBus::drainInbox (const juce::File& inbox)
{
    std::vector<LinkedPlaybackCommand> commands;
    if (inbox == juce::File() || ! inbox.isDirectory())
        return commands;

    // The directory listing has no promised order, so the sort is what puts commands in sequence.
    auto files = inbox.findChildFiles (juce::File::findFiles, false, commandFilePattern);
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getFileName().compare (b.getFileName()) < 0; // code-point order
    });

    commands.reserve ((size_t) files.size());
    for (const auto& file : files)
    {
        // Unusable content still yields an entry, one per file; judging it is left to evaluate().
        commands.push_back (LinkedPlaybackCommand::fromJson (instancefiles::readJsonFile (file)));
        file.deleteFile(); // consumed whatever it held
    }
    return commands;
}

InstanceCommandBus::Verdict InstanceCommandBus::evaluate (const LinkedPlaybackCommand& command,
                                                          const ReceiverContext& context)
{
    // The first failing check gives the reason, so the order of the checks decides what is
    // reported: a command from this instance with a foreign group is "self", not "wrong_group".
    const auto ignored = [] (const char* reason) { return Verdict { false, reason }; };

    if (command.schemaVersion != 1)
        return ignored ("schema_version");
    if (command.sequence <= 0 || command.commandType != LinkedPlaybackCommand::CommandType::StopForLinkedPlayback
        || command.sourceInstanceId.isEmpty() || command.targetInstanceId.isEmpty() || command.coordinationGroup.isEmpty())
        return ignored ("malformed");
    if (command.sourceInstanceId == context.instanceId)
        return ignored ("self");
    if (command.targetInstanceId != context.instanceId)
        return ignored ("wrong_target");
    if (command.coordinationGroup != context.coordinationGroup || context.coordinationGroup.isEmpty())
        return ignored ("wrong_group");
    if (context.action == CoordinationAction::Independent)
        return ignored ("independent");
    if (context.protectionLevel == InstanceProtectionLevel::Emergency)
        return ignored ("emergency");
    if (context.protectionLevel == InstanceProtectionLevel::Protected)
        return ignored ("protected");
    // With 500 accepted last, 500 is refused as a repeat and 501 passes. Zero means nothing was
    // accepted yet and skips the test.
    if (context.lastAcceptedSequence > 0 && command.sequence <= context.lastAcceptedSequence)
        return ignored ("stale_sequence");
    // A missing time is refused, but one ahead of this clock gives a negative age and passes, so
    // small clock differences do no harm.
    if (command.createdAt <= 0 || context.now - command.createdAt > instancefiles::staleAgeMs)
        return ignored ("stale_command");
    if (! context.setOpen)
        return ignored ("no_set");
    return { true, {} };
}

bool shouldSendLinkedStop (CoordinationAction action, const juce::String& group)
{
    return action == CoordinationAction::StopOthers && group.isNotEmpty();
}

bool isOtherHost (const juce::String& hostA, const juce::String& hostB)
{
    // True only when both names are known and differ beyond letter case; an unknown host is not
    // taken for another one.
    return hostA.isNotEmpty() && hostB.isNotEmpty() && ! hostA.equalsIgnoreCase (hostB);
}

bool isFreshWithin (juce::int64 createdMs, juce::int64 nowMs, int seconds)
{
    const auto age = nowMs - createdMs;
    // The limit is inclusive: for 5 seconds, an age of 5000 ms is fresh and 5001 is not. Future
    // times count as fresh, and times below 1 do not. The cast keeps the product from overflowing
    // int.
    return createdMs >= 1 && (age < 0 || age <= (juce::int64) seconds * 1000);
}

bool isLivePeerOnSameHost (const RuntimeSessionStore::SessionInfo& peer, juce::int64 now, const juce::String& ownHost)
{
    // Here an unknown host on either side rules the peer out, so this is not simply the opposite
    // of isOtherHost().
    if (peer.instanceId.isEmpty() || peer.host.isEmpty() || ownHost.isEmpty() || ! peer.host.equalsIgnoreCase (ownHost))
        return false;
    const auto age = now - peer.heartbeatAt;
    return peer.heartbeatAt > 0 && (age < 0 || age <= instancefiles::staleAgeMs);
}

std::vector<RuntimeSessionStore::SessionInfo> selectLinkedStopTargets (
    const std::vector<RuntimeSessionStore::SessionInfo>& peers, const juce::String& group, juce::int64 now,
    const juce::String& ownHost)
{
    std::vector<RuntimeSessionStore::SessionInfo> targets;
    if (group.isEmpty())
        return targets;

    // Independent peers are left out because evaluate() would refuse the command at their end
    // anyway.
    for (const auto& peer : peers)
        if (isLivePeerOnSameHost (peer, now, ownHost) && peer.coordinationGroup == group
            && peer.coordinationAction != CoordinationAction::Independent)
            targets.push_back (peer);
    return targets;
}
} // namespace plinova
