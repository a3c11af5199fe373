// Every Set file and media library version the program's migrations accept,
// made as that version made it: admitted by the schema rule as it is and
// after the program's own open migrated it, saved, opened read-only,
// exported and imported as a Set package, copied and checked for a backup,
// exported, and restored through both routes (a restore from the backup
// views and a scheduled restore at start-up), with every pad and asset still
// there, and a table of an earlier version (the favourite folders of
// version 6) kept as it was.

#include "backup/BackupTestSupport.h"
#include "backup/PendingRestoreJob.h"
#include "common/HostileSchemas.h"
#include "common/OlderFileVersions.h"
#include "library/MediaLibrary.h"
#include "library/MediaLibraryOwnSchema.h"
#include "model/SQLiteSetStore.h"
#include "model/SetFileSchema.h"
#include "model/SetModel.h"
#include "packages/SetPackage.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
namespace older = olderVersions;

// The pads of a Set file as the program loads them (and, opened for
// writing, saves them again); -1 when it does not open.
int loadedCarts (const juce::File& file, juce::String& error, int32_t mode = SQLiteSetStore::ReadWrite)
{
    SQLiteSetStore store;
    SetModel model;
    if (! store.open (file, mode) || ! store.loadInto (model)
        || (mode == SQLiteSetStore::ReadWrite && ! store.save (model)))
    {
        error = store.lastErrorMessage;
        return -1;
    }
    int bound = 0;
    for (const auto& cart : model.carts)
        bound += cart->filePath.isNotEmpty() ? 1 : 0;
    return bound == older::assignedCartCount ? (int) model.carts.size() : -2;
}

// The assets of a library as the program opens it; -1 when it does not open.
int loadedAssets (const juce::File& database, juce::String& error)
{
    MediaLibrary library;
    if (! library.openAt (database.getParentDirectory()))
    {
        error = library.lastError();
        return -1;
    }
    const auto count = (int) library.getAssets().size();
    library.close();
    return count;
}

class OlderFileVersionsTest : public ::testing::Test
{
protected:
    TempFolder temp;
    juce::String error;

    BackupBundlePackage::RestoreTargets targetsIn (const juce::File& profile)
    {
        BackupBundlePackage::RestoreTargets targets;
        targets.setsFolder = profile.getChildFile ("sets");
        targets.mediaDatabase = profile.getChildFile ("media.db");
        targets.mediaUploadsFolder = profile.getChildFile ("uploads/media");
        targets.optimisationCacheFolder = profile.getChildFile ("cache");
        targets.applySettings = [] (const juce::StringPairArray&) { return true; };
        return targets;
    }

    // The restored profile holds both Sets with every pad (and the
    // favourite folders they held) and the library with its asset.
    void expectRestored (const BackupBundlePackage::ImportResult& result, const juce::File& profile, int favourites)
    {
        EXPECT_EQ (result.setsRestored, 2);
        EXPECT_TRUE (result.mediaDatabaseRestored);
        for (const auto& set : result.restoredSets)
        {
            SCOPED_TRACE (set.file.getFullPathName());
            EXPECT_EQ (loadedCarts (set.file, error), older::cartCount) << error;
            EXPECT_EQ (older::favouriteFoldersIn (set.file), favourites);
        }
        EXPECT_EQ (loadedAssets (profile.getChildFile ("media.db"), error), 1) << error;
    }

    // The Set exported as a Set package and imported again, then opened.
    void expectPackageRoundTrip (const juce::File& set, const juce::File& root, int favourites)
    {
        SCOPED_TRACE ("Set package of " + set.getFileName());
        const auto package = root.getChildFile ("packages/" + set.getFileNameWithoutExtension() + ".plinovapkg");
        SetPackage::ExportResult exported;
        ASSERT_TRUE (SetPackage::exportSetSnapshot (set, package, "6a0f5b7e-6f44-4bb4-9c3e-0c3f51d2a001", "fp2:0", "", {}, {},
                                                    exported, error, {}, nullptr, nullptr, {}))
            << error;
        const auto imported = root.getChildFile ("imported/" + set.getFileName());
        SetPackage::ImportResult result;
        ASSERT_TRUE (SetPackage::extractPayloadWithLocalMedia (package, imported, root.getChildFile ("imported-media"), nullptr,
                                                               result, error, nullptr, nullptr))
            << error;
        EXPECT_EQ (loadedCarts (imported, error), older::cartCount) << error;
        EXPECT_EQ (older::favouriteFoldersIn (imported), favourites);
    }
};

TEST_F (OlderFileVersionsTest, EveryVersionIsAdmittedMigratedBackedUpAndRestored)
{
    for (int version = older::oldestSetVersion; version <= SetFileSchema::currentVersion; ++version)
    {
        SCOPED_TRACE ("Set file version " + juce::String (version));
        const int mediaVersion = juce::jmin (version, MediaLibrary::schemaVersion);
        SCOPED_TRACE ("media.db version " + juce::String (mediaVersion));
        const auto root = temp.file ("v" + juce::String (version));
        const int favourites = version == older::favouriteFoldersVersion ? older::favouriteFolderCount : -1;

        // A Set left as its version wrote it, and one the program has opened since.
        const auto untouched = root.getChildFile ("shows/Untouched.plinova");
        const auto migrated = root.getChildFile ("shows/Migrated.plinova");
        ASSERT_TRUE (older::writeSetFile (untouched, version, error)) << error;
        ASSERT_TRUE (older::writeSetFile (migrated, version, error)) << error;
        EXPECT_EQ (foreignIn (untouched, SetFileSchema::own()), "");
        int carts = 0, assigned = 0;
        EXPECT_TRUE (BackupBundlePackage::countSetCarts (untouched, carts, assigned));
        EXPECT_EQ (carts, older::cartCount);
        EXPECT_EQ (assigned, older::assignedCartCount);

        EXPECT_EQ (loadedCarts (migrated, error), older::cartCount) << error;
        EXPECT_EQ (foreignIn (migrated, SetFileSchema::own()), "");
        EXPECT_EQ (loadedCarts (migrated, error, SQLiteSetStore::ReadOnly), older::cartCount) << error;
        EXPECT_EQ (older::favouriteFoldersIn (migrated), favourites);
        for (const auto& set : { untouched, migrated })
            expectPackageRoundTrip (set, root, favourites);

        for (const auto& set : { untouched, migrated })
        {
            const auto copy = root.getChildFile ("copies/" + set.getFileName());
            EXPECT_TRUE (BackupBundlePackage::copySetFileForBackup (set, copy, error)) << error;
            EXPECT_TRUE (BackupBundlePackage::validateSetDatabaseFile (copy, error)) << error;
        }

        // The library, migrated by the program's own open.
        const auto library = root.getChildFile ("library/media.db");
        ASSERT_TRUE (older::writeMediaDatabase (library, mediaVersion, error)) << error;
        EXPECT_EQ (foreignIn (library, mediaLibrarySchema::own()), "");
        EXPECT_EQ (loadedAssets (library, error), 1) << error;
        EXPECT_EQ (foreignIn (library, mediaLibrarySchema::own()), "");
        EXPECT_TRUE (BackupBundlePackage::copyMediaDatabaseForBackup (library, root.getChildFile ("copies/media.db"), error))
            << error;

        BackupBundlePackage::Snapshot inventory;
        inventory.sets.push_back ({ untouched, "set-untouched", "Untouched", {} });
        inventory.sets.push_back ({ migrated, "set-migrated", "Migrated", {} });
        inventory.mediaDatabase = library;
        inventory.mediaUploadsFolder = root.getChildFile ("uploads");
        inventory.optimisationCacheFolder = root.getChildFile ("cache");
        const auto bundle = root.getChildFile ("out/Backup.plinovapkg");
        ASSERT_TRUE (exportForTest (inventory, bundle, error)) << error;

        // A restore from the backup views: the plan, then its apply.
        {
            const auto profile = root.getChildFile ("restored-now");
            BackupBundlePackage::ImportPlan plan;
            ASSERT_TRUE (BackupBundlePackage::buildImportPlan (bundle, root.getChildFile ("staging/now"), plan, error, nullptr,
                                                               {}, {}))
                << error;
            EXPECT_EQ (plan.summary.cartCount, 2 * older::cartCount);
            EXPECT_EQ (plan.summary.assignedCartCount, 2 * older::assignedCartCount);
            BackupBundlePackage::ImportResult result;
            ASSERT_TRUE (BackupBundlePackage::applyImportPlan (plan, targetsIn (profile), result, error, {}, {})) << error;
            expectRestored (result, profile, favourites);
        }

        // A restore scheduled for the next start.
        {
            const auto profile = root.getChildFile ("restored-at-start");
            PendingRestoreJob job;
            job.packageFile = bundle;
            BackupBundlePackage::ImportResult result;
            double progress = 0;
            ASSERT_TRUE (BackupBundlePackage::applyPendingRestoreJob (job, root.getChildFile ("staging/start"),
                                                                      targetsIn (profile), result, error, {}, &progress, {}))
                << error;
            expectRestored (result, profile, favourites);
        }
        root.deleteRecursively();
    }
}
} // namespace
} // namespace plinova::test
