/*
 * Checks that a restore staged earlier can be picked up again from its staging folder, and is
 * refused if that folder or its manifest no longer fits. The fixture's schedule stages the
 * exported bundle and fills a job with a manifest of paths, sizes and SHA-256 hashes.
 * buildImportPlanFromPendingStaging then rebuilds a plan from that job, so schedule has to run
 * first. The tests share the bundle, the staging root and the error text through the fixture.
 */
#include "backup/BackupTestSupport.h"
#include "backup/PendingRestoreJob.h"

#include "platform/RealFolderHandle.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <utility>

namespace plinova::test
{
namespace
{
// The flags go by position: the tests below turn off the second to leave out the media database
// and the third to leave out the media files.
BackupBundlePackage::PendingRestoreWriteOptions everyChoice()
{
    return { true, true, true, true, true };
}

// Puts a FIFO where the file was: nothing ever writes to it, so a read
// that opened it by path would wait for ever.
void swapForFifo (const juce::File& file)
{
    // The name has to be free first, as mkfifo fails on a path that exists.
    ASSERT_TRUE (file.deleteFile());
    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
}

// Keeps the manifest's order, which the tests compare by index.
juce::StringArray pathsOf (const std::vector<BackupBundlePackage::StageManifestEntry>& entries)
{
    juce::StringArray paths;
    for (const auto& entry : entries)
        paths.add (entry.path);
    return paths;
}
} // namespace

class PendingRestore : public ExportedProfileTest
{
protected:
    // A freshly staged plan and the job a marker would carry for it.
    void schedule (BackupBundlePackage::ImportPlan& plan, PendingRestoreJob& job,
                   const BackupBundlePackage::PendingRestoreWriteOptions& options = everyChoice())
    {
        // A failed ASSERT in here returns from this helper only; the calling test goes on with
        // whatever was filled in so far.
        ASSERT_TRUE (BackupBundlePackage::buildImportPlan (bundle, stagingRoot, plan, error, nullptr, {}, {})) << error;
        job = {};
        job.packageFile = bundle;
        job.stagingFolder = plan.stagingFolder;
        // The job asks for everything whatever the options say; only the manifest follows them. A
        // test can so make the two disagree.
        job.restoreSets = job.restoreMediaDatabase = job.restoreMediaFiles = true;
        job.restoreOptimisationCache = job.restoreAppSettings = true;
        ASSERT_TRUE (plan.buildStageManifest (options, job.stageManifest, error)) << error;
    }
};

TEST_F (PendingRestore, StageManifestListsWhatTheRestoreNeeds)
{
    BackupBundlePackage::ImportPlan plan;
    PendingRestoreJob job;
    schedule (plan, job, { false, false, false, false, false });
    // The descriptor is listed even with every choice off, since a rebuild without it is refused.
    EXPECT_EQ (pathsOf (job.stageManifest), juce::StringArray ("backup/backup.json"));

    ASSERT_TRUE (plan.buildStageManifest (everyChoice(), job.stageManifest, error)) << error;
    const auto paths = pathsOf (job.stageManifest);
    // One descriptor, two Sets, three media files, two cache files, the media database and the
    // settings: 1 + 2 + 3 + 2 + 1 + 1 = 10.
    ASSERT_EQ (paths.size(), 10);
    EXPECT_EQ (paths[0], "backup/backup.json");
    EXPECT_EQ (paths[1], "sets/001-show.plinova");
    EXPECT_EQ (paths[2], "sets/002-show.plinova");
    EXPECT_TRUE (paths[3].startsWith ("library/uploads/media/") && paths[5].startsWith ("library/uploads/media/"));
    EXPECT_TRUE (paths[6].startsWith ("cache/optimisation/") && paths[7].startsWith ("cache/optimisation/"));
    EXPECT_EQ (paths[8], "library/media.db");
    EXPECT_EQ (paths[9], "settings/app-settings.json");

    const auto& set = job.stageManifest[1];
    // The reference comes from the sha256sum tool, so the hash is not checked against the code
    // that made it. The tool prints the hash, then spaces and the file name, hence the cut at the
    // first space.
    juce::String reference;
    runCommand ("sha256sum " + shellQuote (plan.stagedFileFor (set.path).getFullPathName()), &reference);
    EXPECT_EQ (set.sha256, reference.upToFirstOccurrenceOf (" ", false, false));
    EXPECT_EQ (set.sizeBytes, plan.stagedFileFor (set.path).getSize());

    std::vector<BackupBundlePackage::StageManifestEntry> entries;
    // A path that climbs out of the staging folder is refused as unsafe, with a different message
    // from a proper path whose file is absent.
    EXPECT_FALSE (plan.addStageManifestEntry ("../outside", entries, error));
    EXPECT_EQ (error, "Unsafe staged backup manifest path: ../outside");
    EXPECT_FALSE (plan.addStageManifestEntry ("library/uploads/media/absent.wav", entries, error));
    EXPECT_EQ (error, "Pending backup staging is missing manifest entry source: library/uploads/media/absent.wav");
    plan.discardStaging();
}

TEST_F (PendingRestore, RebuiltPlanMatchesTheStagedBundle)
{
    BackupBundlePackage::ImportPlan staged;
    PendingRestoreJob job;
    schedule (staged, job);

    BackupBundlePackage::ImportPlan rebuilt;
    ASSERT_TRUE (BackupBundlePackage::buildImportPlanFromPendingStaging (job, stagingRoot, rebuilt, error)) << error;
    // The rebuilt plan counts as verified and points at the same staging folder, which a
    // successful rebuild leaves in place for the restore to read.
    EXPECT_TRUE (rebuilt.verified);
    EXPECT_EQ (rebuilt.stagingFolder, staged.stagingFolder);
    EXPECT_TRUE (rebuilt.stagingFolder.isDirectory());
    const auto& s = rebuilt.summary;
    EXPECT_EQ (s.packageFormatVersion, "1");
    EXPECT_EQ (s.packageId, staged.summary.packageId);
    EXPECT_EQ (s.setCount, 2);
    EXPECT_EQ (s.skippedSetCount, 0);
    EXPECT_EQ (s.cartCount, 9);
    EXPECT_EQ (s.assignedCartCount, 5);
    EXPECT_EQ (s.mediaFileCount, 3);
    EXPECT_EQ (s.optimisationCacheFileCount, 2);
    EXPECT_EQ (s.settingsKeyCount, 4);
    EXPECT_TRUE (s.mediaDatabaseIncluded && rebuilt.mediaDatabaseStaged && s.mediaFilesIncluded);
    EXPECT_EQ (rebuilt.stagedMediaDatabase, staged.stagedMediaDatabase);
    ASSERT_EQ (rebuilt.sets.size(), 2u);
    EXPECT_EQ (rebuilt.sets[0].stableSetId, "set-a");
    EXPECT_EQ (rebuilt.settings, staged.settings);

    // Asked for a media database the staging does not hold: the plan simply has none.
    staged.stagedMediaDatabase.deleteFile();
    // The manifest is built again without the database, or its row would name a deleted file. The
    // job's restoreMediaDatabase is still true from schedule, so the job asks for something the
    // staging lacks.
    ASSERT_TRUE (staged.buildStageManifest ({ true, false, true, true, true }, job.stageManifest, error)) << error;
    BackupBundlePackage::ImportPlan withoutDatabase;
    ASSERT_TRUE (BackupBundlePackage::buildImportPlanFromPendingStaging (job, stagingRoot, withoutDatabase, error)) << error;
    EXPECT_FALSE (withoutDatabase.mediaDatabaseStaged);
    EXPECT_EQ (withoutDatabase.stagedMediaDatabase, juce::File());
    // The plans of this test share one staging folder, so one discard clears it for them all.
    withoutDatabase.discardStaging();
}

TEST_F (PendingRestore, ChangedOrIncompleteStagingIsRefused)
{
    // Each case stages a good bundle, spoils one thing through change and names the exact error.
    // The expected text is a function of the plan because the archive paths of media files are
    // known only once it is staged.
    struct Case
    {
        const char* what;
        std::function<void (BackupBundlePackage::ImportPlan&, PendingRestoreJob&)> change;
        std::function<juce::String (const BackupBundlePackage::ImportPlan&)> expected;
        // A refused staging folder is deleted, except when it lies outside the safe root: nothing
        // out there may be removed.
        bool stagingRemains = false;
    };
    const Case cases[] = {
        { "audio swapped for other bytes of equal size",
          [] (auto& plan, auto&)
          {
              const auto file = plan.mediaFiles[0].stagedFile;
              // The size stays the same, so only the hash can tell the files apart.
              writeText (file, juce::String::repeatedString ("z", (int) file.getSize()));
          },
          [] (const auto& plan)
          { return "Pending backup restore staging manifest changed before restore: " + plan.mediaFiles[0].archivePath; } },
        { "media row left out of the stage manifest",
          [this] (auto& plan, auto& job)
          { ASSERT_TRUE (plan.buildStageManifest ({ true, true, false, true, true }, job.stageManifest, error)); },
          [] (const auto& plan)
          { return "Pending backup restore staging manifest is missing entry: " + plan.mediaFiles[0].archivePath; } },
        { "descriptor of format 2",
          [this] (auto& plan, auto& job)
          {
              const auto descriptor = plan.stagedFileFor ("backup/backup.json");
              writeText (descriptor, descriptor.loadFileAsString().replace ("\"backup_format_version\": \"1\"",
                                                                            "\"backup_format_version\": \"2\""));
              // The manifest is made again after the edit so that size and hash match. Otherwise
              // the descriptor would be refused as changed before its format was looked at.
              ASSERT_TRUE (plan.buildStageManifest (everyChoice(), job.stageManifest, error));
          },
          [] (const auto&) { return juce::String ("Pending backup restore format is not supported."); } },
        // A staged file swapped for a FIFO is refused, never waited on: before
        // the restore is tried, or while its verification runs (as the
        // staging folder is opened).
        { "staged Set swapped for a FIFO",
          [] (auto& plan, auto&) { swapForFifo (plan.sets[0].stagedFile); },
          [] (const auto&) { return juce::String ("Pending backup restore staging manifest changed before restore: sets/001-show.plinova"); } },
        { "descriptor swapped for a FIFO",
          [] (auto& plan, auto&) { swapForFifo (plan.stagedFileFor ("backup/backup.json")); },
          [] (const auto&) { return juce::String ("Pending backup restore staging manifest changed before restore: backup/backup.json"); } },
        { "staged audio swapped for a FIFO while the staging is verified",
          [] (auto& plan, auto& job)
          {
              const auto audio = plan.mediaFiles[0].stagedFile;
              // The hook outlives this lambda and may be copied, so the flag is shared and the
              // hook holds its captures by value.
              auto swapped = std::make_shared<bool> (false);
              RealFolderHandle::setOpenedHookForTesting ([folder = job.stagingFolder, audio, swapped] (const juce::File& opened) {
                  // The flag is touched only when the staging folder itself is opened. The first
                  // time, exchange returns false and the swap happens; later openings get true and
                  // leave the FIFO alone.
                  if (opened == folder && ! std::exchange (*swapped, true))
                      swapForFifo (audio);
              });
          },
          [] (const auto& plan)
          { return "Pending backup restore staging manifest changed before restore: " + plan.mediaFiles[0].archivePath; } },
        { "staged audio swapped for a link to its copy",
          [] (auto& plan, auto&)
          {
              const auto audio = plan.mediaFiles[0].stagedFile;
              const auto copy = audio.getSiblingFile ("copy.bin");
              ASSERT_TRUE (audio.moveFileTo (copy));
              // The link leads to the very same bytes, so a check that followed it would find the
              // right size and hash. The file has to be refused for being a link.
              ASSERT_TRUE (copy.createSymbolicLink (audio, true));
          },
          [] (const auto& plan)
          { return "Pending backup restore staging manifest changed before restore: " + plan.mediaFiles[0].archivePath; } },
        { "staged file gone", [] (auto& plan, auto&) { plan.sets[1].stagedFile.deleteFile(); },
          [] (const auto&) { return juce::String ("Pending backup restore staging manifest entry is missing: sets/002-show.plinova"); } },
        { "empty stage manifest", [] (auto&, auto& job) { job.stageManifest.clear(); },
          [] (const auto&) { return juce::String ("Pending backup restore staging manifest is missing."); } },
        { "no descriptor in the stage manifest", [] (auto&, auto& job) { job.stageManifest.erase (job.stageManifest.begin()); },
          [] (const auto&) { return juce::String ("Pending backup restore staging manifest is missing its restore descriptor."); } },
        { "staging outside the safe root", [this] (auto&, auto&) { stagingRoot = temp.file ("elsewhere"); },
          [] (const auto&) { return juce::String ("Pending backup restore staging is outside the safe staging root."); }, true },
    };
    for (const auto& c : cases)
    {
        // Set anew in each round because a case may point it elsewhere, and schedule stages below
        // it.
        stagingRoot = temp.file ("staging/backup-import");
        BackupBundlePackage::ImportPlan plan;
        PendingRestoreJob job;
        schedule (plan, job);
        c.change (plan, job);
        const auto expected = c.expected (plan);

        BackupBundlePackage::ImportPlan rebuilt;
        EXPECT_FALSE (BackupBundlePackage::buildImportPlanFromPendingStaging (job, stagingRoot, rebuilt, error)) << c.what;
        // The hook is set for the whole class, not for one plan, so it has to be cleared before
        // the next case opens a folder.
        RealFolderHandle::setOpenedHookForTesting ({});
        EXPECT_EQ (error, expected) << c.what;
        EXPECT_EQ (job.stagingFolder.isDirectory(), c.stagingRemains) << c.what;
        // Clears what a refusal left behind, as in the case outside the safe root.
        plan.discardStaging();
    }
    PendingRestoreJob noStaging;
    BackupBundlePackage::ImportPlan rebuilt;
    // The staging root still points elsewhere from the last case, yet the answer is that the
    // staging is missing: a job without a folder is refused before its place is compared with the
    // root.
    EXPECT_FALSE (BackupBundlePackage::buildImportPlanFromPendingStaging (noStaging, stagingRoot, rebuilt, error));
    EXPECT_EQ (error, "Pending backup restore staging is missing.");
}
} // namespace plinova::test
