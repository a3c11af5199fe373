/*
 * Exercises commands that instances pass to each other as files: a sender writes one JSON file
 * into the target's inbox folder, the receiver drains that inbox in file name order, and a
 * separate evaluation accepts or refuses a command against the receiver's state. Further tests
 * cover which peers a linked stop is sent to and how a start clears the inboxes of instances that
 * are gone. In the start tests that share an instances folder with gone sessions, an identity
 * registers first, because registration yields the reclaimed ids that the inbox cleanup takes.
 * Times are passed in explicitly where an age limit is tested, so the limits can be checked to the
 * millisecond.
 */
#include "setlifecycle/InstanceCommandBus.h"

#include "setlifecycle/InstanceIdentity.h"
#include "setlifecycle/InstanceTestSupport.h"

#include "common/FolderSwap.h"
#include "common/LogCapture.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// Two instances registered in the same folders, each with its own bus, so a test can send from one
// and drain at the other as two processes would. The buses are given pointers to the identities,
// which are declared before them and therefore destroyed after them; the folders outlast both.
struct BusFixture
{
    test::InstanceFolders folders;
    InstanceIdentity sender, receiver;
    InstanceCommandBus senderBus, receiverBus;

    BusFixture()
    {
        // Both identities register before a bus is initialised, so each bus starts with an
        // identity that already has its number and its place in the instances folder.
        sender.registerInstance (folders.instances, nullptr);
        receiver.registerInstance (folders.instances, nullptr);
        senderBus.initialise (folders.commands, &sender);
        receiverBus.initialise (folders.commands, &receiver);
    }

    RuntimeSessionStore::SessionInfo receiverSession() const
    {
        // Just the id and the number are filled in. The id is what send needs to find the inbox;
        // an info without it is refused, as a test below shows.
        RuntimeSessionStore::SessionInfo info;
        info.instanceId = receiver.instanceId();
        info.instanceNumber = receiver.instanceNumber();
        return info;
    }
};

// A command that evaluate accepts when it is paired with receiverContext for the same time: target
// and group match, its age is zero, and the version and type keep their defaults. Tests change one
// part of it to provoke a refusal.
LinkedPlaybackCommand validCommand (juce::int64 now)
{
    LinkedPlaybackCommand c;
    c.sequence = 1000;
    c.sourceInstanceId = "sender";
    c.targetInstanceId = "receiver";
    c.coordinationGroup = "Main Show";
    c.createdAt = now;
    return c;
}

// The receiving side of the accepted pair. The protection level and the last accepted sequence
// keep their defaults, which let sequence 1000 through.
InstanceCommandBus::ReceiverContext receiverContext (juce::int64 now)
{
    InstanceCommandBus::ReceiverContext r;
    r.instanceId = "receiver";
    r.coordinationGroup = "Main Show";
    r.action = CoordinationAction::StatusOnly;
    r.setOpen = true;
    r.now = now;
    return r;
}
} // namespace

TEST (InstanceCommandBus, CommandFileNamesSortBySequenceThenSender)
{
    // The sequence is padded to 19 digits, the width of the largest 64-bit value, so sorting names
    // as text also sorts them by number; unpadded, 7 would come after 1700000000123. The sender's
    // id is cut to its first eight characters, and a shorter one is used as it is.
    EXPECT_EQ (InstanceCommandBus::commandFileName (1700000000123, "abcdef12-3456"), "0000001700000000123_abcdef12.cmd.json");
    EXPECT_EQ (InstanceCommandBus::commandFileName (7, "ab"), "0000000000000000007_ab.cmd.json");
}

TEST (InstanceCommandBus, SequencesIncreaseStrictlyAndFollowTheClock)
{
    BusFixture f;
    const auto start = instancefiles::nowMs();
    juce::int64 last = 0;
    for (int i = 0; i < 1000; ++i)
    {
        // Several calls can fall within one millisecond, so the bare clock would repeat a value. A
        // receiver refuses a sequence equal to the last one it accepted, which is why each must be
        // strictly higher.
        const auto s = f.senderBus.nextSequence();
        EXPECT_GT (s, last);
        last = s;
    }
    // A counter starting at 1 would pass the loop but not this check: the numbers must also have
    // reached the clock's value at the start.
    EXPECT_GE (last, start);
}

TEST (InstanceCommandBus, SendWritesOneFileThatTheReceiverDrainsAndDeletes)
{
    BusFixture f;
    ASSERT_TRUE (f.senderBus.send (f.folders.commands, f.receiverSession(), "Main Show", 1234, "latest_playback_started"));

    const auto inbox = f.folders.commands.getChildFile (f.receiver.instanceId());
    EXPECT_EQ (f.receiverBus.inbox(), inbox);
    const auto files = inbox.findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (files.size(), 1);
    // The name is built from the sender's id, while the folder is named after the receiver's.
    EXPECT_EQ (files[0].getFileName(), InstanceCommandBus::commandFileName (1234, f.sender.instanceId()));

    juce::StringArray keys;
    const auto commandJson = instancefiles::readJsonFile (files[0]);
    for (const auto& p : commandJson.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    // The comparison is sensitive to order, so it fixes both the set of keys and the sequence in
    // which they are written.
    EXPECT_EQ (keys, juce::StringArray ({ "schema_version", "command_type", "sequence", "source_instance_id",
                                          "source_instance_number", "target_instance_id", "coordination_group", "reason",
                                          "created_at" }));

    const auto commands = f.receiverBus.drainInbox (inbox);
    ASSERT_EQ (commands.size(), 1u);
    const auto& c = commands[0];
    EXPECT_EQ (c.schemaVersion, 1);
    EXPECT_EQ (c.commandType, LinkedPlaybackCommand::CommandType::StopForLinkedPlayback);
    EXPECT_EQ (c.sequence, 1234);
    EXPECT_EQ (c.sourceInstanceId, f.sender.instanceId());
    EXPECT_EQ (c.sourceInstanceNumber, f.sender.instanceNumber());
    EXPECT_EQ (c.targetInstanceId, f.receiver.instanceId());
    EXPECT_EQ (c.reason, "latest_playback_started");
    // The sender stamps the time itself, since send takes none; five seconds of slack allow for a
    // slow machine.
    EXPECT_NEAR ((double) c.createdAt, (double) instancefiles::nowMs(), 5000.0);
    // Draining consumes the files, so the same command is not handed out again by the next drain.
    EXPECT_EQ (inbox.getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST (InstanceCommandBus, SendRefusesMissingIdentityTargetOrUnsafeTarget)
{
    BusFixture f;
    // This bus was never initialised and so has no identity to name as the source.
    InstanceCommandBus unset;
    EXPECT_FALSE (unset.send (f.folders.commands, f.receiverSession(), "g", 1, "r"));
    // An empty session info carries no instance id, so there is no inbox to write to.
    EXPECT_FALSE (f.senderBus.send (f.folders.commands, {}, "g", 1, "r"));

    auto escaping = f.receiverSession();
    // The id becomes a folder name under the commands folder. Two levels up from
    // instances/commands is the root, so an id taken as a path would create "elsewhere" there,
    // which is what is looked for afterwards.
    escaping.instanceId = "../../elsewhere";
    EXPECT_FALSE (f.senderBus.send (f.folders.commands, escaping, "g", 1, "r"));
    EXPECT_FALSE (f.folders.root.getChildFile ("elsewhere").exists());

    // An inbox that cannot be created.
    auto blocked = f.receiverSession();
    blocked.instanceId = "blocked-inbox";
    // A plain file already holds the inbox's name, so the folder cannot be made and send has to
    // report failure.
    f.folders.commands.getChildFile ("blocked-inbox").replaceWithText ("file, not folder");
    EXPECT_FALSE (f.senderBus.send (f.folders.commands, blocked, "g", 1, "r"));
}

TEST (InstanceCommandBus, DrainConsumesEveryFileInNameOrder)
{
    BusFixture f;
    const auto inbox = f.receiverBus.inbox();
    const auto write = [&] (const juce::String& name, const juce::String& json) { test::writeInstanceFixture (inbox.getChildFile (name), json); };
    const auto cmd = [] (int seq, const char* source) {
        return "{\"schema_version\": 1, \"command_type\": \"stop_for_linked_playback\", \"sequence\": " + juce::String (seq)
               + ", \"source_instance_id\": \"" + source + "\"}";
    };

    // Written out of order on purpose: the drain must return 10 first, then the two commands
    // numbered 11 ordered by sender, "aaaaaaaa" before "bbbbbbbb", whatever order the folder lists
    // them in.
    write (InstanceCommandBus::commandFileName (11, "bbbbbbbb"), cmd (11, "bbbbbbbb"));
    write (InstanceCommandBus::commandFileName (11, "aaaaaaaa"), cmd (11, "aaaaaaaa"));
    write (InstanceCommandBus::commandFileName (10, "zzzzzzzz"), cmd (10, "zzzzzzzz"));
    write (InstanceCommandBus::commandFileName (12, "empty000"), "{}");
    // Text that is not JSON still counts as one command and its file is deleted; otherwise it
    // would stay in the inbox and be read again at each drain.
    write (InstanceCommandBus::commandFileName (13, "broken00"), "this is not json");
    write ("notes.txt", "left alone");

    const auto commands = f.receiverBus.drainInbox (inbox);
    ASSERT_EQ (commands.size(), 5u);
    EXPECT_EQ (commands[0].sourceInstanceId, "zzzzzzzz");
    EXPECT_EQ (commands[1].sourceInstanceId, "aaaaaaaa");
    EXPECT_EQ (commands[2].sourceInstanceId, "bbbbbbbb");

    const auto context = receiverContext (instancefiles::nowMs());
    // An object without a version reads as version 0 and is refused for that. Text that is not
    // JSON gets past the version check and is refused for its sequence of 0 instead, hence the two
    // different reasons.
    EXPECT_EQ (commands[3].schemaVersion, 0);
    EXPECT_EQ (InstanceCommandBus::evaluate (commands[3], context).reason, "schema_version");
    EXPECT_EQ (commands[4].sequence, 0);
    EXPECT_EQ (InstanceCommandBus::evaluate (commands[4], context).reason, "malformed");

    EXPECT_EQ (inbox.getNumberOfChildFiles (juce::File::findFiles), 1); // only notes.txt
    EXPECT_TRUE (f.receiverBus.drainInbox (inbox).empty());
    // An inbox folder that does not exist gives an empty list, the same as an empty inbox.
    EXPECT_TRUE (f.receiverBus.drainInbox (f.folders.root.getChildFile ("missing")).empty());
}

TEST (InstanceCommandBus, VerdictRulesApplyInOrder)
{
    // A fixed time makes the age cases exact: a command created 30000 ms before it is accepted and
    // one created 30001 ms before is stale. A creation time of 0 is stale too, while one 60000 ms
    // ahead is accepted.
    const juce::int64 now = 1'700'000'000'000;
    using C = LinkedPlaybackCommand;
    using R = InstanceCommandBus::ReceiverContext;

    // Each case starts from the accepted pair and changes it. Where a case breaks two rules at
    // once, the expected reason tells which of them is checked first.
    struct Case
    {
        const char* name;
        // A std::function and not a plain function pointer, because the age cases capture the
        // time.
        std::function<void (C&, R&)> change;
        const char* reason; // empty: accepted
    };

    // The order shows in the cases that break two rules: version 2 with sequence 0 gives
    // "schema_version", a command from itself to another gives "self" before "wrong_target", an
    // independent receiver in emergency gives "independent", and an emergency without a Set gives
    // "emergency" before "no_set". A new rule put among these changes which reason gets reported.
    // Groups are compared with their case, so "main show" is a different group, and a sequence
    // must be above the last accepted one: 1000 after 1000 is refused, 1000 after 999 is not.
    const Case cases[] = {
        { "valid", [] (C&, R&) {}, "" },
        { "schema 2", [] (C& c, R&) { c.schemaVersion = 2; c.sequence = 0; }, "schema_version" },
        { "sequence 0", [] (C& c, R&) { c.sequence = 0; }, "malformed" },
        { "unknown type", [] (C& c, R&) { c.commandType = C::CommandType::Unknown; }, "malformed" },
        { "no group", [] (C& c, R&) { c.coordinationGroup = {}; }, "malformed" },
        { "no target", [] (C& c, R&) { c.targetInstanceId = {}; }, "malformed" },
        { "from itself", [] (C& c, R&) { c.sourceInstanceId = "receiver"; c.targetInstanceId = "other"; }, "self" },
        { "for another", [] (C& c, R&) { c.targetInstanceId = "other"; }, "wrong_target" },
        { "other group", [] (C& c, R&) { c.coordinationGroup = "main show"; }, "wrong_group" },
        { "receiver without group", [] (C&, R& r) { r.coordinationGroup = {}; }, "wrong_group" },
        { "independent", [] (C&, R& r) { r.action = CoordinationAction::Independent; r.protectionLevel = InstanceProtectionLevel::Emergency; }, "independent" },
        { "emergency", [] (C&, R& r) { r.protectionLevel = InstanceProtectionLevel::Emergency; r.setOpen = false; }, "emergency" },
        { "protected", [] (C&, R& r) { r.protectionLevel = InstanceProtectionLevel::Protected; }, "protected" },
        { "same sequence", [] (C&, R& r) { r.lastAcceptedSequence = 1000; }, "stale_sequence" },
        { "one higher", [] (C&, R& r) { r.lastAcceptedSequence = 999; }, "" },
        { "30000 ms old", [&] (C& c, R&) { c.createdAt = now - 30000; }, "" },
        { "30001 ms old", [&] (C& c, R&) { c.createdAt = now - 30001; }, "stale_command" },
        { "no time", [] (C& c, R&) { c.createdAt = 0; }, "stale_command" },
        { "from the future", [&] (C& c, R&) { c.createdAt = now + 60000; }, "" },
        { "no Set open", [] (C&, R& r) { r.setOpen = false; }, "no_set" },
        { "stop_others obeys", [] (C&, R& r) { r.action = CoordinationAction::StopOthers; }, "" },
        { "duck_others obeys", [] (C&, R& r) { r.action = CoordinationAction::DuckOthers; }, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Built anew for each case, so that no change carries over into the next.
        auto command = validCommand (now);
        auto context = receiverContext (now);
        c.change (command, context);
        const auto verdict = InstanceCommandBus::evaluate (command, context);
        // Acceptance and an empty reason go together: an accepted verdict carries no reason, and a
        // refused one must name it.
        EXPECT_EQ (verdict.accepted, juce::String (c.reason).isEmpty());
        EXPECT_EQ (verdict.reason, c.reason);
    }
}

TEST (InstanceCommandBus, CommandTypeTextIsExact)
{
    // The text is matched exactly, with no trimming and no folding of case; a near match is no
    // command type at all.
    EXPECT_TRUE (parseCommandType ("stop_for_linked_playback"));
    EXPECT_FALSE (parseCommandType ("stop_for_linked_playback "));
    EXPECT_FALSE (parseCommandType ("Stop_for_linked_playback"));
    EXPECT_EQ (commandTypeName (LinkedPlaybackCommand::CommandType::StopForLinkedPlayback), "stop_for_linked_playback");
    // The unknown type has no text of its own, so it cannot be written out as a valid type.
    EXPECT_EQ (commandTypeName (LinkedPlaybackCommand::CommandType::Unknown), "");

    // The type has a trailing space and everything else is filled in. It has to parse to the
    // unknown type, which evaluate then calls malformed.
    const auto parsed = LinkedPlaybackCommand::fromJson (juce::JSON::parse (
        "{\"schema_version\": 1, \"command_type\": \"stop_for_linked_playback \", \"sequence\": 5, \"source_instance_id\": \"a\", "
        "\"target_instance_id\": \"b\", \"coordination_group\": \"g\", \"created_at\": \"" + instancefiles::timeText (instancefiles::nowMs()) + "\"}"));
    auto context = receiverContext (instancefiles::nowMs());
    // The receiver takes on the command's target and group, so the type is what remains to refuse
    // it for.
    context.instanceId = "b";
    context.coordinationGroup = "g";
    EXPECT_EQ (InstanceCommandBus::evaluate (parsed, context).reason, "malformed");
}

TEST (InstanceCommandBus, LinkedStopTargetsAreLivePeersOfTheGroupOnThisComputer)
{
    const juce::int64 now = 1'700'000'000'000;
    // The age is subtracted from now: a negative age puts the heartbeat in the future, and an age
    // equal to now gives a heartbeat of 0, the mark of a peer that never sent one.
    const auto peer = [&] (const char* id, const char* host, juce::int64 age, const char* group, CoordinationAction action)
    {
        RuntimeSessionStore::SessionInfo p;
        p.instanceId = id;
        p.host = host;
        p.heartbeatAt = now - age;
        p.coordinationGroup = group;
        p.coordinationAction = action;
        return p;
    };
    using A = CoordinationAction;
    // Two of these qualify. "edge" is exactly 30000 ms old and its host differs just in case,
    // which is ignored for hosts; "future" has a heartbeat ahead of the clock. The others each
    // miss one condition: 1 ms too old, independent, on another host, in another group, in a group
    // of different case, without a host, without an id, or without a heartbeat.
    const std::vector<RuntimeSessionStore::SessionInfo> peers {
        peer ("edge", "STUDIO", 30000, "Main Show", A::StatusOnly),
        peer ("too-old", "studio", 30001, "Main Show", A::StopOthers),
        peer ("independent", "studio", 0, "Main Show", A::Independent),
        peer ("other-host", "backup-pc", 0, "Main Show", A::StopOthers),
        peer ("other-group", "studio", 0, "SFX", A::StopOthers),
        peer ("group-case", "studio", 0, "main show", A::StopOthers),
        peer ("no-host", "", 0, "Main Show", A::StopOthers),
        peer ("", "studio", 0, "Main Show", A::StopOthers),
        peer ("future", "studio", -10000, "Main Show", A::DuckOthers),
        peer ("never", "studio", now, "Main Show", A::StopOthers), // heartbeat 0
    };

    const auto targets = selectLinkedStopTargets (peers, "Main Show", now, "studio");
    juce::StringArray ids;
    for (const auto& t : targets)
        ids.add (t.instanceId);
    // The targets keep the order of the peers. The action of "edge" is StatusOnly, so a peer need
    // not stop others itself to be a target.
    EXPECT_EQ (ids, juce::StringArray ({ "edge", "future" }));

    EXPECT_TRUE (selectLinkedStopTargets (peers, "", now, "studio").empty());
    EXPECT_TRUE (selectLinkedStopTargets (peers, "Main Show", now, "").empty());

    EXPECT_TRUE (shouldSendLinkedStop (A::StopOthers, "Main Show"));
    EXPECT_FALSE (shouldSendLinkedStop (A::StopOthers, ""));
    // Ducking others does not send a stop, although a peer with that action does receive one, as
    // "future" above shows.
    EXPECT_FALSE (shouldSendLinkedStop (A::DuckOthers, "Main Show"));

    EXPECT_TRUE (isOtherHost ("a", "B"));
    EXPECT_FALSE (isOtherHost ("a", "A"));
    // An empty host is not taken for another computer here, yet the selection above leaves out the
    // peer without a host. The two answers differ, so this function alone cannot decide the
    // selection.
    EXPECT_FALSE (isOtherHost ("", "B"));
    // The times are in milliseconds and the limit is in seconds: 30 means 30000 ms, with the limit
    // itself still fresh.
    EXPECT_TRUE (isFreshWithin (now - 30000, now, 30));
    EXPECT_FALSE (isFreshWithin (now - 30001, now, 30));
    EXPECT_TRUE (isFreshWithin (now + 5, now, 30));
    EXPECT_FALSE (isFreshWithin (0, now, 30));
}

TEST (InstanceCommandBus, AStartRemovesTheInboxesOfInstancesThatAreGone)
{
    test::InstanceFolders folders;
    InstanceIdentity self;
    self.registerInstance (folders.instances, nullptr);
    InstanceCommandBus bus;
    bus.initialise (folders.commands, &self);
    // The framework sets a file's time in whole seconds, so every time below
    // is a whole second before `now` (29999 ms exactly) or more.
    const auto now = instancefiles::nowMs() / 1000 * 1000 + 999;

    struct Case
    {
        const char* what;
        juce::String name;
        bool hasSession;
        juce::int64 touchedAgoMs;
        bool reclaimed;
        bool removed;
    };
    // The names must have the form of a real instance id, since a folder named otherwise is left
    // alone however old it is, as the last case shows.
    const auto newId = [] { return InstanceIdentity::newInstanceId(); };
    const Case cases[] = {
        { "a reclaimed session's, touched a moment ago", newId(), false, 0, true, true },
        { "one of no session, untouched for 30 s", newId(), false, 30000, false, true },
        // A starting instance makes its inbox before its session file; a
        // peer may still send to one that is closing.
        { "one of no session, touched 29999 ms ago", newId(), false, 29999, false, false },
        { "a running instance's", newId(), true, 400000, false, false },
        { "a folder not named by an instance id", "keep-me", false, 400000, false, false },
    };
    // As child paths, the empty id and "." mean the commands folder itself and ".." the instances
    // folder above it. Taken at their word, they would delete far more than one inbox; the checks
    // at the end look for those folders.
    juce::StringArray reclaimed { "", ".", "..", "../instances" }; // a session file's id is outside data
    for (const auto& c : cases)
    {
        const auto inbox = folders.commands.getChildFile (c.name);
        const auto command = inbox.getChildFile (InstanceCommandBus::commandFileName (1, "sender00"));
        test::writeInstanceFixture (command, "{}");
        const juce::Time touched (now - c.touchedAgoMs);
        // Set after the command is written, because creating a file in the inbox renews the
        // folder's own time. File and folder get the same time, so neither makes the inbox look
        // more recent than intended.
        command.setLastModificationTime (touched);
        inbox.setLastModificationTime (touched);
        // The session file's presence under the inbox's name is what matters here: its content is
        // an empty object and the inbox is long untouched, yet the inbox must stay.
        if (c.hasSession)
            test::writeInstanceFixture (folders.instances.getChildFile (c.name + ".session.json"), "{}");
        if (c.reclaimed)
            reclaimed.add (c.name);
    }
    // A link named like an inbox is not one this program made.
    test::TempFolder outside;
    test::writeInstanceFixture (outside.file ("kept.cmd.json"), "{}");
    const auto linkName = newId();
    ASSERT_TRUE (outside.path().createSymbolicLink (folders.commands.getChildFile (linkName), true));
    // Listing the link as reclaimed removes the protection of its recent time, so it must be
    // spared for being a link.
    reclaimed.add (linkName);

    bus.removeGoneInboxes (folders.instances, reclaimed, now);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The two values are opposites: an inbox that should be removed must not exist, and one
        // that should stay must.
        EXPECT_NE (folders.commands.getChildFile (c.name).exists(), c.removed);
    }
    EXPECT_TRUE (outside.file ("kept.cmd.json").existsAsFile());
    EXPECT_TRUE (bus.inbox().isDirectory()) << "its own inbox went";
    EXPECT_TRUE (folders.instances.isDirectory());

    // A clean end takes its own inbox, with what is still in it.
    test::writeInstanceFixture (bus.inbox().getChildFile (InstanceCommandBus::commandFileName (2, "sender00")), "{}");
    // Unlike the cleanup at a start, this removes the bus's own inbox without regard to its age,
    // and the commands folder around it stays for the other instances.
    bus.removeInbox();
    EXPECT_FALSE (bus.inbox().exists());
    EXPECT_TRUE (folders.commands.isDirectory());
}

// Plants a gone instance: its session (stale, of a process that is gone) in
// `instances` and its inbox in `commands`, untouched for minutes. Answers its
// instance id.
juce::String plantGoneInstance (const juce::File& instances, const juce::File& commands, int64_t now)
{
    const auto id = InstanceIdentity::newInstanceId();
    // The session has to look abandoned: its process id belongs to no running process and its
    // heartbeat is long past. The host is empty, which isOtherHost does not take for another
    // computer.
    test::writeInstanceFixture (instances.getChildFile (id + ".session.json"),
                                "{\"instance_id\": \"" + id + "\", \"instance_number\": 2, \"pid\": "
                                    + juce::String (test::deadProcessId()) + ", \"host\": \"\", \"heartbeat_at\": \""
                                    + test::timeAgo (400000) + "\"}");
    const auto inbox = commands.getChildFile (id);
    const auto command = inbox.getChildFile (InstanceCommandBus::commandFileName (1, "sender00"));
    test::writeInstanceFixture (command, "{}");
    // The times are set back once the command is in place, since writing it would make the folder
    // look recently used. 400000 ms is well beyond the 30000 ms after which an inbox without a
    // session is removed.
    command.setLastModificationTime (juce::Time (now - 400000));
    inbox.setLastModificationTime (juce::Time (now - 400000));
    return id;
}

// The instances folder or its commands folder may be a symbolic link to
// another place: a start then removes nothing there, neither gone inboxes
// nor gone sessions, and logs why. Only the real profile is cleaned up.
TEST (InstanceCommandBus, AStartRemovesNothingThroughALinkedInstancesOrCommandsFolder)
{
    const auto now = instancefiles::nowMs() / 1000 * 1000 + 999;
    // The first round links the instances folder, with the commands folder inside it; the second
    // keeps the instances folder real and links the commands folder alone.
    for (const juce::String linked : { "instances", "instances/commands" })
    {
        SCOPED_TRACE (linked);
        test::InstanceFolders folders;
        test::TempFolder outside;
        // What the link's target holds: a gone instance's session and inbox.
        const auto target = outside.file ("target");
        // The target is laid out to match what the link stands for: a whole instances folder in
        // the first round, a commands folder in the second, where the session file lies beside the
        // inbox.
        const auto id = plantGoneInstance (target, linked == "instances" ? target.getChildFile ("commands") : target, now);
        const auto command = (linked == "instances" ? target.getChildFile ("commands") : target)
                                 .getChildFile (id)
                                 .getChildFile (InstanceCommandBus::commandFileName (1, "sender00"));
        const auto session = target.getChildFile (id + ".session.json");
        const auto link = folders.root.getChildFile (linked);
        // A link can be made only where its parent folder exists; in the second round this creates
        // the real instances folder.
        ASSERT_TRUE (link.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (target.createSymbolicLink (link, true));

        // Capturing starts before the registration, so the count below takes in messages from both
        // the registration and the inbox cleanup.
        test::LogCapture log;
        InstanceIdentity self;
        self.registerInstance (folders.instances, nullptr);
        InstanceCommandBus bus;
        bus.initialise (folders.commands, &self);
        bus.removeGoneInboxes (folders.instances, self.reclaimedInstanceIds(), now);

        EXPECT_TRUE (command.existsAsFile());
        EXPECT_TRUE (session.existsAsFile());
        EXPECT_EQ (log.linesStartingWith ("[instances] the inbox folder left as it is: " + link.getFullPathName()
                                          + " is a symbolic link")
                       .size(),
                   1u)
            << log.lines().joinIntoString ("\n");
        // A session that was not removed must not be reported as reclaimed either, or its id would
        // mark an inbox for removal regardless of age.
        EXPECT_TRUE (self.reclaimedInstanceIds().isEmpty());
    }

    // The profile itself may be a link: the user put it there.
    test::TempFolder place;
    const auto profile = place.file ("real-profile");
    ASSERT_TRUE (profile.createDirectory().wasOk());
    const auto linkedProfile = place.file ("profile-link");
    ASSERT_TRUE (profile.createSymbolicLink (linkedProfile, true));
    // The path runs through the link, but instances and commands below it are real folders, so the
    // cleanup must go ahead.
    const auto commands = linkedProfile.getChildFile ("instances/commands");
    const auto gone = commands.getChildFile (InstanceIdentity::newInstanceId());
    test::writeInstanceFixture (gone.getChildFile ("x.cmd.json"), "{}");
    gone.getChildFile ("x.cmd.json").setLastModificationTime (juce::Time (now - 400000));
    gone.setLastModificationTime (juce::Time (now - 400000));
    InstanceCommandBus bus;
    // No identity is needed for this: the cleanup works from the folders, the list and the time it
    // is given.
    bus.initialise (commands, nullptr);
    // With an empty list of reclaimed ids, the inbox goes because of its age and its missing
    // session.
    bus.removeGoneInboxes (linkedProfile.getChildFile ("instances"), {}, now);
    EXPECT_FALSE (gone.exists());
}

// The instances or the commands folder swapped for a link to another place
// once a start has checked it, before it removes gone sessions or inboxes
// there: only the checked folder's go, and the other place keeps every file.
TEST (InstanceCommandBus, AStartRemovesGoneSessionsAndInboxesOnlyInTheFoldersItChecked)
{
    const auto now = instancefiles::nowMs() / 1000 * 1000 + 999;
    for (const juce::String swapped : { "instances", "instances/commands" })
    {
        SCOPED_TRACE (swapped);
        test::InstanceFolders folders;
        test::TempFolder outside;
        const auto plantGone = [now] (const juce::File& instances, const juce::File& commands)
        { return plantGoneInstance (instances, commands, now); };
        const auto target = outside.file ("target");
        // The gone instance in the real folders must be cleaned up, while the one planted outside
        // must survive. Having both tells a cleanup that stayed in the right folder from one that
        // did nothing.
        const auto ours = plantGone (folders.instances, folders.commands);
        // The target takes the place of the swapped folder, so it is given the same layout. When
        // the commands folder is swapped, the outside session goes to a separate folder, since the
        // target then holds inboxes.
        if (swapped == "instances")
            plantGone (target, target.getChildFile ("commands"));
        else
            plantGone (outside.file ("sessions"), target);
        // The full paths are recorded before the swap is set up, so the later check covers each
        // file planted outside, sessions and commands alike.
        juce::StringArray theirs;
        for (const auto& entry : juce::RangedDirectoryIterator (outside.path(), true, "*", juce::File::findFiles))
            theirs.add (entry.getFile().getFullPathName());

        // Has to be in place before the registration, which is the first step to open the
        // instances folder and to remove gone sessions.
        test::SwapFolderOnceOpened swap (folders.root.getChildFile (swapped), target);
        InstanceIdentity self;
        self.registerInstance (folders.instances, nullptr);
        InstanceCommandBus bus;
        bus.initialise (folders.commands, &self);
        // Runs after the registration because it takes the ids reclaimed there; in the first
        // round, the instances path already leads to the other place by the end of the test.
        bus.removeGoneInboxes (folders.instances, self.reclaimedInstanceIds(), now);

        // Without a swap the checks below would pass while proving nothing, so the test stops here
        // if the real folder was not moved.
        ASSERT_NE (swap.moved(), juce::File());
        for (const auto& file : theirs)
            EXPECT_TRUE (juce::File (file).existsAsFile()) << file;
        if (swapped == "instances")
        {
            // Exactly one id: the session planted outside was neither removed nor counted, even
            // though the path now leads to it.
            EXPECT_EQ (self.reclaimedInstanceIds(), juce::StringArray (ours));
            // The session is gone from the folder under its new location, so the removal followed
            // the folder that was checked and not its path.
            EXPECT_FALSE (swap.moved().getChildFile (ours + ".session.json").exists());
        }
        else
        {
            // The same for the commands folder: the inbox is removed from the checked folder where
            // it now lies, while the folder that took its name keeps its own.
            EXPECT_FALSE (swap.moved().getChildFile (ours).exists());
        }
    }
}
