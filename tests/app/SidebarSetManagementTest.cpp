/*
 * Drives a real MainComponent through its sidebar Set list, confirmation dialogs, deleted-Sets
 * view and history view, then checks what reached the Set files, the registry database, the
 * settings and the screen. The fixture supplies a fresh data folder, helpers that write Set files
 * or read single values back, and helpers that synthesise mouse events and dialog clicks. A test
 * calls start() first, unless settings have to be written before the component reads them, and
 * then adds Sets and acts on them. Button clicks, Set loads and folder scans finish on the message
 * loop, so these steps are followed by a pumped wait before their results are checked. A Set's
 * state lives both in its own file and in its registry row, so the delete and restore tests look
 * at both sides.
 */
#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "backup/RecentlyDeletedSetsComponent.h"
#include "backup/SetHistoryViewComponent.h"
#include "common/LogCapture.h"
#include "common/LogWait.h"
#include "common/SettingsTestSupport.h"
#include "cartwall/setsettings/SetSettingsView.h"
#include "platform/PathKey.h"
#include "ui/CustomConfirmDialog.h"

#include "ConfirmDialogTestSupport.h"
#include "SetLockTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace plinova
{
namespace
{
// Runs a command-line tool and answers its trimmed standard output. A tool that cannot start gives
// a marker text instead, which shows up in the failed comparison.
juce::String runTool (const juce::StringArray& args)
{
    juce::ChildProcess process;
    if (! process.start (args, juce::ChildProcess::wantStdOut))
        return "<could not start " + args[0] + ">";
    // The output is drained before the wait: a child that fills its pipe would otherwise block and
    // never exit. The read itself lasts until the child closes its output.
    auto out = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return out.trim();
}

// Builds a mouse event in c's local coordinates. A negative downAt.x stands for "pressed where the
// pointer is now", so plain clicks can leave the argument out and drags pass the point where the
// button went down.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<int> p, juce::ModifierKeys mods, int clicks = 1,
                          juce::Point<int> downAt = { -1, -1 })
{
    const auto now = juce::Time::getCurrentTime();
    const auto down = downAt.x < 0 ? p : downAt;
    // The last argument tells the component whether the mouse has been dragged since the press. It
    // is derived from the two points, so an event away from its press point counts as a drag.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, down.toFloat(), now, clicks, p != down);
}

// Passed for presses and drags. Releases pass empty modifiers, since the button is no longer held
// by then.
const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);

// A MainComponent on a fresh per-user folder with a few Sets in its Sets folder.
class SidebarSetsFixture : public ::testing::Test
{
protected:
    // Kept out of SetUp so that a test can write settings first, and can call it again after
    // main.reset() to imitate a restart on the same folder. The wait lets startup work finish, so
    // it cannot mix with what the test does next.
    void start()
    {
        main = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
    }

    // Runs even when a fatal assertion ended the test early, so a dialog may still be open.
    // Dialogs are closed while the MainComponent that opened them still exists.
    void TearDown() override
    {
        closeModalWindows();
        main.reset();
    }

    juce::File setsFolder() const { return appData.path().getChildFile ("sets"); }

    // A Set file written by the Set store; answers its stable id.
    static juce::String makeSet (const juce::File& file, const juce::String& name)
    {
        SetModel model;
        model.reset();
        model.setDisplayName (name);
        SQLiteSetStore store;
        // EXPECT rather than ASSERT, because the fatal form needs a function that returns void.
        EXPECT_TRUE (store.open (file, SQLiteSetStore::ReadWrite));
        EXPECT_TRUE (store.save (model));
        // Closed before the id is handed back, so the test can go on to delete, copy or hash the
        // file without this connection on it.
        store.close();
        return model.stableSetId;
    }

    // Adds Sets to the Sets folder and lets the list adopt them.
    juce::StringArray addSets (const juce::StringArray& names)
    {
        // The ids come back in the order of the names, so ids[1] belongs to names[1]. The rows of
        // the list may be ordered differently, which is why tests look a row up with rowOf().
        juce::StringArray ids;
        for (const auto& name : names)
            ids.add (makeSet (setsFolder().getChildFile (name + ".plinova"), name));
        main->sidebar().setsList().refresh();
        return ids;
    }

    // Reads the first column of the first row as text, so an integer flag compares as "1". The
    // statement must take the stable id as ?1. A missing row gives "<no row>", which stays
    // distinct from a row whose value is empty.
    juce::String registryValue (const juce::String& sql, const juce::String& id)
    {
        auto statement = main->setsRegistry().database().prepare (sql);
        statement.bindText (1, id);
        return statement.step() ? statement.columnText (0) : juce::String ("<no row>");
    }

    // Counts the events of one type stored in the Set's own file. Failure gives -1, so an
    // unreadable file cannot pass for one with no such events. The file is opened read-only so
    // that looking does not change it.
    static int historyCount (const juce::File& file, const juce::String& type)
    {
        SQLiteDatabase db;
        if (! db.openReadOnly (file))
            return -1;
        auto statement = db.prepare ("SELECT COUNT(*) FROM set_history_logs WHERE event_type = ?1;");
        statement.bindText (1, type);
        return statement.step() ? statement.columnInt (0) : -1;
    }

    // Answers the deletion time stored in the Set file, with NULL turned into empty text: "" means
    // not deleted. The two marker texts keep a lost file or an empty table from passing for a live
    // Set.
    static juce::String fileDeletedAt (const juce::File& file)
    {
        SQLiteDatabase db;
        if (! db.openReadOnly (file))
            return "<no file>";
        auto statement = db.prepare ("SELECT IFNULL(deleted_at, '') FROM sets LIMIT 1;");
        return statement.step() ? statement.columnText (0) : juce::String ("<no row>");
    }

    juce::StringArray rowNames()
    {
        juce::StringArray names;
        for (const auto& row : main->sidebar().setsList().getRows())
            names.add (row.displayName);
        return names;
    }

    // Answers -1 when no row has that name, so callers check for >= 0 before they turn the row
    // into a click position.
    int rowOf (const juce::String& name)
    {
        return rowNames().indexOf (name);
    }

    static juce::Component* modal() { return juce::Component::getCurrentlyModalComponent(); }

    // Null when nothing is modal and also when the modal window holds something else, such as a
    // plain AlertWindow. Tests therefore use it both to wait for a prompt and to wait until it has
    // gone.
    static CustomConfirmDialog* confirmDialog()
    {
        auto* window = dynamic_cast<juce::DialogWindow*> (modal());
        return window != nullptr ? dynamic_cast<CustomConfirmDialog*> (window->getContentComponent()) : nullptr;
    }

    // Finds the content of the front modal window by type. Null means that another kind of window,
    // or none, is in front.
    template <typename Content>
    static Content* modalContent()
    {
        auto* window = dynamic_cast<juce::DialogWindow*> (modal());
        return window != nullptr ? dynamic_cast<Content*> (window->getContentComponent()) : nullptr;
    }

    // Waits for a confirmation prompt, clicks the button with exactly this text and returns once
    // the prompt is gone, so the caller can check results at once. A fatal failure in here leaves
    // only this helper; the test body goes on.
    static void press (const juce::String& text)
    {
        ASSERT_TRUE (test::runMessageLoopUntil ([] { return confirmDialog() != nullptr; }));
        auto* dialog = confirmDialog();
        for (int i = 0; i < dialog->getNumButtons(); ++i)
            if (dialog->getButton (i)->getButtonText() == text)
            {
                // triggerClick() only posts the click, so the loop has to run before the button
                // acts and the dialog closes.
                dialog->getButton (i)->triggerClick();
                ASSERT_TRUE (test::runMessageLoopUntil ([] { return confirmDialog() == nullptr; }));
                return;
            }
        FAIL() << "no button " << text;
    }

    // Dismisses the front modal window again and again until none is left, which also handles a
    // prompt opened on top of another dialog.
    static void closeModalWindows()
    {
        while (auto* window = modal())
        {
            // Leaving the modal state may delete the window later, from the message loop. The safe
            // pointer shows whether that happened, and a window that survives the wait is deleted
            // here so that it does not leak.
            juce::Component::SafePointer<juce::Component> safe (window);
            window->exitModalState (-1);
            test::runMessageLoopUntil ([safe] { return safe == nullptr; });
            if (safe != nullptr)
                delete safe.getComponent();
        }
    }

    // Presses and releases at one point of a row. The default x lands on the body of the row,
    // which opens the Set; an x of 20 lands on the pin.
    void clickRow (int row, int x = 100, int clicks = 1)
    {
        auto& list = main->sidebar().setsList();
        // Rows are 44 high below a top margin of 6, and 22 is half a row. Row 2 is clicked at y =
        // 6 + 88 + 22 = 116. A change to the list's layout has to be followed here and in the
        // tests that compute the same positions.
        const juce::Point<int> p (x, 6 + 44 * row + 22);
        list.mouseDown (mouseAt (list, p, leftButton, clicks));
        list.mouseUp (mouseAt (list, p, {}, clicks));
    }

    // Writes a lock of another live instance (this test's parent process) for a Set.
    void lockByAnotherInstance (const juce::File& setFile)
    {
        ASSERT_TRUE (test::lockSetByAnotherInstance (appData.path(), main->instanceIdentity(), setFile));
    }

    // Declared before main, so the data folder is set up first and destroyed last; the component
    // must not outlive the folder it works in.
    test::ScopedAppDataFolder appData;
    std::unique_ptr<MainComponent> main;
};

TEST_F (SidebarSetsFixture, UnregisteredFilesAreAdoptedDeletedOnesAreNotAndGoneFilesShowMissing)
{
    start();
    const auto copied = setsFolder().getChildFile ("Copied.plinova");
    const auto id = makeSet (copied, "Copied In");
    // Marked as deleted in the file itself before the list has seen it, so the refresh meets an
    // unregistered file that says it is deleted.
    const auto marked = setsFolder().getChildFile ("Marked.plinova");
    const auto markedId = makeSet (marked, "Marked");
    juce::String error, readId;
    ASSERT_TRUE (SQLiteSetStore::markFileDeleted (marked, error, readId));

    main->sidebar().setsList().refresh();
    EXPECT_TRUE (rowNames().contains ("Copied In"));
    EXPECT_FALSE (rowNames().contains ("Marked"));
    // Read by a separate sqlite3 process, so the row must be committed to the registry file and
    // not merely visible on the application's own connection.
    EXPECT_EQ (runTool ({ "sqlite3", appData.path().getChildFile ("sets.db").getFullPathName(),
                          "SELECT source_kind FROM sets WHERE stable_set_id = '" + id + "';" }),
               "opened_in_place");
    // COUNT(*) always yields a row, so "0" proves that the marked Set was not registered at all,
    // rather than registered and hidden.
    EXPECT_EQ (registryValue ("SELECT COUNT(*) FROM sets WHERE stable_set_id = ?1;", markedId), "0");

    // A file that could not be read at one refresh is read again once it changes.
    const auto late = setsFolder().getChildFile ("Late.plinova");
    ASSERT_TRUE (late.replaceWithText ("still being copied"));
    main->sidebar().setsList().refresh();
    EXPECT_FALSE (rowNames().contains ("Arrived Late"));
    // The text file is removed first, so that makeSet() creates a new database instead of opening
    // something that is not one.
    ASSERT_TRUE (late.deleteFile());
    makeSet (late, "Arrived Late");
    main->sidebar().setsList().refresh();
    EXPECT_TRUE (rowNames().contains ("Arrived Late"));

    // Deleting the file of a registered Set must not drop its row: the row stays in the list and
    // is flagged as missing.
    ASSERT_TRUE (copied.deleteFile());
    main->sidebar().setsList().refresh();
    const auto& rows = main->sidebar().setsList().getRows();
    const auto row = std::find_if (rows.begin(), rows.end(), [] (const auto& r) { return r.displayName == "Copied In"; });
    ASSERT_NE (row, rows.end());
    EXPECT_TRUE (row->isMissing);
}

TEST_F (SidebarSetsFixture, AClickOpensTheRowsSetAndTheBackgroundScanFollows)
{
    start();
    addSets ({ "Alpha", "Beta" });
    // Capturing starts after addSets(), so log lines from startup are not counted.
    test::LogCapture log;
    const int beta = rowOf ("Beta");
    ASSERT_GE (beta, 0);
    clickRow (beta);
    const auto betaPath = setsFolder().getChildFile ("Beta.plinova").getFullPathName();
    // The open goes through the duplicate check, which names the Set's folder
    // as the place to look for its media.
    const auto searched = main->mediaSearchFolders().find (canonicalisePathKey (betaPath));
    ASSERT_NE (searched, main->mediaSearchFolders().end());
    EXPECT_EQ (searched->second, juce::Array<juce::File> (setsFolder()));
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return main->currentSetFile() == betaPath; })) << main->currentSetFile();
    // The load's deferred tail rescans the Sets folder, which now holds three Sets.
    auto scanOfThree = [&] {
        // The spaces around the number make it an exact match: "files=3 " does not match "files=30
        // ". Three is Alpha, Beta and the Set that was open from the start.
        for (const auto& candidate : log.linesStartingWith ("[sidebar-discover] gen="))
            if (candidate.contains (" files=3 "))
                return candidate;
        return juce::String();
    };
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return scanOfThree().isNotEmpty(); }))
        << log.linesStartingWith ("[sidebar-discover]").joinIntoString ("\n");
    const auto line = scanOfThree();
    EXPECT_TRUE (line.contains (" files=3 discoverMs(offMT)=")) << line;
    EXPECT_TRUE (line.contains (" applyMs(MT)=")) << line;
    EXPECT_EQ (main->sidebar().setsList().getCurrentSetFile().getFileName(), "Beta.plinova");

    // Two scans in a row: only the newer one is applied and logged.
    const auto before = log.linesStartingWith ("[sidebar-discover]").size();
    main->refreshSidebarSetsListAsync();
    main->refreshSidebarSetsListAsync();
    // Read after both calls, so it is the generation of the second scan, the one whose result has
    // to win.
    const auto latest = juce::String (main->sidebarDiscoverGeneration());
    ASSERT_TRUE (test::logSays (
        test::logOf (log), [&] (const juce::String& text) { return test::linesStartingWith (text, "[sidebar-discover]") > before; },
        "a new [sidebar-discover] line"));
    // The condition is never true, so this simply runs the loop for 300 ms. A line from the first,
    // outdated scan would have time to appear and break the count below.
    test::runMessageLoopUntil ([] { return false; }, 300);
    const auto lines = log.linesStartingWith ("[sidebar-discover]");
    ASSERT_EQ (lines.size(), before + 1);
    EXPECT_TRUE (lines[lines.size() - 1].startsWith ("[sidebar-discover] gen=" + latest + " "));
}

TEST_F (SidebarSetsFixture, PinMovesTheRowFirstAndADragWritesTheOrder)
{
    start();
    const auto ids = addSets ({ "Alpha", "Beta", "Gamma" });
    const int gamma = rowOf ("Gamma");
    // An x of 20 hits the pin, so this click pins the row instead of opening the Set.
    clickRow (gamma, 20);
    EXPECT_EQ (registryValue ("SELECT pinned FROM sets WHERE stable_set_id = ?1;", ids[2]), "1");
    EXPECT_EQ (rowNames()[0], "Gamma");

    // Drag the last row to the slot under the pinned one.
    auto& list = main->sidebar().setsList();
    // With the three added Sets and the open one there are four rows, so last is 3. The drag goes
    // from y = 6 + 132 + 22 = 160 to y = 6 + 44 + 2 = 52, just inside the top edge of row 1.
    const int last = (int) list.getRows().size() - 1;
    const juce::Point<int> from (100, 6 + 44 * last + 22);
    const juce::Point<int> to (100, 6 + 44 * 1 + 2);
    list.mouseDown (mouseAt (list, from, leftButton));
    // The start point is passed along so that the event counts as a drag. Without it, press and
    // pointer would coincide and it would look like a click.
    list.mouseDrag (mouseAt (list, to, leftButton, 1, from));
    list.mouseUp (mouseAt (list, to, {}, 1, from));
    const auto names = rowNames();
    // A drop writes the position of each row, not just the moved one: sidebar_order must equal the
    // row's index, counted from 0.
    for (int i = 0; i < names.size(); ++i)
    {
        const auto& row = list.getRows()[(size_t) i];
        EXPECT_EQ (registryValue ("SELECT sidebar_order FROM sets WHERE stable_set_id = ?1;", row.stableSetId), juce::String (i))
            << row.displayName;
    }
    // The drop under the pinned row must not push it out of first place.
    EXPECT_EQ (names[0], "Gamma");
}

TEST_F (SidebarSetsFixture, DoubleClickOnTheOpenRowRenamesAndSavesIt)
{
    start();
    auto& list = main->sidebar().setsList();
    const int open = rowOf (main->setModel().displayName);
    ASSERT_GE (open, 0);
    // Replays what a real double click delivers: a first click, a second with a click count of 2,
    // then the double-click call itself. The row belongs to the Set that is already open, so these
    // clicks do not switch Sets.
    clickRow (open);
    clickRow (open, 100, 2);
    list.mouseDoubleClick (mouseAt (list, { 100, 6 + 44 * open + 22 }, {}, 2));
    ASSERT_NE (list.getInlineEditor(), nullptr);
    list.getInlineEditor()->setText ("Evening Show");
    list.commitInlineRename (open);

    // The new name has to arrive in four places: the file, the registry row, the list, and a model
    // that is no longer marked as modified because the rename was saved with it.
    const juce::File file (main->currentSetFile());
    juce::String id, fingerprint, name;
    ASSERT_TRUE (SQLiteSetStore::readFileIdentity (file, id, fingerprint, name));
    EXPECT_EQ (name, "Evening Show");
    EXPECT_FALSE (main->isSetModified());
    EXPECT_EQ (registryValue ("SELECT display_name FROM sets WHERE stable_set_id = ?1;", id), "Evening Show");
    EXPECT_TRUE (rowNames().contains ("Evening Show"));
}

TEST_F (SidebarSetsFixture, RenamingAClosedSetWritesItsFileUnlessAnotherInstanceHoldsIt)
{
    start();
    const auto ids = addSets ({ "Closed" });
    const auto file = setsFolder().getChildFile ("Closed.plinova");
    // The surrounding spaces are trimmed before the name is stored and reported.
    main->renameSetFromSidebar (file, "  Renamed  ");
    EXPECT_EQ (main->statusMessage(), "Renamed to \"Renamed\"");
    EXPECT_EQ (registryValue ("SELECT display_name FROM sets WHERE stable_set_id = ?1;", ids[0]), "Renamed");

    // A name that is blank once trimmed is ignored, so the status still shows the earlier rename.
    main->renameSetFromSidebar (file, "   ");
    EXPECT_EQ (main->statusMessage(), "Renamed to \"Renamed\"");

    lockByAnotherInstance (file);
    test::LogCapture log;
    // The refusal names the Set by its current display name and the instance holding it, while the
    // log line uses the file name. The file is read again below to show that the name in it did
    // not change.
    main->renameSetFromSidebar (file, "Clobbered");
    EXPECT_EQ (main->statusMessage(), "Could not rename Renamed (open in Instance 7)");
    EXPECT_EQ (log.linesStartingWith ("sets_sidebar.rename_failed Closed.plinova").size(), 1);
    juce::String id, fingerprint, name;
    ASSERT_TRUE (SQLiteSetStore::readFileIdentity (file, id, fingerprint, name));
    EXPECT_EQ (name, "Renamed");
}

TEST_F (SidebarSetsFixture, DeletingAClosedSetFromItsSettingsAndRestoringIt)
{
    start();
    const auto ids = addSets ({ "Keep", "Gone" });
    const auto file = setsFolder().getChildFile ("Gone.plinova");
    // Gone is pinned and put first before it is deleted, so that the end of the test can show that
    // a restore brings back both its pin and its place.
    main->pinSetFromSidebar (ids[1], true);
    main->reorderSetsFromSidebar (juce::StringArray (ids[1], ids[0]));
    const auto openBefore = main->currentSetFile();

    main->openSetSettingsDialog (file);
    ASSERT_NE (main->setSettingsWindow(), nullptr);
    auto* settings = dynamic_cast<SetSettingsView*> (main->setSettingsWindow()->getContentComponent());
    ASSERT_NE (settings, nullptr);
    // The button does not delete by itself: it leads to the confirmation prompt. The title there
    // is "Delete set?" for a closed Set and "Delete this set?" for the open one.
    settings->deleteButton().triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return confirmDialog() != nullptr; }));
    EXPECT_EQ (confirmDialog()->getTitle(), "Delete set?");
    press ("Delete");

    EXPECT_EQ (main->statusMessage(), "Deleted Gone");
    EXPECT_NE (fileDeletedAt (file), "");
    // One delete leaves two set.deleted rows in the deleted Set's file and, further down, one
    // set.deleted_other row in the Set that is open. The later restore leaves two set.restored
    // rows in the same way.
    EXPECT_EQ (historyCount (file, "set.deleted"), 2);
    EXPECT_NE (registryValue ("SELECT IFNULL(deleted_at, '') FROM sets WHERE stable_set_id = ?1;", ids[1]), "");
    EXPECT_FALSE (rowNames().contains ("Gone"));
    EXPECT_EQ (main->currentSetFile(), openBefore);
    EXPECT_EQ (historyCount (juce::File (openBefore), "set.deleted_other"), 1);

    main->showRecentlyDeletedSetsView();
    auto* deleted = modalContent<RecentlyDeletedSetsComponent>();
    ASSERT_NE (deleted, nullptr);
    ASSERT_EQ (deleted->getDeletedSets().size(), 1u);
    EXPECT_EQ (deleted->countText(), "1 deleted Set");
    // Restoring works on the selected row, so a selection has to come before restoreSelected().
    deleted->list().selectRow (0);
    EXPECT_TRUE (deleted->restoreButton().isEnabled());
    // Takes effect within the call: the view's list, the status, the file and the registry are
    // checked right after it without running the message loop.
    deleted->restoreSelected();
    EXPECT_EQ (deleted->getDeletedSets().size(), 0u);
    EXPECT_EQ (main->statusMessage(), "Restored Gone.plinova");
    EXPECT_EQ (deleted->countText(), "0 deleted Sets");
    EXPECT_EQ (fileDeletedAt (file), "");
    EXPECT_EQ (historyCount (file, "set.restored"), 2);
    EXPECT_EQ (registryValue ("SELECT IFNULL(deleted_at, '') FROM sets WHERE stable_set_id = ?1;", ids[1]), "");
    EXPECT_EQ (rowNames()[0], "Gone");
    EXPECT_TRUE (main->sidebar().setsList().getRows()[0].pinned);
    // Neither deleting nor restoring a closed Set may change which Set is open.
    EXPECT_EQ (main->currentSetFile(), openBefore);
}

TEST_F (SidebarSetsFixture, DeletingTheOpenSetOpensTheNextListedSet)
{
    start();
    addSets ({ "Next" });
    const juce::File open (main->currentSetFile());
    main->confirmDeleteSetFile (open);
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return confirmDialog() != nullptr; }));
    EXPECT_EQ (confirmDialog()->getTitle(), "Delete this set?");
    press ("Delete");
    const auto nextPath = setsFolder().getChildFile ("Next.plinova").getFullPathName();
    // The path alone is not enough: the load must have finished too before the rest of the test
    // goes on with the newly opened Set.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return main->currentSetFile() == nextPath && ! main->isSetLoadBusy(); }))
        << main->currentSetFile();
    EXPECT_NE (fileDeletedAt (open), "");
    EXPECT_EQ (historyCount (open, "set.deleted"), 2);

    // One Set left: the information box, and nothing changes.
    main->confirmDeleteSetFile (juce::File (main->currentSetFile()));
    // This box is an AlertWindow and not a confirmation prompt, so confirmDialog() would stay null
    // and press() would never find it.
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return dynamic_cast<juce::AlertWindow*> (modal()) != nullptr; }));
    EXPECT_EQ (modal()->getName(), "Plinova");
    closeModalWindows();
    EXPECT_EQ (fileDeletedAt (juce::File (main->currentSetFile())), "");
}

TEST_F (SidebarSetsFixture, AnEditRightAfterDeletingTheOpenSetStillOpensTheNextSet)
{
    start();
    addSets ({ "Next" });
    const juce::File open (main->currentSetFile());
    const auto openBytes = [&open] {
        juce::MemoryBlock data;
        open.loadFileAsData (data);
        return data;
    };
    main->confirmDeleteSetFile (open);
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return confirmDialog() != nullptr; }));

    // The deleted Set's pads are still on screen for a moment: an edit made
    // there in the next message after the delete must neither stop the
    // switch nor reach the deleted file.
    struct EditOnceClosed
    {
        // Posts a message that checks whether the deleted Set is still the open one and, if so,
        // posts itself again. The edit therefore comes in the first such message after the Set was
        // let go, while other messages keep running in between. The weak reference ends the chain
        // if the component is destroyed.
        static void post (juce::WeakReference<MainComponent> m, juce::File file, std::shared_ptr<juce::MemoryBlock> bytes)
        {
            juce::MessageManager::callAsync ([m, file, bytes] {
                if (m == nullptr)
                    return;
                if (m->isOpenSetFile (file))
                    return post (m, file, bytes);
                // The bytes are recorded before the edit is made, so comparing them later shows
                // whether anything was written to the deleted file afterwards.
                file.loadFileAsData (*bytes);
                if (m->setModel().renameBank (0, "Edited after delete"))
                    m->markDirty();
            });
        }
    };
    // Shared by the test and the queued messages, so it outlives either side. It also serves as
    // the signal: a size above 0 means that the edit step has run.
    const auto deletedBytes = std::make_shared<juce::MemoryBlock>();
    // Queued before the click, so the check is already circling when the delete happens and cannot
    // miss the moment the Set is let go.
    EditOnceClosed::post (main.get(), open, deletedBytes);
    confirmDialog()->getButton (0)->triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return deletedBytes->getSize() > 0; }));

    const auto nextPath = setsFolder().getChildFile ("Next.plinova").getFullPathName();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->currentSetFile() == nextPath && ! main->isSetLoadBusy(); }))
        << main->currentSetFile();
    EXPECT_TRUE (main->isOpenSetFile (juce::File (nextPath)));
    // The edit belonged to the old Set's model and must not show up in the Set that replaced it.
    EXPECT_NE (main->setModel().findBank (0)->name, "Edited after delete");
    EXPECT_EQ (openBytes(), *deletedBytes);
    EXPECT_NE (fileDeletedAt (open), "");

    // With no other listed Set on disk, a new untitled Set takes its place.
    addSets ({ "Gone Missing" });
    // Removed from disk only after the list has taken it in, so a row is listed but there is no
    // file behind it to open.
    ASSERT_TRUE (setsFolder().getChildFile ("Gone Missing.plinova").deleteFile());
    main->confirmDeleteSetFile (juce::File (nextPath));
    press ("Delete");
    // The new file's name is not known in advance, so the wait is for any other path together with
    // a finished load.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->currentSetFile() != nextPath && ! main->isSetLoadBusy(); }));
    const juce::File untitled (main->currentSetFile());
    EXPECT_TRUE (untitled.getFileName().startsWith ("set_")) << untitled.getFullPathName();
    EXPECT_TRUE (main->isOpenSetFile (untitled));
    EXPECT_TRUE (main->setModel().displayName.startsWith ("Untitled"));
}

TEST_F (SidebarSetsFixture, ADamagedSetIsOnlyRemovedFromTheListAndItsFileIsUntouched)
{
    start();
    // Databases whose deleted state cannot be told: no Set table, or a Set
    // table from before Sets could be marked deleted.
    const struct
    {
        // The name of the file to create in the Sets folder. Its stem also serves as the registry
        // id.
        const char* file;
        // The SQL that gives the file its contents.
        const char* script;
    } damagedFiles[] {
        { "Damaged.plinova", "CREATE TABLE carts (id TEXT PRIMARY KEY, name TEXT); INSERT INTO carts VALUES ('x', 'Broken');" },
        { "Old.plinova", "CREATE TABLE sets (id TEXT PRIMARY KEY, name TEXT, stable_set_id TEXT);"
                         " INSERT INTO sets VALUES ('main', 'Old Show', 'old');" },
    };
    for (const auto& c : damagedFiles)
    {
        SCOPED_TRACE (c.file);
        const auto damaged = setsFolder().getChildFile (c.file);
        {
            // The scope ends the connection before the file is hashed and handed to the
            // application.
            SQLiteDatabase db;
            ASSERT_TRUE (db.open (damaged));
            ASSERT_TRUE (db.exec (c.script));
            db.close();
        }
        // For "Damaged.plinova" the id is "Damaged" and the display name becomes "Damaged Show".
        // The registry row is inserted by hand, so the Set is known to the registry without any
        // refresh having read the file.
        const auto id = damaged.getFileNameWithoutExtension();
        ASSERT_TRUE (main->setsRegistry().database().exec (
            "INSERT INTO sets (stable_set_id, file_path, display_name, created_at, updated_at) VALUES ('" + id + "', '"
            + damaged.getFullPathName() + "', '" + id + " Show', 'x', 'x');"));
        const auto hashBefore = runTool ({ "sha256sum", damaged.getFullPathName() });

        main->confirmDeleteSetFile (damaged);
        ASSERT_TRUE (test::runMessageLoopUntil ([] { return confirmDialog() != nullptr; }));
        EXPECT_EQ (confirmDialog()->getTitle(), "Remove damaged set from list?");
        press ("Remove");
        // Such a Set gets the removed_from_sidebar flag and no deletion time, so it must not turn
        // up among the deleted Sets that could be restored; listDeleted() confirms that below.
        EXPECT_EQ (registryValue ("SELECT removed_from_sidebar FROM sets WHERE stable_set_id = ?1;", id), "1");
        EXPECT_EQ (main->statusMessage(),
                   "Removed damaged Set \"" + id + " Show\" from the list. The .plinova file was left on disk.");
        EXPECT_EQ (runTool ({ "sha256sum", damaged.getFullPathName() }), hashBefore);
        EXPECT_TRUE (main->setsRegistry().listDeleted().empty());
    }
}

TEST_F (SidebarSetsFixture, DeletingASetAnotherInstanceHoldsChangesNothing)
{
    start();
    const auto ids = addSets ({ "Held" });
    const auto file = setsFolder().getChildFile ("Held.plinova");
    lockByAnotherInstance (file);
    // Hashed after the lock is in place, so a difference could only come from the attempted
    // delete.
    const auto hashBefore = runTool ({ "sha256sum", file.getFullPathName() });
    main->confirmDeleteSetFile (file);
    // The prompt still appears for a Set that is held elsewhere; the refusal comes only after the
    // user confirms.
    press ("Delete");
    EXPECT_EQ (main->statusMessage(), "Could not delete Held (open in Instance 7)");
    EXPECT_EQ (runTool ({ "sha256sum", file.getFullPathName() }), hashBefore);
    EXPECT_EQ (registryValue ("SELECT IFNULL(deleted_at, '') FROM sets WHERE stable_set_id = ?1;", ids[0]), "");
}

TEST_F (SidebarSetsFixture, AFailedRegistryWriteRollsTheDeleteBack)
{
    start();
    const auto ids = addSets ({ "Stays" });
    const auto file = setsFolder().getChildFile ("Stays.plinova");
    // The trigger below can only refuse the write if this connection lets triggers fire.
    ASSERT_TRUE (main->setsRegistry().database().setTriggersEnabled (true));
    // Simulates a failing registry. The trigger fires just for updates that set deleted_at, and
    // RAISE(ABORT) undoes that statement and reports an error, so other registry writes still
    // work.
    ASSERT_TRUE (main->setsRegistry().database().exec (
        "CREATE TRIGGER refuse_delete BEFORE UPDATE OF deleted_at ON sets BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    main->confirmDeleteSetFile (file);
    press ("Delete");
    EXPECT_EQ (main->statusMessage(), "Couldn't update the Set list (registry write failed). The Set was NOT deleted. Try again.");
    // The file must carry no deletion mark after the registry refused: file and registry may not
    // disagree about whether a Set is deleted.
    EXPECT_EQ (fileDeletedAt (file), "");
    EXPECT_TRUE (rowNames().contains ("Stays"));
}

// The duplicate prompt's actions show their registry writes in the list: a
// "Restore Existing" the registry refuses refreshes it as one it takes does,
// and Register as Copy refreshes it once the copy's row is written.
TEST_F (SidebarSetsFixture, DuplicatePromptActionsRefreshTheListAfterTheirRegistryWrites)
{
    start();
    const auto ids = addSets ({ "Keep", "Gone" });
    const auto gone = setsFolder().getChildFile ("Gone.plinova");
    main->confirmDeleteSetFile (gone);
    press ("Delete");
    ASSERT_FALSE (rowNames().contains ("Gone"));

    // A copy of the deleted Set elsewhere: its identity finds the deleted row.
    const auto copy = appData.path().getChildFile ("elsewhere/Gone.plinova");
    ASSERT_TRUE (copy.getParentDirectory().createDirectory());
    // Copied after the delete, so the copy carries the same stable id as the registry row that is
    // now marked deleted.
    ASSERT_TRUE (test::copyDatabase (gone, copy));

    // A change the list shows only once it is refreshed.
    auto& registry = main->setsRegistry().database();
    // Written straight to the registry, behind the list's back. The list still says "Keep" below,
    // so "Kept" appearing later proves that a refresh took place.
    auto rename = registry.prepare ("UPDATE sets SET display_name = 'Kept' WHERE stable_set_id = ?1;");
    rename.bindText (1, ids[0]);
    rename.step();
    ASSERT_FALSE (rename.failed());
    // Assigning an empty statement releases the prepared one, so it is not left open while the
    // trigger is created.
    rename = SQLiteStatement();
    ASSERT_TRUE (rowNames().contains ("Keep"));
    ASSERT_TRUE (registry.setTriggersEnabled (true));
    ASSERT_TRUE (registry.exec ("CREATE TRIGGER refuse_restore BEFORE UPDATE OF deleted_at ON sets BEGIN SELECT RAISE(ABORT, 'refused'); END;"));

    // Remembers how many messages there were, so the failure text is found among the new ones even
    // if another message follows it.
    const int mark = main->statusMessageCount();
    main->openWithDuplicateCheck (copy);
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return confirmDialog() != nullptr; }));
    EXPECT_EQ (confirmDialog()->getTitle(), "Deleted Set Found");
    press ("Restore Existing");
    EXPECT_TRUE (main->statusMessagesSince (mark).contains (
        "Couldn't update the Set list (registry write failed). The Set was NOT restored. Try again."))
        << main->statusMessagesSince (mark).joinIntoString (" | ");
    EXPECT_NE (fileDeletedAt (gone), "") << "the file's restore was rolled back";
    EXPECT_TRUE (rowNames().contains ("Kept")) << rowNames().joinIntoString (", ");
    EXPECT_FALSE (rowNames().contains ("Gone"));

    // Lifts the simulated failure before the copy is registered, so its registry writes can
    // succeed.
    ASSERT_TRUE (registry.exec ("DROP TRIGGER refuse_restore;"));
    main->registerOpenedFileAsCopy (copy);
    ASSERT_EQ (main->currentSetFile(), copy.getFullPathName());
    EXPECT_TRUE (rowNames().contains ("Gone")) << rowNames().joinIntoString (", ");
}

TEST_F (SidebarSetsFixture, CollapseAndSwapLayOutBothPanelsAndStoreTheirKeys)
{
    {
        // A separate settings instance writes the key before the component exists, and the scope
        // ends it before start() reads the settings.
        test::SettingsInstance writer;
        ASSERT_TRUE (writer.store->setString ("sidebar.state", "right"));
    }
    start();
    auto& left = main->sidebar();
    auto& right = main->rightSidebar();
    // "sidebar.state" = "right" makes the swap the default.
    EXPECT_TRUE (left.isSwapped());
    // While swapped, the panel called right sits at x = 0 with a width of 260, and the one called
    // left ends at the window's right edge with a width of 236.
    EXPECT_FALSE (right.isDockedRight());
    EXPECT_EQ (right.getX(), 0);
    EXPECT_EQ (right.getWidth(), 260);
    EXPECT_EQ (left.getRight(), main->getWidth());
    EXPECT_EQ (left.getWidth(), 236);
    EXPECT_TRUE (right.swapButton().isActive());

    right.swapButton().triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! left.isSwapped(); }));
    EXPECT_EQ (left.getX(), 0);
    EXPECT_EQ (right.getRight(), main->getWidth());
    // The icon depends on the docked side and on the state: expanded, the left side shows 25 and
    // the right side 26. Collapsing exchanges the two, as checked further down.
    EXPECT_EQ (left.collapseButton().getIconKind(), 25);
    EXPECT_EQ (right.collapseButton().getIconKind(), 26);

    left.collapseButton().triggerClick();
    right.collapseButton().triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return left.isCollapsed() && right.isCollapsed(); }));
    EXPECT_EQ (left.getWidth(), 28);
    EXPECT_EQ (right.getWidth(), 28);
    EXPECT_EQ (left.collapseButton().getIconKind(), 26);
    EXPECT_EQ (right.collapseButton().getIconKind(), 25);

    // Each default passed here is the opposite of the expected value, so a key that was never
    // stored fails the check instead of passing by accident.
    EXPECT_TRUE (main->settings().getBool ("sidebar.collapsed", false));
    EXPECT_TRUE (main->settings().getBool ("sidebar.right.collapsed", false));
    EXPECT_FALSE (main->settings().getBool ("sidebar.sidebars.swapped", true));
    // Starting again on the same folder shows that the stored keys are read back. The stored "not
    // swapped" must win although "sidebar.state" still says "right".
    main.reset();
    start();
    EXPECT_TRUE (main->sidebar().isCollapsed());
    EXPECT_TRUE (main->rightSidebar().isCollapsed());
    EXPECT_FALSE (main->sidebar().isSwapped());
}

TEST_F (SidebarSetsFixture, TheOlderSidebarStateKeyOnlyGivesTheSwapDefault)
{
    const struct
    {
        const char* state;
        // Empty means that the key is absent, which is different from a stored false.
        std::optional<bool> swappedKey;
        bool swapped;
    } cases[] {
        { "hidden", std::nullopt, false },
        { "right", std::nullopt, true },
        { "right", false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.state) + (c.swappedKey ? (*c.swappedKey ? " swapped" : " not swapped") : ""));
        {
            test::SettingsInstance writer;
            ASSERT_TRUE (writer.store->setString ("sidebar.state", c.state));
            // The cases share one settings folder, so a case without the key removes it
            // explicitly; otherwise a value left by an earlier run could decide the result.
            if (c.swappedKey)
                ASSERT_TRUE (writer.store->setBool ("sidebar.sidebars.swapped", *c.swappedKey));
            else
                ASSERT_TRUE (writer.store->applyBatch ([] (juce::PropertiesFile& file) { file.removeValue ("sidebar.sidebars.swapped"); }));
        }
        start();
        auto& sets = main->sidebar();
        auto& deck = main->rightSidebar();
        EXPECT_EQ (sets.isSwapped(), c.swapped);
        // Both panels are always on screen, side by side.
        EXPECT_TRUE (sets.isVisible());
        EXPECT_TRUE (deck.isVisible());
        EXPECT_EQ (sets.getWidth(), 236);
        EXPECT_EQ (deck.getWidth(), 260);
        // For a swapped case this compares the Sets panel's right edge with the window width,
        // otherwise its left edge with 0. The next line checks the other panel against the
        // opposite edge.
        EXPECT_EQ (c.swapped ? sets.getRight() : sets.getX(), c.swapped ? main->getWidth() : 0);
        EXPECT_EQ (c.swapped ? deck.getX() : deck.getRight(), c.swapped ? 0 : main->getWidth());
        // Destroyed within the loop so that the next case writes its settings with no component
        // running and start() reads them afresh.
        main.reset();
    }
}

TEST_F (SidebarSetsFixture, HistoryNeedsAnOpenSetAndShowsItsContext)
{
    start();
    // A new untitled Set has no history yet: one auto-saved edit gives it a row.
    ASSERT_TRUE (main->setModel().renameBank (0, "Edited"));
    main->markDirty();
    // Saves at once rather than leaving it to a timer, so the history row exists before the view
    // is opened.
    main->autoSaveNow();
    main->showSetHistoryView();
    auto* view = modalContent<SetHistoryViewComponent>();
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (view->getSourceFilePath(), main->currentSetFile());
    EXPECT_EQ (view->getStableSetId(), main->setModel().stableSetId);
    EXPECT_GT (view->visibleRows().size(), 0u);

    // An event logged while the view is open is listed at once.
    const auto shown = view->visibleRows().size();
    main->setHistoryLog().append ("cue.assigned", "Jingle", "{\"slot\": 2}");
    // Exactly one more row: the appended event has to be listed without reopening the view, and
    // only once.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return view->visibleRows().size() == shown + 1; }));

    // Opening another Set closes the view: it names and exports the Set it was opened for.
    addSets ({ "Other" });
    // Becomes null when the view is deleted, so the check below never touches a dangling pointer.
    juce::Component::SafePointer<SetHistoryViewComponent> safeView (view);
    main->openSetFromSidebar (setsFolder().getChildFile ("Other.plinova"));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->currentSetFile().endsWith ("Other.plinova") && ! main->isSetLoadBusy(); }));
    EXPECT_EQ (safeView.getComponent(), nullptr);
    EXPECT_EQ (main->numOpenMaintenanceDialogs(), 0);

    // With a view open at shutdown the view goes first, the log after it.
    main->showSetHistoryView();
    ASSERT_NE (modalContent<SetHistoryViewComponent>(), nullptr);
    // Destroyed on purpose with the dialog still open. TearDown() resets the pointer again, which
    // does nothing once it is empty.
    main.reset();
}

TEST_F (SidebarSetsFixture, DeletedSetsViewShowsMissingFilesAndTheHistoryViewItsEvents)
{
    start();
    const auto ids = addSets ({ "Kept Show", "Lost Show" });
    auto& registry = main->setsRegistry().database();
    // Marks both Sets as deleted in the registry only. One time has milliseconds and the other has
    // none, so the view is given both forms.
    ASSERT_TRUE (registry.exec ("UPDATE sets SET deleted_at = '2026-03-01 14:05:09.120', last_opened_at = '2026-02-27 09:30:00'"
                                " WHERE display_name IN ('Kept Show', 'Lost Show');"));
    ASSERT_TRUE (setsFolder().getChildFile ("Lost Show.plinova").deleteFile());

    main->showRecentlyDeletedSetsView();
    auto* deleted = modalContent<RecentlyDeletedSetsComponent>();
    ASSERT_NE (deleted, nullptr);
    EXPECT_EQ (deleted->countText(), "2 deleted Sets");
    // Both rows have the same deletion time, so their order is not assumed. The other row is 1 -
    // lostRow.
    const auto lostRow = deleted->getDeletedSets()[0].displayName == "Lost Show" ? 0 : 1;
    deleted->list().selectRow (lostRow);
    // A Set whose file is gone can be looked at but not restored, since there is nothing on disk
    // to bring back.
    EXPECT_FALSE (deleted->restoreButton().isEnabled());
    EXPECT_TRUE (deleted->detailsText().contains ("File missing: "));
    // Runs the loop for 200 ms so that pending layout and painting are done before the picture is
    // taken.
    test::runMessageLoopUntil ([] { return false; }, 200);
    test::snapshotToScreens ("recently-deleted-sets", modal());

    // The Set whose file is there comes back and leaves the list.
    deleted->list().selectRow (1 - lostRow);
    ASSERT_TRUE (deleted->restoreButton().isEnabled());
    deleted->restoreSelected();
    EXPECT_EQ (deleted->countText(), "1 deleted Set");
    EXPECT_EQ (deleted->getDeletedSets()[0].displayName, "Lost Show");
    closeModalWindows();

    auto& log = main->setHistoryLog();
    log.append ("set.created", "Set created", {});
    log.append ("bank.created", "Stingers", "{\"bank_index\": 1, \"cue_count\": 0}");
    log.append ("cue.assigned", "Opening theme", "{\"slot\": 3, \"bank_name\": \"Stingers\"}");
    log.append ("media.relinked_batch", "Music", "{\"matched_count\": 4, \"unresolved_count\": 1, \"recursive\": true}");
    // Quotes and a comma in the title, and details that are not JSON, give the view an entry it
    // cannot parse like the others.
    log.append ("cue.renamed", "He said \"hi\", then left", "not json");
    main->showSetHistoryView();
    auto* history = modalContent<SetHistoryViewComponent>();
    ASSERT_NE (history, nullptr);
    // The newest event comes first: row 0 is cue.renamed, appended last, and row 1 is
    // media.relinked_batch, appended just before it.
    history->list().selectRow (1);
    EXPECT_TRUE (test::runMessageLoopUntil ([history] {
        // The heading is derived from the event type: "media.relinked_batch" becomes "Media
        // relinked batch", followed by the raw type in brackets.
        return history->detailsText().startsWith ("Event:      Media relinked batch  (media.relinked_batch)");
    })) << history->detailsText();
    test::snapshotToScreens ("set-history", modal());
    closeModalWindows();
}
} // namespace
} // namespace plinova
