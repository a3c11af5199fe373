/*
 * Drives the Bank Collection export in the running program, from the picker window to the written
 * package. A test opens the picker, changes its ticks and fields, sets `chosen` as the answer to
 * the file chooser and exports; the package worker then does the writing while the message loop
 * runs. The result is checked in the closing dialog, the status line, the Set's history table and,
 * for one package, by reading it back with the importer. The last test skips the picker and starts
 * the export directly, to reach a busy worker and a destination that can't be written.
 */
#include "app/PackageExportAppFixture.h"
#include "backup/BankCollectionExportComponent.h"
#include "packages/BankCollectionPackage.h"
#include "packages/PackageJson.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// Finds the picker among the desktop's windows, since the export call doesn't hand it out, and
// reads history rows straight from the Set file.
class BankCollectionExportApp : public test::PackageExportAppFixture
{
protected:
    // Runs the message loop until a dialog window holds the picker as its content, and returns
    // null on timeout, so callers must check. The picker belongs to its window; the pointer is of
    // no use once that closes.
    static BankCollectionExportComponent* openPicker()
    {
        BankCollectionExportComponent* found = nullptr;
        test::runMessageLoopUntil ([&found] {
            for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
                if (auto* window = dynamic_cast<juce::DialogWindow*> (juce::Desktop::getInstance().getComponent (i)))
                    if ((found = dynamic_cast<BankCollectionExportComponent*> (window->getContentComponent())) != nullptr)
                        return true;
            return false;
        });
        return found;
    }

    // The reverse of openPicker: true as soon as no dialog window holds a picker, false if one is
    // still there at the timeout.
    static bool pickerClosed()
    {
        return test::runMessageLoopUntil ([] {
            for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
                if (auto* window = dynamic_cast<juce::DialogWindow*> (juce::Desktop::getInstance().getComponent (i)))
                    if (dynamic_cast<BankCollectionExportComponent*> (window->getContentComponent()) != nullptr)
                        return false;
            return true;
        });
    }

    // Returns the details of the newest entry of `type`, the one with the highest id. The text is
    // empty if the file can't be opened or has no such entry.
    static juce::String historyDetails (const juce::File& setFile, const juce::String& type)
    {
        SQLiteDatabase db;
        if (! db.openReadOnly (setFile))
            return {};
        auto s = db.prepare ("SELECT details_json FROM set_history_logs WHERE event_type = ?1 ORDER BY id DESC LIMIT 1;");
        s.bindText (1, type);
        return s.step() ? s.columnText (0) : juce::String();
    }
};
} // namespace

// Covers the full path with four pads that differ in their media: two share one file, one has none
// and one points to a missing file. The counts below follow from that mix.
TEST_F (BankCollectionExportApp, PickerExportsTheTickedBanksWithTextsAndHistory)
{
    const auto audio = appData.path().getChildFile ("audio/shared.wav");
    audio.getParentDirectory().createDirectory();
    // 2000 bytes of filler; the export only needs a file to pack, not playable audio.
    audio.replaceWithText (juce::String::repeatedString ("RIFF", 500));
    auto& banks = main->setModel().banks;
    ASSERT_EQ (banks.size(), 4u);
    ASSERT_TRUE (main->setModel().renameBank (0, "Drums"));
    ASSERT_TRUE (main->setModel().renameBank (1, "Loops"));
    ASSERT_TRUE (main->setModel().renameBank (2, "Spare"));
    addCart (0, 0, "Kick", audio.getFullPathName());
    addCart (0, 1, "Silent", {});
    addCart (1, 0, "Loop", audio.getFullPathName());
    addCart (1, 1, "Lost", appData.path().getChildFile ("audio/lost.wav").getFullPathName());
    saveNow();

    main->exportBankCollectionPackage();
    auto* picker = openPicker();
    ASSERT_NE (picker, nullptr);
    ASSERT_EQ (picker->rows().size(), 4u);
    EXPECT_EQ (picker->rows()[1].name, "Loops");
    EXPECT_EQ (picker->rows()[1].bankIndex, 1);
    EXPECT_EQ (picker->rows()[0].cuePadCount, 2);
    EXPECT_EQ (picker->ticks(), std::vector<bool> ({ true, true, true, true }));
    // Two pads each in the first two Banks and none in the others make 4. The escaped bytes are a
    // middle dot in UTF-8, hence fromUTF8.
    EXPECT_EQ (picker->summaryText(), juce::String::fromUTF8 ("4 of 4 Banks selected  \xc2\xb7  4 cue pads"));
    const auto setName = main->displayNameForSetFile (juce::File (main->currentSetFile()));
    EXPECT_EQ (picker->nameField().getText(), setName + " collection");
    if (auto* window = picker->findParentComponentOfClass<juce::DialogWindow>())
    {
        EXPECT_FALSE (window->isResizable());
        EXPECT_EQ (window->getName(), "Export Bank Collection Package");
        test::snapshotToScreens ("bankcollection-picker", window);
    }
    picker->clearButton().onClick();
    // With nothing ticked, the summary turns into a hint and the export button is disabled.
    EXPECT_EQ (picker->summaryText(), "Select at least one Bank to export.");
    EXPECT_FALSE (picker->exportButton().isEnabled());
    test::snapshotToScreens ("bankcollection-picker-clear", picker);
    picker->selectAllButton().onClick();
    // A click toggles a row, so after Select All these two are unticked. The Banks drop from 4 to
    // 2, but the pads stay at 4 because both Banks are empty.
    picker->clickRow (2);
    picker->clickRow (3);
    EXPECT_EQ (picker->summaryText(), juce::String::fromUTF8 ("2 of 4 Banks selected  \xc2\xb7  4 cue pads"));

    chosen = packages.getChildFile ("Show"); // no extension: it is added
    picker->nameField().setText ("Show Pack");
    picker->exportSelected();
    ASSERT_TRUE (waitForDialog ("Bank Collection Export Complete"));
    EXPECT_TRUE (pickerClosed());
    EXPECT_EQ (chooserTitles, juce::StringArray { "Export Bank Collection Package" });

    const auto package = packages.getChildFile ("Show.plinovapkg");
    // Kick and Loop use the same file, which counts once as included; lost.wav is the one missing.
    // Silent has no path and counts in neither number.
    EXPECT_EQ (dialogMessage(), "Bank Collection Package written to:\n" + package.getFullPathName()
                                    + "\n\nCollection: \"Show Pack\"\nBanks: 2\nCue Pads: 4\nMedia: 1 files included, 1 missing");
    EXPECT_EQ (main->statusMessage(),
               juce::String::fromUTF8 ("Exported Bank Collection \"Show Pack\" \xe2\x86\x92 Show.plinovapkg  \xe2\x80\x94  "
                                       "2 Banks, 4 cue pads, 1 media (1 missing)"));
    test::snapshotToScreens ("bankcollection-complete", test::openConfirmDialog());
    ASSERT_TRUE (test::pressConfirmDialogButton ("OK"));
    EXPECT_FALSE (main->isAutoSaveHeld());
    EXPECT_EQ (journalEntries(), 0);

    const auto setFile = juce::File (main->currentSetFile());
    EXPECT_TRUE (history (setFile).contains ("bank_collection.exported:Show.plinovapkg"));
    juce::var details;
    juce::String parseError;
    // The stored text is parsed and written out again, so the comparison depends on keys, values
    // and their order, not on spacing.
    ASSERT_TRUE (PackageJson::parse (historyDetails (setFile, "bank_collection.exported"), details, parseError));
    // media_count is 2 here although the dialog says 1 included: the history counts the missing
    // file too.
    EXPECT_EQ (PackageJson::toText (details),
               "{\"collection_name\": \"Show Pack\", \"source_set_name\": \"" + setName
                   + "\", \"bank_count\": 2, \"cue_pad_count\": 4, \"media_included\": true, \"media_count\": 2, "
                     "\"missing_media_count\": 1, \"package_path\": \""
                   + package.getFullPathName() + "\"}");

    BankCollectionPackage::ImportPlan plan;
    juce::String error;
    // Reading the package back shows that only the two ticked Banks went in, in their order, so
    // index 1 is "Loops".
    ASSERT_TRUE (BankCollectionPackage::buildImportPlan (package, {}, plan, error, nullptr, nullptr)) << error;
    EXPECT_EQ (plan.integrityState, 0);
    EXPECT_EQ (plan.collectionName, "Show Pack");
    EXPECT_EQ (plan.sourceSetName, setName);
    ASSERT_EQ (plan.routing.banks.size(), 2u);
    EXPECT_EQ (plan.routing.banks[1].name, "Loops");
}

// Takes the other way in, through the Bank settings page, and exports the smallest package: one
// empty Bank, no media and no name.
TEST_F (BankCollectionExportApp, OneBankWithoutMediaAnUnnamedCollectionAndTheBankSettingsButton)
{
    auto* importExport = openBankImportExportPage (0);
    ASSERT_NE (importExport, nullptr);
    importExport->exportCollectionButton().triggerClick();
    auto* picker = openPicker();
    ASSERT_NE (picker, nullptr);

    // Only the first Bank, no media, no name.
    for (size_t row = 1; row < picker->rows().size(); ++row)
        picker->clickRow ((int) row);
    // Set without notifying listeners, so the export has to read the toggle's state itself.
    picker->includeMediaToggle().setToggleState (false, juce::dontSendNotification);
    picker->nameField().clear();
    chosen = packages.getChildFile ("One.plinovapkg");
    picker->exportSelected();
    ASSERT_TRUE (waitForDialog ("Bank Collection Export Complete"));
    // An empty name is shown as "(unnamed)", and with media switched off the Media line is left
    // out altogether.
    EXPECT_EQ (dialogMessage(), "Bank Collection Package written to:\n" + chosen.getFullPathName()
                                    + "\n\nCollection: \"(unnamed)\"\nBanks: 1\nCue Pads: 0");
    EXPECT_TRUE (main->statusMessage().endsWith ("1 Banks, 0 cue pads")) << main->statusMessage();
    ASSERT_TRUE (test::pressConfirmDialogButton ("OK"));
    EXPECT_EQ (juce::ZipFile (chosen).getNumEntries(), 4) << "manifest, descriptor, one Bank, checksums";
}

// Two ways to fail: refused before starting because the worker is taken, and started but unable to
// write. Neither may leave auto-save held.
TEST_F (BankCollectionExportApp, BusyWorkerAndUnwritableDestination)
{
    juce::WaitableEvent release;
    // The job blocks until `release` is signalled, or for 20 seconds at most, so a failing test
    // can't hold the worker for good.
    main->packageWorker().start ("Busy", {}, [&release] { release.wait (20000); }, [] {}, {}, {});
    main->startBankCollectionExport (packages.getChildFile ("Busy.plinovapkg"), { *main->setModel().findBank (0) }, { {} },
                                     false, "X", "Set", "id");
    EXPECT_EQ (main->statusMessage(), "Another package operation is already running.");
    release.signal();
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! main->packageWorker().isBusy(); }));
    // Checked once the worker is idle: a refused export is dropped, not queued to run later.
    EXPECT_FALSE (packages.getChildFile ("Busy.plinovapkg").exists());

    const auto blocker = packages.getChildFile ("blocker");
    // With a plain file where the parent folder should be, the folder can't be created and the
    // write has to fail.
    blocker.replaceWithText ("a file where a folder should be");
    main->startBankCollectionExport (blocker.getChildFile ("X.plinovapkg"), { *main->setModel().findBank (0) }, { {} },
                                     false, "X", "Set", "id");
    ASSERT_TRUE (waitForDialog ("Bank Collection Export Failed"));
    // Only the fixed opening is compared; the reason that follows depends on the failure.
    EXPECT_TRUE (dialogMessage().startsWith ("The Bank Collection Package could not be written:\n\n"));
    EXPECT_TRUE (main->statusMessage().startsWith ("Bank Collection export failed: ")) << main->statusMessage();
    EXPECT_FALSE (main->isAutoSaveHeld());
    ASSERT_TRUE (test::pressConfirmDialogButton ("OK"));
}
} // namespace plinova
