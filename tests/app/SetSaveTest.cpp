/*
 * Drives saving through a real MainComponent: auto-save, Save, Save As, registering a file as a
 * copy, re-homing a deleted file, opening duplicates and promoting drafts. A typical test changes
 * the model, calls main, answers the dialog or chooser, then runs the message loop until a
 * condition holds, because dialogs and loads finish from that loop. Results are read back from
 * outside main: the Set file through a separate SQLite connection, the registry by query, and lock
 * files through otherLocks, which looks at the same locks folder. Status messages are compared
 * from a mark taken before the action. Tests that need another owner let otherLocks take the lock,
 * so main meets a lock file that carries a different instance id.
 */
#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "common/LogCapture.h"
#include "common/LogWait.h"
#include "common/SettingsTestSupport.h"
#include "common/ShownTexts.h"
#include "model/SQLiteSetStore.h"
#include "platform/ChildFileWithin.h"
#include "setlifecycle/DraftSetFiles.h"
#include "setlifecycle/InstanceIdentity.h"
#include "setlifecycle/InstanceTestSupport.h"
#include "setlifecycle/SetLockService.h"
#include "ui/CustomConfirmDialog.h"
#include "ui/SaveSetAsDialog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

namespace plinova
{
namespace
{
// A MainComponent on a fresh per-user folder with its first Set open, and a
// second lock service over the same locks folder standing for another
// running instance.
class SetSaveTest : public ::testing::Test
{
protected:
    // The order matters: main opens its first Set in the background, so the wait must end before a
    // test reads openFile(). The second identity is registered before otherLocks is given its
    // address. Both use the instances folder below the per-user folder, which is what makes the
    // two lock services see each other's lock files.
    void SetUp() override
    {
        main = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
        otherIdentity.registerInstance (folder().getChildFile ("instances"), nullptr);
        otherLocks.initialise (folder().getChildFile ("instances/locks"), &otherIdentity);
    }

    // GoogleTest runs this even after a failed ASSERT has left the test body early, so a dialog
    // may still be up. It is dismissed while main still exists, since its callbacks lead back into
    // main. main is then destroyed before the fixture's members, and so before the per-user folder
    // object goes.
    void TearDown() override
    {
        test::dismissModalComponents();
        main.reset();
    }

    juce::File folder() const { return appData.path(); }
    // With no Set open currentSetFile() is an empty string, and this gives an invalid juce::File.
    // A test that expects no open file compares the string itself.
    juce::File openFile() const { return juce::File (main->currentSetFile()); }

    static juce::Component* modal() { return juce::Component::getCurrentlyModalComponent(); }

    // Returns the content of the top modal dialog if it has the wanted type. Null covers three
    // cases: nothing is modal, the modal component is not a DialogWindow (an AlertWindow, for
    // instance), or the dialog holds other content. Callers therefore assert on the pointer before
    // using it.
    template <typename Content>
    static Content* modalContent()
    {
        auto* window = dynamic_cast<juce::DialogWindow*> (modal());
        return window != nullptr ? dynamic_cast<Content*> (window->getContentComponent()) : nullptr;
    }

    // Clicks the button with exactly this text in the open confirm dialog. triggerClick() only
    // posts the click, so the message loop has to run until no component is modal; the answer's
    // effects can be checked after that. The ASSERTs and FAIL leave this helper only, not the
    // calling test, which carries on with the failure recorded.
    static void press (const juce::String& text)
    {
        auto* dialog = modalContent<CustomConfirmDialog>();
        ASSERT_NE (dialog, nullptr);
        for (int i = 0; i < dialog->getNumButtons(); ++i)
            if (dialog->getButton (i)->getButtonText() == text)
            {
                dialog->getButton (i)->triggerClick();
                ASSERT_TRUE (test::runMessageLoopUntil ([] { return modal() == nullptr; }));
                return;
            }
        FAIL() << "no button " << text;
    }

    // Makes a real change to the first Bank's name and marks the Set dirty. The model is changed
    // directly, so markDirty() is what tells main about it and starts the auto-save countdown
    // again. Use a different number for each edit within a test, or the second one changes
    // nothing.
    void edit (int n)
    {
        ASSERT_TRUE (main->setModel().renameBank (0, "Edit " + juce::String (n)));
        main->markDirty();
    }

    // Event types of a Set file's history, oldest first.
    static juce::StringArray history (const juce::File& file)
    {
        // Uses its own read-only connection, so it sees what has been committed to the file and
        // not main's state in memory. A file that cannot be opened gives an empty list, the same
        // as a file without history.
        juce::StringArray types;
        SQLiteDatabase db;
        if (! db.openReadOnly (file))
            return types;
        auto s = db.prepare ("SELECT event_type FROM set_history_logs ORDER BY id;");
        while (s.step())
            types.add (s.columnText (0));
        return types;
    }

    // Reads the name from main's own registry database. A missing row gives an empty string, so
    // comparing with a non-empty name also proves that the row exists.
    static juce::String registryName (MainComponent& m, const juce::String& id)
    {
        auto s = m.setsRegistry().database().prepare ("SELECT display_name FROM sets WHERE stable_set_id = ?1;");
        s.bindText (1, id);
        return s.step() ? s.columnText (0) : juce::String();
    }

    // Takes the named file alone, not a -wal file beside it; history() goes through SQLite and
    // also sees rows that are still in the log. An unreadable file gives an empty block.
    static juce::MemoryBlock bytes (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return data;
    }

    // Save refuses with the "Save Disabled" box and passes false on.
    void expectSaveRefused()
    {
        // Starts as true so that false can only come from the callback, which must have run before
        // saveSetThen() returned. The alert is left open on purpose: TearDown closes it, and a
        // test that goes on afterwards has to dismiss it first.
        bool result = true;
        main->saveSetThen ([&] (bool ok) { result = ok; });
        EXPECT_FALSE (result);
        auto* alert = dynamic_cast<juce::AlertWindow*> (modal());
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), "Save Disabled");
    }

    // A Set file written outside the program (its own id).
    static juce::File writeOutsideSet (const juce::File& file, const juce::String& name, SetModel& model,
                                       const juce::String& padName = "Outside pad")
    {
        // The caller owns the model and keeps it, so a test can later compare ids with what was
        // written. The checks are EXPECTs because ASSERT cannot be used in a function that returns
        // a value. The store is closed before returning, so no connection from here stands in the
        // way when main or a test opens the file.
        model.reset();
        model.setDisplayName (name);
        model.getOrCreateCart (0, 0)->name = padName;
        SQLiteSetStore store;
        EXPECT_TRUE (store.open (file, SQLiteSetStore::ReadWrite));
        EXPECT_TRUE (store.save (model));
        store.close();
        return file;
    }

    // Declared first, so it is constructed before the other members and destroyed after them. main
    // is a pointer filled in by SetUp, which means the per-user folder is already in place when
    // MainComponent is built.
    test::ScopedAppDataFolder appData;
    std::unique_ptr<MainComponent> main;
    InstanceIdentity otherIdentity;
    // Holds the address of otherIdentity, so it is declared after it and destroyed before it.
    SetLockService otherLocks;
};

TEST_F (SetSaveTest, TenEditsGiveOneAutoSaveAndAnUndoneEditNone)
{
    // The number of rows before the burst is also the index of the first new row. If the file
    // starts with 1 row, one auto-save makes it 2 and the new row is history(file)[1].
    const auto file = openFile();
    const auto before = history (file).size();
    // Ten edits 200 ms apart, two seconds in all: longer than the auto-save
    // delay, so only a countdown that each edit restarts waits until after
    // the last. The message loop does not run inside the burst (a busy machine
    // cannot stretch a gap past the delay); the countdown fires from the loop.
    double lastEdit = 0.0;
    // The edits start at about 0, 200, 400 and so on up to 1800 ms, and the last sleep ends near
    // 2000 ms. The sleep blocks the message thread, so the timer cannot fire between two edits.
    for (int i = 0; i < 10; ++i)
    {
        lastEdit = juce::Time::getMillisecondCounterHiRes(); // the countdown starts at or after it
        edit (i);
        juce::Thread::sleep (200);
    }
    EXPECT_EQ (history (file).size(), before) << "no auto-save inside the burst";
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! main->isSetModified(); }));
    // Counted from the last edit the save comes the delay later by the
    // clock, never sooner; a countdown the edits did not restart was long
    // overdue and would save at once.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - lastEdit, SetEditState::autoSaveDelayMs);
    EXPECT_EQ (history (file).size(), before + 1);
    EXPECT_EQ (history (file)[before], "set.auto_saved");
    EXPECT_TRUE (main->statusMessage().startsWith ("Auto-saved "));

    // An edit undone by hand: the mark clears, nothing is written.
    const auto name = main->setModel().findBank (0)->name;
    // The name was read after the auto-save, so putting it back makes the model equal to what the
    // file holds. The second rename goes without markDirty(), leaving the countdown from edit (99)
    // to run out on unchanged content.
    edit (99);
    main->setModel().renameBank (0, name);
    // A marker text: an auto-save that wrote something would replace it with its own "Auto-saved"
    // message, so finding it again shows that nothing was announced.
    main->showStatusMessage ("before");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! main->isSetModified(); }));
    EXPECT_EQ (history (file).size(), before + 1);
    EXPECT_EQ (main->statusMessage(), "before");
}

TEST_F (SetSaveTest, AutoSaveWaitsWhileASaveRuns)
{
    // The hold stands for a save in progress. autoSaveNow() must leave the Set marked as modified
    // while it is on, so the edit is not lost from view, and the same call must save once it is
    // off. The result can be checked at once because the call completes before it returns.
    edit (1);
    main->setAutoSaveHold (true);
    main->autoSaveNow();
    EXPECT_TRUE (main->isSetModified());
    main->setAutoSaveHold (false);
    main->autoSaveNow();
    EXPECT_FALSE (main->isSetModified());
}

TEST_F (SetSaveTest, SaveUnchangedRenameOnlyAndFullSave)
{
    const auto file = openFile();
    const auto id = main->setModel().stableSetId;
    const auto before = history (file).size();

    // Nothing has changed since the Set was opened, so this takes the path that writes nothing and
    // only says so.
    main->saveSetFromShortcut();
    EXPECT_EQ (main->statusMessage(), "No changes to save");

    // Only the Set's name changes here. That path must update the name in the registry and clear
    // the mark without adding a history row, while the Bank edit further down needs the full save,
    // which does add one.
    main->setModel().setDisplayName ("Renamed Show");
    main->markDirty();
    bool result = false;
    main->saveSetThen ([&] (bool ok) { result = ok; });
    EXPECT_TRUE (result);
    EXPECT_EQ (main->statusMessage(), "Saved Renamed Show");
    EXPECT_EQ (registryName (*main, id), "Renamed Show");
    EXPECT_EQ (history (file).size(), before) << "a name-only save writes no history";
    EXPECT_FALSE (main->isSetModified());

    edit (1);
    main->saveSetThen ([&] (bool ok) { result = ok; });
    EXPECT_TRUE (result);
    // The index size() - 1 is the newest row, since history() lists the oldest first. Checking the
    // type tells a manual save from an auto-save.
    EXPECT_EQ (history (file)[history (file).size() - 1], "set.saved");
    EXPECT_FALSE (main->isSetModified());
}

TEST_F (SetSaveTest, ReadOnlySaveIsRefusedAndLogged)
{
    // Opened read-only: another instance holds the lock, this one never had it.
    ASSERT_EQ (otherLocks.forceTakeOver (openFile(), main->setModel().stableSetId, SetLockService::LockMode::ReadWrite).status,
               SetLockService::AcquireStatus::Acquired);
    // Changes the record by reading it, setting two fields and storing it again, so its other
    // fields stay as they were. Ownership "none" together with the read-only mode means the lock
    // was never held; that is what separates this case from a lock that was held and lost.
    auto record = main->instanceStatus().getStatus();
    record.mode = (int) InstanceMode::ReadOnly;
    record.ownership = InstanceStatusRecord::none;
    main->instanceStatus().setStatus (record);
    edit (1);

    expectSaveRefused();
    const auto blocked = test::recordsOfKind (folder().getChildFile ("coordination.log"), "save.blocked_read_only");
    // An ASSERT, because the next line indexes the first record. Exactly one record also shows
    // that a single refused save is logged once.
    ASSERT_EQ (blocked.size(), 1);
    EXPECT_EQ (blocked[0]["data"]["set_path"].toString(), openFile().getFullPathName());
    // The refusal must not turn the state into "lost", even though another instance now holds the
    // lock file.
    EXPECT_EQ (main->instanceStatus().getStatus().ownership, (int) InstanceStatusRecord::none) << "not a lost lock";
}

TEST_F (SetSaveTest, LockTakenByAnotherInstanceBeforeASaveWritesNothing)
{
    const auto file = openFile();
    // The edit comes before the takeover, so main has unsaved work and still believes it owns the
    // lock. Only the check made at save time can find out that it no longer does.
    edit (1);
    ASSERT_EQ (otherLocks.forceTakeOver (file, main->setModel().stableSetId, SetLockService::LockMode::ReadWrite).status,
               SetLockService::AcquireStatus::Acquired);
    const auto before = bytes (file);
    const auto rows = history (file).size();

    // Stops the timer so that the explicit call below is the one attempt at auto-saving, and no
    // second one can fall between the checks.
    main->editState().stopAutoSaveCountdown();
    main->autoSaveNow();
    // The auto-save finds the foreign lock, records the loss and writes nothing. The Set stays
    // modified, so the operator's edit is still there to be saved elsewhere.
    EXPECT_EQ (main->instanceStatus().getStatus().ownership, (int) InstanceStatusRecord::lost);
    EXPECT_TRUE (main->isSetModified());
    EXPECT_EQ (history (file).size(), rows);

    // A manual save after the loss must be refused too. Row count and file bytes are both compared
    // with the values taken after the takeover.
    expectSaveRefused();
    EXPECT_EQ (history (file).size(), rows);
    EXPECT_EQ (bytes (file), before);
}

TEST_F (SetSaveTest, SaveAsMakesANewLockedSetAndReleasesTheOldLock)
{
    const auto oldFile = openFile();
    const auto oldId = main->setModel().stableSetId;
    // The path is worked out by the other lock service. Since both services use the same folder,
    // it is the very file that main created for its lock.
    const auto oldLock = otherLocks.lockFileFor (oldFile);
    ASSERT_TRUE (oldLock.existsAsFile());

    bool result = false;
    // Status messages are counted from here on, so statusMessagesSince (mark) leaves out whatever
    // was shown while the fixture started up.
    const int mark = main->statusMessageCount();
    main->saveSetAsThen ([&] (bool ok) { result = ok; });
    auto* dialog = modalContent<SaveSetAsDialog>();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->nameEditor.getText(), "Untitled copy");
    dialog->nameEditor.setText ("A/B: C?");
    dialog->nameChanged(); // the editor reports the change asynchronously
    // Each of the slash, the colon and the question mark becomes an underscore, and the space
    // stays: "A/B: C?" gives "A_B_ C_". Only the file name is changed; the Set and its registry
    // row keep the name as typed.
    EXPECT_EQ (dialog->targetFile.getFullPathName(), oldFile.getSiblingFile ("A_B_ C_.plinova").getFullPathName());
    // A SafePointer turns null when the component is deleted. Waiting for it together with the
    // result covers both the callback and the removal of the window, which need not happen in the
    // same message.
    juce::Component::SafePointer<juce::Component> window (modal());
    dialog->save();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return result && window == nullptr; }));

    const auto newFile = openFile();
    EXPECT_EQ (newFile.getFullPathName(), oldFile.getSiblingFile ("A_B_ C_.plinova").getFullPathName());
    EXPECT_TRUE (main->setModel().stableSetId.isNotEmpty());
    // The copy has to get an identity of its own, or the registry and the locks would take the two
    // files for one Set.
    EXPECT_NE (main->setModel().stableSetId, oldId);
    // Exactly these two rows: the copy begins its own history and does not carry over the rows of
    // the Set it came from.
    EXPECT_EQ (history (newFile), juce::StringArray ("set.created", "set.saved"));
    EXPECT_TRUE (otherLocks.lockFileFor (newFile).existsAsFile());
    // The lock moves with the open Set: the new file's lock exists and the old one is gone, so
    // other instances may now open the old Set.
    EXPECT_FALSE (oldLock.existsAsFile());
    const auto shown = main->statusMessagesSince (mark);
    EXPECT_TRUE (test::shownInOrder (shown, { "Saving Set As...", "Saved Set \"A/B: C?\"" })) << shown.joinIntoString (" | ");
    EXPECT_EQ (registryName (*main, main->setModel().stableSetId), "A/B: C?");
}

TEST_F (SetSaveTest, SaveAsClosedByItsWindowReportsOneCancel)
{
    // Every way of closing the dialog other than Save is a cancel, reported once.
    const std::vector<std::pair<const char*, std::function<void (juce::DialogWindow&)>>> closings {
        { "close button", [] (juce::DialogWindow& w) { w.closeButtonPressed(); } },
        { "Escape outside the name field",
          [] (juce::DialogWindow& w) { static_cast<juce::Component&> (w).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); } },
        { "window destroyed", [] (juce::DialogWindow& w) { delete &w; } },
    };
    const auto openBefore = openFile();
    for (const auto& [how, close] : closings)
    {
        SCOPED_TRACE (how);
        main->showStatusMessage ("before");
        // A list rather than a single bool, so that a callback that runs twice shows up as two
        // entries. The expected content is exactly one false.
        std::vector<bool> results;
        const int mark = main->statusMessageCount();
        main->saveSetAsThen ([&] (bool ok) { results.push_back (ok); });
        ASSERT_NE (modalContent<SaveSetAsDialog>(), nullptr);
        auto* window = dynamic_cast<juce::DialogWindow*> (modal());
        juce::Component::SafePointer<juce::Component> safeWindow (window);
        // Closing may delete the window, as the last case does outright, so the plain pointer is
        // not used after this line and safeWindow is watched instead.
        close (*window);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return safeWindow == nullptr && ! results.empty(); }));
        // Lets messages that are still queued run before the count is checked; a second cancel
        // report posted by the closing window would arrive here.
        test::runPendingMessages();
        EXPECT_EQ (results, std::vector<bool> { false });
        const auto shown = main->statusMessagesSince (mark);
        EXPECT_EQ (std::count (shown.begin(), shown.end(), juce::String ("Save canceled")), 1) << shown.joinIntoString (" | ");
        EXPECT_EQ (openFile(), openBefore);
    }
}

TEST_F (SetSaveTest, SaveAsOntoASetAnotherInstanceHoldsSavesItAndTurnsReadOnly)
{
    SetModel otherModel;
    const auto held = writeOutsideSet (folder().getChildFile ("sets/Held.plinova"), "Held", otherModel);
    // The other instance takes the lock first, so the Save As below writes to a file whose lock
    // main cannot get.
    ASSERT_EQ (otherLocks.acquire (held, otherModel.stableSetId, SetLockService::LockMode::ReadWrite).status,
               SetLockService::AcquireStatus::Acquired);
    const auto previous = openFile();
    edit (1);

    bool result = false;
    const int mark = main->statusMessageCount();
    main->saveSetAsThen ([&] (bool ok) { result = ok; });
    auto* dialog = modalContent<SaveSetAsDialog>();
    ASSERT_NE (dialog, nullptr);
    dialog->nameEditor.setText ("Mine");
    // nameChanged() derives a target file from the name, so the chosen file is applied after it.
    // The save then goes to Held.plinova while the Set is called "Mine".
    dialog->nameChanged();
    dialog->applyChosenFile (held);
    juce::Component::SafePointer<juce::Component> window (modal());
    dialog->save();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return result && window == nullptr; }));

    // Written, open, but this instance may not edit it: the other one owns it.
    EXPECT_EQ (openFile(), held);
    juce::String id, fingerprint, name;
    // The name is read from the file itself, which proves the content was written although the
    // lock belongs to someone else. Note that the save message uses the Set's name, "Mine", and
    // the read-only note the file's name, "Held".
    ASSERT_TRUE (SQLiteSetStore::readFileIdentity (held, id, fingerprint, name));
    EXPECT_EQ (name, "Mine");
    // The read-only note comes after the save's own message, so it is the one left in view.
    const auto shown = main->statusMessagesSince (mark);
    EXPECT_TRUE (test::shownInOrder (shown, { "Saving Set As...", "Saved Set \"Mine\"",
                                              "Saved \"Held\" but " + otherIdentity.instanceName()
                                                  + " owns it - editing is disabled" }))
        << shown.joinIntoString (" | ");
    const auto status = main->instanceStatus().getStatus();
    EXPECT_EQ (status.mode, (int) InstanceMode::ReadOnly);
    EXPECT_EQ (status.otherOwnerName, otherIdentity.instanceName());
    EXPECT_FALSE (main->isSetWritable());
    // The lock on the held file must still carry the other instance's id; Save As may not take it
    // over.
    EXPECT_EQ (otherLocks.readLock (held).instanceId, otherIdentity.instanceId());
    // This instance has the previous Set open no more: its lock goes, or every
    // other instance would see that Set held until this one exits.
    EXPECT_FALSE (otherLocks.lockFileFor (previous).existsAsFile());
    EXPECT_EQ (otherLocks.acquire (previous, {}, SetLockService::LockMode::ReadWrite).status,
               SetLockService::AcquireStatus::Acquired);
}

TEST_F (SetSaveTest, SaveWithNoFileOpenOntoASetAnotherInstanceHoldsTurnsReadOnly)
{
    // A draft that cannot be read back after a failed promotion leaves no
    // file open, and so no lock held.
    const auto previous = openFile();
    // The file was never written, so reading it back fails and main ends up with an empty current
    // file. This is the starting state the rest of the test needs.
    EXPECT_FALSE (main->restoreDraftAsActive (draftsFolder().getChildFile ("never-written.plinova")));
    ASSERT_EQ (main->currentSetFile(), juce::String());
    EXPECT_FALSE (otherLocks.lockFileFor (previous).existsAsFile());

    SetModel otherModel;
    const auto held = writeOutsideSet (folder().getChildFile ("sets/Held.plinova"), "Held", otherModel);
    ASSERT_EQ (otherLocks.acquire (held, otherModel.stableSetId, SetLockService::LockMode::ReadWrite).status,
               SetLockService::AcquireStatus::Acquired);
    // Stands in for the file chooser. Only the save title gets a file; a chooser with another
    // title gets an invalid File, which counts as cancel, so a wrong chooser would leave `saved`
    // false and the wait would fail.
    main->fileChooserAnswer = [&] (const juce::String& title) { return title == "Save Plinova set" ? held : juce::File(); };
    bool saved = false;
    const int mark = main->statusMessageCount();
    // With no file open Save has to ask for a destination. The outcome must match Save As onto a
    // held file: the file is open, but this instance may not write to it.
    main->saveSetThen ([&] (bool ok) { saved = ok; });
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return saved; }));
    EXPECT_EQ (openFile(), held);
    EXPECT_FALSE (main->isSetWritable());
    EXPECT_TRUE (main->statusMessagesSince (mark).contains ("Saved \"Held\" but " + otherIdentity.instanceName()
                                                          + " owns it - editing is disabled"))
        << main->statusMessagesSince (mark).joinIntoString (" | ");
}

// A Save As that cannot write its file leaves the program on the Set it had:
// its file, identities, name, unsaved edits and lock. That lock then goes at
// the next switch like any other.
TEST_F (SetSaveTest, ASaveAsThatFailsStaysOnTheSetItHad)
{
    // A plain file where a folder is needed: a destination below it cannot be created, whatever
    // the user's permissions are.
    const auto notAFolder = folder().getChildFile ("plain-file");
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));
    SetModel busyModel;
    const auto busy = writeOutsideSet (folder().getChildFile ("elsewhere/Busy.plinova"), "Busy", busyModel);
    // One way for the write to fail. `status` is the beginning of the expected message and
    // `reason` a part of it in either case of letters, so the exact words of the system or SQLite
    // do not matter.
    struct Case
    {
        const char* what;
        juce::File destination;
        bool holdWriteLock;
        juce::String status;
        juce::String reason;
    };
    const Case cases[] = {
        { "destination cannot be created", notAFolder.getChildFile ("Nowhere.plinova"), false, "Could not create Nowhere.plinova: ",
          "The folder " + notAFolder.getFullPathName() + " does not exist and cannot be created" },
        { "destination is being written by another", busy, true, "Save failed: ", "locked" },
    };

    const auto file = openFile();
    // This name differs from "Elsewhere", the one passed to commitSaveAs(), so a name that was set
    // early and not put back would be noticed.
    main->setModel().setDisplayName ("Mine");
    edit (1);
    const auto id = main->setModel().stableSetId;
    juce::StringArray bankIds;
    for (const auto& bank : main->setModel().banks)
        bankIds.add (bank.stableBankId);
    // contains ({}) looks for an empty string. Without this check, two lists of empty ids would
    // compare as equal and the identity check below would prove nothing.
    ASSERT_FALSE (bankIds.contains ({}));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SQLiteDatabase writer;
        if (c.holdWriteLock)
        {
            // BEGIN IMMEDIATE takes SQLite's write lock at once and keeps it until the connection
            // closes. Reading the file still works, but another connection that tries to write
            // gets the "locked" error.
            ASSERT_TRUE (writer.open (c.destination));
            ASSERT_TRUE (writer.exec ("BEGIN IMMEDIATE;"));
        }
        const int mark = main->statusMessageCount();
        bool result = true;
        main->commitSaveAs (c.destination, "Elsewhere", [&] (bool ok) { result = ok; });
        EXPECT_FALSE (result);
        if (c.holdWriteLock)
            writer.close();

        EXPECT_EQ (openFile(), file);
        EXPECT_TRUE (main->isOpenSetFile (file));
        EXPECT_EQ (main->setModel().stableSetId, id);
        juce::StringArray idsNow;
        for (const auto& bank : main->setModel().banks)
            idsNow.add (bank.stableBankId);
        EXPECT_EQ (idsNow, bankIds);
        EXPECT_EQ (main->setModel().displayName, "Mine");
        // The edit made before the loop must still count as unsaved: a failed Save As may not
        // clear the mark.
        EXPECT_TRUE (main->isSetModified());
        const auto shown = main->statusMessagesSince (mark);
        ASSERT_FALSE (shown.isEmpty());
        const auto last = shown[shown.size() - 1];
        EXPECT_TRUE (last.startsWith (c.status)) << last;
        EXPECT_TRUE (last.containsIgnoreCase (c.reason)) << last;
        // Compares the id inside the lock file, not just that the file exists, so a lock that was
        // dropped and then taken by someone else would not pass.
        EXPECT_EQ (otherLocks.readLock (file).instanceId, main->instanceIdentity().instanceId());
    }
    juce::String busyId, busyFingerprint, busyName;
    // The busy destination is checked after the loop, once its writer has closed: it must still be
    // the Set it was, with its own id and name.
    ASSERT_TRUE (SQLiteSetStore::readFileIdentity (busy, busyId, busyFingerprint, busyName));
    EXPECT_EQ (busyId, busyModel.stableSetId);
    EXPECT_EQ (busyName, "Busy");

    // The Set it had still saves into its own file, under its own identity.
    bool saved = false;
    main->saveSetThen ([&] (bool ok) { saved = ok; });
    EXPECT_TRUE (saved);
    juce::String savedId, fingerprint, name;
    ASSERT_TRUE (SQLiteSetStore::readFileIdentity (file, savedId, fingerprint, name));
    EXPECT_EQ (savedId, id);
    EXPECT_EQ (name, "Mine");

    // A switch gives its lock up.
    SetModel nextModel;
    const auto next = writeOutsideSet (folder().getChildFile ("sets/Next.plinova"), "Next", nextModel);
    main->loadSetFile (next, true, nullptr, SetLoadRecovery::Normal);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->isOpenSetFile (next) && ! main->isSetLoadBusy(); }));
    // The old lock is waited for rather than checked at once, since it may be released a little
    // after the new Set counts as open.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! otherLocks.lockFileFor (file).existsAsFile(); }));
}

// A file that cannot be registered as a copy changes nothing: the open Set
// stays, whole, with its lock, and the status says why.
TEST_F (SetSaveTest, ARegisterAsCopyThatFailsLeavesTheOpenSetWhole)
{
    const auto file = openFile();
    main->setModel().getOrCreateCart (0, 0)->name = "Mine";
    main->markDirty();
    // Saves the pad name first so that the Set starts out unmodified. The check in the loop can
    // then show that a failed registration does not mark it as changed.
    main->autoSaveNow();
    ASSERT_FALSE (main->isSetModified());
    const auto id = main->setModel().stableSetId;

    const auto text = folder().getChildFile ("elsewhere/Text.plinova");
    ASSERT_TRUE (text.getParentDirectory().createDirectory());
    // 16 characters repeated 300 times make 4800 bytes, well past the 100 bytes of an SQLite
    // header. SQLite takes an empty file for a new database, so the file needs real content to be
    // refused.
    ASSERT_TRUE (text.replaceWithText (juce::String::repeatedString ("not a Set file. ", 300)));
    SetModel busyModel;
    // The pad at the same position is called "Busy pad" here and "Mine" in the open Set, so
    // content taken from the wrong file would show.
    const auto busy = writeOutsideSet (folder().getChildFile ("elsewhere/Busy.plinova"), "Busy", busyModel, "Busy pad");
    // `chosen` is the file to register, and holdWriteLock makes a second connection block writing
    // to it. The last two fields are compared as the beginning and as a part of the status
    // message.
    struct Case
    {
        const char* what;
        juce::File chosen;
        bool holdWriteLock;
        juce::String status;
        juce::String reason;
    };
    const Case cases[] = {
        { "not a Set file", text, false, "Could not open Text.plinova", "not a Set file" },
        { "being written by another", busy, true, "Could not register copy: ", "locked" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Taken before the writer connects, so the comparison at the end covers everything that
        // happens to the file in between.
        const auto before = bytes (c.chosen);
        SQLiteDatabase writer;
        if (c.holdWriteLock)
        {
            ASSERT_TRUE (writer.open (c.chosen));
            ASSERT_TRUE (writer.exec ("BEGIN IMMEDIATE;"));
        }
        const int mark = main->statusMessageCount();
        main->registerOpenedFileAsCopy (c.chosen);
        if (c.holdWriteLock)
            writer.close();

        EXPECT_EQ (openFile(), file);
        EXPECT_TRUE (main->isOpenSetFile (file));
        EXPECT_EQ (main->setModel().stableSetId, id);
        ASSERT_NE (main->setModel().findCart (0, 0), nullptr);
        EXPECT_EQ (main->setModel().findCart (0, 0)->name, "Mine");
        EXPECT_FALSE (main->isSetModified());
        const auto shown = main->statusMessagesSince (mark);
        ASSERT_FALSE (shown.isEmpty());
        const auto last = shown[shown.size() - 1];
        EXPECT_TRUE (last.startsWith (c.status)) << last;
        EXPECT_TRUE (last.containsIgnoreCase (c.reason)) << last;
        EXPECT_EQ (otherLocks.readLock (file).instanceId, main->instanceIdentity().instanceId());
        // A lock may have been taken for the chosen file before the failure; none may remain, or
        // the file would look open to other instances.
        EXPECT_FALSE (otherLocks.lockFileFor (c.chosen).existsAsFile());
        EXPECT_EQ (bytes (c.chosen), before);
        // The event belongs in the history of a registered copy. Finding it here would mean that
        // it was written into the Set that stayed open.
        EXPECT_FALSE (history (file).contains ("set.registered_as_copy"));
    }

    // The open Set goes on: an edit saves into its own file.
    edit (1);
    bool saved = false;
    main->saveSetThen ([&] (bool ok) { saved = ok; });
    EXPECT_TRUE (saved);
    EXPECT_EQ (history (file)[history (file).size() - 1], "set.saved");
}

TEST_F (SetSaveTest, TheBanksOnShowTravelWithARenameASaveAsAndARegisteredCopy)
{
    // Reads one meta value through a separate connection. The two marker texts tell a file that
    // cannot be opened from a key that is not there, which an empty string could not do.
    auto metaOf = [] (const juce::File& file, const juce::String& key) {
        SQLiteDatabase db;
        if (! db.openReadOnly (file))
            return juce::String ("<no file>");
        auto s = db.prepare ("SELECT value FROM meta WHERE key = ?1;");
        s.bindText (1, key);
        return s.step() ? s.columnText (0) : juce::String ("<none>");
    };

    // A name-only save stores the Bank on show with the new name.
    main->selectBank (2);
    main->setModel().setDisplayName ("Renamed Show");
    main->markDirty();
    bool result = false;
    main->saveSetThen ([&] (bool ok) { result = ok; });
    ASSERT_TRUE (result);
    EXPECT_EQ (metaOf (openFile(), "session.active_bank"), "2");

    // Save As writes it into the new file.
    main->selectBank (3);
    const auto copy = folder().getChildFile ("sets/Copy.plinova");
    main->commitSaveAs (copy, "Copy", [&] (bool ok) { result = ok; });
    ASSERT_TRUE (result);
    EXPECT_EQ (metaOf (copy, "session.active_bank"), "3");
    // The value of the panel's key is left open here; the check is that the key was written at
    // all.
    EXPECT_NE (metaOf (copy, "session.panel_0_bank"), "<none>");

    // A file registered as a copy opens on the Bank it was saved on.
    SetModel outside;
    const auto chosen = writeOutsideSet (folder().getChildFile ("elsewhere/Chosen.plinova"), "Chosen", outside);
    {
        // The block closes the store before the file is registered, so the value is stored and no
        // second connection is open while main works on the file.
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (chosen, SQLiteSetStore::ReadWrite));
        ASSERT_TRUE (store.setMeta ("session.active_bank", "1"));
    }
    main->registerOpenedFileAsCopy (chosen);
    ASSERT_EQ (openFile(), chosen);
    // Bank 3 was on show until now, so position 1 can only have come from the chosen file.
    EXPECT_EQ (main->activeBankPosition(), 1);
}

TEST_F (SetSaveTest, AVanishedSetFileIsRehomedWithItsPads)
{
    main->setModel().getOrCreateCart (0, 3)->name = "Keep me";
    main->markDirty();
    // The pad is saved before the file goes, so the Set is unmodified when the loss is noticed.
    // The re-home must happen even when there is nothing unsaved.
    main->autoSaveNow();
    const auto lost = openFile();
    const int mark = main->statusMessageCount();
    ASSERT_TRUE (lost.deleteFile());

    // Nothing here tells main about the deletion; it has to notice by itself while the loop runs.
    // Both conditions are needed, because the path must have changed and the new file must really
    // be on disk.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return openFile() != lost && openFile().existsAsFile(); }));
    const auto rehomed = openFile();
    EXPECT_TRUE (rehomed.getFileName().startsWith ("set_"));
    EXPECT_EQ (rehomed.getParentDirectory(), folder().getChildFile ("sets"));
    ASSERT_NE (main->setModel().findCart (0, 3), nullptr);
    EXPECT_EQ (main->setModel().findCart (0, 3)->name, "Keep me");
    // The message may come after the switch to the new file, so it is waited for separately. The
    // list since the mark is searched because a later status may already have replaced it in the
    // line.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] {
        return main->statusMessagesSince (mark).contains ("This Set's file was moved or deleted - your work was saved to a new Set.");
    })) << main->statusMessagesSince (mark).joinIntoString (" | ");
}

TEST_F (SetSaveTest, AnEditDuringTheRehomeNeitherStopsItNorWritesTheLostFile)
{
    main->setModel().getOrCreateCart (0, 3)->name = "Keep me";
    main->markDirty();
    main->autoSaveNow();
    const auto lost = openFile();
    // Capturing starts before the file is deleted, so the log line cannot be missed however early
    // the re-home begins.
    test::LogCapture log;
    ASSERT_TRUE (lost.deleteFile());

    // The operator goes on editing the moment the new file is written.
    ASSERT_TRUE (test::logSays (test::logOf (log), "[set-recover] external file-loss re-home: "));
    edit (1);

    // The edit falls between the writing of the new file and the switch to it. The wait shows that
    // the re-home still ends, on another path and with no load left running.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return openFile() != lost && ! main->isSetLoadBusy(); }))
        << main->currentSetFile();
    const auto rehomed = openFile();
    EXPECT_TRUE (rehomed.existsAsFile());
    EXPECT_TRUE (main->isOpenSetFile (rehomed));
    ASSERT_NE (main->setModel().findCart (0, 3), nullptr);
    EXPECT_EQ (main->setModel().findCart (0, 3)->name, "Keep me");

    // Later edits are saved into the new file; the lost one stays gone.
    edit (2);
    main->autoSaveNow();
    EXPECT_FALSE (main->isSetModified());
    EXPECT_EQ (history (rehomed)[history (rehomed).size() - 1], "set.auto_saved");
    // An auto-save that still used the old path would create the file again, so its absence is
    // checked after the last save.
    EXPECT_FALSE (lost.exists());
}

TEST_F (SetSaveTest, OpenSetAdoptsAnOutsideFileAndCatchesDuplicates)
{
    SetModel outsideModel;
    const auto outside = writeOutsideSet (folder().getChildFile ("elsewhere/Gig.plinova"), "Gig", outsideModel);
    main->fileChooserAnswer = [&] (const juce::String& title) { return title == "Open Plinova set" ? outside : juce::File(); };

    main->openSet();
    // The folder and the "set_" prefix alone do not prove the adoption, because the fixture's
    // first Set also lies there under such a name. The identity check makes sure it is the outside
    // file's copy that is open, and the busy check that its load is finished.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return openFile().isAChildOf (folder().getChildFile ("sets"))
                                                         && openFile().getFileName().startsWith ("set_")
                                                         && ! main->isSetLoadBusy()
                                                         && main->setModel().stableSetId == outsideModel.stableSetId; }));
    const auto adopted = openFile();
    EXPECT_EQ (main->setModel().stableSetId, outsideModel.stableSetId);
    // The row ties the three facts together: the Set was adopted, where it came from and where it
    // lives now. The outside path is kept as the source, while file_path points to the copy in the
    // Sets folder.
    auto s = main->setsRegistry().database().prepare (
        "SELECT source_kind, original_source_path, file_path FROM sets WHERE stable_set_id = ?1;");
    s.bindText (1, outsideModel.stableSetId);
    ASSERT_TRUE (s.step());
    EXPECT_EQ (s.columnText (0), "adopted_copy");
    EXPECT_EQ (s.columnText (1), outside.getFullPathName());
    EXPECT_EQ (s.columnText (2), adopted.getFullPathName());

    // A second file with the same identity inside the Sets folder.
    SetModel twin;
    twin.reset();
    // Gives the second Set the first one's identity while its name and path differ, which is what
    // the duplicate check has to catch.
    twin.stableSetId = outsideModel.stableSetId;
    twin.setDisplayName ("Gig twin");
    const auto twinFile = folder().getChildFile ("sets/Gig twin.plinova");
    {
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (twinFile, SQLiteSetStore::ReadWrite));
        ASSERT_TRUE (store.save (twin));
    }
    main->openOrAdoptSetFile (twinFile);
    auto* prompt = modalContent<CustomConfirmDialog>();
    ASSERT_NE (prompt, nullptr);
    EXPECT_EQ (prompt->getTitle(), "Duplicate Set Identity Found");

    press ("Register as Copy");
    // press() returned after the dialog had closed, and registering is done by then, so no further
    // wait is needed. The file is registered where it lies: the open path is twinFile itself, not
    // a new "set_" file.
    EXPECT_EQ (openFile(), twinFile);
    EXPECT_TRUE (main->setModel().stableSetId.isNotEmpty());
    EXPECT_NE (main->setModel().stableSetId, outsideModel.stableSetId);
    EXPECT_TRUE (history (twinFile).contains ("set.registered_as_copy"));
    EXPECT_EQ (main->statusMessage(), "Registered Gig twin.plinova as new copy");
    EXPECT_TRUE (otherLocks.lockFileFor (twinFile).existsAsFile());
    EXPECT_FALSE (otherLocks.lockFileFor (adopted).existsAsFile());

    // Cancel in the chooser leaves the open Set alone.
    main->fileChooserAnswer = [] (const juce::String&) { return juce::File(); };
    main->openSet();
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_EQ (openFile(), twinFile);
}
// Open Set on a copy of a registered Set from another folder: the registered
// file opens in its place only when it holds the same; a copy changed there
// (here by another program, which left the stored fingerprint as it was)
// asks, and each answer does what it says.
TEST_F (SetSaveTest, TheChosenCopyOfARegisteredSetIsNeverSwappedForOtherContentUnasked)
{
    SetModel registeredModel;
    const auto registered = writeOutsideSet (folder().getChildFile ("sets/Gig.plinova"), "Gig", registeredModel, "Intro");
    // Writing the file does not register it. This enters it in main's registry without opening it,
    // so that its copies meet a known identity.
    ASSERT_TRUE (main->setsRegistry().upsertFromModel (registeredModel, registered.getFullPathName(), false));
    const auto before = openFile();
    auto padName = [this] { return main->setModel().findCart (0, 0) != nullptr ? main->setModel().findCart (0, 0)->name : juce::String(); };
    // Makes a copy with the registered identity in a folder of its own, whose parent is created
    // first because SQLite does not create folders. Passing a pad name changes the copy's content;
    // an empty one leaves it equal to the registered file.
    auto copyOfRegistered = [&] (const juce::String& where, const juce::String& padInCopy) {
        const auto copy = folder().getChildFile (where + "/Gig.plinova");
        copy.getParentDirectory().createDirectory();
        // Through SQLite: the program may still have the registered file
        // open, or be closing it, when the copy is made.
        EXPECT_TRUE (test::copyDatabase (registered, copy));
        if (padInCopy.isNotEmpty())
        {
            SQLiteDatabase db;
            EXPECT_TRUE (db.open (copy));
            EXPECT_TRUE (db.exec ("UPDATE carts SET name = '" + padInCopy + "';"));
        }
        return copy;
    };
    // Both conditions are needed: the path can already be the new one while the load is still
    // running, and reading a pad then could give the wrong content.
    auto waitOpen = [this] (const juce::File& file) {
        return test::runMessageLoopUntil ([&] { return main->isOpenSetFile (file) && ! main->isSetLoadBusy(); });
    };

    // The same content: the registered file opens, no question.
    main->openOrAdoptSetFile (copyOfRegistered ("same", {}));
    EXPECT_EQ (modal(), nullptr);
    ASSERT_TRUE (waitOpen (registered));
    EXPECT_EQ (padName(), "Intro");
    // Goes back to the fixture's first Set, so that opening the registered file in a later case is
    // a real change and not the state left by this one.
    main->loadSetFile (before, true, nullptr, SetLoadRecovery::Normal);
    ASSERT_TRUE (waitOpen (before));

    // At most one of the two flags is set. Neither means that the open Set has to stay.
    struct Case { const char* answer; bool opensRegistered; bool opensChosen; };
    const Case cases[] = {
        { "Open Existing", true, false },
        { "Register as Copy", false, true },
        { "Cancel", false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.answer);
        // Each answer gets its own folder, so every case works on a fresh copy. "Register as Copy"
        // gives its file a new identity, and using that file again would no longer raise the
        // question.
        const auto chosen = copyOfRegistered (juce::String ("changed/") + c.answer, "Renamed there");
        main->openOrAdoptSetFile (chosen);
        auto* prompt = modalContent<CustomConfirmDialog>();
        ASSERT_NE (prompt, nullptr);
        EXPECT_EQ (prompt->getTitle(), "Duplicate Set Identity Found");
        EXPECT_EQ (prompt->getMessage(), "This file has the identity of the registered Set:\n\n  Gig\n\nbut its content differs "
                                         "from the registered Set. Open Existing opens the registered Set, not what this "
                                         "file holds.\n\nOpen the existing registered Set, or register this file as a new copy?");
        press (c.answer);
        if (c.opensRegistered)
        {
            ASSERT_TRUE (waitOpen (registered));
            EXPECT_EQ (padName(), "Intro");
        }
        else if (c.opensChosen)
        {
            ASSERT_TRUE (waitOpen (chosen));
            EXPECT_EQ (padName(), "Renamed there");
            EXPECT_NE (main->setModel().stableSetId, registeredModel.stableSetId);
        }
        else
        {
            // Cancel opens nothing, so there is nothing to wait for. Running the queued messages
            // gives an open that was started by mistake the chance to show.
            ASSERT_TRUE (test::runPendingMessages());
            EXPECT_EQ (openFile(), before);
            EXPECT_NE (padName(), "Renamed there");
        }
        main->loadSetFile (before, true, nullptr, SetLoadRecovery::Normal);
        ASSERT_TRUE (waitOpen (before));
    }
    // Nothing was adopted on the way: the chosen copy was never taken for a new Set.
    EXPECT_EQ (folder().getChildFile ("sets").findChildFiles (juce::File::findFiles, false, "set_*.plinova").size(), 1);
}

// A name that begins with "~" (which juce::File takes for a home folder) is
// saved in the folder the dialog shows, and so is a destination given
// without its extension.
TEST_F (SetSaveTest, ASetNamedWithATildeIsSavedInTheFolderShown)
{
    const auto folderShown = openFile().getParentDirectory();
    // Built as text, because juce::File::getChildFile() takes a name that begins with "~" for a
    // path of its own. The whole string begins with the folder, so it is safe to turn into a File
    // further down.
    const auto expected = folderShown.getFullPathName() + "/~Gig.plinova";
    bool result = false;
    main->saveSetAsThen ([&] (bool ok) { result = ok; });
    auto* dialog = modalContent<SaveSetAsDialog>();
    ASSERT_NE (dialog, nullptr);
    dialog->nameEditor.setText ("~Gig");
    dialog->nameChanged();
    EXPECT_EQ (dialog->locationEditor.getText(), expected);
    juce::Component::SafePointer<juce::Component> window (modal());
    dialog->save();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return result && window == nullptr; }));

    EXPECT_EQ (openFile().getFullPathName(), expected);
    EXPECT_TRUE (juce::File (expected).existsAsFile());
    EXPECT_EQ (main->setModel().displayName, "~Gig");
    EXPECT_TRUE (main->isSetWritable());
    EXPECT_TRUE (otherLocks.lockFileFor (juce::File (expected)).existsAsFile());
    // The name taken on its own, as a relative path, would have ended up in the working directory,
    // so the test checks that nothing was written there.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("./~Gig.plinova").exists());

    // Without the extension: it is added, in the same folder.
    const auto bare = childFileWithin (folderShown, "~Late");
    main->commitSaveAs (bare, "~Late", [&] (bool ok) { result = ok; });
    EXPECT_TRUE (result);
    EXPECT_EQ (openFile().getFullPathName(), folderShown.getFullPathName() + "/~Late.plinova");
    EXPECT_TRUE (openFile().existsAsFile());
}

// Save As and Register as Copy whose new lock cannot be written: the file is
// written and open, but read-only, for both alike, and Save then names that
// cause, not another instance.
TEST_F (SetSaveTest, SaveAsAndRegisterAsCopyWithALockThatCannotBeWrittenBothTurnReadOnly)
{
    // The locks folder is a plain file now: no lock can be written.
    const auto locks = folder().getChildFile ("instances/locks");
    ASSERT_TRUE (locks.deleteRecursively());
    ASSERT_TRUE (locks.replaceWithText ("not a folder"));

    // `run` performs the action and returns the file that should be open afterwards, so that both
    // ways of making a copy go through the same checks below.
    struct Case
    {
        const char* what;
        std::function<juce::File()> run;
        juce::String status;
    };
    const auto elsewhere = folder().getChildFile ("elsewhere");
    SetModel chosenModel;
    const auto chosen = writeOutsideSet (elsewhere.getChildFile ("Chosen.plinova"), "Chosen", chosenModel, "Chosen pad");
    const Case cases[] = {
        { "Save As",
          [&] {
              bool result = false;
              main->saveSetAsThen ([&] (bool ok) { result = ok; });
              auto* dialog = modalContent<SaveSetAsDialog>();
              EXPECT_NE (dialog, nullptr);
              // ASSERT cannot be used in a lambda that returns a File, so the null case leaves by
              // hand. The invalid File it returns then fails the comparison with openFile().
              if (dialog == nullptr)
                  return juce::File();
              dialog->nameEditor.setText ("Saved Elsewhere");
              dialog->nameChanged();
              dialog->applyChosenFile (elsewhere.getChildFile ("Saved Elsewhere.plinova"));
              juce::Component::SafePointer<juce::Component> window (modal());
              dialog->save();
              EXPECT_TRUE (test::runMessageLoopUntil ([&] { return result && window == nullptr; }));
              return elsewhere.getChildFile ("Saved Elsewhere.plinova");
          },
          "Saved \"Saved Elsewhere\" but its lock could not be written - editing is disabled" },
        { "Register as Copy",
          [&] {
              main->registerOpenedFileAsCopy (chosen);
              return chosen;
          },
          "Registered Chosen.plinova as new copy but its lock could not be written - editing is disabled" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each starts from an editable open Set.
        auto record = main->instanceStatus().getStatus();
        // The first case leaves the instance read-only, which would change how the second one
        // starts. Only the mode is set back; no lock is taken here, as none can be written.
        record.mode = (int) InstanceMode::Normal;
        main->instanceStatus().setStatus (record);
        ASSERT_TRUE (main->isSetWritable());

        const int mark = main->statusMessageCount();
        const auto file = c.run();
        EXPECT_EQ (openFile(), file);
        EXPECT_TRUE (main->statusMessagesSince (mark).contains (c.status)) << main->statusMessagesSince (mark).joinIntoString (" | ");
        EXPECT_EQ (main->instanceStatus().getStatus().mode, (int) InstanceMode::ReadOnly);
        EXPECT_EQ (main->instanceStatus().getStatus().ownership, (int) InstanceStatusRecord::none);
        EXPECT_FALSE (main->isSetWritable());

        // Nothing is written into it behind the operator's back.
        const auto bytesBefore = bytes (file);
        // The edit and the direct auto-save call show that the read-only state holds for auto-save
        // too, not just for the Save command.
        edit (7);
        main->autoSaveNow();
        EXPECT_EQ (bytes (file), bytesBefore);
        // Removes the mark that edit (7) left, since the auto-save was not allowed to save it. The
        // next case then starts without unsaved changes, and Save is refused here although nothing
        // is marked as modified.
        main->clearDirty();

        expectSaveRefused();
        // Checked again because a failed ASSERT in expectSaveRefused() leaves only that helper.
        // The text must give the lock folder and the system's reason, and not name another
        // instance as the owner.
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal()))
            EXPECT_EQ (alert->getDescription(), "Save Disabled. This Set is open read-only because its lock could not be taken:\n\n"
                                                    "Failed to write lock file in " + locks.getFullPathName()
                                                    + " (Not a directory)\n\nUse Save As to write the current state to a new Set file.");
        // The box must be gone before the next case, which looks for its own dialog as the current
        // modal component.
        EXPECT_TRUE (test::dismissModalComponents());
    }
}

// A Save As that cannot write gives its whole reason in a box (a path and a
// database's words do not fit the status line); the next open's own status
// takes its place in the line.
TEST_F (SetSaveTest, ASaveAsFailureIsShownWholeAndTheNextOpenReplacesIt)
{
    std::vector<std::pair<juce::String, juce::String>> boxes;
    // Replaces the warning box with a recorder, so the title and text can be compared and no modal
    // window is left open.
    main->setLoadDialogs.warning = [&] (const juce::String& title, const juce::String& text) { boxes.emplace_back (title, text); };
    const auto notAFolder = folder().getChildFile ("a file, not a folder with a long name for the status line");
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));

    bool result = true;
    main->commitSaveAs (notAFolder.getChildFile ("Friday Night.plinova"), "Friday Night", [&] (bool ok) { result = ok; });
    EXPECT_FALSE (result);
    const auto expected = "Could not create Friday Night.plinova: The folder " + notAFolder.getFullPathName()
                          + " does not exist and cannot be created";
    // An ASSERT, as the next lines index the entry. One box only: the same failure may not be
    // reported twice.
    ASSERT_EQ (boxes.size(), 1u);
    EXPECT_EQ (boxes[0].first, "Save As Failed");
    EXPECT_EQ (boxes[0].second, expected);
    // The status keeps the whole text as well, although the line on screen may be too narrow for
    // it.
    EXPECT_EQ (main->statusMessage(), expected);

    SetModel nextModel;
    const auto next = writeOutsideSet (folder().getChildFile ("sets/Next.plinova"), "Next", nextModel);
    main->loadSetFile (next, true, nullptr, SetLoadRecovery::Normal);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->isOpenSetFile (next) && ! main->isSetLoadBusy(); }));
    // Waits for the text in the status bar itself, apart from the load, because the failure
    // message has to give way there and not only in what statusMessage() returns.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->statusBar().getStatusText() == "Loaded \"Next\""; }))
        << main->statusBar().getStatusText();
    EXPECT_EQ (main->statusMessage(), "Loaded \"Next\"");
}

TEST_F (SetSaveTest, ADraftAutoSavesWithoutTheRegistryAndSavePromotesIt)
{
    SetModel draftModel;
    const auto draft = writeOutsideSet (draftsFolder().getChildFile ("draft-1.plinova"), "Rough", draftModel);
    main->loadSetFile (draft, true, nullptr, SetLoadRecovery::Normal);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return openFile() == draft && ! main->isSetLoadBusy(); }));
    // With the table emptied after the draft is open, a row for the draft could only come from the
    // auto-save below.
    main->setsRegistry().database().exec ("DELETE FROM sets;");

    edit (1);
    main->autoSaveNow();
    EXPECT_FALSE (main->isSetModified());
    EXPECT_EQ (history (draft)[history (draft).size() - 1], "set.auto_saved");
    // (The Set open before the draft may still be written back by its closing
    // job; only the draft's own row matters here.)
    for (const auto& entry : main->setsRegistry().listAll())
        EXPECT_NE (entry.file, draft) << "a draft touches no registry row";
    EXPECT_EQ (main->statusMessage(), "Auto-saved Rough");

    // Save on a draft is Save As, which promotes it.
    edit (2);
    bool result = false;
    main->saveSetThen ([&] (bool ok) { result = ok; });
    auto* dialog = modalContent<SaveSetAsDialog>();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->nameEditor.getText(), "Rough");
    // The destination lies in a folder that this test has not created, so the save has to make it.
    // The name in the dialog is left alone, so the file is called Final.plinova and the Set is
    // still "Rough".
    const auto destination = folder().getChildFile ("promoted/Final.plinova");
    dialog->applyChosenFile (destination);
    juce::Component::SafePointer<juce::Component> window (modal());
    dialog->save();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return result && window == nullptr; }));

    EXPECT_EQ (openFile(), destination);
    // The promotion takes the draft away completely: the file, the two files SQLite keeps beside
    // it in write-ahead mode, and its lock.
    EXPECT_FALSE (draft.exists());
    EXPECT_FALSE (draft.getSiblingFile (draft.getFileName() + "-wal").exists());
    EXPECT_FALSE (draft.getSiblingFile (draft.getFileName() + "-shm").exists());
    EXPECT_FALSE (otherLocks.lockFileFor (draft).existsAsFile());
    EXPECT_TRUE (otherLocks.lockFileFor (destination).existsAsFile());
    // The usual two rows of a Save As, followed by the promotion as a third. The draft's own
    // "set.auto_saved" row stays behind.
    EXPECT_EQ (history (destination), juce::StringArray ("set.created", "set.saved", "set.promoted_from_draft"));
    EXPECT_EQ (main->statusMessage(), "Promoted draft to \"Rough\"");
    // The second edit was made after the explicit auto-save, so this shows that the promoted Set
    // carries the model's current state.
    EXPECT_EQ (main->setModel().findBank (0)->name, "Edit 2");
}
TEST_F (SetSaveTest, APromotedDraftLeftWithAWriteAheadLogGoesWithIt)
{
    // A draft whose last writer kept its -wal and -shm files when it closed.
    SetModel draftModel;
    const auto draft = writeOutsideSet (draftsFolder().getChildFile ("draft-2.plinova"), "Kept log", draftModel);
    const auto wal = draft.getSiblingFile (draft.getFileName() + "-wal");
    const auto shm = draft.getSiblingFile (draft.getFileName() + "-shm");
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (draft));
        // SQLite normally removes the -wal and -shm files when the last connection closes. This
        // setting makes it keep them, and the UPDATE after it makes sure there is something in the
        // log.
        int persist = 1;
        ASSERT_EQ (sqlite3_file_control (db.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist), SQLITE_OK);
        ASSERT_TRUE (db.exec ("UPDATE sets SET name = 'Kept log';"));
        db.close();
    }
    // Makes sure the log really was left behind; without it, the checks that it is gone would pass
    // for nothing.
    ASSERT_TRUE (wal.exists());

    // The Set now open is where the draft was promoted to.
    EXPECT_TRUE (main->finishDraftPromotion (draft));
    EXPECT_FALSE (draft.exists());
    EXPECT_FALSE (wal.exists());
    EXPECT_FALSE (shm.exists());
}

TEST_F (SetSaveTest, ALikelyNameMatchOpensAndIsRecordedInTheOpenedSet)
{
    SetModel registered;
    const auto known = writeOutsideSet (folder().getChildFile ("sets/My Show.plinova"), "My Show", registered);
    ASSERT_TRUE (main->setsRegistry().upsertFromModel (registered, known.getFullPathName(), false));
    SetModel similar;
    // "my-show ()" and "My Show" differ only in case, spacing and punctuation, which makes the
    // match likely but not certain. The files have different names and each Set has its own
    // identity, so the name is the only thing that points to a duplicate.
    const auto other = writeOutsideSet (folder().getChildFile ("sets/myshow.plinova"), "my-show ()", similar, "Other pad");

    main->openWithDuplicateCheck (other);
    EXPECT_EQ (modal(), nullptr) << "no prompt for a likely name";
    // The event is written some time after the open, so it is waited for. It belongs to the Set
    // just opened; the registered one it resembles must stay untouched.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return history (other).contains ("set.duplicate_detected"); }));
    EXPECT_EQ (openFile(), other);
    EXPECT_FALSE (history (known).contains ("set.duplicate_detected"));
    EXPECT_EQ (main->setHistoryLog().getEntries().front().eventMessage, "likely_name_match: My Show");
}
TEST_F (SetSaveTest, ANewDraftOpensLockedInTheDraftsFolder)
{
    const auto previous = openFile();
    // The new draft is open when the call returns, so the checks need no wait. The last two of
    // them show that the lock has moved from the previous Set to the draft.
    main->newSetAsDraft();
    const auto draft = openFile();
    EXPECT_TRUE (isDraftSetFile (draft));
    EXPECT_EQ (main->setModel().displayName, "Untitled");
    EXPECT_EQ (main->statusMessage(), "New draft");
    EXPECT_FALSE (main->isSetModified());
    EXPECT_TRUE (otherLocks.lockFileFor (draft).existsAsFile());
    EXPECT_FALSE (otherLocks.lockFileFor (previous).existsAsFile());
}
} // namespace
} // namespace plinova
