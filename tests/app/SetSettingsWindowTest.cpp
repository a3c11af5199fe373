/*
 * Drives the Set and Bank settings windows of a real MainComponent on a throwaway per-user folder
 * and checks what each edit leaves behind. A test opens a window through the main component,
 * stages edits on its pages, then saves, cancels or switches Sets. Results are read from the model
 * in memory, the status line and captured log, and from the Set file through a separate sqlite3
 * process. Opening, closing and loading finish partly on the message loop, so the tests pump it
 * before they look at the outcome. Widget and page pointers last only as long as their window, so
 * they are fetched again after each reopening.
 */
#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "cartwall/setsettings/CuePadDefaultsPage.h"
#include "cartwall/setsettings/PanelSettingsDialog.h"
#include "cartwall/setsettings/SetSettingsView.h"
#include "common/LogCapture.h"
#include "common/SettingsTestSupport.h"
#include "settings/OutputRoutingSelector.h"
#include "ui/SaveSetAsDialog.h"

#include "ConfirmDialogTestSupport.h"

#include "SetLockTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace plinova
{
namespace
{
// What the sqlite3 command-line tool answers for a query on a Set file.
juce::String sqliteCli (const juce::File& file, const juce::String& sql)
{
    juce::ChildProcess process;
    // The arguments go over as an array, so no shell sees the path or the SQL and neither needs
    // quoting. With -readonly the query cannot alter the file under test. If the tool cannot be
    // started, the marker text comes back and shows up in the failing comparison.
    if (! process.start (juce::StringArray ("sqlite3", "-readonly", file.getFullPathName(), sql), juce::ChildProcess::wantStdOut))
        return "<no sqlite3>";
    // The output is drained before the wait: a child that fills its pipe blocks until someone
    // reads it, so waiting first could stall.
    auto out = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    // sqlite3 prints one row per line. Trimming drops the last newline and the others become
    // commas, so the rows B0 and B2 come back as "B0,B2".
    return out.trim().replace ("\n", ",");
}

// A MainComponent on a fresh per-user folder, with its first Set open.
class SetSettingsWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main = std::make_unique<MainComponent> (juce::File());
        // The constructor leaves work running in the background. Waiting for it here gives each
        // test a settled Set, and a failed ASSERT in SetUp keeps the test body from running.
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
    }

    void TearDown() override
    {
        // A test that stopped early may leave dialogs open, perhaps stacked. Each pass ends the
        // current modal one, and the loop goes on until none is left, so no dialog outlives the
        // main component it was opened from.
        while (auto* window = juce::Component::getCurrentlyModalComponent())
        {
            // exitModalState only ends the modal state; the window is deleted later from the
            // message loop. The SafePointer turns null at that moment, which is what the wait
            // looks for.
            juce::Component::SafePointer<juce::Component> safe (window);
            window->exitModalState (-1);
            test::runMessageLoopUntil ([safe] { return safe == nullptr; });
        }
        main.reset();
    }

    juce::File setsFolder() const { return appData.path().getChildFile ("sets"); }
    juce::File openFile() const { return juce::File (main->currentSetFile()); }

    // A closed Set whose first pad overrides its play mode and routing.
    juce::File makeClosedSet (const juce::String& name)
    {
        // Builds the file with a model and store of its own, so the Set open in the main component
        // is not touched.
        const auto file = setsFolder().getChildFile (name + ".plinova");
        SetModel model;
        model.reset();
        model.setDisplayName (name);
        giveFirstPadOwnSettings (model);
        SQLiteSetStore store;
        // These are EXPECTs because gtest's fatal assertions compile only in functions returning
        // void, and this one returns the file.
        EXPECT_TRUE (store.open (file, SQLiteSetStore::ReadWrite));
        EXPECT_TRUE (store.save (model));
        // The store lets go of the file before the sidebar rescans the folder and before a test
        // opens it.
        store.close();
        main->sidebar().setsList().refresh();
        return file;
    }

    // Sets both the state and the value of each override on the first pad of the first Bank. Tests
    // that save defaults can then see the pad fall back from override to inherit.
    static void giveFirstPadOwnSettings (SetModel& model)
    {
        auto* cart = model.getOrCreateCart (0, 0);
        cart->name = "Sting";
        cart->filePath = "/tmp/sting.wav";
        cart->playback.playModeState = SettingState::override;
        cart->playback.playModeOverride = CartPlayMode::toggle;
        cart->routingMode = SettingState::override;
        cart->outputBus = OutputBus::phone;
    }

    // Null when no Set settings window is open or its content is something else, so callers assert
    // on it before use.
    SetSettingsView* view() const
    {
        auto* window = main->setSettingsWindow();
        return window != nullptr ? dynamic_cast<SetSettingsView*> (window->getContentComponent()) : nullptr;
    }

    // Looks only at the current modal component, and gives null for any other dialog. The tests
    // use that both to wait for the Bank dialog to appear and to wait for it to go.
    static PanelSettingsDialog* bankDialog()
    {
        auto* window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
        return window != nullptr ? dynamic_cast<PanelSettingsDialog*> (window->getContentComponent()) : nullptr;
    }

    void lockByAnotherInstance (const juce::File& setFile)
    {
        ASSERT_TRUE (test::lockSetByAnotherInstance (appData.path(), main->instanceIdentity(), setFile));
    }

    // Declared before main, so the folder exists before the main component is built and goes away
    // after it.
    test::ScopedAppDataFolder appData;
    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (SetSettingsWindowFixture, OneNonModalWindowForTheOpenSetAndAStaleCloseIsIgnored)
{
    main->openSetSettingsDialog (openFile());
    auto* window = main->setSettingsWindow();
    ASSERT_NE (window, nullptr);
    // The separator in the title is built through CharPointer_UTF8 because juce::String's plain
    // char constructor expects ASCII.
    EXPECT_EQ (window->getName(), juce::String ("Set Settings ") + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")) + " "
                                      + main->setModel().displayName);
    // The window must not be modal, which is also why view() asks the main component for it
    // instead of looking up the modal component.
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    ASSERT_NE (view(), nullptr);
    EXPECT_FALSE (view()->saveButton().isEnabled());
    EXPECT_EQ (view()->generalPage().banksList().rows().size(), main->setModel().banks.size());
    test::snapshotToScreens ("set-settings-open-set", window);
    // Indexed by tab number. Entry 0 is blank because the first tab was already captured above,
    // and the loop starts at 1.
    const char* tabShots[] = { "", "set-settings-cue-pads", "set-settings-audio", "set-settings-triggers", "set-settings-import-export" };
    for (int tab = 1; tab < 5; ++tab)
    {
        view()->selectTab (tab);
        test::snapshotToScreens (tabShots[tab], window);
    }
    view()->selectTab (0);

    // The close is only queued here. Reopening for the same Set before the message loop runs must
    // cancel it, so the very same window is still there once the pending messages are through.
    main->closeSetSettingsWindowSoon();
    main->openSetSettingsDialog (openFile());
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_EQ (main->setSettingsWindow(), window);

    view()->cancelButton().triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->setSettingsWindow() == nullptr; }));
}

TEST_F (SetSettingsWindowFixture, SaveAppliesNameDefaultsAndBankDeletionsHighestFirst)
{
    auto& model = main->setModel();
    giveFirstPadOwnSettings (model);
    main->addBank();
    main->addBank();
    // A fresh Set has four Banks, so the two added ones make six, named B0 to B5 by index below.
    ASSERT_EQ (model.banks.size(), 6u);
    for (int i = 0; i < 6; ++i)
        model.renameBank (i, "B" + juce::String (i));

    main->openSetSettingsDialog (openFile());
    auto* v = view();
    ASSERT_NE (v, nullptr);
    auto& list = v->generalPage().banksList();
    // Deletions are staged by row and applied on Save, where order matters. Taking out index 3 and
    // then 1 leaves B0,B2,B4,B5. Taking out 1 first would move B3 to index 2, and index 3 would
    // then hit B4.
    for (const int row : { 3, 1 })
    {
        list.deleteButtonForRow (row)->onClick();
        ASSERT_TRUE (test::runPendingMessages());
    }
    // The second argument asks the editor to announce the change. The announcement travels through
    // the message loop, so it has to run before the Save button's state means anything.
    v->generalPage().nameEditor().setText ("Matinee", true);
    ASSERT_TRUE (test::runPendingMessages());
    dynamic_cast<CuePadDefaultsPage*> (v->page (1))->card (0, CartPlayMode::piano).onClick();
    ASSERT_TRUE (v->saveButton().isEnabled());
    v->saveEdits();

    juce::StringArray names;
    for (const auto& bank : model.banks)
        names.add (bank.name);
    EXPECT_EQ (names.joinIntoString (","), "B0,B2,B4,B5");
    EXPECT_EQ (main->statusMessage(), "Saved Matinee");
    EXPECT_FALSE (main->isSetModified());
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->setSettingsWindow() == nullptr; }));

    const auto file = openFile();
    EXPECT_EQ (sqliteCli (file, "SELECT name FROM sets;"), "Matinee");
    EXPECT_EQ (sqliteCli (file, "SELECT default_cart_play_mode FROM set_settings;"), "piano");
    // The first pad started with its own toggle mode. DISTINCT folds the pad rows together, so a
    // lone "inherit" proves that no pad kept an override.
    EXPECT_EQ (sqliteCli (file, "SELECT DISTINCT cart_play_mode_state FROM carts;"), "inherit");
    EXPECT_EQ (sqliteCli (file, "SELECT name FROM banks ORDER BY idx;"), "B0,B2,B4,B5");
}

TEST_F (SetSettingsWindowFixture, ASetSwitchClosesTheWindow)
{
    const auto other = makeClosedSet ("Other");
    main->openSetSettingsDialog (openFile());
    ASSERT_NE (main->setSettingsWindow(), nullptr);
    main->openSetFromSidebar (other);
    // The load runs in the background, so both conditions are needed: the new path is current and
    // the load has finished.
    ASSERT_TRUE (test::runMessageLoopUntil ([this, other] {
        return main->currentSetFile() == other.getFullPathName() && ! main->isSetLoadBusy();
    }));
    EXPECT_EQ (main->setSettingsWindow(), nullptr);
}

// "Duplicate Set..." opens the copy under the window: the window, which names
// the Set it was opened for and holds the edits staged for that Set, closes
// as its Cancel closes it. Neither Set gets those edits.
TEST_F (SetSettingsWindowFixture, DuplicateSetClosesTheWindowOfTheSetItCopied)
{
    // Path and name are kept now because openFile() and the model follow the copy once it is open.
    const auto original = openFile();
    const auto originalName = main->setModel().displayName;
    main->openSetSettingsDialog (original);
    auto* v = view();
    ASSERT_NE (v, nullptr);
    v->generalPage().nameEditor().setText ("Staged for the first", true);
    dynamic_cast<CuePadDefaultsPage*> (v->page (1))->card (0, CartPlayMode::piano).onClick();
    ASSERT_TRUE (test::runPendingMessages());
    ASSERT_TRUE (v->saveButton().isEnabled());

    v->generalPage().duplicateButton().onClick();
    auto* modal = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
    auto* dialog = modal != nullptr ? dynamic_cast<SaveSetAsDialog*> (modal->getContentComponent()) : nullptr;
    ASSERT_NE (dialog, nullptr);
    // nameChanged() is called by hand because this setText is not followed by a run of the message
    // loop; the dialog has the new name before save() uses it.
    dialog->nameEditor.setText ("The Copy");
    dialog->nameChanged();
    dialog->save();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->currentSetFile() != original.getFullPathName(); }));
    const auto copy = openFile();
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->setSettingsWindow() == nullptr; }));

    EXPECT_EQ (main->setModel().displayName, "The Copy");
    // Piano was staged for the original, so it must show up neither in the copy's model nor,
    // further down, in its file.
    EXPECT_NE (main->setModel().cartDefaults.playMode, CartPlayMode::piano);
    EXPECT_FALSE (main->isSetModified());
    EXPECT_EQ (sqliteCli (copy, "SELECT name FROM sets;"), "The Copy");
    EXPECT_EQ (sqliteCli (original, "SELECT name FROM sets;"), originalName);
    EXPECT_NE (sqliteCli (copy, "SELECT default_cart_play_mode FROM set_settings;"), "piano");

    // Opened again, the window is the copy's.
    main->openSetSettingsDialog (copy);
    ASSERT_NE (main->setSettingsWindow(), nullptr);
    EXPECT_EQ (main->setSettingsWindow()->getName(),
               juce::String ("Set Settings ") + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")) + " The Copy");
}

TEST_F (SetSettingsWindowFixture, AnotherSetsFileIsWrittenDirectlyUnlessAnotherInstanceHoldsIt)
{
    const auto file = makeClosedSet ("Other");
    test::LogCapture log;
    main->openSetSettingsDialog (file);
    auto* v = view();
    ASSERT_NE (v, nullptr);
    // For a Set that is not the open one, the page lists no Banks and offers no duplicate, import
    // or export, but deleting stays possible.
    EXPECT_FALSE (v->generalPage().duplicateButton().isEnabled());
    EXPECT_FALSE (v->generalPage().importButton().isEnabled());
    EXPECT_FALSE (v->generalPage().exportButton().isEnabled());
    EXPECT_TRUE (v->generalPage().banksList().rows().empty());
    EXPECT_TRUE (v->deleteButton().isEnabled());
    test::snapshotToScreens ("set-settings-other-set", main->setSettingsWindow());

    dynamic_cast<CuePadDefaultsPage*> (v->page (1))->card (1, CartBehavior::looped).onClick();
    v->saveEdits();
    EXPECT_EQ (main->statusMessage(), "Saved Cue Pad defaults to Other");
    EXPECT_EQ (log.linesStartingWith ("set_settings_dialog.cue_pad_defaults_saved_inactive Other.plinova").size(), 1);
    EXPECT_EQ (sqliteCli (file, "SELECT default_cart_behavior FROM set_settings;"), "looped");
    EXPECT_EQ (sqliteCli (file, "SELECT DISTINCT cart_play_mode_state FROM carts;"), "inherit");
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->setSettingsWindow() == nullptr; }));

    // Each routing row becomes one key=value text in a fixed order, so the whole routing state can
    // be compared as a single string before and after.
    const juce::String routingQuery ("SELECT key || '=' || value FROM set_settings_kv WHERE key LIKE 'routing.%' ORDER BY key;");
    const auto routingBefore = sqliteCli (file, routingQuery);
    // The lock is in place before the window opens, so both edits staged below, routing and name,
    // meet a file held elsewhere. Each refusal gets its own log line, the status line shows the
    // routing one, and the file keeps its old values.
    lockByAnotherInstance (file);
    main->openSetSettingsDialog (file);
    v = view();
    ASSERT_NE (v, nullptr);
    v->routingPage().selector().setSelection (1, false, true);
    v->generalPage().nameEditor().setText ("Clobbered", true);
    ASSERT_TRUE (test::runPendingMessages());
    v->saveEdits();
    EXPECT_EQ (main->statusMessage(), "Could not save Audio output defaults to Other.plinova (open in Instance 7)");
    EXPECT_EQ (log.linesStartingWith ("set_settings_dialog.routing_defaults_save_failed Other.plinova").size(), 1);
    EXPECT_EQ (log.linesStartingWith ("set_settings_dialog.rename_failed Other.plinova").size(), 1);
    EXPECT_EQ (sqliteCli (file, "SELECT name FROM sets;"), "Other");
    EXPECT_EQ (sqliteCli (file, routingQuery), routingBefore);
}

TEST_F (SetSettingsWindowFixture, AnUnreadableFileGetsTheDamagedSetOfferInstead)
{
    const auto file = setsFolder().getChildFile ("Broken.plinova");
    // Plain text has no SQLite header, so the file exists in the Sets folder but cannot be read as
    // a database.
    file.replaceWithText ("not a database");
    main->openSetSettingsDialog (file);
    EXPECT_EQ (main->setSettingsWindow(), nullptr);
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return test::modalConfirmDialog() != nullptr; }));
    EXPECT_EQ (test::modalConfirmDialog()->getTitle(), "Remove damaged set from list?");
}

TEST_F (SetSettingsWindowFixture, BankDialogPreviewsTheGridAndEverySavePutsThePadsBackToInherit)
{
    auto& model = main->setModel();
    giveFirstPadOwnSettings (model);
    auto& panel = *main->cartwall().panels()[0];
    const int position = panel.bankIndex();
    model.renameBank (position, "Stings");

    main->showGridConfigDialog (4);
    main->showGridConfigDialog (-1);
    EXPECT_EQ (bankDialog(), nullptr);

    main->showGridConfigDialog (0);
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return bankDialog() != nullptr; }));
    auto* window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
    EXPECT_EQ (window->getName(), juce::String ("Bank Settings ") + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")) + " Stings");
    bankDialog()->selectTab (2);
    // The preset shows on the panel at once, before any Save: it becomes 4 by 4. Cancel below has
    // to bring back 6 columns in both the panel and the model.
    bankDialog()->gridPage().choosePreset (1);
    EXPECT_EQ (panel.rows(), 4);
    EXPECT_EQ (panel.cols(), 4);
    test::snapshotToScreens ("bank-settings-grid", window);
    // Indexed by tab. The grid tab's entry is blank because it was captured above, and the general
    // tab is left out of the loop because it is captured later with a colour mode chosen.
    const char* tabShots[] = { "bank-settings-general", "bank-settings-cue-pads", "", "bank-settings-audio", "bank-settings-triggers",
                               "bank-settings-import-export" };
    for (int tab : { 1, 3, 4, 5 })
    {
        bankDialog()->selectTab (tab);
        test::snapshotToScreens (tabShots[tab], window);
    }
    bankDialog()->cancelButton().triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return bankDialog() == nullptr; }));
    EXPECT_EQ (panel.cols(), 6);
    EXPECT_EQ (model.findBank (position)->gridCols, 6);

    main->showGridConfigDialog (0);
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return bankDialog() != nullptr; }));
    bankDialog()->generalPage().choiceButton (2).triggerClick();
    ASSERT_TRUE (test::runPendingMessages());
    test::snapshotToScreens ("bank-settings-general", juce::Component::getCurrentlyModalComponent());
    bankDialog()->saveButton().triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return bankDialog() == nullptr; }));
    EXPECT_EQ (model.findBank (position)->autoColourMode, (int) AutoColourMode::rainbow);
    // A Save that changed only the colour rewrites the routing and cue pad
    // defaults too: the pad's own settings give way to the Bank's.
    const auto* cart = model.findCart (position, 0);
    ASSERT_NE (cart, nullptr);
    EXPECT_EQ (cart->playback.playModeState, SettingState::inherit);
    EXPECT_EQ (cart->routingMode, SettingState::inherit);
    EXPECT_FALSE (main->isSetModified());
    // Joins three columns of the pad's row with spaces. Only one pad exists in the file, otherwise
    // the answer would hold a comma.
    EXPECT_EQ (sqliteCli (openFile(), "SELECT cart_play_mode_state || ' ' || routing_mode || ' ' || output_bus FROM carts;"),
               "inherit 0 0");

    // A staged deletion deletes the Bank and applies nothing else.
    const auto banksBefore = model.banks.size();
    main->addBank();
    // The new Bank sits at the end, so its index equals the count from before it was added. The
    // panel must show it, since the dialog opens for the Bank on that panel.
    main->cartwall().panels()[0]->setBankIndex ((int) banksBefore);
    main->showGridConfigDialog (0);
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return bankDialog() != nullptr; }));
    bankDialog()->gridPage().choosePreset (1);
    bankDialog()->deleteButton().triggerClick();
    bankDialog()->saveButton().triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return bankDialog() == nullptr; }));
    EXPECT_EQ (model.banks.size(), banksBefore);
}

// Banks added since the last save have no stable id until a save gives them
// one. The settings window of such a Bank deletes that Bank: not the other
// new one, and not nothing when a save comes while the window is open.
TEST_F (SetSettingsWindowFixture, BankDialogOfANewBankDeletesThatBank)
{
    auto& model = main->setModel();
    for (const bool saveWhileOpen : { false, true })
    {
        SCOPED_TRACE (saveWhileOpen ? "saved while open" : "unsaved");
        // Counted anew in each pass, since the first one leaves a Bank behind. Starting from 4, it
        // adds indexes 4 and 5 and deletes 5; the second pass starts from 5 and adds 5 and 6.
        const auto banksBefore = (int) model.banks.size();
        ASSERT_GE (main->addBank(), 0);
        ASSERT_GE (main->addBank(), 0);
        model.renameBank (banksBefore, "Kept");
        model.renameBank (banksBefore + 1, "Deleted");
        main->cartwall().panels()[0]->setBankIndex (banksBefore + 1);
        main->showGridConfigDialog (0);
        ASSERT_TRUE (test::runMessageLoopUntil ([] { return bankDialog() != nullptr; }));
        if (saveWhileOpen)
        {
            // Saves after the dialog has opened, so the Bank gets its stable id while the dialog
            // already refers to it.
            main->autoSaveNow();
            ASSERT_FALSE (main->isSetModified());
        }
        bankDialog()->deleteButton().triggerClick();
        bankDialog()->saveButton().triggerClick();
        ASSERT_TRUE (test::runMessageLoopUntil ([] { return bankDialog() == nullptr; }));

        juce::StringArray names;
        for (const auto& bank : model.banks)
            names.add (bank.name);
        EXPECT_EQ (names.size(), banksBefore + 1) << names.joinIntoString (", ");
        EXPECT_TRUE (names.contains ("Kept")) << names.joinIntoString (", ");
        EXPECT_FALSE (names.contains ("Deleted")) << names.joinIntoString (", ");
        // StringArray::contains compares whole strings, so with this new name the survivor of the
        // first pass cannot satisfy the second pass's check for "Kept".
        model.renameBank (banksBefore, "Kept before");
    }
}
} // namespace plinova

namespace plinova
{
TEST_F (SetSettingsWindowFixture, BankKeyConflictTexts)
{
    auto& model = main->setModel();
    main->addBank();
    ASSERT_EQ (model.banks.size(), 5u);
    model.renameBank (2, "Drums");
    model.findBank (2)->keyboardKey = 'k';
    SetTriggerBinding trigger;
    trigger.setId = "another-set";
    // The chord is stored as KeyPress's own text description, the form in which JUCE writes key
    // presses.
    trigger.key = juce::KeyPress ('j').getTextDescription();
    ASSERT_TRUE (main->takeSetTriggerChord (trigger));
    model.findBank (4)->name = {}; // a Bank without a name is named by its position
    // Read from the active layout instead of being written out, so the case holds whichever layout
    // is in use.
    const auto layoutKey = (int) main->activeHotkeyLayout().keys[0];

    struct Case
    {
        int key;
        juce::String text;
    };
    // Each key is tried for the Bank at index 1. Index 2 holds k under its name Drums, while the
    // nameless Bank at index 4 is reported by its one-based position, Bank 5. F2 yields an empty
    // text, meaning no conflict for this Bank.
    const Case cases[] = {
        { 'k', "Also focuses \"Drums\"." },
        { juce::KeyPress::F5Key, "Also focuses \"Bank 5\"." },
        { juce::KeyPress::F2Key, "" },
        { layoutKey, "Shadows a pad key in the positional layout." },
        { 'j', "Loads a Set, so this key won't focus this Bank." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (main->describeBankKeyConflict (c.key, 1), c.text) << c.key;
}
} // namespace plinova
