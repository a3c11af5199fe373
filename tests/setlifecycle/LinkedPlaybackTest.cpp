/*
 * Checks linked playback between several instances living in one process and sharing one app-data
 * folder. A local start logs itself, finds peers through their session files and writes stop
 * commands into their inboxes; each receiver then drains its own inbox and decides whether to
 * obey. Nothing runs in the background for the receivers here: a command takes effect only when
 * the test calls drain(). The outcome is read from the returned counts, the stop counter and the
 * shared log.
 */
#include "setlifecycle/LinkedPlayback.h"

#include "diagnostics/MainThreadDiagnostics.h"
#include "setlifecycle/InstanceLayer.h"
#include "setlifecycle/InstanceTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace plinova;

namespace
{
// One instance in a shared app-data folder, as the main component builds it.
struct Instance : InstanceLayer
{
    // The layer is started first, since setCoordination() writes the session at once and peers can
    // find the instance only through that file.
    Instance (const test::InstanceFolders& folders, CoordinationAction action, const juce::String& group,
              InstanceProtectionLevel level = InstanceProtectionLevel::Normal)
    {
        start (folders.root);
        setCoordination (action, group, level);
        context.commandsFolder = folders.commands;
    }

    void setCoordination (CoordinationAction action, const juce::String& group,
                          InstanceProtectionLevel level = InstanceProtectionLevel::Normal)
    {
        // The settings are kept twice: the session is what peers see, the context is what this
        // instance's own sends and drains use. Both must change together, or peers would judge it
        // by a group it no longer follows.
        session.setCoordination (action, group, level);
        session.writeNow(); // peers read the file at once
        context.action = action;
        context.group = group;
        context.protectionLevel = level;
    }

    InboxDrainResult drain (bool setOpen = true)
    {
        // Each obeyed command calls the callback once, so the counter shows how often playback
        // would have been stopped.
        return drainLinkedPlaybackInbox (context, setOpen, accepted, [this] { ++stops; });
    }

    // The context refers to members of the InstanceLayer base, which is constructed before this
    // field, so the references are valid from the start.
    LinkedPlaybackContext context { bus, coordinator, log, identity };
    // Kept across drains, because a later command is judged against the sequences accepted
    // earlier.
    AcceptedSequenceByGroup accepted;
    int stops = 0;
};

juce::StringArray spanLines (const juce::File& diagnosticsFile)
{
    // A file that was never written reads as empty text and so gives no lines.
    juce::StringArray lines;
    lines.addLines (diagnosticsFile.loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}
} // namespace

TEST (LinkedPlayback, OnlyStopOthersWithAGroupSends)
{
    test::InstanceFolders folders;
    // The receiver shares the sender's group, so a send would have a target; that none happens is
    // due to the sender's action.
    Instance receiver (folders, CoordinationAction::StatusOnly, "Main Show");
    Instance sender (folders, CoordinationAction::DuckOthers, "Main Show");

    MainThreadDiagnostics diagnostics;
    const auto diagnosticsFile = folders.root.getChildFile ("logs/mt.log");
    ASSERT_TRUE (diagnostics.open (diagnosticsFile));
    sender.context.diagnostics = &diagnostics;

    // A start is logged and given a sequence even when the action sends nothing.
    auto result = applyLinkedPlaybackOnLocalStart (sender.context, 17, "user");
    EXPECT_EQ (result.sent, 0);
    auto started = test::recordsOfKind (folders.logFile, "playback.started_local");
    ASSERT_EQ (started.size(), 1);
    EXPECT_EQ (juce::JSON::toString (started[0]["data"], true),
               "{\"sequence\": " + juce::String (result.sequence) + ", \"coordination_group\": \"Main Show\", \"cart_id\": 17, "
               "\"coordination_action\": \"duck_others\", \"command_source\": \"user\"}");

    // Now the action would send but the group is empty, which yields no targets; the start itself
    // is still logged.
    sender.setCoordination (CoordinationAction::StopOthers, "");
    result = applyLinkedPlaybackOnLocalStart (sender.context, 17, "user");
    EXPECT_EQ (result.targets, 0);
    EXPECT_EQ (test::recordsOfKind (folders.logFile, "playback.started_local").size(), 2);
    // Closing comes before reading, so that queued lines cannot be missed and the file wrongly
    // taken for empty.
    diagnostics.close();
    EXPECT_TRUE (spanLines (diagnosticsFile).isEmpty()) << "no span line without a send";

    EXPECT_EQ (receiver.drain().count, 0);
    EXPECT_EQ (receiver.stops, 0);
    EXPECT_TRUE (test::recordsOfKind (folders.logFile, "remote_stop.sent").isEmpty());
}

TEST (LinkedPlayback, AStartStopsThePeersOfItsGroupWithOneSequence)
{
    test::InstanceFolders folders;
    Instance sender (folders, CoordinationAction::StopOthers, "Main Show");
    Instance obeys (folders, CoordinationAction::StatusOnly, "Main Show");
    Instance otherGroup (folders, CoordinationAction::StopOthers, "SFX");
    Instance shielded (folders, CoordinationAction::StopOthers, "Main Show", InstanceProtectionLevel::Protected);

    MainThreadDiagnostics diagnostics;
    const auto diagnosticsFile = folders.root.getChildFile ("logs/mt.log");
    ASSERT_TRUE (diagnostics.open (diagnosticsFile));
    sender.context.diagnostics = &diagnostics;
    obeys.context.diagnostics = &diagnostics;

    const auto result = applyLinkedPlaybackOnLocalStart (sender.context, 5, "user");
    // Of three peers, the one in "SFX" is left out. The protected one still counts as a target,
    // because protection is decided by the receiver and not by the sender.
    EXPECT_EQ (result.targets, 2);
    EXPECT_EQ (result.sent, 2);

    const auto sent = test::recordsOfKind (folders.logFile, "remote_stop.sent");
    ASSERT_EQ (sent.size(), 2);
    for (const auto& r : sent)
        EXPECT_EQ ((juce::int64) r["data"]["sequence"], result.sequence);

    // A StatusOnly instance obeys too: its action governs what it sends, not what it accepts.
    EXPECT_EQ (obeys.drain().applied, 1);
    EXPECT_EQ (obeys.stops, 1);
    EXPECT_EQ (otherGroup.drain().count, 0);
    const auto shieldedResult = shielded.drain();
    // The command did arrive and was consumed, but it is counted as ignored and does not stop
    // anything.
    EXPECT_EQ (shieldedResult.ignored, 1);
    EXPECT_EQ (shielded.stops, 0);

    const auto applied = test::recordsOfKind (folders.logFile, "remote_stop.applied");
    ASSERT_EQ (applied.size(), 1);
    EXPECT_EQ ((juce::int64) applied[0]["data"]["sequence"], result.sequence);
    EXPECT_EQ (applied[0]["data"]["source_instance_id"].toString(), sender.identity.instanceId());
    const auto ignored = test::recordsOfKind (folders.logFile, "remote_stop.ignored");
    ASSERT_EQ (ignored.size(), 1);
    EXPECT_EQ (ignored[0]["data"]["reason"].toString(), "protected");

    diagnostics.close(); // the writer thread has written every queued line
    const auto lines = spanLines (diagnosticsFile);
    // The search runs over the joined text, so it shows that each piece occurs somewhere, not that
    // a name and a result share a line.
    const auto has = [&] (const juce::String& text) { return lines.joinIntoString ("\n").contains (text); };
    EXPECT_TRUE (has ("name=coord.peer_scan duration_ms="));
    // The scan counts all three peers, including the one in the other group; the narrowing to two
    // targets shows in the send line.
    EXPECT_TRUE (has (" result=ok peers=3"));
    EXPECT_TRUE (has ("name=linked.remote_stop.send"));
    EXPECT_TRUE (has (" result=ok targets=2 sent=2"));
    EXPECT_TRUE (has ("name=linked.local_start"));
    EXPECT_TRUE (has ("name=linked.remote_stop.apply"));
    EXPECT_TRUE (has (" result=applied"));
    // This is the drain of the obeying instance. The protected one was given no diagnostics, so
    // its ignored command does not appear here.
    EXPECT_TRUE (has (" result=ok count=1 applied=1 ignored=0"));
}

TEST (LinkedPlayback, AFailedSendIsNeitherCountedNorLogged)
{
    test::InstanceFolders folders;
    Instance sender (folders, CoordinationAction::StopOthers, "Main Show");
    Instance good (folders, CoordinationAction::StatusOnly, "Main Show");
    Instance unreachable (folders, CoordinationAction::StatusOnly, "Main Show");
    // Putting a regular file in place of the inbox folder makes writing the command fail, while
    // the session file still presents the instance as a peer.
    unreachable.bus.inbox().deleteRecursively();
    unreachable.bus.inbox().replaceWithText ("a file where the inbox should be");

    const auto result = applyLinkedPlaybackOnLocalStart (sender.context, 1, "user");
    // The unreachable peer remains a target, so comparing targets with sent, 2 against 1, reveals
    // the failure.
    EXPECT_EQ (result.targets, 2);
    EXPECT_EQ (result.sent, 1);
    const auto sent = test::recordsOfKind (folders.logFile, "remote_stop.sent");
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0]["data"]["target_instance_id"].toString(), good.identity.instanceId());
}

TEST (LinkedPlayback, AcceptedSequencesAreRememberedPerOwnGroup)
{
    test::InstanceFolders folders;
    Instance receiver (folders, CoordinationAction::StatusOnly, "Main Show");

    // Writes a command straight into the inbox, so the test can choose sequence, source and group
    // freely. The sources have no session of their own, and the creation time is now, so age is no
    // reason to ignore it.
    const auto drop = [&] (juce::int64 sequence, const juce::String& source, const juce::String& group)
    {
        test::writeInstanceFixture (
            receiver.bus.inbox().getChildFile (InstanceCommandBus::commandFileName (sequence, source)),
            "{\"schema_version\": 1, \"command_type\": \"stop_for_linked_playback\", \"sequence\": " + juce::String (sequence)
                + ", \"source_instance_id\": \"" + source + "\", \"source_instance_number\": 2, \"target_instance_id\": \""
                + receiver.identity.instanceId() + "\", \"coordination_group\": \"" + group + "\", \"reason\": "
                + "\"latest_playback_started\", \"created_at\": \"" + test::timeAgo (0) + "\"}");
    };

    drop (1000, "sender-a", "Main Show");
    EXPECT_EQ (receiver.drain().applied, 1);
    // 990 is below the 1000 already accepted. It is refused although it comes from another source,
    // since the sequence is remembered per group and not per sender.
    drop (990, "sender-b", "Main Show");
    EXPECT_EQ (receiver.drain().ignored, 1);
    EXPECT_EQ (test::recordsOfKind (folders.logFile, "remote_stop.ignored").getLast()["data"]["reason"].toString(),
               "stale_sequence");

    // The new group has no accepted sequence yet, so the same 990 that was stale for "Main Show"
    // is obeyed here.
    receiver.setCoordination (CoordinationAction::StatusOnly, "SFX");
    drop (990, "sender-b", "SFX");
    EXPECT_EQ (receiver.drain().applied, 1);
    // Changing groups does not erase the old entry; both are kept side by side.
    EXPECT_EQ (receiver.accepted["Main Show"], 1000);
    EXPECT_EQ (receiver.accepted["SFX"], 990);

    // Two accepted commands in one drain stop twice; without a Set nothing is obeyed.
    drop (2000, "sender-a", "SFX");
    drop (2001, "sender-b", "SFX");
    EXPECT_EQ (receiver.drain().applied, 2);
    // One stop for 1000, one for 990 in "SFX" and two for the pair just drained make four.
    EXPECT_EQ (receiver.stops, 4);
    // 3000 is higher than the accepted 2001, so the missing Set is the only reason left for
    // ignoring it.
    drop (3000, "sender-a", "SFX");
    EXPECT_EQ (receiver.drain (false).ignored, 1);
    EXPECT_EQ (test::recordsOfKind (folders.logFile, "remote_stop.ignored").getLast()["data"]["reason"].toString(), "no_set");
}
