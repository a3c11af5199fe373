/*
 * Takes assets out of the media database and keeps the records that decide when their files may
 * go: tombstones, per-Set usage rows and the deck queue. A removal changes rows first, in an
 * immediate transaction, and touches folders on disk only after the commit, so a rolled-back
 * removal still has its files. A tombstoned asset leaves its folder in place until no usage or
 * queue row names it; listReapableTombstones then offers it. The orphan sweep takes the folders
 * that neither an asset row nor a tombstone claims. Removals end with loadAssets, because the
 * assets_ cache does not follow the deleted rows by itself.
 */
#include "library/MediaLibrary.h"
#include "library/MediaLibraryHelpers.h"

#include "model/DeckQueueTable.h"

#include <algorithm>
#include <set>

namespace plinova
{
namespace
{
    // A step that must have run to the end: prepared and stepped to DONE.
    bool runStatement (SQLiteStatement& statement)
    {
        if (! statement.isValid())
            return false;
        // step() answers whether a row came, and these inserts and deletes return none, so success
        // has to be read from failed() instead.
        statement.step();
        return ! statement.failed();
    }
} // namespace

// A delete by one text key: false for an empty key, a closed library or a
// statement that cannot be prepared; the step's outcome is not reported.
bool MediaLibrary::deleteRowsMatching (const char* sql, const juce::String& key)
{
    if (! db_.isOpen() || key.isEmpty())
        return false;
    auto remove = db_.prepare (sql);
    if (! remove.isValid())
        return false;
    remove.bindText (1, key);
    remove.step();
    // A key that matches no row also ends here, so true does not mean that something was deleted.
    return true;
}

// Asks the database rather than the assets_ cache, so rows another instance has committed count
// too. The SQL must take the key as its first parameter; one row is enough for true, hence the
// LIMIT 1 in the callers' queries. An empty key or a closed library gives false.
bool MediaLibrary::hasRowMatching (const char* sql, const juce::String& key) const
{
    if (! db_.isOpen() || key.isEmpty())
        return false;
    auto select = db_.prepare (sql);
    select.bindText (1, key);
    return select.step();
}

// Checks the asset, works out its folder (before anything changes) and
// deletes the asset's row (its variants, waveforms, markers, analysis rows
// and folder memberships go with it by the foreign keys) in one transaction,
// together with its usage rows (hard removal) or a tombstone (the normal
// removal). Every step is checked: a failed step rolls everything back.
bool MediaLibrary::removeAssetRows (const juce::String& assetId, bool tombstone, juce::File& folder)
{
    lastError_.clear();
    if (! db_.isOpen())
        return failWith ("MediaLibrary not open");
    if (assetId.isEmpty())
        return failWith ("Empty asset id");
    const auto* asset = findAsset (assetId);
    if (asset == nullptr)
        return failWith ("Asset not found: " + assetId);
    // The import date is needed to locate the folder and is lost with the asset, so the caller
    // could not work this out after the delete.
    folder = assetFolderFor (assetId, asset->date_imported);

    // Taking the write lock at the start makes a competing writer show up here, before any row has
    // changed. No transaction is open if this fails, so there is nothing to roll back.
    if (! db_.beginImmediate())
        return failWith ("begin txn failed: " + db_.lastErrorMessage());

    if (tombstone)
    {
        // Tombstoning an id that already has a tombstone refreshes its folder and time instead of
        // failing on the duplicate key.
        auto insert = db_.prepare ("INSERT INTO removed_media_assets (media_asset_id, asset_dir, removed_at) VALUES (?1, ?2, ?3) ON CONFLICT(media_asset_id) DO UPDATE SET   asset_dir = excluded.asset_dir, removed_at = excluded.removed_at");
        if (! insert.isValid())
            return failAndRollBack ("prepare tombstone insert failed: ");
        insert.bindText (1, assetId);
        insert.bindText (2, folder.getFullPathName());
        insert.bindText (3, nowIso());
        if (! runStatement (insert))
            return failAndRollBack ("tombstone insert failed: ");
    }

    {
        auto remove = db_.prepare ("DELETE FROM media_assets WHERE id = ?1");
        if (! remove.isValid())
            return failAndRollBack ("prepare delete failed: ");
        remove.bindText (1, assetId);
        if (! runStatement (remove))
            return failAndRollBack ("delete failed: ");
    }

    if (! tombstone)
    {
        // Hard removal also forgets where the asset was used; a tombstone
        // keeps those rows, since they keep its files from being reaped.
        auto usage = db_.prepare ("DELETE FROM set_media_usage WHERE media_asset_id = ?1");
        if (! usage.isValid())
            return failAndRollBack ("prepare usage delete failed: ");
        usage.bindText (1, assetId);
        if (! runStatement (usage))
            return failAndRollBack ("usage delete failed: ");
    }

    // A commit that SQLite refuses, for instance because the database is busy, can leave the
    // transaction open, so it has to be rolled back before the connection is used again.
    if (! db_.commit())
        return failAndRollBack ("commit failed: ");
    return true;
}

// Hard removal: rows first, then the files if asked for, then the cache.
bool MediaLibrary::removeAsset (const juce::String& assetId, bool deleteFiles)
{
    juce::File folder;
    if (! removeAssetRows (assetId, false, folder))
        return false;

    // A registered asset whose files live elsewhere has no such folder, so
    // its files are never touched.
    if (deleteFiles && folder.isDirectory())
        folder.deleteRecursively();
    // The rows are already gone at this point, so false from here means that the reload failed,
    // not that the asset is still registered.
    return loadAssets();
}

// The normal removal. The cache is reloaded only when the rows really changed; after a failure it
// still matches the database.
bool MediaLibrary::tombstoneAsset (const juce::String& assetId)
{
    // The files stay: the tombstone records their folder for the reaper.
    juce::File folder;
    return removeAssetRows (assetId, true, folder) && loadAssets();
}

bool MediaLibrary::isTombstoned (const juce::String& assetId) const
{
    return hasRowMatching ("SELECT 1 FROM removed_media_assets WHERE media_asset_id = ?1 LIMIT 1", assetId);
}

// Oldest removal first. A closed library gives the same empty list as one without tombstones.
juce::StringArray MediaLibrary::listTombstonedAssetIds() const
{
    juce::StringArray ids;
    if (! db_.isOpen())
        return ids;
    auto select = db_.prepare ("SELECT media_asset_id FROM removed_media_assets ORDER BY removed_at ASC");
    while (select.step())
        ids.add (select.columnText (0));
    return ids;
}

// Tombstones whose files nothing needs any more: neither a Set's usage rows nor the deck queue may
// name the asset. An asset tombstoned while one Set uses it is held back, and appears here once
// that Set's rows are cleared, provided it is not queued.
std::vector<TombstoneRecord> MediaLibrary::listReapableTombstones() const
{
    std::vector<TombstoneRecord> records;
    if (! db_.isOpen())
        return records;
    auto select = db_.prepare ("SELECT media_asset_id, asset_dir FROM removed_media_assets WHERE media_asset_id NOT IN (SELECT media_asset_id FROM set_media_usage)   AND media_asset_id NOT IN (SELECT media_asset_id FROM deck_queue) ORDER BY removed_at ASC");
    while (select.step())
        records.push_back ({ select.columnText (0), select.columnText (1) });
    return records;
}

// Removes the record only, not the folder. Without its tombstone the folder loses its protection
// from cleanupOrphanedAssetFolders, so this belongs after the files have been dealt with.
bool MediaLibrary::deleteTombstone (const juce::String& assetId)
{
    return deleteRowsMatching ("DELETE FROM removed_media_assets WHERE media_asset_id = ?1", assetId);
}

// Compares the parent folder by exact text, so assets in subfolders are not included: "/Sounds"
// does not match "/Sounds/Drums". A result of 0 stands for no match as well as for failure;
// lastError_, cleared at the start, tells them apart.
int32_t MediaLibrary::removeAssetsUnderFolder (const juce::String& folderPath, bool deleteFiles)
{
    lastError_.clear();
    // The comma runs failWith for its message and returns 0 in place of its bool.
    if (! db_.isOpen())
        return failWith ("MediaLibrary not open"), 0;

    // The id and the import date are what assetFolderFor needs once the rows are gone.
    std::vector<std::pair<juce::String, juce::Time>> collected;
    for (const auto& asset : assets_)
        if (asset.parent_folder_path == folderPath)
            collected.emplace_back (asset.id, asset.date_imported);
    if (collected.empty())
        return 0;

    // One transaction spans the whole folder, so a failed commit leaves all of its assets
    // registered.
    if (! db_.beginImmediate())
        return failWith ("begin txn failed: " + db_.lastErrorMessage()), 0;
    {
        auto remove = db_.prepare ("DELETE FROM media_assets WHERE id = ?1");
        if (! remove.isValid())
        {
            failWith ("prepare delete failed: " + db_.lastErrorMessage());
            db_.rollback();
            return 0;
        }
        for (const auto& [id, time] : collected)
        {
            // The statement is prepared once and run for each id; SQLite accepts new bindings only
            // after a reset.
            remove.reset();
            remove.bindText (1, id);
            remove.step();
        }
    }
    if (! db_.commit())
    {
        failWith ("commit failed: " + db_.lastErrorMessage());
        db_.rollback();
        return 0;
    }

    // Files are deleted only now, because up to the commit a rollback could bring back rows that
    // need them.
    if (deleteFiles)
        for (const auto& [id, time] : collected)
            if (const auto folder = assetFolderFor (id, time); folder.isDirectory())
                folder.deleteRecursively();

    loadAssets();
    return (int32_t) collected.size();
}

// Deletes the folders under the media root whose name is no known asset id. Ids are gathered from
// the cache, the asset table and the tombstones before the first folder is touched.
MediaLibrary::OrphanCleanupResult MediaLibrary::cleanupOrphanedAssetFolders()
{
    OrphanCleanupResult result;
    if (! db_.isOpen() || ! mediaRoot_.isDirectory())
        return result;

    // The ids come from media.db as it is now, not from this instance's
    // cache: another instance may have committed assets since the cache was
    // read. A read that fails keeps every folder.
    std::set<juce::String> keep;
    // Cached ids are added on top of the stored ones: a stale id can only spare a folder, never
    // cost one.
    for (const auto& asset : assets_)
        keep.insert (asset.id);
    // Tombstoned ids count as known, since their folders wait for the reaper and may still be used
    // by a Set or the queue.
    for (const char* sql : { "SELECT id FROM media_assets", "SELECT media_asset_id FROM removed_media_assets" })
    {
        auto select = db_.prepare (sql);
        if (! select.isValid())
            return result;
        while (select.step())
            keep.insert (select.columnText (0));
        // The loop ends the same way at the last row and on an error. Going on with a list cut
        // short would delete folders of live assets.
        if (select.failed())
            return result;
    }

    forEachAssetFolder (mediaRoot_, [&] (const juce::File& folder)
    {
        if (keep.count (folder.getFileName()) > 0)
            return;
        // The size has to be taken before the delete, while there is still something to measure.
        const auto bytes = folderBytes (folder);
        // A folder that could not be deleted completely adds nothing to either total.
        if (folder.deleteRecursively())
        {
            ++result.foldersRemoved;
            result.bytesReclaimed += bytes;
        }
    }, false);

    // Measured again after the sweep, so it includes what could not be removed. The early returns
    // above leave it at its default.
    result.bytesRemaining = mediaStorageBytes();
    return result;
}

// Swaps the full set of usage rows of one Set: the old rows go and one row per entry takes their
// place. An empty entry list therefore clears the Set's usage.
bool MediaLibrary::replaceSetMediaUsage (const juce::String& stableSetId, const juce::String& setName,
                                         const juce::String& setPath, const std::vector<SetMediaUsageEntry>& entries)
{
    if (! db_.isOpen() || stableSetId.isEmpty())
        return false;

    db_.exec ("BEGIN;");
    auto remove = db_.prepare ("DELETE FROM set_media_usage WHERE stable_set_id = ?1");
    if (! remove.isValid())
    {
        db_.exec ("ROLLBACK;");
        return false;
    }
    remove.bindText (1, stableSetId);
    remove.step();

    auto insert = db_.prepare ("INSERT INTO set_media_usage (media_asset_id, stable_set_id, set_name, set_path, stable_bank_id, bank_name, slot, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (! insert.isValid())
    {
        // Lets go of the delete, which has already run, before its transaction is undone.
        remove = {};
        db_.exec ("ROLLBACK;");
        return false;
    }

    // Taken once, so all rows written by one call carry the same time.
    const auto updatedAt = nowIso();
    for (const auto& entry : entries)
    {
        // An entry without an asset id has nothing to protect from the reaper. Three entries, one
        // of them without an id, give two rows.
        if (entry.mediaAssetId.isEmpty())
            continue;
        insert.reset();
        insert.bindText (1, entry.mediaAssetId);
        insert.bindText (2, stableSetId);
        insert.bindText (3, setName);
        insert.bindText (4, setPath);
        insert.bindText (5, entry.stableBankId);
        insert.bindText (6, entry.bankName);
        insert.bindInt (7, entry.slot);
        insert.bindText (8, updatedAt);
        insert.step();
    }
    // Both statements are ended before the COMMIT, which SQLite refuses while a write is still
    // pending.
    insert.reset();
    remove.reset();
    db_.exec ("COMMIT;");
    return true;
}

// Gives up a Set's claim on its media, which can make tombstoned assets reapable.
bool MediaLibrary::clearSetMediaUsage (const juce::String& stableSetId)
{
    return deleteRowsMatching ("DELETE FROM set_media_usage WHERE stable_set_id = ?1", stableSetId);
}

bool MediaLibrary::clearAssetUsage (const juce::String& assetId)
{
    return deleteRowsMatching ("DELETE FROM set_media_usage WHERE media_asset_id = ?1", assetId);
}

std::vector<SetMediaUsageRow> MediaLibrary::listAssetUsage (const juce::String& assetId) const
{
    std::vector<SetMediaUsageRow> rows;
    if (! db_.isOpen() || assetId.isEmpty())
        return rows;
    auto select = db_.prepare ("SELECT media_asset_id, stable_set_id, set_name, set_path, stable_bank_id, bank_name, slot FROM set_media_usage WHERE media_asset_id = ?1 ORDER BY set_name, bank_name, slot");
    select.bindText (1, assetId);
    while (select.step())
        rows.push_back ({ select.columnText (0), select.columnText (1), select.columnText (2), select.columnText (3),
                          select.columnText (4), select.columnText (5), select.columnInt (6) });
    return rows;
}

// Folds the usage rows into one summary per Set, in the order of listAssetUsage. Rows of one Set
// for "Bank A" slot 0, "Bank A" slot 3 and "Bank B" slot 1 become one summary with the bank names
// "Bank A" and "Bank B".
std::vector<SetUsageSummary> MediaLibrary::summariseAssetUsageBySet (const juce::String& assetId) const
{
    std::vector<SetUsageSummary> summaries;
    for (const auto& row : listAssetUsage (assetId))
    {
        // Sets are matched by their stable id, so two Sets that share a name stay separate.
        auto it = std::find_if (summaries.begin(), summaries.end(),
                                [&] (const SetUsageSummary& s) { return s.stableSetId == row.stable_set_id; });
        if (it == summaries.end())
        {
            summaries.push_back ({ row.stable_set_id, row.set_name, row.set_path, {} });
            // push_back may move the vector's storage, so the iterator is taken anew.
            it = std::prev (summaries.end());
        }
        it->bankNames.addIfNotAlreadyThere (row.bank_name);
    }
    return summaries;
}

// The output is emptied first, so a closed library leaves no old rows in it.
bool MediaLibrary::loadDeckQueue (std::vector<DeckQueueRow>& out) const
{
    out.clear();
    return db_.isOpen() && readDeckQueueRows (db_, out);
}

bool MediaLibrary::saveDeckQueue (const std::vector<DeckQueueRow>& rows)
{
    if (! db_.isOpen() || ! db_.beginImmediate())
        return false;
    // The commit is tried only after a complete write; if either fails, the rollback below
    // restores the previous queue.
    if (writeDeckQueueRows (db_, rows) && db_.commit())
        return true;
    db_.rollback();
    return false;
}

bool MediaLibrary::isAssetInDeckQueue (const juce::String& assetId) const
{
    return hasRowMatching ("SELECT 1 FROM deck_queue WHERE media_asset_id = ?1 LIMIT 1", assetId);
}
} // namespace plinova
