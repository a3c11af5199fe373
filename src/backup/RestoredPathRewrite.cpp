/*
 * Rewrites the paths recorded in a restored database so that they name the files where the restore
 * put them. A RestoredPathMap is filled through addMediaFile and addSetFile, then
 * rewriteRestoredPaths looks up each recorded path in it and updates the known columns in one
 * transaction, committed only when the new paths and the row counts check out. For Set files, the
 * ids gathered by readLibraryAssetIds let unbindAssetsThisLibraryLacks clear asset links the
 * library cannot resolve. Both writers verify the file's schema on opening, roll back on failure,
 * and bring the log's content into the file before closing it.
 */
#include "backup/RestoredPathRewrite.h"

#include "model/SQLiteDatabase.h"
#include "model/SetFileSchema.h"
#include "platform/PathLength.h"

#include <sqlite3.h>
#include <unistd.h>

#include <vector>

namespace plinova
{
namespace pathrewrite
{
// Applied both to the paths stored in the map and to those looked up, so "Jingles\a.wav" and
// "Jingles/a.wav" meet as the same key.
juce::String withForwardSlashes (const juce::String& path)
{
    return path.replaceCharacter ('\\', '/');
}

// Decides which lookup a column gets: media files and media folders are matched by the end of the
// path, Set files by the whole path.
enum class PathKind
{
    mediaFile,
    mediaFolder,
    setFile
};

struct PathColumn
{
    const char* table;
    const char* column;
    PathKind kind;
    bool countsAsMedia; // a path that stays missing is listed
};

// The names go into the SQL text unquoted, so they must stay plain identifiers. A table or column
// the opened database lacks is skipped, which lets one list serve databases with different tables.
constexpr PathColumn pathColumns[] = {
    { "carts", "file_path", PathKind::mediaFile, true },
    { "media_variants", "file_path", PathKind::mediaFile, true },
    { "media_artifacts", "artifact_path", PathKind::mediaFile, false },
    { "removed_media_assets", "asset_dir", PathKind::mediaFolder, false },
    { "set_media_usage", "set_path", PathKind::setFile, false },
};

bool hasColumn (SQLiteDatabase& db, const char* table, const char* column)
{
    auto query = db.prepare ("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2;");
    query.bindText (1, table);
    query.bindText (2, column);
    return query.step();
}

// Asked of the system as the path is written: juce::File would first tidy
// the path up, in time that grows with the square of its length.
bool existsHere (const juce::String& path)
{
    // A relative or Windows path counts as absent: access() would resolve it against the current
    // directory and could find an unrelated file. F_OK asks for existence alone, so a folder
    // passes too.
    return path.startsWithChar ('/') && fitsPathLength (path) && ::access (path.toRawUTF8(), F_OK) == 0;
}

juce::String tooLongText (const juce::String& path)
{
    return overlongPathReason (path, "a recorded path");
}

// Inner quotes are doubled, as SQL asks for in identifiers: a"b becomes "a""b".
juce::String quotedName (const juce::String& name)
{
    return "\"" + name.replace ("\"", "\"\"") + "\"";
}

// The row count of each table a rewrite updates, to prove it removed none (a
// conflict clause would do so silently, and the foreign keys of the rows it
// removed would go on to remove more elsewhere). No table but these can lose
// a row first: a recorded path is no key that a foreign key could name.
bool countRows (SQLiteDatabase& db, const juce::StringArray& tables, std::map<juce::String, juce::int64>& counts)
{
    counts.clear();
    for (const auto& table : tables)
    {
        auto count = db.prepare ("SELECT count(*) FROM " + quotedName (table) + ";");
        // count(*) gives one row even for an empty table, so a step without a row is an error and
        // not a zero.
        if (! count.isValid() || ! count.step())
            return false;
        counts[table] = count.columnInt64 (0);
    }
    return true;
}

// Why a column's rewrite stopped: the database's own error, or a refusal of ours.
struct RewriteFailure
{
    // Stays empty when the database itself failed; the caller then reports the database's last
    // error.
    juce::String reason;
};

// Works in three passes: collect the changes, write them, read them back. Needs the caller's open
// transaction, since a false return can leave some rows already updated for the caller to roll
// back. The count in rewritten grows only when the whole column succeeded.
bool rewriteColumn (SQLiteDatabase& db, const PathColumn& column, const RestoredPathMap& map, int& rewritten,
                    MissingPaths& missing, RewriteFailure& failure)
{
    // Collected before anything is written, because updating a table while a SELECT still walks it
    // may skip rows or visit them twice.
    std::vector<std::pair<juce::int64, juce::String>> changes;
    {
        // The comparison leaves out NULL as well as empty paths, as NULL <> '' is not true in SQL.
        auto rows = db.prepare (juce::String ("SELECT rowid, ") + column.column + " FROM " + column.table + " WHERE "
                                + column.column + " <> '';");
        if (! rows.isValid())
            return false;
        while (rows.step())
        {
            const auto recorded = rows.columnText (1);
            // Checked before the lookup, and one overlong path stops the whole rewrite instead of
            // being passed over.
            if (! fitsPathLength (recorded))
            {
                failure.reason = tooLongText (recorded);
                return false;
            }
            const auto restored = column.kind == PathKind::mediaFile     ? map.mediaFileFor (recorded)
                                  : column.kind == PathKind::mediaFolder ? map.mediaFolderFor (recorded)
                                                                         : map.setFileFor (recorded);
            // A path the map returns unchanged needs no write and is not missing. One the map does
            // not know is left as recorded, and is listed only if its column counts as media and
            // nothing stands at that path here.
            if (restored.isNotEmpty() && restored != recorded)
                changes.emplace_back (rows.columnInt64 (0), restored);
            else if (restored.isEmpty() && column.countsAsMedia && ! existsHere (recorded))
                missing.add (recorded);
        }
        // The loop ends in the same way after the last row and on a read error; without this
        // check, a half-read table would pass as complete.
        if (rows.failed())
            return false;
    }
    if (changes.empty())
        return true;
    auto update = db.prepare (juce::String ("UPDATE ") + column.table + " SET " + column.column
                              + " = ?1 WHERE rowid = ?2;");
    if (! update.isValid())
        return false;
    int done = 0;
    for (const auto& [rowid, path] : changes)
    {
        // A statement that has been stepped must be reset before it takes new values.
        update.reset();
        update.bindText (1, path);
        update.bindInt64 (2, rowid);
        update.step();
        if (update.failed())
            return false;
        // A conflict clause may skip the row ("OR IGNORE") without an error.
        if (sqlite3_changes (db.handle()) == 1)
            ++done;
    }
    update = {};
    // Each row must now hold its new path (a "REPLACE" elsewhere may have
    // removed one rewritten before).
    auto check = db.prepare (juce::String ("SELECT ") + column.column + " FROM " + column.table + " WHERE rowid = ?1;");
    if (! check.isValid())
        return false;
    int holding = 0;
    for (const auto& [rowid, path] : changes)
    {
        check.reset();
        check.bindInt64 (1, rowid);
        if (check.step() && check.columnText (0) == path)
            ++holding;
    }
    // Both counts must match the number of changes. With three changes and one skipped by a
    // conflict clause, done and holding are 2, and the reason reads "carts kept 2 of the 3 paths
    // it was given."
    if (done != (int) changes.size() || holding != (int) changes.size())
    {
        failure.reason = juce::String (column.table) + " kept " + juce::String (juce::jmin (done, holding)) + " of the "
                         + juce::String ((int) changes.size()) + " paths it was given.";
        return false;
    }
    rewritten += done;
    return true;
}

// Leaves a restored file as the other restored files are: whole in itself,
// in the rollback journal mode. Another connection (the Sets list reads every
// Set file of its folder in the background) can keep the file in log mode
// for a while; what the log holds is then copied into the file, waiting for
// that reader as every statement does. SQLite's files beside it are never
// removed by hand: a log may hold what was just committed.
bool leaveLogMode (SQLiteDatabase& db, juce::String& problem)
{
    const auto journalMode = [&db] {
        auto mode = db.prepare ("PRAGMA journal_mode;");
        return mode.isValid() && mode.step() ? mode.columnText (0).toLowerCase() : juce::String();
    };
    if (journalMode() != "wal")
        return true;
    if (! db.checkpointLog (problem))
        return false;
    db.exec ("PRAGMA journal_mode = DELETE;");
    return true;
}
} // namespace pathrewrite

// Records the file and, if its relative path has a folder, that folder too. For "Jingles/a.wav"
// the folder entry is "Jingles", pointing at the restored file's parent; a bare "a.wav" adds no
// folder entry.
void RestoredPathMap::addMediaFile (const juce::String& relativePath, const juce::File& restoredFile)
{
    const auto relative = pathrewrite::withForwardSlashes (relativePath);
    files_.add (relative, restoredFile.getFullPathName());
    if (relative.containsChar ('/'))
        folders_.add (relative.upToLastOccurrenceOf ("/", false, false),
                      restoredFile.getParentDirectory().getFullPathName());
}

// An empty source path is ignored, and a second call with the same source replaces the first
// target.
void RestoredPathMap::addSetFile (const juce::String& sourcePath, const juce::File& restoredFile)
{
    if (sourcePath.isNotEmpty())
        sets_[pathrewrite::withForwardSlashes (sourcePath)] = restoredFile.getFullPathName();
}

bool RestoredPathMap::isEmpty() const noexcept
{
    // folders_ needs no check, since addMediaFile adds to it only after adding to files_.
    return files_.isEmpty() && sets_.empty();
}

// The leading folders of a recorded path belong to the machine that recorded it, so the end is
// what is matched: "Jingles/a.wav" is a suffix of "D:/Show/Jingles/a.wav". An empty result means
// no entry.
juce::String RestoredPathMap::mediaFileFor (const juce::String& recordedPath) const
{
    return files_.longestSuffixOf (pathrewrite::withForwardSlashes (recordedPath));
}

juce::String RestoredPathMap::mediaFolderFor (const juce::String& recordedPath) const
{
    return folders_.longestSuffixOf (pathrewrite::withForwardSlashes (recordedPath));
}

// Unlike media, the whole path must be equal once the slashes are turned; otherwise the result is
// empty.
juce::String RestoredPathMap::setFileFor (const juce::String& recordedPath) const
{
    const auto found = sets_.find (pathrewrite::withForwardSlashes (recordedPath));
    return found != sets_.end() ? found->second : juce::String();
}

bool rewriteRestoredPaths (const juce::File& database, const OwnSchema& own, const RestoredPathMap& map,
                           int& rewritten, juce::StringArray& missing, juce::String& error)
{
    MissingPaths missingPaths (missing);
    return rewriteRestoredPaths (database, own, map, rewritten, missingPaths, error);
}

// Adds to rewritten only after the file has closed. On failure, missing may already have received
// paths from the columns read so far.
bool rewriteRestoredPaths (const juce::File& database, const OwnSchema& own, const RestoredPathMap& map,
                           int& rewritten, MissingPaths& missing, juce::String& error)
{
    // The detail is built before this runs, so the rollback cannot replace the database error it
    // quotes.
    const auto fail = [&error, &database] (SQLiteDatabase& db, const juce::String& detail) {
        error = "Could not update the file paths of " + database.getFileName() + ": " + detail;
        if (db.isOpen())
        {
            db.rollback();
            db.close();
        }
        return false;
    };

    SQLiteDatabase db;
    juce::String foreign;
    if (! db.openVerified (database, false, own, &foreign))
        return fail (db, foreign.isNotEmpty() ? "it holds " + foreign + ", which Plinova never creates."
                                              : juce::String ("the restored file does not open."));
    // SQLite does not leave log mode inside a transaction, so this has to precede beginImmediate.
    db.exec ("PRAGMA journal_mode = DELETE;");
    // Takes the write lock at once, so no other connection can change rows between the first count
    // and the last.
    if (! db.beginImmediate())
        return fail (db, db.lastErrorMessage());
    std::vector<const pathrewrite::PathColumn*> columns;
    juce::StringArray updated;
    for (const auto& column : pathrewrite::pathColumns)
        if (pathrewrite::hasColumn (db, column.table, column.column))
        {
            columns.push_back (&column);
            updated.addIfNotAlreadyThere (column.table);
        }
    std::map<juce::String, juce::int64> rowsBefore, rowsAfter;
    if (! pathrewrite::countRows (db, updated, rowsBefore))
        return fail (db, db.lastErrorMessage());
    int changed = 0;
    pathrewrite::RewriteFailure failure;
    for (const auto* column : columns)
        if (! pathrewrite::rewriteColumn (db, *column, map, changed, missing, failure))
            return fail (db, failure.reason.isNotEmpty() ? failure.reason : db.lastErrorMessage());
    if (! pathrewrite::countRows (db, updated, rowsAfter))
        return fail (db, db.lastErrorMessage());
    // Both maps have the same tables as keys. If a table held 40 rows and now holds 39, the whole
    // rewrite is rolled back, even though each path read back correctly.
    for (const auto& [table, before] : rowsBefore)
        if (const auto after = rowsAfter[table]; after != before)
            return fail (db, table + " held " + juce::String (before) + " rows before its paths were rewritten and "
                                 + juce::String (after) + " after.");
    if (! db.commit())
        return fail (db, db.lastErrorMessage());
    // The new paths are committed by now, so a failure from here on reports the problem but no
    // longer undoes them.
    if (juce::String problem; ! pathrewrite::leaveLogMode (db, problem))
        return fail (db, "its log could not be written into it: " + problem);
    if (! db.close())
        return fail (db, "the restored file stays open.");
    rewritten += changed;
    restoreStepReached();
    return true;
}

// On false the set may be empty or only partly filled and must not be used: ids missing from it
// would look like assets the library lacks.
bool readLibraryAssetIds (const juce::File& mediaDatabase, std::set<juce::String>& ids)
{
    ids.clear();
    if (mediaDatabase == juce::File() || ! mediaDatabase.existsAsFile())
        return false;
    SQLiteDatabase db;
    if (! db.openReadOnly (mediaDatabase))
        return false;
    auto rows = db.prepare ("SELECT id FROM media_assets;");
    if (! rows.isValid())
        return false;
    while (rows.step())
        ids.insert (rows.columnText (0));
    return ! rows.failed();
}

// Clears a cart's asset id only when the library lacks it and the cart's file exists here. A cart
// whose file is absent keeps its id. With an empty library set, every bound cart whose file is
// present is unbound.
bool unbindAssetsThisLibraryLacks (const juce::File& setFile, const std::set<juce::String>& libraryAssets, int& unbound,
                                   juce::String& error)
{
    SQLiteDatabase db;
    const auto fail = [&error, &setFile, &db] (const juce::String& detail) {
        error = "Could not update the media of " + setFile.getFileName() + ": " + detail;
        if (db.isOpen())
        {
            db.rollback();
            db.close();
        }
        return false;
    };
    juce::String foreign;
    if (! db.openVerified (setFile, false, SetFileSchema::own(), &foreign))
        return fail (foreign.isNotEmpty() ? "it holds " + foreign + ", which Plinova never creates."
                                          : juce::String ("the restored file does not open."));
    // Opening for writing turns the file to WAL: it goes back, as the other
    // restored files are left.
    db.exec ("PRAGMA journal_mode = DELETE;");
    std::vector<juce::int64> lacking;
    // A Set file without these columns has nothing to unbind and still counts as a success.
    if (pathrewrite::hasColumn (db, "carts", "media_asset_id") && pathrewrite::hasColumn (db, "carts", "file_path"))
    {
        auto rows = db.prepare ("SELECT rowid, media_asset_id, file_path FROM carts WHERE media_asset_id <> '';");
        if (! rows.isValid())
            return fail (db.lastErrorMessage());
        while (rows.step())
            if (libraryAssets.count (rows.columnText (1)) == 0 && pathrewrite::existsHere (rows.columnText (2)))
                lacking.push_back (rows.columnInt64 (0));
        if (rows.failed())
            return fail (db.lastErrorMessage());
    }
    // With nothing to clear, no transaction is opened, but the log mode and the close below are
    // still seen to.
    if (! lacking.empty())
    {
        if (! db.beginImmediate())
            return fail (db.lastErrorMessage());
        auto update = db.prepare ("UPDATE carts SET media_asset_id = '' WHERE rowid = ?1;");
        if (! update.isValid())
            return fail (db.lastErrorMessage());
        for (const auto rowid : lacking)
        {
            update.reset();
            update.bindInt64 (1, rowid);
            update.step();
            if (update.failed())
                return fail (db.lastErrorMessage());
        }
        update = {};
        if (! db.commit())
            return fail (db.lastErrorMessage());
    }
    if (juce::String problem; ! pathrewrite::leaveLogMode (db, problem))
        return fail ("its log could not be written into it: " + problem);
    if (! db.close())
        return fail ("the restored file stays open.");
    // Counted only once the changes are committed and the file is closed, so a failed call adds
    // nothing.
    unbound += (int) lacking.size();
    return true;
}
} // namespace plinova
