/*
 * Exercises how a media library forgets assets: outright removal, tombstoning, removal by watched
 * folder and clean-up of orphaned folders. The tests share a fixture that opens a library in a
 * temporary folder; they put rows or files in place, make the calls, then compare library lookups,
 * table contents and, where files matter, the disk. Set usage and deck queue rows name assets by
 * id and act as references: they hold back the reaping of a tombstone, and some of them outlive
 * the asset they name.
 */
#include <gtest/gtest.h>

#include "common/MediaLibraryTestSupport.h"
#include "common/TestSupport.h"
#include "library/MediaLibrary.h"

namespace plinova
{
namespace
{
class MediaLibraryRemovalTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a library
    // that did not open.
    void SetUp() override { ASSERT_TRUE (library.openAt (temp.file ("root"))) << library.lastError(); }

    // An imported asset: its copy in its folder under the media root.
    juce::File addImported (const juce::String& id)
    {
        MediaAsset asset;
        asset.id = id;
        asset.title = "Title " + id;
        asset.duration_ms = 1000;
        // juce::Time counts months from 0, so this is noon on 15 January 2025. The asset folder is
        // derived from this date, and noon in mid-month stays in the same month in any time zone.
        asset.date_imported = juce::Time (2025, 0, 15, 12, 0);
        asset.original_source_path = "/src/" + id + ".wav";
        const auto folder = library.assetFolderFor (id, asset.date_imported);
        folder.createDirectory();
        folder.getChildFile ("original.wav").replaceWithText ("audio");
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and do
        // not compile in a function that returns one.
        EXPECT_TRUE (test::insertLibraryAsset (library, asset,
                                               { test::libraryVariant ("original_copy", folder.getChildFile ("original.wav").getFullPathName()) }));
        return folder;
    }

    // Reads the first column of the first row. No row gives -1, which no real count can equal, so
    // a query that fails to step is not mistaken for an empty table.
    int count (const juce::String& sql)
    {
        auto select = library.getDatabase().prepare (sql);
        return select.step() ? select.columnInt (0) : -1;
    }

    // Puts the asset on slot 1 of one bank. The call replaces all rows of the set, so a second use
    // with the same setId would drop the first asset's row. A failed ASSERT leaves only this
    // helper, not the calling test.
    void useOnPad (const juce::String& setId, const juce::String& assetId)
    {
        ASSERT_TRUE (library.replaceSetMediaUsage (setId, "Show", "/sets/show.plinova", { { assetId, "bank1", "Jingles", 1 } }));
    }

    // Declared before the library, so it is destroyed after it: the folder outlives the object
    // whose database lies inside.
    test::TempFolder temp;
    MediaLibrary library;
};

// The SQL strings in the tests spell these ids out in full, so a changed id has to be changed
// there as well.
const juce::String idA = "media_00000000000a";
const juce::String idB = "media_00000000000b";
} // namespace

TEST_F (MediaLibraryRemovalTest, RemoveAssetDeletesRowsUsageAndOptionallyItsFolder)
{
    const auto folderA = addImported (idA);
    const auto folderB = addImported (idB);
    useOnPad ("set1", idA);
    // The deck row and the cue_meta row below are planted to show what removal leaves behind; the
    // usage row above is planted to be deleted.
    ASSERT_TRUE (library.saveDeckQueue ({ { 0, idA, "A", 1000 } }));
    ASSERT_TRUE (library.getDatabase().exec ("INSERT INTO cue_meta (media_key, media_asset_id) VALUES ('asset:media_00000000000a', 'media_00000000000a');"));

    ASSERT_TRUE (library.removeAsset (idA, true)) << library.lastError();
    EXPECT_EQ (library.findAsset (idA), nullptr);
    EXPECT_FALSE (folderA.exists());
    EXPECT_EQ (count ("SELECT count(*) FROM set_media_usage"), 0);
    EXPECT_EQ (count ("SELECT count(*) FROM media_variants WHERE media_asset_id = 'media_00000000000a'"), 0);
    // The deck queue and cue_meta still name the removed id: removal clears usage and variants but
    // does not follow these two references.
    EXPECT_TRUE (library.isAssetInDeckQueue (idA));
    EXPECT_EQ (count ("SELECT count(*) FROM cue_meta"), 1);

    // With false the rows go but the folder stays on disk.
    ASSERT_TRUE (library.removeAsset (idB, false));
    EXPECT_TRUE (folderB.isDirectory());

    // The asset is already gone, so a repeat is an error and not a silent success. An empty id is
    // told apart by its own message.
    EXPECT_FALSE (library.removeAsset (idB, false));
    EXPECT_EQ (library.lastError(), "Asset not found: " + idB);
    EXPECT_FALSE (library.removeAsset ("", false));
    EXPECT_EQ (library.lastError(), "Empty asset id");
}

// The variant's path lies beside the library root, not in it. Even with folder deletion requested,
// only the library's own record may go.
TEST_F (MediaLibraryRemovalTest, RemovingARegisteredAssetNeverTouchesItsOutsideFiles)
{
    const auto outside = temp.file ("package/media/cue.wav");
    outside.create();
    MediaAsset asset;
    asset.id = idA;
    ASSERT_TRUE (test::insertLibraryAsset (library, asset, { test::libraryVariant ("original_copy", outside.getFullPathName()) }));
    ASSERT_TRUE (library.removeAsset (idA, true));
    EXPECT_TRUE (outside.existsAsFile());
}

// Two references are set up, one from a set and one from the deck, and released one at a time. The
// tombstone may show up as reapable only after the second release.
TEST_F (MediaLibraryRemovalTest, TombstoneIsReapableOnlyWhenNoSetAndNoDeckRowNamesTheAsset)
{
    const auto folder = addImported (idA);
    useOnPad ("set1", idA);
    ASSERT_TRUE (library.saveDeckQueue ({ { 0, idA, "A", 1000 } }));

    ASSERT_TRUE (library.tombstoneAsset (idA)) << library.lastError();
    EXPECT_EQ (library.findAsset (idA), nullptr);
    EXPECT_TRUE (library.isTombstoned (idA));
    // Unlike removal with deletion, a tombstone hides the asset from lookups but leaves its folder
    // and usage rows alone.
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (library.listTombstonedAssetIds(), juce::StringArray (idA));
    EXPECT_EQ (library.listAssetUsage (idA).size(), 1u);

    EXPECT_TRUE (library.listReapableTombstones().empty());
    ASSERT_TRUE (library.clearSetMediaUsage ("set1"));
    EXPECT_TRUE (library.listReapableTombstones().empty()) << "the deck queue still names it";
    // Saving an empty queue is how the deck lets go of its assets.
    ASSERT_TRUE (library.saveDeckQueue ({}));
    const auto reapable = library.listReapableTombstones();
    ASSERT_EQ (reapable.size(), 1u);
    EXPECT_EQ (reapable[0].assetId, idA);
    // The entry carries the full folder path, although findAsset no longer knows the asset.
    EXPECT_EQ (reapable[0].assetDir, folder.getFullPathName());

    EXPECT_FALSE (library.tombstoneAsset (idA));
    EXPECT_EQ (library.lastError(), "Asset not found: " + idA);

    ASSERT_TRUE (library.deleteTombstone (idA));
    EXPECT_FALSE (library.isTombstoned (idA));
    EXPECT_FALSE (library.deleteTombstone (""));
}

// Each case plants a trigger that aborts one SQL step, then checks that rows, lookup and folder
// are all as they were before the call.
TEST_F (MediaLibraryRemovalTest, AFailedStepRollsTheWholeRemovalBack)
{
    struct Case
    {
        const char* name;
        const char* trigger;
        // True runs tombstoneAsset, false runs removeAsset with folder deletion.
        bool tombstone;
        const char* error;
    };
    const Case cases[] = {
        { "tombstone insert", "CREATE TRIGGER t BEFORE INSERT ON removed_media_assets BEGIN SELECT RAISE(ABORT, 'disk says no'); END;",
          true, "tombstone insert failed: disk says no" },
        { "asset delete", "CREATE TRIGGER t BEFORE DELETE ON media_assets BEGIN SELECT RAISE(ABORT, 'disk says no'); END;",
          true, "delete failed: disk says no" },
        { "usage delete", "CREATE TRIGGER t BEFORE DELETE ON set_media_usage BEGIN SELECT RAISE(ABORT, 'disk says no'); END;",
          false, "usage delete failed: disk says no" },
    };
    for (const auto& c : cases)
    {
        // The previous case rolled back, so its rows are still there and the same id could not be
        // counted as 1 again without this reset. Deleting the assets takes their variants along.
        ASSERT_TRUE (library.getDatabase().exec ("DELETE FROM media_assets; DELETE FROM set_media_usage; DELETE FROM removed_media_assets;"));
        const auto folder = addImported (idA);
        // A SQLite delete trigger fires per row, so the usage case needs this row to fail at all.
        useOnPad ("set1", idA);
        // Triggers must be on for this connection; otherwise the planted one would stay silent and
        // the removal would succeed.
        ASSERT_TRUE (library.getDatabase().setTriggersEnabled (true));
        ASSERT_TRUE (library.getDatabase().exec (c.trigger)) << c.name;

        EXPECT_FALSE (c.tombstone ? library.tombstoneAsset (idA) : library.removeAsset (idA, true)) << c.name;
        EXPECT_EQ (library.lastError(), c.error) << c.name;
        EXPECT_NE (library.findAsset (idA), nullptr) << c.name;
        EXPECT_EQ (count ("SELECT count(*) FROM media_assets"), 1) << c.name;
        EXPECT_EQ (count ("SELECT count(*) FROM media_variants"), 1) << c.name;
        EXPECT_EQ (count ("SELECT count(*) FROM removed_media_assets"), 0) << c.name;
        EXPECT_EQ (count ("SELECT count(*) FROM set_media_usage"), 1) << c.name;
        // Deleted files cannot be rolled back, so the folder must still be there when the database
        // work fails.
        EXPECT_TRUE (folder.isDirectory()) << c.name;
        // The connection is usable again: no transaction was left open.
        ASSERT_TRUE (library.getDatabase().exec ("DROP TRIGGER t;")) << c.name;
        // SQLite refuses BEGIN inside an open transaction, so success here proves that the failed
        // call ended its own.
        ASSERT_TRUE (library.getDatabase().beginImmediate()) << c.name;
        ASSERT_TRUE (library.getDatabase().commit()) << c.name;
    }
}

TEST_F (MediaLibraryRemovalTest, RemoveAssetsUnderFolderKeepsUsageRows)
{
    MediaAsset a, b, c;
    a.id = idA;
    a.parent_folder_path = "/watched/Show";
    b.id = idB;
    b.parent_folder_path = "/watched/Show";
    c.id = "media_00000000000c";
    // Differs from the other two only in the case of one letter. Folder matching is
    // case-sensitive, so two assets go and this one stays.
    c.parent_folder_path = "/watched/show";
    for (const auto& asset : { a, b, c })
        ASSERT_TRUE (test::insertLibraryAsset (library, asset, {}));
    useOnPad ("set1", idA);

    EXPECT_EQ (library.removeAssetsUnderFolder ("/watched/Show", true), 2);
    EXPECT_EQ (library.getAssets().size(), 1u);
    // Here the usage row survives, whereas removeAsset deletes it.
    EXPECT_EQ (library.listAssetUsage (idA).size(), 1u);
    EXPECT_EQ (library.removeAssetsUnderFolder ("/nowhere", true), 0);
}

TEST_F (MediaLibraryRemovalTest, OrphanCleanUpKeepsKnownAndTombstonedFoldersAndQuarantine)
{
    const auto known = addImported (idA);
    const auto tombstoned = addImported (idB);
    ASSERT_TRUE (library.tombstoneAsset (idB));
    // Sits where an asset folder would, but no asset row or tombstone names it.
    const auto stray = library.getMediaRoot().getChildFile ("2024/12/media_0123456789ab");
    stray.createDirectory();
    // Ten characters, hence the 10 bytes reclaimed below.
    stray.getChildFile ("original.mp3").replaceWithText ("0123456789");
    const auto quarantine = library.getMediaRoot().getChildFile ("bad media/2025-01-01/bad.wav");
    quarantine.getParentDirectory().createDirectory();
    quarantine.replaceWithText ("x");

    const auto result = library.cleanupOrphanedAssetFolders();
    EXPECT_EQ (result.foldersRemoved, 1);
    EXPECT_EQ (result.bytesReclaimed, 10);
    EXPECT_EQ (result.bytesRemaining, library.mediaStorageBytes());
    EXPECT_FALSE (stray.exists());
    EXPECT_TRUE (stray.getParentDirectory().isDirectory()) << "empty month folders stay";
    EXPECT_TRUE (known.isDirectory());
    EXPECT_TRUE (tombstoned.isDirectory());
    EXPECT_TRUE (quarantine.existsAsFile());
}

TEST_F (MediaLibraryRemovalTest, OrphanCleanUpKeepsAssetsAnotherInstanceCommittedAfterThisCacheWasRead)
{
    // Another instance commits an asset through its own connection: this
    // library's cache does not know it, media.db does.
    const juce::String otherId = "media_0000000000cc";
    const auto folder = library.assetFolderFor (otherId, juce::Time (2025, 0, 15, 12, 0));
    folder.createDirectory();
    folder.getChildFile ("original.wav").replaceWithText ("audio");
    {
        // The inner scope ends the second connection before the clean-up runs.
        SQLiteDatabase other;
        ASSERT_TRUE (other.open (library.getDatabaseFile()));
        ASSERT_TRUE (other.exec ("INSERT INTO media_assets (id, title, date_imported, source_path_key) VALUES "
                                 "('media_0000000000cc', 'Other', '2025-01-15T12:00:00.000Z', '/src/other.wav');"));
    }
    // Precondition: if the cache knew the asset, the test would not show that the clean-up also
    // consults the database.
    ASSERT_EQ (library.findAsset (otherId), nullptr);

    const auto result = library.cleanupOrphanedAssetFolders();
    EXPECT_EQ (result.foldersRemoved, 0);
    EXPECT_TRUE (folder.getChildFile ("original.wav").existsAsFile());
}

TEST_F (MediaLibraryRemovalTest, UsageIndexHasOneRowPerPadAndSummarisesBySet)
{
    // Five entries go in, but the one with an empty id is skipped, leaving four rows. With the
    // single row of set2 that makes the 5 counted below.
    ASSERT_TRUE (library.replaceSetMediaUsage ("set1", "Morning Show", "/sets/a.plinova",
                                               { { idA, "b1", "Jingles", 1 }, { idA, "b1", "Jingles", 3 }, { idA, "b2", "Beds", 2 },
                                                 { "", "b2", "Beds", 4 }, { idB, "b2", "Beds", 5 } }));
    ASSERT_TRUE (library.replaceSetMediaUsage ("set2", "Evening", "/sets/b.plinova", { { idA, "b9", "Stings", 0 } }));

    EXPECT_EQ (count ("SELECT count(*) FROM set_media_usage"), 5);
    const auto rows = library.listAssetUsage (idA);
    // Three pads in set1 and one in set2. The rows come back ordered by set name, bank and slot:
    // Evening, then Morning Show with Beds 2, Jingles 1 and Jingles 3.
    ASSERT_EQ (rows.size(), 4u);
    EXPECT_EQ (rows[0].set_name, "Evening");
    EXPECT_EQ (rows[1].bank_name, "Beds");
    EXPECT_EQ (rows[3].slot, 3);

    const auto summaries = library.summariseAssetUsageBySet (idA);
    ASSERT_EQ (summaries.size(), 2u);
    EXPECT_EQ (summaries[0].stableSetId, "set2");
    EXPECT_EQ (summaries[1].stableSetId, "set1");
    EXPECT_EQ (summaries[1].setPath, "/sets/a.plinova");
    // Jingles holds the asset on two pads but is listed once.
    EXPECT_EQ (summaries[1].bankNames.joinIntoString (","), "Beds,Jingles");

    // Saved again under a new name: replaced, not duplicated.
    ASSERT_TRUE (library.replaceSetMediaUsage ("set1", "Renamed", "/sets/a.plinova", { { idA, "b1", "Jingles", 1 } }));
    EXPECT_EQ (count ("SELECT count(*) FROM set_media_usage WHERE stable_set_id = 'set1'"), 1);
    ASSERT_TRUE (library.replaceSetMediaUsage ("set1", "Renamed", "/sets/a.plinova", {}));
    EXPECT_EQ (count ("SELECT count(*) FROM set_media_usage WHERE stable_set_id = 'set1'"), 0);
    EXPECT_FALSE (library.replaceSetMediaUsage ("", "x", "y", {}));

    // Only the row from set2 is left by now; clearing by asset reaches it without naming the set.
    ASSERT_TRUE (library.clearAssetUsage (idA));
    EXPECT_TRUE (library.listAssetUsage (idA).empty());
}

TEST_F (MediaLibraryRemovalTest, DeckQueueRenumbersAndSkipsEmptyIds)
{
    // Positions 5 and 9 become 0 and 1: the given numbers are dropped, and the entry with an empty
    // id leaves no gap.
    ASSERT_TRUE (library.saveDeckQueue ({ { 5, idA, "One", 1000 }, { 7, "", "skip", 0 }, { 9, idB, "Two", 2000 } }));
    std::vector<DeckQueueRow> rows;
    ASSERT_TRUE (library.loadDeckQueue (rows));
    ASSERT_EQ (rows.size(), 2u);
    EXPECT_EQ (rows[0], (DeckQueueRow { 0, idA, "One", 1000 }));
    EXPECT_EQ (rows[1], (DeckQueueRow { 1, idB, "Two", 2000 }));
    EXPECT_TRUE (library.isAssetInDeckQueue (idB));
    EXPECT_FALSE (library.isAssetInDeckQueue (""));

    ASSERT_TRUE (library.close());
    EXPECT_FALSE (library.saveDeckQueue ({}));
    EXPECT_FALSE (library.loadDeckQueue (rows));
    // The vector held two rows before the failed load, so a failure must empty it and not leave
    // stale rows for the caller.
    EXPECT_TRUE (rows.empty());
}
} // namespace plinova
