// Every Set file and media library version the program's migrations accept,
// made as that version made it: admitted by the schema rule as it is and
// after the program's own open migrated it, copied and checked for a
// backup, exported, and restored through both routes (a restore from the
// backup views and a scheduled restore at start-up), with every pad and
// asset still there.

#include "backup/BackupTestSupport.h"
#include "backup/PendingRestoreJob.h"
#include "common/HostileSchemas.h"
#include "common/OlderFileVersions.h"
#include "library/MediaLibrary.h"
#include "library/MediaLibraryOwnSchema.h"
#include "model/SQLiteSetStore.h"
#include "model/SetFileSchema.h"
#include "model/SetModel.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
namespace older = olderVersions;

// The pads of a Set file as the program loads them; -1 when it does not open.
int loadedCarts (const juce::File& file, juce::String& error)
{
    SQLiteSetStore store;
    SetModel model;
    if (! store.open (file, SQLiteSetStore::ReadWrite) || ! store.loadInto (model))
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

    // The restored profile holds both Sets with every pad and the library with its asset.
    void expectRestored (const BackupBundlePackage::ImportResult& result, const juce::File& profile)
    {
        EXPECT_EQ (result.setsRestored, 2);
        EXPECT_TRUE (result.mediaDatabaseRestored);
        for (const auto& set : result.restoredSets)
        {
            SCOPED_TRACE (set.file.getFullPathName());
            EXPECT_EQ (loadedCarts (set.file, error), older::cartCount) << error;
        }
        EXPECT_EQ (loadedAssets (profile.getChildFile ("media.db"), error), 1) << error;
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
            expectRestored (result, profile);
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
            expectRestored (result, profile);
        }
        root.deleteRecursively();
    }
}
} // namespace
} // namespace plinova::test
