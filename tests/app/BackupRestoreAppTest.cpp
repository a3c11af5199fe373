// Restoring a backup from a running main component: in place, refused for a
// Set another instance holds, and staged with a relaunch while the media
// library holds its database.

#include "BackgroundWorkTestSupport.h"
#include "StartupNoticeTestSupport.h"
#include "app/MainComponent.h"
#include "app/SetLockTestSupport.h"
#include "backup/BackupTestSupport.h"
#include "backup/PendingRestoreJob.h"
#include "backup/RestoreApplyJournal.h"
#include "common/LogWait.h"
#include "common/SettingsTestSupport.h"
#include "model/DebugLogFiles.h"
#include "packages/RelaunchWait.h"
#include "platform/CancelToken.h"
#include "platform/ProcessLiveness.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
class BackupRestoreApp : public ::testing::Test
{
protected:
    test::ScopedAppDataFolder appData;
    test::TempFolder work;
    std::unique_ptr<MainComponent> main;
    std::shared_ptr<BackupBundlePackage::ImportPlan> plan = std::make_shared<BackupBundlePackage::ImportPlan>();
    juce::String error;

    void SetUp() override
    {
        main = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
    }
    void TearDown() override
    {
        test::runMessageLoopUntil ([this] { return ! main->packageWorker().isBusy(); });
        while (auto* modal = juce::Component::getCurrentlyModalComponent())
        {
            juce::Component::SafePointer<juce::Component> safe (modal);
            modal->exitModalState (-1);
            test::runMessageLoopUntil ([safe] { return safe == nullptr; });
            if (safe != nullptr)
                break;
        }
        main.reset();
    }

    void stage (bool withMediaDatabase)
    {
        test::FixtureProfile profile (work.file ("profile"));
        BackupBundlePackage::ExportOptions options;
        options.includeMediaDatabase = withMediaDatabase;
        const auto bundle = work.file ("Nightly.plinovapkg");
        ASSERT_TRUE (test::exportForTest (profile.inventory, bundle, error, options)) << error;
        ASSERT_TRUE (BackupBundlePackage::buildImportPlan (bundle, backupImportStagingRoot(), *plan, error, nullptr, {}, {}))
            << error;
    }

    juce::File setsFolder() const { return appData.path().getChildFile ("sets"); }
};

TEST_F (BackupRestoreApp, InPlaceRestoresRegistersAndOpensTheFirstSet)
{
    stage (false);
    const auto stagingFolder = plan->stagingFolder;
    const int mark = main->statusMessageCount();
    main->applyBackupBundleImport (plan, {});
    // The files are copied on the package worker.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] {
        return main->statusMessagesSince (mark).joinIntoString ("\n").contains ("Backup imported: 2 sets, 3 media files, ");
    })) << main->statusMessage();
    EXPECT_FALSE (stagingFolder.exists());
    EXPECT_TRUE (setsFolder().getChildFile ("Show.plinova").existsAsFile());
    EXPECT_TRUE (setsFolder().getChildFile ("Show (2).plinova").existsAsFile());
    EXPECT_TRUE (main->mediaLibrary().getMediaRoot().getChildFile ("sub/three.wav").existsAsFile());

    auto query = main->setsRegistry().database().prepare (
        "SELECT stable_set_id FROM sets WHERE source_kind = 'backup_restore' AND deleted_at IS NULL ORDER BY stable_set_id;");
    juce::StringArray ids;
    while (query.step())
        ids.add (query.columnText (0));
    EXPECT_EQ (ids, juce::StringArray ("set-a", "set-b"));
    // The first restored Set is opened (the fixture's Set tables are too thin
    // to load in full, which the load reports on its own).
    const auto log = debugLogFileForProcess (currentProcessId());
    EXPECT_TRUE (test::logSays (test::logFile (log), "phase=begin file=" + setsFolder().getChildFile ("Show.plinova").getFullPathName()));
}

TEST_F (BackupRestoreApp, ASetHeldByAnotherInstanceRefusesBeforeAnythingIsTouched)
{
    stage (false);
    const auto held = setsFolder().getChildFile ("Show.plinova");
    test::makeSetDatabase (held, 1, 0);
    ASSERT_TRUE (test::lockSetByAnotherInstance (appData.path(), main->instanceIdentity(), held));
    const auto before = test::filesBelow (appData.path().getChildFile ("uploads"));
    juce::MemoryBlock heldBefore;
    held.loadFileAsData (heldBefore);

    main->applyBackupBundleImport (plan, {});
    EXPECT_EQ (main->statusMessage(),
               "Backup import failed: the Set \"Show.plinova\" is open in another Plinova instance.");
    juce::MemoryBlock heldAfter;
    held.loadFileAsData (heldAfter);
    EXPECT_TRUE (heldAfter == heldBefore);
    EXPECT_FALSE (setsFolder().getChildFile ("Show (2).plinova").exists());
    EXPECT_EQ (test::filesBelow (appData.path().getChildFile ("uploads")), before);
}

TEST_F (BackupRestoreApp, WithTheLibraryOpenMediaAndCacheGoFirstThenTheMarkerAndARelaunch)
{
    ASSERT_NE (main->mediaLibrary().getDatabaseFile(), juce::File());
    stage (true);
    int restarts = 0;
    main->backupRestartRequester = [&restarts] (std::function<void()>) {
        ++restarts;
        return false; // as if the relaunch could not start
    };
    const int mark = main->statusMessageCount();
    main->applyBackupBundleImport (plan, {});
    ASSERT_TRUE (test::runMessageLoopUntil ([&restarts] { return restarts > 0; })) << main->statusMessage();
    EXPECT_TRUE (test::runMessageLoopUntil ([this, mark] {
        return main->statusMessagesSince (mark).contains ("Backup restore scheduled. Please reopen Plinova to apply the restore.");
    })) << main->statusMessagesSince (mark).joinIntoString (" | ");

    // Media and cache are in place already; Sets, database and settings wait.
    EXPECT_TRUE (main->mediaLibrary().getMediaRoot().getChildFile ("sub/three.wav").existsAsFile());
    EXPECT_FALSE (setsFolder().getChildFile ("Show (2).plinova").exists());
    PendingRestoreJob job;
    ASSERT_TRUE (BackupBundlePackage::readPendingRestoreJob (pendingRestoreMarkerFile(), job, error)) << error;
    EXPECT_TRUE (isPendingRestoreMarkerValid (pendingRestoreMarkerFile(), restoreStagingRoot()));
    EXPECT_FALSE (job.restoreMediaFiles || job.restoreOptimisationCache);
    // What this program placed counts in the next start's status.
    EXPECT_EQ (job.mediaFilesPrepared, 3);
    EXPECT_EQ (job.optimisationCacheFilesPrepared, 2);
    // With the marker written, the placed files belong to the scheduled
    // restore; the files they replaced are kept until it has run.
    EXPECT_FALSE (main->backupRestoreJournalFile().exists());
    EXPECT_TRUE (main->backupRestorePreparationJournalFile().existsAsFile());
    ASSERT_FALSE (job.stageManifest.empty());
    EXPECT_EQ (job.stageManifest.front().path, "backup/backup.json");
    for (const auto& entry : job.stageManifest)
        EXPECT_FALSE (entry.path.startsWith ("library/uploads/") || entry.path.startsWith ("cache/")) << entry.path;
    EXPECT_TRUE (job.stagingFolder.isDirectory());
}

// The media and cache a scheduled restore placed keep the files they
// replaced until that restore has run: another restore waits for it.
TEST_F (BackupRestoreApp, ARestoreWaitsForTheScheduledOneToRun)
{
    stage (false);
    const auto stagingFolder = plan->stagingFolder;
    ASSERT_TRUE (main->backupRestorePreparationJournalFile().replaceWithText ("{}\n"));
    const auto before = test::filesBelow (appData.path().getChildFile ("sets"));
    main->applyBackupBundleImport (plan, {});
    EXPECT_EQ (main->statusMessage(), "Backup import failed: an earlier backup restore waits for Plinova to restart; "
                                      "restart Plinova to finish it first.");
    EXPECT_FALSE (stagingFolder.exists());
    EXPECT_EQ (test::filesBelow (appData.path().getChildFile ("sets")), before);
}

TEST_F (BackupRestoreApp, WithoutAPlanNothingHappens)
{
    main->applyBackupBundleImport (nullptr, {});
    EXPECT_EQ (main->statusMessage(), "Backup import failed: no import plan.");
}

// The running program placed the media of a restore scheduled for the next
// start and was killed before it wrote the marker. The next start puts the
// files back and says so in the window, also once the Set it reopens has
// loaded (whose own status would otherwise replace it).
TEST (BackupRestoreAtStart, APreparationCutShortByAKillIsUndoneAndTheWindowSaysSo)
{
    test::ScopedAppDataFolder appData;
    {
        // A start before, whose Set the next one reopens.
        auto first = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*first));
        test::dismissModalComponents();
    }
    const auto media = appData.path().getChildFile ("uploads/media/2024/06/media_a/original.wav");
    const auto aside = media.getSiblingFile ("original.wav.rollback-1");
    const auto placed = appData.path().getChildFile ("uploads/media/2024/07/media_b/original.wav");
    test::writeText (media, "the restored cue");
    test::writeText (aside, "the operator's cue");
    test::writeText (placed, "a cue the restore added");
    const auto journal = appData.path().getChildFile (RestoreApplyJournal::preparationFileName);
    {
        RestoreApplyJournal preparing;
        juce::String error;
        ASSERT_TRUE (preparing.begin (journal, { RestoreApplyJournal::Step::prepare, {}, "package-1", {} }, error)) << error;
        ASSERT_TRUE (preparing.record ({ media, aside, true }));
        ASSERT_TRUE (preparing.record ({ placed, juce::File(), false }));
        // Left as the kill left it.
    }

    auto main = std::make_unique<MainComponent> (juce::File());
    EXPECT_EQ (media.loadFileAsString(), "the operator's cue");
    EXPECT_FALSE (aside.exists());
    EXPECT_FALSE (placed.exists());
    EXPECT_FALSE (journal.exists());
    const juce::String said ("Backup import failed on restart: Plinova was stopped while it was preparing media and cache "
                             "before restart. The interrupted backup restore was undone; the previous files are back. "
                             "Import the backup again to restore it.");
    EXPECT_TRUE (test::waitForStatusShownLastAfterLoad (*main, [&said] (const juce::String& last) { return last == said; }))
        << main->statusMessagesSince (0).joinIntoString (" | ");
    test::waitForBackgroundWork (*main);
    // In the window whole, until the operator has dismissed it.
    test::showMainOnDesktop (*main);
    test::expectStartupNoticeShownWholeUntilDismissed (*main, [&said] (const juce::String& notice) { return notice == said; },
                                                       "restore-undone-notice.png");
    test::dismissModalComponents();
    main.reset();
}
} // namespace
} // namespace plinova

namespace plinova
{
namespace
{
TEST_F (BackupRestoreApp, TheOpenSetIsSavedAndClosedBeforeItIsReplaced)
{
    stage (false);
    const juce::File open (main->currentSetFile());
    ASSERT_TRUE (open.isAChildOf (setsFolder()));
    plan->sets[0].sourcePath = "/elsewhere/" + open.getFileName();

    const int mark = main->statusMessageCount();
    main->applyBackupBundleImport (plan, {});
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        return main->statusMessagesSince (mark).joinIntoString ("\n").contains ("Backup imported: ");
    })) << main->statusMessage();
    // The restored Set (six carts) stands where the open one was, with no old log beside it.
    SQLiteDatabase restored;
    ASSERT_TRUE (restored.open (open));
    auto carts = restored.prepare ("SELECT COUNT(*) FROM carts;");
    ASSERT_TRUE (carts.step());
    EXPECT_EQ (carts.columnText (0), "6");
}
} // namespace
} // namespace plinova

#include "backup/BackupRestoreRestart.h"

namespace plinova
{
namespace
{
TEST_F (BackupRestoreApp, TheRelaunchStartsTheExecutableWithTheTwoSwitchesAndTheMarkerMatchesTheStage)
{
    stage (true);
    // A stand-in executable that records its arguments: written beside and
    // renamed into place, so the file is there only whole.
    const auto stub = work.file ("bin/Plinova");
    stub.getParentDirectory().createDirectory();
    stub.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.part\"\n"
                          "mv \"$0.args.part\" \"$0.args\"\n",
                          false, false, "\n");
    stub.setExecutePermission (true);
    bool quit = false;
    main->backupRestartRequester = [&] (std::function<void()>) {
        return backupRestoreRestart::requestRestart (
            stub, 4242,
            [] (const juce::File& exe, juce::int64 pid, int delayMs) {
                // No process 4242 to wait for: the script watches for 0.2 s at most.
                return backupRestoreRestart::launchRestartScript (exe, pid, delayMs, 200);
            },
            [&quit] { quit = true; });
    };
    main->applyBackupBundleImport (plan, {});
    ASSERT_TRUE (test::runMessageLoopUntil ([&quit] { return quit; })) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Backup restore scheduled. Plinova will restart to apply the restore.");

    const auto args = stub.getSiblingFile ("Plinova.args");
    ASSERT_TRUE (test::runMessageLoopUntil ([&args] { return args.existsAsFile(); }));
    EXPECT_EQ (juce::StringArray::fromLines (args.loadFileAsString().trimEnd()),
               juce::StringArray ({ "--plinova-wait-old-pid", "4242", "--plinova-wait-timeout-ms", "20000" }));

    // The marker as a reader outside the program sees it.
    const auto json = juce::JSON::parse (pendingRestoreMarkerFile().loadFileAsString());
    EXPECT_EQ (json["kind"].toString(), "plinova.backup.pending_restore");
    EXPECT_TRUE (json["format_version"].isInt() && (int) json["format_version"] == 1);
    const auto* entries = json["stage_manifest"].getArray();
    ASSERT_TRUE (entries != nullptr && ! entries->isEmpty());
    EXPECT_EQ ((*entries)[0]["path"].toString(), "backup/backup.json");
    const juce::File staging (json["staging_dir"].toString());
    for (const auto& entry : *entries)
    {
        juce::String sum;
        test::runCommand ("sha256sum " + test::shellQuote (staging.getChildFile (entry["path"].toString()).getFullPathName()), &sum);
        EXPECT_EQ (entry["sha256"].toString(), sum.upToFirstOccurrenceOf (" ", false, false)) << entry["path"].toString();
    }
}

TEST_F (BackupRestoreApp, ABusyWorkerRefusesTheRelaunchRouteCleanly)
{
    stage (true);
    const auto stagingFolder = plan->stagingFolder;
    auto release = std::make_shared<std::atomic<bool>> (false);
    ASSERT_TRUE (main->packageWorker().start ("Busy", {}, [release] { while (! *release) juce::Thread::sleep (5); }, {}, {}, {}));
    main->applyBackupBundleImport (plan, {});
    EXPECT_EQ (main->statusMessage(), "Another package operation is already running.");
    EXPECT_FALSE (stagingFolder.exists());
    EXPECT_FALSE (pendingRestoreMarkerFile().exists());
    *release = true;
}

// "Import Backup" pressed while another package job runs (one started while
// the preview was up) is refused before it touches anything: the running job
// keeps its progress card and its cancel, and the open Set the restore would
// replace stays open, unsaved and unclosed.
TEST_F (BackupRestoreApp, ImportBackupWhileAnotherPackageJobRunsIsRefusedTouchingNothing)
{
    stage (false);
    const juce::File open (main->currentSetFile());
    plan->sets[0].sourcePath = "/elsewhere/" + open.getFileName(); // the restore would replace the open Set
    const auto stagingFolder = plan->stagingFolder;

    MainComponent::PackageExportFlow flow;
    flow.journalType = PackageOperationJournal::OperationType::setExport;
    flow.destination = work.file ("Running.plinovapkg");
    flow.progressTitle = "Exporting Set Package";
    flow.cancelingText = "Canceling Set package export...";
    flow.perfOperation = "set_export";
    flow.canceledStatus = "Set package export canceled";
    flow.failedStatusPrefix = "Set package export failed: ";
    // An export that runs until it is canceled.
    main->runPackageExport (
        flow,
        [] (double*, const std::function<void (const juce::String&)>&, const CancelToken& cancel, juce::String& error,
            juce::String&) {
            while (! cancel.isCanceled())
                juce::Thread::sleep (5);
            error = "canceled";
            return false;
        },
        [] {});
    ASSERT_TRUE (main->packageWorker().isBusy());
    const auto runningFlag = main->packageCancelFlag();
    const auto title = main->importBadge().title;
    const auto detail = main->importBadge().detail;
    main->markDirty();

    main->applyBackupBundleImport (plan, {});
    EXPECT_EQ (main->statusMessage(), "Another package operation is already running.");
    EXPECT_EQ (main->packageCancelFlag(), runningFlag);
    EXPECT_EQ (main->importBadge().title, title);
    EXPECT_EQ (main->importBadge().detail, detail);
    EXPECT_EQ (main->currentSetFile(), open.getFullPathName());
    EXPECT_TRUE (main->isOpenSetFile (open));
    EXPECT_TRUE (main->isSetModified()) << "the open Set was saved";
    EXPECT_FALSE (stagingFolder.exists());

    // The running job is still canceled from its own card.
    ASSERT_TRUE (main->importBadge().onCancel != nullptr);
    main->importBadge().onCancel();
    EXPECT_TRUE (runningFlag->load());
    EXPECT_TRUE (test::runMessageLoopUntil ([this] { return main->statusMessage() == "Set package export canceled"; }))
        << main->statusMessage();
}
} // namespace
} // namespace plinova

#include "backup/RestoreApplyJournal.h"
#include "setlifecycle/InstanceProfileStore.h"
#include "setlifecycle/SetLockService.h"

namespace plinova
{
namespace
{
TEST_F (BackupRestoreApp, ARestoreThatFailsAfterReplacingTheOpenSetReopensItAsItWas)
{
    stage (false);
    const juce::File open (main->currentSetFile());
    plan->sets[0].sourcePath = "/elsewhere/" + open.getFileName();
    plan->mediaFiles.back().stagedFile.deleteFile(); // the restore fails after the Sets

    main->applyBackupBundleImport (plan, {});
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->statusMessage().startsWith ("Backup import failed: "); },
                                            10000))
        << main->statusMessage();
    EXPECT_TRUE (main->statusMessage().contains ("Backup staged file is missing")) << main->statusMessage();
    EXPECT_EQ (main->currentSetFile(), open.getFullPathName());

    // Held by this instance again: no other instance takes it.
    SetLockService locks;
    locks.initialise (appData.path().getChildFile ("instances/locks"), &main->instanceIdentity());
    EXPECT_EQ (locks.readLock (open).instanceId, main->instanceIdentity().instanceId());

    // And auto-saved again.
    ASSERT_TRUE (main->setModel().renameBank (0, "After the failed restore"));
    main->markDirty();
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! main->isSetModified(); }));
    SQLiteDatabase db;
    ASSERT_TRUE (db.openReadOnly (open));
    auto name = db.prepare ("SELECT name FROM banks WHERE idx = 0;");
    ASSERT_TRUE (name.step());
    EXPECT_EQ (name.columnText (0), "After the failed restore");
    EXPECT_FALSE (main->backupRestoreJournalFile().exists());
}

TEST_F (BackupRestoreApp, ARestoredRoleProfileTakesEffectAtOnce)
{
    // The role profile's own file on this machine holds its coordination values.
    const auto roles = appData.path().getChildFile ("instance_profiles");
    auto role = InstanceProfileStore::load (roles, "backup-playback");
    role.coordinationAction = CoordinationAction::StopOthers;
    role.coordinationGroup = "studio";
    ASSERT_TRUE (InstanceProfileStore::save (roles, role));
    test::FixtureProfile profile (work.file ("profile"));
    profile.inventory.appSettings.set ("activeProfileId", "backup-playback");
    const auto bundle = work.file ("Roles.plinovapkg");
    BackupBundlePackage::ExportOptions inPlace;
    inPlace.includeMediaDatabase = false;
    ASSERT_TRUE (test::exportForTest (profile.inventory, bundle, error, inPlace)) << error;
    ASSERT_TRUE (BackupBundlePackage::buildImportPlan (bundle, backupImportStagingRoot(), *plan, error, nullptr, {}, {}))
        << error;
    ASSERT_NE (main->activeProfileId(), "backup-playback");

    const int mark = main->statusMessageCount();
    main->applyBackupBundleImport (plan, {});
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        return main->statusMessagesSince (mark).joinIntoString ("\n").contains ("Backup imported: ");
    })) << main->statusMessage();
    EXPECT_EQ (main->activeProfileId(), "backup-playback");
    EXPECT_EQ (main->coordinationValues().action, CoordinationAction::StopOthers);
    EXPECT_EQ (main->coordinationValues().group, "studio");
    const auto session = appData.path().getChildFile ("instances").getChildFile (main->instanceIdentity().instanceId()
                                                                                  + ".session.json");
    EXPECT_TRUE (test::runMessageLoopUntil (
        [&session] { return session.loadFileAsString().contains ("\"active_profile_id\": \"backup-playback\""); }));
    EXPECT_FALSE (main->backupRestoreJournalFile().exists());
}
} // namespace
} // namespace plinova

namespace plinova
{
namespace
{
// A restore scheduled for the next start, applied while a main component is built.
TEST (BackupRestoreAtStart, TheRestoredRoleProfileTakesEffectInTheRunThatAppliesIt)
{
    test::ScopedAppDataFolder appData;
    test::TempFolder work;
    const auto roles = appData.path().getChildFile ("instance_profiles");
    auto role = InstanceProfileStore::load (roles, "backup-playback");
    role.coordinationAction = CoordinationAction::StopOthers;
    ASSERT_TRUE (InstanceProfileStore::save (roles, role));
    test::FixtureProfile profile (work.file ("profile"));
    profile.inventory.appSettings.set ("activeProfileId", "backup-playback");
    const auto bundle = work.file ("Roles.plinovapkg");
    juce::String error;
    ASSERT_TRUE (test::exportForTest (profile.inventory, bundle, error)) << error;
    BackupBundlePackage::ImportPlan plan;
    ASSERT_TRUE (BackupBundlePackage::buildImportPlan (bundle, backupImportStagingRoot(), plan, error, nullptr, {}, {}))
        << error;
    ASSERT_TRUE (BackupBundlePackage::writePendingRestoreJob (pendingRestoreMarkerFile(), plan, error,
                                                              { true, true, false, false, true }))
        << error;

    auto main = std::make_unique<MainComponent> (juce::File());
    EXPECT_FALSE (pendingRestoreMarkerFile().exists());
    EXPECT_EQ (main->activeProfileId(), "backup-playback");
    EXPECT_EQ (main->coordinationValues().action, CoordinationAction::StopOthers);
    const auto session = appData.path().getChildFile ("instances").getChildFile (main->instanceIdentity().instanceId()
                                                                                  + ".session.json");
    EXPECT_TRUE (test::runMessageLoopUntil (
        [&session] { return session.loadFileAsString().contains ("\"active_profile_id\": \"backup-playback\""); }));
    test::waitForBackgroundWork (*main);
    test::dismissModalComponents();
    main.reset();
}
// A start finds the journal of a restore a crash cut short. Cut inside a
// character of a path, its whole records are undone as any others; one with
// a whole record the program did not write (bytes that are not UTF-8 text)
// is set aside, the operator is told why and what to do, and the next
// restore goes ahead.
TEST (BackupRestoreAtStart, ATornJournalIsUndoneAndOneItCannotReadIsSetAsideWithoutBlockingTheNextRestore)
{
    test::ScopedAppDataFolder appData;
    test::TempFolder work;
    const auto journal = appData.path().getChildFile (RestoreApplyJournal::fileName);
    const auto sets = appData.path().getChildFile ("sets");
    const auto target = sets.getChildFile (juce::String::fromUTF8 ("Caf\xc3\xa9 \xf0\x9f\x8e\xb5.plinova"));
    const auto aside = target.getSiblingFile (target.getFileName() + ".rollback-1");
    const std::string header = "{\"kind\": \"plinova.backup.restore_apply\", \"format_version\": 1, \"step\": \"apply\", \"pid\": 0}\n";
    const std::string entry = ("{\"target\": " + juce::JSON::toString (target.getFullPathName()) + ", \"rollback\": "
                               + juce::JSON::toString (aside.getFullPathName()) + ", \"had_original\": true}\n")
                                  .toStdString();
    const auto writeJournal = [&] (const std::string& bytes) { ASSERT_TRUE (journal.replaceWithData (bytes.data(), bytes.size())); };
    const auto start = [] (const juce::String& said) {
        auto main = std::make_unique<MainComponent> (juce::File());
        EXPECT_TRUE (test::runMessageLoopUntil ([&] { return main->statusMessagesSince (0).joinIntoString ("\n").contains (said); }))
            << main->statusMessagesSince (0).joinIntoString ("\n");
        return main;
    };

    // The restore replaced the Set, then was killed inside the "é" of the
    // next file's record.
    test::writeText (target, "the restored Set");
    test::writeText (aside, "the old Set");
    const auto next = entry.substr (0, entry.find ("\xc3\xa9") + 1);
    writeJournal (header + entry + next);
    {
        auto main = start ("The interrupted backup restore was undone; the previous files are back.");
        EXPECT_EQ (target.loadFileAsString(), "the old Set");
        EXPECT_FALSE (aside.exists());
        EXPECT_FALSE (journal.exists());
        test::waitForBackgroundWork (*main);
        test::dismissModalComponents();
    }

    // A whole record with a byte that is not UTF-8: nothing it names is
    // touched; the journal is set aside and said so.
    test::writeText (target, "the restored Set");
    test::writeText (aside, "the old Set");
    writeJournal (header + entry + "{\"target\": \"/tmp/caf\xe9\", \"rollback\": \"\", \"had_original\": false}\n");
    {
        auto main = start ("cannot be read (record 3 is not UTF-8 text). It was set aside as "
                           + appData.path().getFullPathName() + "/" + RestoreApplyJournal::fileName + ".unreadable-");
        EXPECT_EQ (target.loadFileAsString(), "the restored Set");
        EXPECT_EQ (aside.loadFileAsString(), "the old Set");
        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (appData.path().findChildFiles (juce::File::findFiles, false, "*.unreadable-*").size(), 1);
        EXPECT_TRUE (main->statusMessagesSince (0).joinIntoString ("\n").contains ("import the backup again to restore it whole"));

        // In place (no media database), as the journal's own restore was.
        test::FixtureProfile profile (work.file ("profile"));
        const auto bundle = work.file ("Nightly.plinovapkg");
        juce::String error;
        BackupBundlePackage::ExportOptions options;
        options.includeMediaDatabase = false;
        ASSERT_TRUE (test::exportForTest (profile.inventory, bundle, error, options)) << error;
        auto plan = std::make_shared<BackupBundlePackage::ImportPlan>();
        ASSERT_TRUE (BackupBundlePackage::buildImportPlan (bundle, backupImportStagingRoot(), *plan, error, nullptr, {}, {}))
            << error;
        const int mark = main->statusMessageCount();
        main->applyBackupBundleImport (plan, {});
        EXPECT_TRUE (test::runMessageLoopUntil ([&] {
            return main->statusMessagesSince (mark).joinIntoString ("\n").contains ("Backup imported: 2 sets, ");
        })) << main->statusMessagesSince (mark).joinIntoString ("\n");
        test::runMessageLoopUntil ([&] { return ! main->packageWorker().isBusy(); });
        test::waitForBackgroundWork (*main);
        test::dismissModalComponents();
    }
}
} // namespace
} // namespace plinova
