/*
 * Runs a whole MainComponent inside the test process and checks what it shows, logs and stores
 * from start-up through close requests to shutdown. A test calls start() itself, so it can first
 * put settings or a damaged file into the profile folder. Close requests are answered by finding
 * the modal dialog and clicking its buttons while the message loop runs. Log contents are read
 * after the component has been destroyed, and saved Sets are read back from disk through a
 * separate store.
 */
#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "common/SettingsTestSupport.h"
#include "model/DebugLogFiles.h"
#include "platform/ProcessLiveness.h"
#include "ui/CustomConfirmDialog.h"

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

namespace plinova
{
namespace
{
// A MainComponent on a fresh per-user folder, with its start-up route run.
class MainComponentFixture : public ::testing::Test
{
protected:
    // Not part of SetUp, because some tests must write into the folder before the component reads
    // it. Returns void because the ASSERT macros need that.
    void start()
    {
        main = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
    }

    void TearDown() override
    {
        // Dialogs go first, while the component that opened them still exists. The reset after it
        // does nothing in tests that already destroyed the component.
        closeModalDialogs();
        main.reset();
    }

    juce::File folder() const { return appData.path(); }

    juce::File mtLog() const
    {
        // With no match this is an empty File, whose text is empty, so the content checks on it
        // fail instead of crashing.
        return folder().getChildFile ("logs").findChildFiles (juce::File::findFiles, false, "mt-diagnostics-*.log").getFirst();
    }

    juce::String debugLogText() const { return debugLogFileForProcess (currentProcessId()).loadFileAsString(); }

    static juce::DialogWindow* modalWindow()
    {
        // Null both when nothing is modal and when the modal component is not a DialogWindow.
        return dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
    }

    static CustomConfirmDialog* modalDialog()
    {
        auto* window = modalWindow();
        return window != nullptr ? dynamic_cast<CustomConfirmDialog*> (window->getContentComponent()) : nullptr;
    }

    // Texts come in button index order, so comparing the array checks the order as well as the
    // wording.
    static juce::StringArray buttonTexts (CustomConfirmDialog& dialog)
    {
        juce::StringArray texts;
        for (int i = 0; i < dialog.getNumButtons(); ++i)
            texts.add (dialog.getButton (i)->getButtonText());
        return texts;
    }

    // Needs an open dialog and an exact text match; the first matching button is clicked, and no
    // match is a failure.
    static void press (const juce::String& text)
    {
        auto* dialog = modalDialog();
        ASSERT_NE (dialog, nullptr);
        for (int i = 0; i < dialog->getNumButtons(); ++i)
            if (dialog->getButton (i)->getButtonText() == text)
            {
                dialog->getButton (i)->triggerClick();
                // triggerClick only posts the click, so the loop must run before its effect can be
                // checked. This waits until no dialog window is modal, so it does not suit a
                // button that opens another dialog.
                ASSERT_TRUE (test::runMessageLoopUntil ([] { return modalWindow() == nullptr; }));
                return;
            }
        FAIL() << "no button " << text;
    }

    static void closeModalDialogs()
    {
        // Loops because dialogs can be stacked: closing the top one makes the one below it modal.
        while (auto* window = modalWindow())
        {
            // The window goes away one message-loop turn after its modal state
            // ends; wait for that, so none is left for the framework's shutdown.
            juce::Component::SafePointer<juce::Component> safe (window);
            window->exitModalState (-1);
            test::runMessageLoopUntil ([safe] { return safe == nullptr; });
        }
    }

    void makeReadOnly()
    {
        // Changes only the mode and writes the rest of the record back as it was. Needs start() to
        // have run.
        auto record = main->instanceStatus().getStatus();
        record.mode = (int) InstanceMode::ReadOnly;
        main->instanceStatus().setStatus (record);
    }

    void editTheSet()
    {
        // The rename goes straight to the model, so markDirty has to follow to tell the component
        // about it.
        ASSERT_TRUE (main->setModel().renameBank (0, "Edited"));
        main->markDirty();
    }

    // Reads the file on disk, not the running component's model. Gives an empty string if the file
    // cannot be opened or loaded, or holds no banks.
    static juce::String storedFirstBankName (const juce::File& file)
    {
        SQLiteSetStore store;
        SetModel model;
        if (! store.open (file, SQLiteSetStore::ReadOnly) || ! store.loadInto (model) || model.banks.empty())
            return {};
        return model.banks.front().name;
    }

    // Declared before main so that it is destroyed after it: the folder outlives the component
    // that uses it.
    test::ScopedAppDataFolder appData;
    std::unique_ptr<MainComponent> main;
};

TEST_F (MainComponentFixture, StartsWithItsViewsServicesAndLogsAndEndsCleanly)
{
    start();

    EXPECT_EQ (main->getWidth(), 1280);
    EXPECT_EQ (main->getHeight(), 800);
    EXPECT_EQ (main->titleBar().getTitleText(), "Plinova v1.2.9");
    // Fatal on a mismatch, because the loop below indexes four panels.
    ASSERT_EQ (main->cartwall().panels().size(), 4u);
    EXPECT_EQ (main->cartwall().getPanelCount(), 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (main->cartwall().panels()[(size_t) i]->bankIndex(), i);
        EXPECT_TRUE (main->cartwall().panels()[(size_t) i]->isVisible());
    }
    EXPECT_TRUE (main->setsRegistry().isOpen());
    EXPECT_TRUE (juce::File (main->currentSetFile()).existsAsFile());

    for (const auto* name : { "Plinova.settings", "sets.db", "coordination.log", "package-operations", "instance_profiles",
                              "instances/locks", "cache/audio" })
        EXPECT_TRUE (folder().getChildFile (name).exists()) << name;

    // The path is built now because the identity belongs to main, which is gone when the file's
    // removal is checked.
    const auto session = folder().getChildFile ("instances").getChildFile (main->instanceIdentity().instanceId() + ".session.json");
    EXPECT_TRUE (session.existsAsFile());
    EXPECT_TRUE (mtLog().getFileName().startsWith ("mt-diagnostics-"));
    // The log labels an instance with the first eight characters of its id.
    const auto instanceLabel = main->instanceIdentity().instanceId().substring (0, 8);

    // Destroying the component is the shutdown under test: it removes the session file and logs
    // app.shutdown.
    main.reset();

    EXPECT_FALSE (session.existsAsFile());
    const auto mt = mtLog().loadFileAsString();
    // Each event carries the instance's context before its own details.
    const auto context = "instance=" + instanceLabel + " pid=" + juce::String ((int) ::getpid());
    EXPECT_TRUE (mt.contains ("[app.start] " + context + " version=1.2.9 build=18 instance_number=1 multi_instance=0")) << mt;
    EXPECT_TRUE (mt.contains ("[app.startup_complete] " + context + "\n"));
    EXPECT_TRUE (mt.contains ("[app.shutdown] " + context + " phase=begin"));
    // indexOf gives -1 for missing text, which would pass here; the contains checks above rule
    // that out.
    EXPECT_LT (mt.indexOf ("[app.startup_complete]"), mt.indexOf ("[app.shutdown] "));
    EXPECT_TRUE (debugLogText().contains ("[hostprofile] ramTotalMB="));
    EXPECT_TRUE (debugLogText().contains (" disk=unknown"));
}

TEST_F (MainComponentFixture, StoredSettingsApplyFromTheFirstFrame)
{
    {
        // The writer lives in its own block, so its store is gone before the component opens the
        // same settings.
        test::SettingsInstance writer;
        ASSERT_TRUE (writer.store->setBool ("cue.rightClickStop.enabled", false));
        ASSERT_TRUE (writer.store->setInt ("cartwall.layout", 2));
    }
    start();
    EXPECT_FALSE (main->isRightClickStopEnabled());
    // The setting has to reach the panels too, not just the component's own flag.
    for (auto& panel : main->cartwall().panels())
        EXPECT_FALSE (panel->isRightClickStopEnabled());
    EXPECT_EQ (main->cartwall().getPanelCount(), 2);
}

TEST_F (MainComponentFixture, BrokenSetsRegistryIsLoggedAndTheRestRuns)
{
    // Must come before start(), so that the registry meets the bad file on its first open.
    folder().getChildFile ("sets.db").replaceWithText ("this is not a database, just text long enough to be read as a header");
    start();
    EXPECT_FALSE (main->setsRegistry().isOpen());
    // A usable Set file does not depend on the registry having opened.
    EXPECT_TRUE (juce::File (main->currentSetFile()).existsAsFile());
    main.reset();
    EXPECT_TRUE (debugLogText().contains ("SetsRegistry open failed: file is not a database"));
}

TEST_F (MainComponentFixture, SlowOrFailedSettingsWritesAreLoggedAsSpans)
{
    start();
    // The hook the main component installs on the settings store, called as
    // a write on another thread would.
    const auto hook = main->settings().timingCallback;
    ASSERT_TRUE (hook);
    // Arguments are key, lock wait in ms, duration in ms and success. The successful 30 ms write
    // is logged and the successful 10 ms one is not; the failed write is logged though it took
    // only 5 ms.
    std::thread writer ([&hook] {
        hook ("app.master_volume", 2.5, 30.0, true);
        hook ("app.phone_volume", 0.0, 10.0, true);
        hook ("my key\twith tabs", 1000.0, 5.0, false);
    });
    // The join comes before the reset, so the hook cannot be running while the component is
    // destroyed.
    writer.join();
    main.reset();

    const auto mt = mtLog().loadFileAsString();
    EXPECT_TRUE (mt.contains ("[mt.span] name=settings.write duration_ms=30.0 result=ok lock_wait_ms=2.5 key=app.master_volume"));
    EXPECT_FALSE (mt.contains ("key=app.phone_volume"));
    // The space and the tab in the key both become underscores, which keeps the key=value fields
    // separable by spaces.
    EXPECT_TRUE (mt.contains ("[mt.span] name=settings.write duration_ms=5.0 result=failed lock_wait_ms=1000.0 key=my_key_with_tabs"));
}

TEST_F (MainComponentFixture, CloseWithNothingUnsavedAsksCloseAndKeepOpenKeepsRunning)
{
    start();
    main->requestQuit();
    // The dialog is already modal when requestQuit returns, so no message loop is run first.
    auto* dialog = modalDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTitle(), "Close Plinova?");
    EXPECT_EQ (buttonTexts (*dialog), juce::StringArray ("Close Plinova", "Keep Open"));
    EXPECT_EQ (dialog->getButton (0)->getKind(), 3);
    EXPECT_EQ (dialog->getButton (1)->getKind(), 1);

    press ("Keep Open");
    EXPECT_FALSE (main->isQuitting());

    // Keep Open ended the first request, so this one has to ask afresh.
    main->requestQuit();
    press ("Close Plinova");
    EXPECT_TRUE (main->isQuitting());
    // A second request while quitting changes nothing.
    main->quitAfterCloseConfirmed();
    EXPECT_TRUE (main->isQuitting());
}

TEST_F (MainComponentFixture, CloseWithChangesTheAutoSaveStoresAsksOnlyToClose)
{
    start();
    editTheSet();
    main->requestQuit();
    auto* dialog = modalDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTitle(), "Close Plinova?");
    // The save happened within requestQuit, before any answer to the dialog.
    EXPECT_FALSE (main->isSetModified());
    EXPECT_EQ (storedFirstBankName (juce::File (main->currentSetFile())), "Edited");
}

TEST_F (MainComponentFixture, CloseWithChangesThatCannotBeSavedAsksSaveAsDiscardCancel)
{
    start();
    // In read-only mode the Set cannot be saved, which leads to the three-way question instead of
    // the plain close one.
    makeReadOnly();
    editTheSet();

    main->requestQuit();
    auto* dialog = modalDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTitle(), "Unsaved changes");
    EXPECT_EQ (buttonTexts (*dialog), juce::StringArray ("Save As...", "Discard", "Cancel"));

    press ("Cancel");
    EXPECT_TRUE (main->isSetModified());
    EXPECT_FALSE (main->isQuitting());
    // Cancel drops only the quit: the edit stays unsaved and the auto-save countdown is running.
    EXPECT_TRUE (main->editState().isAutoSaveCountdownRunning());

    main->requestQuit();
    // Discard quits directly, with no second question about closing.
    press ("Discard");
    EXPECT_TRUE (main->isQuitting());
}

TEST_F (MainComponentFixture, SystemQuitAutoSavesUnsavedChanges)
{
    start();
    editTheSet();
    const auto draft = main->protectUnsavedWorkForSystemQuit();
    // An empty File means no draft was needed, because the Set itself was saved.
    EXPECT_EQ (draft, juce::File());
    EXPECT_FALSE (main->isSetModified());
    EXPECT_EQ (storedFirstBankName (juce::File (main->currentSetFile())), "Edited");
}

TEST_F (MainComponentFixture, SystemQuitKeepsARecoveryDraftWhenTheSetCannotBeSaved)
{
    start();
    makeReadOnly();
    editTheSet();
    const auto draft = main->protectUnsavedWorkForSystemQuit();
    ASSERT_TRUE (draft.existsAsFile());
    EXPECT_TRUE (draft.isAChildOf (folder().getChildFile ("drafts")));
    // The draft holds the edit, while the Set's own file is left without it.
    EXPECT_EQ (storedFirstBankName (draft), "Edited");
    EXPECT_NE (storedFirstBankName (juce::File (main->currentSetFile())), "Edited");
}

TEST_F (MainComponentFixture, SaveShortcutListenerTakesOnlyCtrlSAndCtrlShiftS)
{
    start();
    MainComponent::SaveShortcutKeyListener listener;
    int saves = 0, saveAs = 0;
    listener.onSave = [&] { ++saves; };
    listener.onSaveAs = [&] { ++saveAs; };
    juce::Component someWindow;

    // The two counts are running totals after the case, not per key, so the order of the rows
    // matters. The third row expects 2 and 1: two earlier saves plus its own Save As.
    struct Case { juce::KeyPress key; bool handled; int saves; int saveAs; };
    const Case cases[] = {
        { juce::KeyPress ('S', juce::ModifierKeys::ctrlModifier, 0), true, 1, 0 },
        { juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 0), true, 2, 0 },
        { juce::KeyPress ('S', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0), true, 2, 1 },
        { juce::KeyPress ('S', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier, 0), false, 2, 1 },
        { juce::KeyPress ('S', 0, 0), false, 2, 1 },
        { juce::KeyPress ('D', juce::ModifierKeys::ctrlModifier, 0), false, 2, 1 },
    };
    for (const auto& c : cases)
    {
        // A false result leaves the key for other handlers, and the totals must then stay
        // unchanged.
        EXPECT_EQ (listener.keyPressed (c.key, &someWindow), c.handled) << c.key.getTextDescription();
        EXPECT_EQ (saves, c.saves);
        EXPECT_EQ (saveAs, c.saveAs);
    }

    // With no callbacks set the shortcut still counts as handled, and the empty callback must not
    // be called, since calling an empty std::function throws.
    MainComponent::SaveShortcutKeyListener empty;
    EXPECT_TRUE (empty.keyPressed (juce::KeyPress ('S', juce::ModifierKeys::ctrlModifier, 0), &someWindow));
}
} // namespace
} // namespace plinova
