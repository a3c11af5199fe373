/*
 * Keeps a SQLite table in sets.db with one row per stable Set id, saying where the Set's file is
 * and how the Set is listed. open has to come first: it creates the table or adds its missing
 * columns, and while the database is closed, reads come back empty and nothing is written. The
 * list calls share runList, and every read leaves its outcome in lastReadFailed_, which tells an
 * empty result from a failed one until the next read overwrites it. Deleting and hiding are marks
 * in columns, so no row is ever dropped here.
 */
#include "model/SetsRegistry.h"

#include "model/SetModel.h"
#include "platform/PathKey.h"

namespace plinova
{
namespace
{
// Runs on each open that gets this far, hence IF NOT EXISTS. A table that already exists keeps the
// columns it has, so a column added here also needs an entry in listColumns to reach older
// databases.
const char* const createScript =
    "CREATE TABLE IF NOT EXISTS sets ("
    " stable_set_id TEXT PRIMARY KEY,"
    " file_path TEXT NOT NULL,"
    " display_name TEXT NOT NULL DEFAULT '',"
    " content_fingerprint TEXT NOT NULL DEFAULT '',"
    " source_package_id TEXT NULL,"
    " last_opened_at TEXT NULL,"
    " deleted_at TEXT NULL,"
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL,"
    " original_source_path TEXT NULL,"
    " source_kind TEXT NOT NULL DEFAULT 'opened_in_place',"
    " adopted_at TEXT NULL,"
    " last_known_exists_at TEXT NULL,"
    " removed_from_sidebar INTEGER NOT NULL DEFAULT 0,"
    " removed_from_sidebar_at TEXT NULL,"
    " pinned INTEGER NOT NULL DEFAULT 0,"
    " sidebar_order INTEGER NULL"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_sets_last_opened ON sets (last_opened_at);"
    "CREATE INDEX IF NOT EXISTS idx_sets_deleted     ON sets (deleted_at);";

// The name is looked up among the table's present columns; the statement runs only when it is
// absent.
struct AddedColumn
{
    const char* name;
    const char* statement;
};

// SQLite has no IF NOT EXISTS for ADD COLUMN, so adding a column twice is an error and each name
// is checked first. The NOT NULL columns need their default, which is what existing rows then
// hold.
const AddedColumn listColumns[] = {
    { "original_source_path", "ALTER TABLE sets ADD COLUMN original_source_path    TEXT NULL;" },
    { "source_kind", "ALTER TABLE sets ADD COLUMN source_kind             TEXT NOT NULL DEFAULT 'opened_in_place';" },
    { "adopted_at", "ALTER TABLE sets ADD COLUMN adopted_at              TEXT NULL;" },
    { "last_known_exists_at", "ALTER TABLE sets ADD COLUMN last_known_exists_at    TEXT NULL;" },
    { "removed_from_sidebar", "ALTER TABLE sets ADD COLUMN removed_from_sidebar    INTEGER NOT NULL DEFAULT 0;" },
    { "removed_from_sidebar_at", "ALTER TABLE sets ADD COLUMN removed_from_sidebar_at TEXT NULL;" },
    { "pinned", "ALTER TABLE sets ADD COLUMN pinned                  INTEGER NOT NULL DEFAULT 0;" },
    { "sidebar_order", "ALTER TABLE sets ADD COLUMN sidebar_order           INTEGER NULL;" },
};

// runList reads columns by position, 0 to 8 in this order, so the lists must all keep the same
// column sequence.
const char* const selectAll =
    "SELECT stable_set_id, file_path, display_name, content_fingerprint,        source_package_id, last_opened_at, deleted_at, created_at, updated_at FROM sets;";
// The IS NULL term sorts as 0 or 1, which puts Sets that were never opened after the opened ones.
const char* const selectActive =
    "SELECT stable_set_id, file_path, display_name, content_fingerprint,        source_package_id, last_opened_at, deleted_at, created_at, updated_at FROM sets WHERE deleted_at IS NULL ORDER BY last_opened_at IS NULL, last_opened_at DESC;";
const char* const selectDeleted =
    "SELECT stable_set_id, file_path, display_name, content_fingerprint,        source_package_id, last_opened_at, deleted_at, created_at, updated_at FROM sets WHERE deleted_at IS NOT NULL ORDER BY deleted_at DESC;";
// Adds pinned as column 9, which runList reads only when asked. SQLite sorts NULL first in
// ascending order, so the IS NULL term is needed to put unplaced Sets last: orders 2, NULL, 1 come
// out as 1, 2, NULL.
const char* const selectSidebar =
    "SELECT stable_set_id, file_path, display_name, content_fingerprint,        source_package_id, last_opened_at, deleted_at, created_at, updated_at,        pinned FROM sets WHERE deleted_at IS NULL AND removed_from_sidebar = 0 ORDER BY pinned DESC,          sidebar_order IS NULL, sidebar_order,          created_at,          display_name COLLATE NOCASE;";

// ?6 is the opened flag and ?7 the current time. With ?6 = 1 an existing row gets a new
// last_opened_at and loses its deleted mark; with 0 both stay as they were. created_at, pinned and
// removed_from_sidebar are not in the update list, so a known Set keeps them.
const char* const upsertSql =
    "INSERT INTO sets     (stable_set_id, file_path, display_name, content_fingerprint,      source_package_id, last_opened_at, deleted_at, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5,         CASE WHEN ?6 = 1 THEN ?7 ELSE NULL END,         NULL, ?7, ?7) ON CONFLICT(stable_set_id) DO UPDATE SET     file_path           = excluded.file_path,     display_name        = excluded.display_name,     content_fingerprint = excluded.content_fingerprint,     source_package_id   = excluded.source_package_id,     last_opened_at      = CASE WHEN ?6 = 1 THEN excluded.last_opened_at                               ELSE sets.last_opened_at END,     deleted_at          = CASE WHEN ?6 = 1 THEN NULL                               ELSE sets.deleted_at END,     updated_at          = excluded.updated_at;";

// For a known id only the two times change: the stored path, name and fingerprint win over the
// ones passed in.
const char* const recordInPlaceSql =
    "INSERT INTO sets     (stable_set_id, file_path, display_name, content_fingerprint,      source_kind, last_known_exists_at, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'opened_in_place', ?5, ?5, ?5) ON CONFLICT(stable_set_id) DO UPDATE SET     last_known_exists_at = excluded.last_known_exists_at,     updated_at           = excluded.updated_at;";

juce::String nowIso()
{
    return juce::Time::getCurrentTime().toISO8601 (true);
}

} // namespace

bool SetsRegistry::open (const juce::File& folder)
{
    folder.createDirectory();
    file = folder.getChildFile ("sets.db");
    // ensureSchema needs the open connection, so the order of the two operands matters.
    if (! db.open (file) || ! ensureSchema())
    {
        juce::Logger::writeToLog ("SetsRegistry open failed: " + db.lastErrorMessage());
        return false;
    }
    return true;
}

void SetsRegistry::close()
{
    db.close();
}

// Creates the table, adds what an older one lacks and stamps the version last. A failure on the
// way leaves the old version number, so the next open goes through the same steps and skips the
// columns already added.
bool SetsRegistry::ensureSchema()
{
    if (! db.isOpen() || ! db.exec (createScript))
        return false;

    {
        // A new database reports version 0 and takes the full column check; a version above 1
        // skips it. The enclosing block ends the statement's life before the table is altered.
        auto version = db.prepare ("PRAGMA user_version;");
        if (version.step() && version.columnInt (0) > 1)
            return true;
        if (! noteReadEnd (version))
            return false;
    }

    auto columns = readColumns();
    if (lastReadFailed_)
        return false;
    for (const auto& column : listColumns)
        if (columns.count (column.name) == 0 && ! db.exec (column.statement))
            return false;

    // Read again so that the version is stamped only once every listed column is really there.
    columns = readColumns();
    if (lastReadFailed_)
        return false;
    for (const auto& column : listColumns)
        if (columns.count (column.name) == 0)
            return false;

    return db.exec ("PRAGMA user_version = " + juce::String (schemaVersion) + ";");
}

// Returns the names of the table's columns. An empty set can mean a closed database or a failed
// read; only the latter sets lastReadFailed_.
std::set<juce::String> SetsRegistry::readColumns()
{
    std::set<juce::String> names;
    lastReadFailed_ = false;
    if (! db.isOpen())
        return names;
    auto statement = db.prepare ("PRAGMA table_info(sets);");
    // Column 1 of a table_info row is the column's name.
    while (statement.step())
        names.insert (statement.columnText (1));
    if (! noteReadEnd (statement))
        names.clear();
    return names;
}

// step() returning false may mean the rows ran out or that an error occurred; this tells them
// apart, and also catches a statement that could not be prepared. Call it right after the read,
// while lastErrorMessage still belongs to it.
bool SetsRegistry::noteReadEnd (const SQLiteStatement& statement)
{
    lastReadFailed_ = ! statement.isValid() || statement.failed();
    if (lastReadFailed_)
        juce::Logger::writeToLog ("SetsRegistry read failed: " + db.lastErrorMessage());
    return ! lastReadFailed_;
}

// All or nothing: an error after some rows gives an empty list with lastReadFailed_ set, never a
// partial one. withPinned may be true only for SQL that selects a tenth column.
std::vector<SetsRegistry::Entry> SetsRegistry::runList (const juce::String& sql, bool withPinned)
{
    std::vector<Entry> entries;
    lastReadFailed_ = false;
    if (! db.isOpen())
        return entries;

    auto statement = db.prepare (sql);
    while (statement.step())
    {
        Entry entry;
        entry.stableSetId = statement.columnText (0);
        entry.file = juce::File (statement.columnText (1));
        entry.displayName = statement.columnText (2);
        entry.contentFingerprint = statement.columnText (3);
        entry.sourcePackageId = statement.columnText (4);
        entry.lastOpenedAt = statement.columnText (5);
        entry.deletedAt = statement.columnText (6);
        entry.createdAt = statement.columnText (7);
        entry.updatedAt = statement.columnText (8);
        if (withPinned)
            entry.pinned = statement.columnInt (9) != 0;
        entries.push_back (std::move (entry));
    }
    if (! noteReadEnd (statement))
        entries.clear();
    return entries;
}

std::vector<SetsRegistry::Entry> SetsRegistry::listAll() { return runList (selectAll, false); }
std::vector<SetsRegistry::Entry> SetsRegistry::listActive() { return runList (selectActive, false); }
std::vector<SetsRegistry::Entry> SetsRegistry::listDeleted() { return runList (selectDeleted, false); }
std::vector<SetsRegistry::Entry> SetsRegistry::listForSidebar() { return runList (selectSidebar, true); }

// found is false for an empty id, a closed database, an unknown id and a failed read alike;
// lastReadFailed_ singles out the last. Deleted and hidden Sets are found too, with their flags
// set.
SetsRegistry::LookupResult SetsRegistry::lookup (const juce::String& stableSetId)
{
    LookupResult result;
    lastReadFailed_ = false;
    if (stableSetId.isEmpty() || ! db.isOpen())
        return result;

    auto statement = db.prepare ("SELECT file_path, deleted_at, removed_from_sidebar FROM sets WHERE stable_set_id = ?1 LIMIT 1;");
    statement.bindText (1, stableSetId);
    if (statement.step())
    {
        result.found = true;
        result.file = juce::File (statement.columnText (0));
        result.deleted = statement.columnText (1).isNotEmpty();
        result.removedFromSidebar = statement.columnInt (2) != 0;
    }
    else
    {
        noteReadEnd (statement);
    }
    return result;
}

// A model without an id has nothing to record, which counts as success even when the database is
// closed.
bool SetsRegistry::upsertFromModel (const SetModel& model, const juce::String& filePath, bool markOpened)
{
    if (model.stableSetId.isEmpty())
        return true;
    if (! db.isOpen())
        return false;

    // An unnamed Set is listed under its file's name, so a path ending in "Evening.db" gives
    // "Evening".
    const auto name = model.displayName.isNotEmpty() ? model.displayName
                                                     : juce::File (filePath).getFileNameWithoutExtension();
    auto statement = db.prepare (upsertSql);
    if (! statement.isValid())
        return false;
    statement.bindText (1, model.stableSetId);
    statement.bindText (2, filePath);
    statement.bindText (3, name);
    statement.bindText (4, model.contentFingerprint);
    statement.bindText (5, model.sourcePackageId);
    statement.bindInt (6, markOpened ? 1 : 0);
    statement.bindText (7, nowIso());
    statement.step();
    return ! statement.failed();
}

void SetsRegistry::recordOpenedInPlace (const juce::String& filePath, const juce::String& stableSetId,
                                        const juce::String& displayName, const juce::String& contentFingerprint)
{
    recordOpenedInPlace (std::vector<InPlaceRecord> { { filePath, stableSetId, displayName, contentFingerprint } });
}

void SetsRegistry::recordOpenedInPlace (const std::vector<InPlaceRecord>& records)
{
    if (! db.isOpen() || records.empty())
        return;
    // One transaction for the whole batch. If it cannot be started the rows are still written,
    // just without the closing commit.
    const bool inTransaction = db.beginImmediate();
    auto statement = db.prepare (recordInPlaceSql);
    const auto now = nowIso();
    for (const auto& record : records)
    {
        if (record.stableSetId.isEmpty())
            continue;
        // SQLite refuses new bindings on a statement that has been stepped, so it is reset before
        // each record.
        statement.reset();
        statement.bindText (1, record.stableSetId);
        statement.bindText (2, record.filePath);
        statement.bindText (3, record.displayName);
        statement.bindText (4, record.contentFingerprint);
        statement.bindText (5, now);
        statement.step();
    }
    // Lets go of the statement before the commit, so that none is still in use by then.
    statement = {};
    if (inTransaction)
        db.commit();
}

// True means the statement ran, not that a row changed: an unknown id matches nothing and still
// succeeds.
bool SetsRegistry::rename (const juce::String& stableSetId, const juce::String& displayName)
{
    if (stableSetId.isEmpty())
        return true;
    if (! db.isOpen())
        return false;
    auto statement = db.prepare ("UPDATE sets SET display_name = ?1, updated_at = ?2 WHERE stable_set_id = ?3;");
    if (! statement.isValid())
        return false;
    statement.bindText (1, displayName);
    statement.bindText (2, nowIso());
    statement.bindText (3, stableSetId);
    statement.step();
    return ! statement.failed();
}

bool SetsRegistry::restoreDeleted (const juce::String& stableSetId)
{
    if (stableSetId.isEmpty())
        return true;
    if (! db.isOpen())
        return false;
    // The deleted_at condition keeps updated_at unchanged for a Set that is not deleted.
    auto statement = db.prepare ("UPDATE sets SET deleted_at = NULL, updated_at = ?1 WHERE stable_set_id = ?2 AND deleted_at IS NOT NULL;");
    if (! statement.isValid())
        return false;
    statement.bindText (1, nowIso());
    statement.bindText (2, stableSetId);
    statement.step();
    return ! statement.failed();
}

// Hides one Set from the sidebar list; its file is not touched. When both the file and the id are
// given, an entry has to match both; when one is given, the other test is skipped. ok says the Set
// is not listed any more, found says whether it was listed before the call.
SetsRegistry::RemoveResult SetsRegistry::removeFromSidebar (const juce::File& setFile, const juce::String& stableSetId)
{
    RemoveResult result;
    result.file = setFile;
    const bool haveFile = setFile.getFullPathName().isNotEmpty();
    if (! db.isOpen() || (! haveFile && stableSetId.isEmpty()))
        return result;

    const auto wanted = canonicalisePathKey (setFile.getFullPathName());
    const auto listed = listForSidebar();
    // Without this check a failed read would look like an empty sidebar and be reported as success
    // below.
    if (lastReadFailed_)
        return result;
    for (const auto& entry : listed)
    {
        if (stableSetId.isNotEmpty() && entry.stableSetId != stableSetId)
            continue;
        if (haveFile && canonicalisePathKey (entry.file.getFullPathName()) != wanted)
            continue;
        result.found = true;
        result.stableSetId = entry.stableSetId;
        result.file = entry.file;
        result.displayName = entry.displayName;
        break;
    }

    if (! result.found)
    {
        // Not in the sidebar already, so the wanted state holds and there is nothing to write.
        result.ok = true;
        return result;
    }

    if (result.stableSetId.isNotEmpty())
    {
        auto statement = db.prepare ("UPDATE sets SET removed_from_sidebar = 1, removed_from_sidebar_at = ?1, updated_at = ?1 WHERE stable_set_id = ?2;");
        if (! statement.isValid())
            return result;
        statement.bindText (1, nowIso());
        statement.bindText (2, result.stableSetId);
        statement.step();
        result.ok = ! statement.failed();
    }
    return result;
}
} // namespace plinova
