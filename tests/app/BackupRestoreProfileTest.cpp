// A backup made by one profile with library media on its pads, restored into
// a fresh profile on what stands for another machine (the first profile and
// the audio it was made from are gone): the restored Set opens with every pad
// playable, no false missing media and every pad's length shown.

#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "app/BackupRestoreScheduling.h"
#include "backup/BackupTestSupport.h"
#include "backup/PendingRestoreAttempt.h"
#include "backup/PendingRestoreJob.h"
#include "common/AudioFixtures.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "library/OpenSetMediaResolution.h"
#include "packages/RelaunchWait.h"
#include "platform/AppDataPaths.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace plinova
{
namespace
{
constexpr int restoredPadCount = 5;

// Profile A: five library assets on the first five pads of a saved Set, and
// a backup of the whole profile in `bundle`.
void makeBackupOfAProfileWithLibraryPads (const juce::File& audioFolder, const juce::File& bundle,
                                          bool withLibraryDatabase = true)
{
    test::ScopedAppDataFolder profileA;
    auto main = std::make_unique<MainComponent> (juce::File());
    ASSERT_TRUE (test::waitForBackgroundWork (*main));
    for (int slot = 0; slot < restoredPadCount; ++slot)
    {
        const auto wav = audioFolder.getChildFile ("cue " + juce::String (slot) + ".wav");
        wav.getParentDirectory().createDirectory();
        ASSERT_TRUE (test::writeWav (wav, test::makeSine (2, 96000, 48000.0, 300.0 + 50 * slot, 0.2f), 48000.0, 16));
        const auto id = main->mediaLibrary().importFile (wav, {});
        ASSERT_TRUE (id.isNotEmpty());
        ASSERT_TRUE (main->assignLibraryAssetToSlot (0, slot, id));
    }
    main->markDirty();
    ASSERT_TRUE (test::runMessageLoopUntil ([&main] { return ! main->isSetModified(); }));

    BackupBundlePackage::ExportResult result;
    BackupBundlePackage::ExportOptions options;
    options.includeMediaDatabase = withLibraryDatabase;
    juce::String error;
    ASSERT_TRUE (BackupBundlePackage::exportBundle (bundle, main->captureBackupSnapshot ("Nightly"), options, result, error,
                                                    nullptr, {}, {}))
        << error;
    test::dismissModalComponents();
    main.reset();
}

TEST (BackupRestoreIntoAnotherProfile, TheRestoredSetShowsNoFalseMissingMediaAndEveryLength)
{
    test::TempFolder work;
    const auto bundle = work.file ("backups/Nightly.plinovapkg");
    makeBackupOfAProfileWithLibraryPads (work.file ("audio"), bundle);
    if (HasFatalFailure())
        return;
    work.file ("audio").deleteRecursively(); // as on a new machine

    test::ScopedAppDataFolder profileB;
    ASSERT_NO_FATAL_FAILURE (test::scheduleBackupRestoreInRunningProgram (bundle));

    // The next start applies it and opens the restored Set.
    ASSERT_TRUE (pendingRestoreMarkerFile().existsAsFile());
    auto main = std::make_unique<MainComponent> (juce::File());
    ASSERT_FALSE (pendingRestoreMarkerFile().exists());
    ASSERT_TRUE (test::runMessageLoopUntil ([&main] {
        return main->currentSetFile().isNotEmpty() && main->setModel().findCart (0, restoredPadCount - 1) != nullptr;
    }));

    // Every pad names a file that is here and the library knows its asset.
    const auto& library = main->mediaLibrary();
    for (int slot = 0; slot < restoredPadCount; ++slot)
    {
        const auto* cart = main->setModel().findCart (0, slot);
        ASSERT_NE (cart, nullptr) << slot;
        EXPECT_TRUE (juce::File (cart->filePath).isAChildOf (appDataFolder())) << cart->filePath;
        EXPECT_TRUE (juce::File (cart->filePath).existsAsFile()) << cart->filePath;
        EXPECT_NE (library.findAsset (cart->mediaAssetId), nullptr) << cart->mediaAssetId;
        EXPECT_NE (main->formatCartDurationText (cart), "--:--") << slot;
    }
    const auto probe = buildMissingMediaProbe (library, main->setModel().carts);
    EXPECT_EQ (countMissingMedia (probe, [] (const juce::File& f) { return f.existsAsFile(); }), 0);
    EXPECT_TRUE (test::runMessageLoopUntil ([&main] { return main->missingMediaCount() == 0; }));
    EXPECT_FALSE (PendingRestoreAttempt::fileFor (pendingRestoreMarkerFile()).exists());

    // What the restore brought stays in view once the Set's load has shown
    // its own texts: the summary is the last message shown.
    const auto summaryShownLast = [&main] {
        const auto shown = main->statusMessagesSince (0);
        int summaries = 0;
        for (const auto& text : shown)
            summaries += text.startsWith ("Backup restored: ") ? 1 : 0;
        return summaries >= 2 && shown[shown.size() - 1].startsWith ("Backup restored: 1 sets, 5 media files, ");
    };
    EXPECT_TRUE (test::runMessageLoopUntil (summaryShownLast)) << main->statusMessagesSince (0).joinIntoString (" | ");

    test::dismissModalComponents();
    main.reset();
}

// Two starts began applying the pending restore and never finished it
// (stopped, hung or crashed in the middle), and left their record: the next
// start does not try it again, keeps the profile as it was, says why and opens
// the Set it had open, with the reason still in view once it has loaded.
TEST (BackupRestoreAtStart, ARestoreThatStoppedTwoStartsIsNotTriedAgain)
{
    test::ScopedAppDataFolder appData;
    {
        // A start before, whose Set the next one reopens.
        auto first = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*first));
        test::dismissModalComponents();
    }
    test::TempFolder work;
    test::FixtureProfile profile (work.file ("profile"));
    const auto bundle = work.file ("Nightly.plinovapkg");
    juce::String error;
    ASSERT_TRUE (test::exportForTest (profile.inventory, bundle, error)) << error;
    BackupBundlePackage::ImportPlan plan;
    ASSERT_TRUE (BackupBundlePackage::buildImportPlan (bundle, backupImportStagingRoot(), plan, error, nullptr, {}, {}))
        << error;
    const auto marker = pendingRestoreMarkerFile();
    ASSERT_TRUE (BackupBundlePackage::writePendingRestoreJob (marker, plan, error, { true, true, false, false, true }))
        << error;
    // The record of the second such start, whose process has ended (a
    // single interrupted start is tried again: see BackupRestoreKillTest).
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit (0);
    ASSERT_GT (ended, 0);
    ::waitpid (ended, nullptr, 0);
    PendingRestoreAttempt::fileFor (marker).replaceWithText (
        "{\"attempt\": 2, \"marker_sha256\": \"" + PendingRestoreAttempt::identityOf (marker) + "\", \"pid\": "
        + juce::String ((int) ended) + ", \"process_start\": 0}");

    auto main = std::make_unique<MainComponent> (juce::File());
    EXPECT_FALSE (marker.exists());
    EXPECT_EQ (appData.path().findChildFiles (juce::File::findFiles, false, "backup-restore-pending.failed-*.json").size(), 1);
    EXPECT_FALSE (PendingRestoreAttempt::fileFor (marker).exists());
    EXPECT_FALSE (appData.path().getChildFile ("sets/Show (2).plinova").exists());
    SQLiteDatabase library;
    ASSERT_TRUE (library.openReadOnly (appData.path().getChildFile ("media.db")));
    auto restoredAsset = library.prepare ("SELECT 1 FROM media_assets WHERE id = 'a1';");
    EXPECT_FALSE (restoredAsset.step());
    EXPECT_FALSE (plan.stagingFolder.exists());
    const juce::String givenUp ("Backup import failed on restart: the restore did not finish when Plinova last "
                                "started, so it is not tried again. The profile is as it was before.");
    // Shown again after the reopened Set's "Loaded" status.
    EXPECT_TRUE (test::waitForStatusShownLastAfterLoad (*main, [&givenUp] (const juce::String& last) { return last.startsWith (givenUp); }))
        << main->statusMessagesSince (0).joinIntoString (" | ");
    test::dismissModalComponents();
    main.reset();
}

TEST (BackupRestoreIntoAnotherProfile, WithoutItsLibraryDatabaseTheRestoredPadsStillCountTheirFiles)
{
    test::TempFolder work;
    const auto bundle = work.file ("backups/Nightly.plinovapkg");
    makeBackupOfAProfileWithLibraryPads (work.file ("audio"), bundle, false);
    if (HasFatalFailure())
        return;
    work.file ("audio").deleteRecursively();

    test::ScopedAppDataFolder profileB;
    juce::String error;
    auto main = std::make_unique<MainComponent> (juce::File());
    ASSERT_TRUE (test::waitForBackgroundWork (*main));
    auto plan = std::make_shared<BackupBundlePackage::ImportPlan>();
    ASSERT_TRUE (BackupBundlePackage::buildImportPlan (bundle, backupImportStagingRoot(), *plan, error, nullptr, {}, {}))
        << error;
    const int mark = main->statusMessageCount();
    main->applyBackupBundleImport (plan, {});
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        return main->statusMessagesSince (mark).joinIntoString ("\n").contains ("Backup imported: ")
               && main->setModel().findCart (0, restoredPadCount - 1) != nullptr;
    })) << main->statusMessage();
    for (int slot = 0; slot < restoredPadCount; ++slot)
    {
        const auto* cart = main->setModel().findCart (0, slot);
        ASSERT_NE (cart, nullptr) << slot;
        EXPECT_TRUE (juce::File (cart->filePath).existsAsFile()) << cart->filePath;
    }
    // Each pad's length, once its file has been probed.
    EXPECT_TRUE (test::runMessageLoopUntil ([&main] {
        for (int slot = 0; slot < restoredPadCount; ++slot)
            if (main->formatCartDurationText (main->setModel().findCart (0, slot)) == "--:--")
                return false;
        return true;
    }));
    const auto probe = buildMissingMediaProbe (main->mediaLibrary(), main->setModel().carts);
    EXPECT_EQ (countMissingMedia (probe, [] (const juce::File& f) { return f.existsAsFile(); }), 0);
    test::dismissModalComponents();
    main.reset();
}
} // namespace
} // namespace plinova
