/*
 * Drives the main component through exporting the open Set as a package, from the command and its
 * dialogs down to the files left on disk. The fixture supplies the component, a `packages` folder,
 * and `chosen`, the answer given to the file chooser, which has to be set before the command runs.
 * Status texts, the auto-save hold and the journal entry count show what state an export is in.
 * Results that arrive through posted messages are polled with the message loop running, while
 * texts set directly by a call are checked straight after it.
 */
#include "app/ConfirmDialogTestSupport.h"
#include "app/PackageExportAppFixture.h"
#include "app/MainComponent.h"
#include "common/SettingsTestSupport.h"
#include "model/SQLiteDatabase.h"
#include "model/SetFileSchema.h"
#include "packages/PackageArchiveReader.h"
#include "ui/ModalDialogLauncher.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
using SetPackageExportApp = test::PackageExportAppFixture;
} // namespace

// Walks three exports of one Set: unsaved with metadata only, already saved with media, and one
// given up in the mode question. The order matters, because the later parts rely on the save made
// in the first and on the chooser titles collected so far.
TEST_F (SetPackageExportApp, EditedSetExportsInBothModesWithItsTextsAndHistory)
{
    const auto setFile = juce::File (main->currentSetFile());
    const auto audio = appData.path().getChildFile ("audio/kick.wav");
    audio.getParentDirectory().createDirectory();
    // 8000 bytes of plain text, not a playable WAV; the export with media still counts the file as
    // included.
    audio.replaceWithText (juce::String::repeatedString ("RIFF", 2000));
    addCart (0, "Kick", audio.getFullPathName());
    // No file is written at this path, so this cart becomes the "1 missing" of the export with
    // media.
    addCart (1, "Lost", appData.path().getChildFile ("audio/lost.wav").getFullPathName());
    // The wrong extension is deliberate: it is replaced, not appended to, so "Gig.zip" is written
    // as "Gig.plinovapkg".
    chosen = packages.getChildFile ("Gig.zip");

    main->exportSetPackage();
    ASSERT_TRUE (waitForDialog ("Save before export?"));
    EXPECT_EQ (dialogMessage(), "This Set has unsaved changes.\n\nThe export reads the on-disk .plinova file, so "
                                "unsaved edits won't be included unless you save first.");
    test::snapshotToScreens ("setpackage-save-question", test::openConfirmDialog());
    ASSERT_TRUE (test::pressConfirmDialogButton ("Save & Export"));
    ASSERT_TRUE (waitForDialog ("Export Set Package"));
    EXPECT_TRUE (dialogMessage().startsWith ("Metadata Only packages just the Set's banks"));
    test::snapshotToScreens ("setpackage-mode", test::openConfirmDialog());
    ASSERT_TRUE (test::pressConfirmDialogButton ("Metadata Only"));
    ASSERT_TRUE (waitForDialog ("Export Complete"));

    const auto metadataPackage = packages.getChildFile ("Gig.plinovapkg");
    EXPECT_EQ (chooserTitles, juce::StringArray { "Export Set Package" });
    EXPECT_EQ (dialogMessage(), "Set Package written to:\n" + metadataPackage.getFullPathName());
    EXPECT_EQ (main->statusMessage(), "Exported Gig.plinovapkg");
    test::snapshotToScreens ("setpackage-complete", test::openConfirmDialog());
    ASSERT_TRUE (test::pressConfirmDialogButton ("OK"));
    // The event is looked up in the source Set's file, not in the package, so an export also
    // writes to the Set it exports.
    EXPECT_TRUE (history (setFile).contains ("set.exported:Gig.plinovapkg"));
    EXPECT_FALSE (main->isAutoSaveHeld());
    EXPECT_EQ (journalEntries(), 0);
    {
        // The package holds the save made by "Save & Export".
        PackageArchiveReader reader;
        juce::String reason;
        ASSERT_EQ (reader.open (metadataPackage, reason), PackageArchiveReader::OpenResult::ok);
        // The entry is unpacked under another name so that it can be opened as a database of its
        // own.
        ASSERT_TRUE (reader.extractEntry (reader.indexOf ("set-data/set.plinova"), packages, "x.plinova", {}, reason));
        SQLiteDatabase db;
        ASSERT_TRUE (db.openVerified (packages.getChildFile ("x.plinova"), true, SetFileSchema::own()));
        auto s = db.prepare ("SELECT COUNT(*) FROM carts WHERE name IN ('Kick', 'Lost');");
        ASSERT_TRUE (s.step());
        // Both carts were added after the last save, so a package made from the older file would
        // give 0. "Lost" counts too: a missing audio file does not drop its cart.
        EXPECT_EQ (s.columnInt (0), 2);
    }

    // Saved now: straight to the mode question.
    chosen = packages.getChildFile ("Portable");
    // The history event written by the first export must not leave the Set marked as changed, or
    // the save question would come up here first. The chosen name has no extension this time and
    // gains ".plinovapkg".
    main->exportSetPackage();
    ASSERT_TRUE (waitForDialog ("Export Set Package"));
    ASSERT_TRUE (test::pressConfirmDialogButton ("Include Media Files"));
    ASSERT_TRUE (waitForDialog ("Export Complete"));
    // The chooser's title depends on the mode, so the mode has to be settled before the chooser
    // opens. An index past the end of a StringArray yields an empty string, so a chooser that
    // stayed shut fails this line without a crash.
    EXPECT_EQ (chooserTitles[1], "Export Set Package (with media)");
    EXPECT_EQ (dialogMessage(), "Set Package written to:\n" + packages.getChildFile ("Portable.plinovapkg").getFullPathName()
                                    + "\n\nMedia: 1 files included, 1 missing on this machine");
    // The three escaped bytes are a dash in UTF-8; a juce::String built from a plain literal
    // expects ASCII, hence fromUTF8.
    EXPECT_EQ (main->statusMessage(), juce::String::fromUTF8 ("Exported Portable.plinovapkg \xe2\x80\x94 1 media, 1 missing"));
    ASSERT_TRUE (test::pressConfirmDialogButton ("OK"));

    // "Cancel" in the mode question ends the command.
    main->exportSetPackage();
    ASSERT_TRUE (waitForDialog ("Export Set Package"));
    ASSERT_TRUE (test::pressConfirmDialogButton ("Cancel"));
    // Still the two titles from before: the canceled command ended without opening a chooser.
    EXPECT_EQ (chooserTitles.size(), 2);
}

TEST_F (SetPackageExportApp, CancelFromTheBadgeLeavesNothingAndASecondExportIsBusy)
{
    // A media file large enough that the job is still running when the
    // operator presses cancel.
    const auto audio = appData.path().getChildFile ("audio/long.wav");
    audio.getParentDirectory().createDirectory();
    {
        // 48u << 20 is 50,331,648 bytes. The inner scope frees this block before the export
        // begins.
        juce::MemoryBlock block (48u << 20);
        // The fixed seed gives the same bytes on every run.
        juce::Random (7).fillBitsRandomly (block.getData(), block.getSize());
        audio.replaceWithData (block.getData(), block.getSize());
    }
    addCart (0, "Long", audio.getFullPathName());
    bool saved = false;
    main->saveSetThen ([&saved] (bool ok) { saved = ok; });
    // Checked without running the message loop, so the callback has to come before saveSetThen
    // returns.
    ASSERT_TRUE (saved);

    const auto destination = packages.getChildFile ("Show.plinovapkg");
    destination.replaceWithText ("the package from last week");
    // Kept outside `packages`, because the files in that folder are counted at the end.
    const auto copyOfOld = appData.path().getChildFile ("old.plinovapkg");
    ASSERT_TRUE (destination.copyFileTo (copyOfOld));

    main->startSetPackageExport (destination, true);
    // Kept to show that the refused second export does not swap the running job's flag for a new
    // one, and to read the cancel request later.
    const auto flag = main->packageCancelFlag();
    EXPECT_TRUE (test::runMessageLoopUntil ([this] { return journalEntries() == 1; }));
    EXPECT_TRUE (main->isAutoSaveHeld());
    EXPECT_EQ (main->statusMessage(), "Preparing portable package...");
    test::snapshotToScreens ("setpackage-badge", main.get());

    // Another destination and the other mode, so the refusal depends on the running job alone.
    // Flag and journal must stay those of the first export.
    main->startSetPackageExport (packages.getChildFile ("Other.plinovapkg"), false);
    EXPECT_EQ (main->statusMessage(), "Another package operation is already running.");
    EXPECT_EQ (main->packageCancelFlag(), flag);
    EXPECT_EQ (journalEntries(), 1);

    ASSERT_TRUE (main->importBadge().cancelButton.isVisible());
    // Taken before the click, so that the wait below looks only at messages that came after it.
    const int mark = main->statusMessageCount();
    // The button's own click handler, run at once: the job may finish its
    // cancel before a posted click's texts could be looked at.
    main->importBadge().cancelButton.onClick();
    EXPECT_EQ (main->statusMessage(), "Canceling Set Package export...");
    EXPECT_EQ (main->statusBar().snapshot().activityText, "Canceling Set Package export...");
    EXPECT_EQ (main->importBadge().detail, "Canceling Set Package export...");
    EXPECT_FALSE (main->importBadge().cancelButton.isVisible());
    EXPECT_TRUE (flag->load());

    // Searches the messages since the mark, not just the current one, as a later text could
    // already have replaced it.
    ASSERT_TRUE (test::runMessageLoopUntil ([this, mark] { return main->statusMessagesSince (mark).contains ("Set package export canceled"); }));
    EXPECT_EQ (test::openConfirmDialog(), nullptr);
    EXPECT_EQ (journalEntries(), 0);
    EXPECT_FALSE (main->isAutoSaveHeld());
    // The one file is last week's package, so the refused "Other.plinovapkg" left nothing either.
    EXPECT_EQ (packages.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temp package, no scrubbed copy";
    EXPECT_TRUE (destination.hasIdenticalContentTo (copyOfOld));
    EXPECT_FALSE (history (juce::File (main->currentSetFile())).joinIntoString ("|").contains ("set.exported"));
}

// The worker's thread cannot start: the export says so and leaves nothing
// behind (no badge, no auto-save hold, no journal entry), and the next one runs.
TEST_F (SetPackageExportApp, AnExportWhoseThreadCannotStartLeavesTheProgramAsItWas)
{
    bool saved = false;
    main->saveSetThen ([&saved] (bool ok) { saved = ok; });
    ASSERT_TRUE (saved);

    main->packageWorker().threadStarter = [] { return false; };
    main->startSetPackageExport (packages.getChildFile ("Show.plinovapkg"), false);
    // The refusal is reported before startSetPackageExport returns; only the badge, checked below,
    // needs the message loop to go away.
    EXPECT_EQ (main->statusMessage(), "Export failed: the export could not be started.");
    EXPECT_FALSE (main->isAutoSaveHeld());
    EXPECT_EQ (main->statusBar().snapshot().activityText, juce::String());
    EXPECT_TRUE (test::runMessageLoopUntil ([this] { return ! main->importBadge().isVisible(); }));
    EXPECT_EQ (journalEntries(), 0);

    // An empty function removes the replacement, so the next export starts its thread in the
    // normal way.
    main->packageWorker().threadStarter = {};
    main->startSetPackageExport (packages.getChildFile ("Show.plinovapkg"), false);
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->statusMessage().startsWith ("Exported Show.plinovapkg"); },
                                            30000))
        << main->statusMessage();
    EXPECT_FALSE (main->isAutoSaveHeld());
}

// Calls the progress functions directly, with no export running, so each effect can be checked
// without the timing of a job.
TEST_F (SetPackageExportApp, ProgressFrontEndPieces)
{
    auto settings = std::make_unique<juce::Component>();
    settings->setSize (300, 200);
    launchModalDialog (main.get(), "Set Settings", std::move (settings));
    ASSERT_NE (juce::Component::getCurrentlyModalComponent(), nullptr);

    auto progress = std::make_shared<double> (0.0);
    // The badge shows the 0.03 passed here at once, although the shared value still holds 0.0.
    main->beginPackageProgress ("Exporting Set Package", "Preparing...", progress, 0.03, {});
    EXPECT_TRUE (main->importBadge().isVisible());
    EXPECT_FALSE (main->importBadge().cancelButton.isVisible()) << "no canceling text, no cancel button";
    EXPECT_EQ (main->statusBar().snapshot().activityText, "Preparing...");
    EXPECT_NEAR (main->importBadge().progress, 0.03, 1e-9);
    EXPECT_TRUE (test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }))
        << "the settings window closes when a package operation begins";

    *progress = 0.5;
    // Nothing tells the badge about the new value; it has to pick it up from the shared double
    // while messages run.
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->importBadge().progress >= 0.5; }));

    // Fractions outside 0 to 1 switch the bar to indeterminate: 1.5 and -0.2 do, while 0.0 is a
    // real position and stays determinate.
    const std::pair<double, bool> fractions[] = { { 1.5, false }, { -0.2, false }, { 0.0, true }, { 0.4, true } };
    for (const auto& [fraction, determinate] : fractions)
    {
        main->setPackageProgressFraction (fraction);
        EXPECT_EQ (main->importBadge().determinate, determinate) << fraction;
    }
    main->endPackageProgress();
    EXPECT_TRUE (main->statusBar().snapshot().activityText.isEmpty());

    // A suppressed job whose owner is gone runs only its own part.
    int extraRuns = 0;
    auto cleanup = main->makePackageSuppressedCleanup ("", "Dropped", [&extraRuns] { ++extraRuns; });
    // The closure outlives the component it was made from. It must notice that and leave the
    // component alone, yet still run the extra part exactly once.
    main.reset();
    cleanup();
    // Gives anything the cleanup posted a chance to run while the owner is gone.
    test::runPendingMessages();
    EXPECT_EQ (extraRuns, 1);
}
} // namespace plinova
