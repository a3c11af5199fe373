/*
 * Tests the guard that an edit command asks before it changes a Set, along with the labels, status
 * broadcasts and limit message that go with it. The tests build an InstanceStatusRecord, hand it
 * to the guard with a log and a message box function, then check the returned flag, the box text
 * and the records in the log file. A true return means the edit was refused, so the caller must
 * return before it touches the model. Box and withMode supply the fake message box and the records
 * the first two tests share.
 */
#include "setlifecycle/WriteGuard.h"

#include "common/ChangeCounter.h"
#include "model/SetModel.h"
#include "setlifecycle/CoordinationLog.h"
#include "setlifecycle/InstanceModes.h"
#include "setlifecycle/InstanceStatusModel.h"
#include "setlifecycle/InstanceTestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// The callable from function() captures this, so a Box must outlive each use of it. A new call
// overwrites title and message, while shown keeps counting.
struct Box
{
    juce::String title, message;
    int shown = 0;
    MessageBoxFunction function()
    {
        return [this] (const juce::String& t, const juce::String& m) { title = t; message = m; ++shown; };
    }
};

// Sets only the mode and leaves ownership at its default, so a refusal in these cases comes from
// the mode alone.
InstanceStatusRecord withMode (InstanceMode mode)
{
    InstanceStatusRecord r;
    r.mode = (int) mode;
    return r;
}

using test::ChangeCounter;
} // namespace

TEST (WriteGuard, ClearingAPadInReadOnlyModeIsRefusedLoggedAndChangesNothing)
{
    test::InstanceFolders folders;
    CoordinationLog log;
    log.setFile (folders.logFile);
    const auto setFile = folders.root.getChildFile ("sets/Show.plinova");

    SetModel model;
    model.getOrCreateCart (0, 3)->name = "Applause";
    Box box;

    // Follows the order a real command needs: guard first, and the model is touched only when the
    // guard returns false.
    const auto clearPad = [&] (const InstanceStatusRecord& status)
    {
        if (blockIfNotWritable (status, setFile, log, "cart.clear", box.function()))
            return;
        model.removeCart (0, 3);
    };

    clearPad (withMode (InstanceMode::ReadOnly));
    ASSERT_NE (model.findCart (0, 3), nullptr);
    EXPECT_EQ (box.title, "Action Disabled");
    EXPECT_EQ (box.message, "This instance cannot modify the Set in Read-Only mode.\n\nUse Save As (or reopen the Set as the "
                            "read-write owner) to make changes to a writable file.");

    const auto records = test::recordsOfKind (folders.logFile, "write.blocked_read_only");
    ASSERT_EQ (records.size(), 1);
    EXPECT_EQ (records[0]["data"]["set_path"].toString(), setFile.getFullPathName());
    EXPECT_EQ (records[0]["data"]["action_label"].toString(), "cart.clear");

    // The same call on the same model now removes the pad, which shows that the guard alone kept
    // it before. The count staying at 1 shows that an allowed edit opens no box.
    clearPad (withMode (InstanceMode::Normal));
    EXPECT_EQ (model.findCart (0, 3), nullptr);
    EXPECT_EQ (box.shown, 1);
}

TEST (WriteGuard, EachRefusalHasItsTextAndLogLine)
{
    test::InstanceFolders folders;
    CoordinationLog log;
    log.setFile (folders.logFile);

    InstanceStatusRecord lost;
    lost.ownership = InstanceStatusRecord::lost;
    lost.otherOwnerNumber = 4;
    // Both variants start as copies of the lost record. With a name set, the text uses the name in
    // place of "Instance 4"; with Read-Only set as well, the mode's text wins over the lost lock.
    auto lostNamed = lost;
    lostNamed.otherOwnerName = "Instance 4 (Booth)";
    auto lostAndReadOnly = lost;
    lostAndReadOnly.mode = (int) InstanceMode::ReadOnly;

    struct Case { InstanceStatusRecord status; bool blocked; juce::String textStart; juce::String reason; };
    const Case cases[] = {
        { withMode (InstanceMode::Normal), false, {}, {} },
        { withMode (InstanceMode::EditCopy), false, {}, {} },
        { withMode (InstanceMode::PlaybackOnly), true, "This instance cannot modify the Set in Playback-Only mode.",
          utf8 ("Playback-only \xe2\x80\x94 editing is disabled.") },
        { lost, true, "This instance no longer owns the Set lock (it was taken over by Instance 4). Editing is disabled.\n\n"
                      "Use Save As to write the current state to a new Set file.",
          utf8 ("Lock taken by Instance 4 \xe2\x80\x94 editing is disabled.") },
        { lostNamed, true, "This instance no longer owns the Set lock (it was taken over by Instance 4 (Booth)).",
          utf8 ("Lock taken by Instance 4 (Booth) \xe2\x80\x94 editing is disabled.") },
        { lostAndReadOnly, true, "This instance cannot modify the Set in Read-Only mode.",
          utf8 ("View only \xe2\x80\x94 this Set is open read-only.") },
    };

    for (const auto& c : cases)
    {
        // A new Box for each case keeps text from an earlier refusal from satisfying a later
        // check.
        Box box;
        // The empty file stands for a Set with no path yet, and it is logged as an empty set_path.
        EXPECT_EQ (blockIfNotWritable (c.status, {}, log, "bank.add", box.function()), c.blocked);
        EXPECT_EQ (isSetWritable (c.status), ! c.blocked);
        EXPECT_TRUE (box.message.startsWith (c.textStart)) << box.message;
        EXPECT_EQ (describeReadOnlyReason (c.status), c.reason);
        EXPECT_EQ (cartEditorWritableState (c.status), (CartEditorWritableState { ! c.blocked, c.reason }));
    }

    // Six cases leave one record of each kind: the Playback-Only case gives the first and the lost
    // lock in Read-Only mode gives the second.
    EXPECT_EQ (test::recordsOfKind (folders.logFile, "write.blocked_playback_only").size(), 1);
    EXPECT_EQ (test::recordsOfKind (folders.logFile, "write.blocked_read_only").size(), 1); // lost alone logs nothing
    EXPECT_EQ (test::recordsOfKind (folders.logFile, "write.blocked_playback_only")[0]["data"]["set_path"].toString(), "");
}

TEST (WriteGuard, InstanceLabelIsNameMiddleDotMode)
{
    struct Case { InstanceMode mode; const char* label; };
    // The last row casts 42, which is none of the named modes here, and expects the fallback to
    // the "R/W" label.
    const Case cases[] = { { InstanceMode::Normal, "R/W" }, { InstanceMode::ReadOnly, "R/O" }, { InstanceMode::PlaybackOnly, "P/O" },
                           { InstanceMode::Emergency, "Emergency" }, { InstanceMode::Protected, "Protected" },
                           { InstanceMode::EditCopy, "Copy R/W" }, { InstanceMode::MonitorOnly, "Monitor" },
                           { (InstanceMode) 42, "R/W" } };
    for (const auto& c : cases)
        EXPECT_EQ (instanceModeLabel ((int) c.mode), c.label);

    InstanceStatusRecord r;
    r.instanceName = "Instance 3";
    r.mode = (int) InstanceMode::PlaybackOnly;
    EXPECT_EQ (instanceStatusLabel (r), utf8 ("Instance 3 \xc2\xb7 P/O"));
    EXPECT_EQ (instanceStatusLabel (InstanceStatusRecord {}), utf8 ("Instance 1 \xc2\xb7 R/W"));
}

TEST (WriteGuard, StatusModelBroadcastsOnlyRealChanges)
{
    InstanceStatusModel model;
    ChangeCounter counter;
    model.addChangeListener (&counter);

    // Setting back an unchanged copy must queue nothing, so the dispatch that follows reaches no
    // listener.
    auto r = model.getStatus();
    model.setStatus (r);
    model.dispatchPendingMessages();
    EXPECT_EQ (counter.count, 0);

    r.coordinationGroup = "SFX";
    model.setStatus (r);
    model.setStatus (r);
    // Change messages are asynchronous, so the count can move only once the pending ones are
    // dispatched here.
    model.dispatchPendingMessages();
    EXPECT_EQ (counter.count, 1);
    EXPECT_EQ (model.getStatus().coordinationGroup, "SFX");

    // The process id appears in none of the labels tested above, yet a change to it alone must
    // still reach listeners.
    r.otherOwnerPid = 77;
    model.setStatus (r);
    model.dispatchPendingMessages();
    EXPECT_EQ (counter.count, 2);
    // The counter is destroyed before the model, so it has to be detached while both still exist.
    model.removeChangeListener (&counter);
}

TEST (WriteGuard, BankLimitMessage)
{
    juce::String status, title, message;
    // Both callbacks run before the call returns, since their results are read straight after it.
    // The action text is placed inside the status line and the message alike.
    reportBankLimitReached ("Importing this Bank", [&] (const juce::String& s) { status = s; },
                            [&] (const juce::String& t, const juce::String& m) { title = t; message = m; });
    EXPECT_EQ (status, "Bank limit (40) reached - Importing this Bank blocked.");
    EXPECT_EQ (title, "Bank limit reached");
    EXPECT_EQ (message, "Plinova Sets are limited to 40 Banks. Importing this Bank would exceed that limit, so it was not "
                        "performed.\n\nDelete one or more Banks to get below 40, then try again.");
}
