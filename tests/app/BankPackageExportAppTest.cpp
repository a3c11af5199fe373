/*
 * Drives the export of a single Bank to a package file, once for the active Bank and once for the
 * Bank shown on a settings page. The command first asks for the mode, then for the destination,
 * and only then starts the package worker, so a refusal for a busy worker comes after both
 * questions. Tests set the chooser's answer beforehand, wait for each dialog by title and press
 * its button by caption. Written packages are read back through BankPackage, and after success and
 * failure alike the journal must be empty and auto-save no longer held.
 */
#include "app/PackageExportAppFixture.h"
#include "packages/BankPackage.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
class BankPackageExportApp : public test::PackageExportAppFixture
{
protected:
    // The callback has to run before saveSetThen returns, as no messages are pumped here. A
    // failing ASSERT leaves this helper but not the test that called it.
    void save()
    {
        bool saved = false;
        main->saveSetThen ([&saved] (bool ok) { saved = ok; });
        ASSERT_TRUE (saved);
    }
};
} // namespace

TEST_F (BankPackageExportApp, ActiveBankExportsInBothModesWithItsTextsAndHistory)
{
    const auto audio = appData.path().getChildFile ("audio/kick.wav");
    audio.getParentDirectory().createDirectory();
    audio.replaceWithText (juce::String::repeatedString ("RIFF", 500));
    ASSERT_TRUE (main->setModel().renameBank (0, "Drums"));
    addCart (0, 0, "Kick", audio.getFullPathName());
    // This pad and the next name files that do not exist. They still count as cue pads and as
    // references, and later as the 2 missing files.
    addCart (0, 1, "Lost", appData.path().getChildFile ("audio/lost.wav").getFullPathName());
    addCart (0, 2, "Gone", appData.path().getChildFile ("audio/gone.wav").getFullPathName());
    saveNow();
    // Chosen without an extension; the export adds ".plinovabankpkg" itself, as the path checked
    // below shows.
    chosen = packages.getChildFile ("Drums");

    main->exportBankPackage();
    ASSERT_TRUE (waitForDialog ("Export Bank Package"));
    EXPECT_EQ (dialogMessage(),
               "Exporting Bank: Drums (3 cue pads).\n\nMetadata Only packs the Bank's settings, cue pad layout, and "
               "references to audio files. Other machines won't have those files unless they already exist there.\n\n"
               "Include Media Files packs every audio file referenced by a cue pad in this Bank into the package so it "
               "plays anywhere.");
    test::snapshotToScreens ("bankpackage-mode", test::openConfirmDialog());
    ASSERT_TRUE (test::pressConfirmDialogButton ("Metadata Only"));
    ASSERT_TRUE (waitForDialog ("Bank Export Complete"));

    const auto metadataPackage = packages.getChildFile ("Drums.plinovabankpkg");
    EXPECT_EQ (chooserTitles, juce::StringArray { "Export Bank Package" });
    EXPECT_EQ (dialogMessage(), "Bank Package written to:\n" + metadataPackage.getFullPathName() + "\n\nBank: \"Drums\"");
    EXPECT_EQ (main->statusMessage(), juce::String::fromUTF8 ("Exported Bank \"Drums\" \xe2\x86\x92 Drums.plinovabankpkg"));
    test::snapshotToScreens ("bankpackage-complete", main.get());
    ASSERT_TRUE (test::pressConfirmDialogButton ("OK"));
    // Read from the Set file, so the history entry must have been stored by the time the
    // completion dialog is up.
    EXPECT_TRUE (history (juce::File (main->currentSetFile())).contains ("bank.exported:Drums.plinovabankpkg"));
    EXPECT_FALSE (main->isAutoSaveHeld());
    EXPECT_EQ (journalEntries(), 0);

    BankPackage::ImportPlan plan;
    juce::String error;
    // Reading the package back as an import would shows that metadata mode keeps all three
    // references, though two of the files are missing.
    ASSERT_TRUE (BankPackage::buildImportPlan (metadataPackage, {}, plan, error, nullptr, nullptr)) << error;
    EXPECT_EQ (plan.displayName, "Drums");
    EXPECT_EQ (plan.mediaReferences.size(), 3u) << "unsaved edits are part of the export";

    // With media: one file packed, two missing.
    chosen = packages.getChildFile ("Portable.plinovabankpkg");
    main->exportBankPackage();
    ASSERT_TRUE (waitForDialog ("Export Bank Package"));
    ASSERT_TRUE (test::pressConfirmDialogButton ("Include Media Files"));
    ASSERT_TRUE (waitForDialog ("Bank Export Complete"));
    EXPECT_EQ (chooserTitles[1], "Export Bank Package (with media)");
    // This name already had the extension, and it is not added a second time.
    EXPECT_EQ (dialogMessage(), "Bank Package written to:\n" + chosen.getFullPathName()
                                        + "\n\nBank: \"Drums\"\nMedia: 1 files included, 2 missing");
    EXPECT_EQ (main->statusMessage(),
               juce::String::fromUTF8 ("Exported Bank \"Drums\" \xe2\x86\x92 Portable.plinovabankpkg (1 media, 2 missing)"));
    test::snapshotToScreens ("bankpackage-complete-media", test::openConfirmDialog());
    ASSERT_TRUE (test::pressConfirmDialogButton ("OK"));

    // "Cancel" in the mode question ends the command; so does a canceled chooser.
    main->exportBankPackage();
    ASSERT_TRUE (waitForDialog ("Export Bank Package"));
    ASSERT_TRUE (test::pressConfirmDialogButton ("Cancel"));
    // Still the two choosers of the finished exports: canceling the mode question ends the command
    // before a destination is asked for.
    EXPECT_EQ (chooserTitles.size(), 2);
    chosen = juce::File();
    main->exportBankPackage();
    ASSERT_TRUE (waitForDialog ("Export Bank Package"));
    ASSERT_TRUE (test::pressConfirmDialogButton ("Metadata Only"));
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return chooserTitles.size() == 3; }));
    // Runs whatever the canceled chooser may have posted, so a completion or failure dialog would
    // be open by the next check.
    EXPECT_TRUE (test::runPendingMessages());
    EXPECT_EQ (test::openConfirmDialog(), nullptr);
    // One package per completed export; neither canceled run left a file behind.
    EXPECT_EQ (packages.getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST_F (BankPackageExportApp, BankSettingsExportsTheBankItShowsAndBusyAndFailureTexts)
{
    const auto second = main->addBank();
    // The name holds characters that file names may not contain on some systems. The file is named
    // by the chooser, while the package keeps this name unchanged.
    ASSERT_TRUE (main->setModel().renameBank (second, "Jingles: A/B"));
    // A pad without a path still counts in the "1 cue pads" of the mode question.
    addCart (second, 3, "Sting", {});
    save();
    // Makes the active Bank differ from the one on the settings page, so exporting the wrong one
    // would show in the name.
    main->selectBank (0);
    chosen = packages.getChildFile ("Jingles");

    auto* importExport = openBankImportExportPage (second);
    ASSERT_NE (importExport, nullptr);
    importExport->exportBankButton().triggerClick();
    ASSERT_TRUE (waitForDialog ("Export Bank Package"));
    EXPECT_TRUE (dialogMessage().startsWith ("Exporting Bank: Jingles: A/B (1 cue pads)."));
    ASSERT_TRUE (test::pressConfirmDialogButton ("Metadata Only"));
    ASSERT_TRUE (waitForDialog ("Bank Export Complete"));
    EXPECT_EQ (main->activeBankPosition(), 0) << "the export does not change the active Bank";
    BankPackage::ManifestInfo info;
    juce::String error;
    ASSERT_TRUE (BankPackage::validateManifest (packages.getChildFile ("Jingles.plinovabankpkg"), info, error)) << error;
    EXPECT_EQ (info.displayName, "Jingles: A/B");
    ASSERT_TRUE (test::pressConfirmDialogButton ("OK"));
    test::dismissModalComponents();

    // A busy package worker refuses once the destination is chosen.
    juce::WaitableEvent release;
    main->packageWorker().start ("Busy", {}, [&release] { release.wait (20000); }, [] {}, {}, {});
    const int mark = main->statusMessageCount();
    main->exportBankPackage();
    ASSERT_TRUE (waitForDialog ("Export Bank Package"));
    ASSERT_TRUE (test::pressConfirmDialogButton ("Metadata Only"));
    ASSERT_TRUE (test::runMessageLoopUntil ([this, mark] {
        return main->statusMessagesSince (mark).contains ("Another package operation is already running.");
    }));
    release.signal();
    // Waiting for the idle worker also matters for the next step, whose export would otherwise be
    // refused as well.
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! main->packageWorker().isBusy(); }));

    // A destination that cannot be written: the failure texts, the journal entry gone.
    const auto blocker = packages.getChildFile ("blocker");
    // A plain file where the destination needs a folder makes the write fail.
    blocker.replaceWithText ("a file where a folder should be");
    // Starting the export directly passes over the mode question and the chooser.
    main->startBankPackageExport (blocker.getChildFile ("Drums.plinovabankpkg"), *main->setModel().findBank (0), {},
                                  false);
    ASSERT_TRUE (waitForDialog ("Bank Export Failed"));
    EXPECT_TRUE (dialogMessage().startsWith ("The Bank Package could not be written:\n\n"));
    EXPECT_TRUE (main->statusMessage().startsWith ("Bank export failed: "));
    test::snapshotToScreens ("bankpackage-failed", test::openConfirmDialog());
    EXPECT_EQ (journalEntries(), 0);
    EXPECT_FALSE (main->isAutoSaveHeld());
}
} // namespace plinova
