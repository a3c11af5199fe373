/*
 * Decides which assets are ready for a cue pad, either one asset at a time or as a snapshot of
 * many. Both ways judge a stored cue_meta row through validateCueMetaRow and an asset without such
 * a row by its duration alone, so they follow one rule. The snapshot joins assets, cue_meta and
 * variants into one ordered result, which readSnapshotRows folds back into one entry per asset.
 * Long key lists are spread over several statements and their results merged.
 */
#include "library/MediaLibrary.h"

#include "platform/PathLength.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>

namespace plinova
{
namespace
{
    // Reads the cue_meta values starting at column first (media_asset_id,
    // src_frames, src_rate, channels, lufs, auto_trim_start, auto_trim_end,
    // status, meta_version, seek_safe).
    void readMetaColumns (const SQLiteStatement& row, int first, CueMetaRowValues& values)
    {
        // The offsets fit the SELECT lists of both callers: first is 7 in the snapshot, so status
        // is read from column 14, and 0 in the single check, where it is column 7. A column added
        // to or moved within either list has to be followed here.
        values.rowAssetId = row.columnText (first);
        values.srcFrames = row.columnInt64 (first + 1);
        values.srcRate = row.columnDouble (first + 2);
        values.channels = row.columnInt (first + 3);
        values.lufs = row.columnDouble (first + 4);
        values.autoTrimStartMs = row.columnInt64 (first + 5);
        values.autoTrimEndMs = row.columnInt64 (first + 6);
        values.status = row.columnInt (first + 7);
        values.metaVersion = row.columnInt (first + 8);
        values.seekSafe = row.columnInt (first + 9);
    }

    // The columns are read by number, 0 to 21, so their order is fixed by readSnapshotRows. The
    // left joins keep assets that have no cue_meta row or no variant; their columns then come back
    // null. An asset with three variants gives one row for each of them. length() yields the blob
    // sizes without handing out the blobs.
    const char* const snapshotSelect =
        "SELECT a.id, a.source_path_key, a.duration_ms, a.sample_rate, a.channels, a.lufs_db, c.media_key, c.media_asset_id, c.src_frames, c.src_rate, c.channels, c.lufs, c.auto_trim_start, c.auto_trim_end, c.status, c.meta_version, c.seek_safe, length(c.peaks_lo), length(c.peaks_hi), length(c.mini), v.variant_type, v.file_path FROM media_assets a LEFT JOIN cue_meta c ON c.media_key = ('asset:' || a.id) LEFT JOIN media_variants v ON v.media_asset_id = a.id ";

    // A count of 0 gives the query over the whole library; a count of 3 adds WHERE
    // a.source_path_key IN (?,?,?).
    juce::String snapshotQuery (int keyCount)
    {
        juce::String sql (snapshotSelect);
        if (keyCount > 0)
        {
            // Plain "?" numbers the parameters 1, 2, ... as "?1", "?2" would,
            // but SQLite checks each explicit number against all earlier ones,
            // which makes preparing tens of thousands of them quadratic.
            sql.preallocateBytes ((size_t) (sql.getNumBytesAsUTF8() + (size_t) keyCount * 2 + 64));
            sql << "WHERE a.source_path_key IN (";
            for (int i = 1; i <= keyCount; ++i)
                sql << (i > 1 ? ",?" : "?");
            sql << ") ";
        }
        // Ordering by id keeps the rows of one asset together, which the grouping in
        // readSnapshotRows depends on. Within an asset the newest variant comes first.
        sql << "ORDER BY a.id, v.created_at DESC";
        return sql;
    }

    // Runs one snapshot statement and appends its assets to out.
    bool readSnapshotRows (SQLiteStatement& select, std::vector<CuePadSnapshotRow>& out)
    {
        if (! select.isValid())
            return false;
        juce::String previousId;
        bool any = false;
        while (select.step())
        {
            const auto id = select.columnText (0);
            // A changed id opens a new entry, and further rows of the same asset only add variants
            // to it. The flag any makes the first row open an entry even if its id equals the
            // empty starting value.
            if (! any || id != previousId)
            {
                any = true;
                previousId = id;
                CuePadSnapshotRow row;
                row.assetId = id;
                row.sourcePathKey = select.columnText (1);
                const auto assetDurationMs = select.columnInt (2);
                // An empty media_key stands for an asset that the join found no cue_meta row for.
                if (select.columnText (6).isNotEmpty())
                {
                    CueMetaRowValues values;
                    values.assetDurationMs = assetDurationMs;
                    values.assetSampleRate = select.columnInt (3);
                    values.assetChannels = select.columnInt (4);
                    values.assetLufsDb = select.columnDouble (5);
                    readMetaColumns (select, 7, values);
                    values.peaksLoBytes = select.columnInt64 (17);
                    values.peaksHiBytes = select.columnInt64 (18);
                    values.miniBytes = select.columnInt64 (19);
                    row.cuePadReady = validateCueMetaRow (id, values);
                }
                else
                {
                    // A duration equal to the minimum passes, as it does in isAssetCuePadReady.
                    row.cuePadReady = assetDurationMs > cuemeta::minimumCueMs - 1;
                }
                out.push_back (std::move (row));
            }

            const auto type = select.columnText (20);
            const auto path = select.columnText (21);
            // A row without a usable variant still leaves its asset in the result, just with no
            // variant from that row.
            if (type.isNotEmpty() && path.isNotEmpty() && fitsPathLength (path))
            {
                MediaVariant variant;
                variant.media_asset_id = id;
                variant.variant_type = type;
                variant.file_path = path;
                out.back().variants.push_back (std::move (variant));
            }
        }
        // step() ends the loop with false both at the last row and on an error. Only failed()
        // tells them apart, and after an error out may hold part of the assets, which the caller
        // clears.
        return ! select.failed();
    }
} // namespace

bool MediaLibrary::isAssetCuePadReady (const juce::String& assetId) const
{
    if (assetId.isEmpty() || ! db_.isOpen())
        return false;

    auto select = db_.prepare ("SELECT c.media_asset_id, c.src_frames, c.src_rate, c.channels, c.lufs, c.auto_trim_start, c.auto_trim_end, c.status, c.meta_version, c.seek_safe, a.duration_ms, a.sample_rate, a.channels, a.lufs_db, length(c.peaks_lo), length(c.peaks_hi), length(c.mini) FROM cue_meta c LEFT JOIN media_assets a ON a.id = c.media_asset_id WHERE c.media_key = ?1");
    if (! select.isValid())
        return false;
    // This is the same key form that snapshotSelect joins on.
    select.bindText (1, "asset:" + assetId);

    if (select.step())
    {
        CueMetaRowValues values;
        readMetaColumns (select, 0, values);
        // In this query the asset's own values come after the cue_meta columns, so the numbers
        // differ from those in readSnapshotRows.
        values.assetDurationMs = select.columnInt (10);
        values.assetSampleRate = select.columnInt (11);
        values.assetChannels = select.columnInt (12);
        values.assetLufsDb = select.columnDouble (13);
        values.peaksLoBytes = select.columnInt64 (14);
        values.peaksHiBytes = select.columnInt64 (15);
        values.miniBytes = select.columnInt64 (16);
        return validateCueMetaRow (assetId, values);
    }
    // Only a lookup that really found no row may go on to the duration rule; otherwise a read
    // error could report an asset as ready.
    if (select.failed())
        return false;

    const auto* asset = findAsset (assetId);
    return asset != nullptr && asset->duration_ms >= cuemeta::minimumCueMs;
}

bool MediaLibrary::readCuePadSnapshot (std::vector<CuePadSnapshotRow>& out) const
{
    // An empty key list selects every asset.
    return readCuePadSnapshot (juce::StringArray(), out);
}

bool MediaLibrary::readCuePadSnapshot (const juce::StringArray& sourcePathKeys, std::vector<CuePadSnapshotRow>& out) const
{
    out.clear();
    if (! db_.isOpen())
        return false;

    if (sourcePathKeys.isEmpty())
    {
        auto select = db_.prepare (snapshotQuery (0));
        if (! readSnapshotRows (select, out))
        {
            out.clear();
            return false;
        }
        return true;
    }

    // A key named twice must not give its asset twice when the keys are split.
    std::vector<juce::String> keys;
    {
        std::set<juce::String> seen;
        keys.reserve ((size_t) sourcePathKeys.size());
        for (const auto& key : sourcePathKeys)
            if (seen.insert (key).second)
                keys.push_back (key);
    }

    // SQLite binds at most this many parameters in one statement; more keys
    // are bound in chunks, each one statement.
    const auto limit = (size_t) juce::jmax (1, sqlite3_limit (db_.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1));
    const bool chunked = keys.size() > limit;
    SQLiteStatement select;
    size_t preparedFor = 0;
    // With a limit of 1000, 2500 unique keys run as 1000, 1000 and 500. The statement is prepared
    // again only when the size changes, so twice in this case.
    for (size_t start = 0; start < keys.size(); start += limit)
    {
        const auto count = std::min (limit, keys.size() - start);
        if (count != preparedFor)
        {
            select = db_.prepare (snapshotQuery ((int) count));
            preparedFor = count;
        }
        // SQLite refuses to bind parameters on a statement that has been stepped and not reset, so
        // the reset must come before the binds.
        select.reset();
        for (size_t i = 0; i < count; ++i)
            select.bindText ((int) i + 1, keys[start + i]);
        if (! readSnapshotRows (select, out))
        {
            // A failure in a later chunk also drops the earlier ones: the caller gets the full
            // snapshot or an empty one.
            out.clear();
            return false;
        }
    }

    // Chunks come back each in id order; one statement would give all in id
    // order. Each asset lies in one chunk only (keys are unique), so a stable
    // sort by id restores the single statement's order.
    if (chunked)
        std::stable_sort (out.begin(), out.end(), [] (const CuePadSnapshotRow& a, const CuePadSnapshotRow& b)
        {
            return a.assetId.compare (b.assetId) < 0;
        });
    return true;
}
} // namespace plinova
