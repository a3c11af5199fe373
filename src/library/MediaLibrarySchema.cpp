/*
 * Brings an open media.db up to the schema this program works with. ensureSchema creates absent
 * tables, reads the stored version, adds and fills the columns that older versions lack, builds
 * the indexes and records the current version last. The first reported failure ends the run before
 * that record is written, so the next run starts from the old version again and the column checks
 * skip what is already done.
 */
#include "library/MediaLibrary.h"
#include "library/MediaLibraryOwnSchema.h"

#include "platform/PathKey.h"
#include "platform/Utf8Text.h"

#include <sqlite3.h>

namespace plinova
{
namespace
{
    // The stored schema_version, parsed from its leading digits; 0 when there
    // is none or meta cannot be read.
    int readStoredVersion (SQLiteDatabase& db)
    {
        auto select = db.prepare ("SELECT value FROM meta WHERE key = ?1");
        if (! select.isValid())
            return 0;
        select.bindText (1, "schema_version");
        if (! select.step())
            return 0;
        return select.columnText (0).getIntValue();
    }

    bool hasAssetColumn (SQLiteDatabase& db, const char* column)
    {
        auto info = db.prepare ("PRAGMA table_info(media_assets)");
        // Column 1 of table_info is the column's name. The check is needed because SQLite rejects
        // ADD COLUMN for a name that exists already.
        while (info.step())
            if (info.columnText (1) == column)
                return true;
        return false;
    }

    // plinova_path_key(text): the program's canonical path key, so that keys
    // written by the migration equal those the import paths compute.
    void pathKeyFunction (sqlite3_context* context, int, sqlite3_value** values)
    {
        // The text is fetched before its byte count, as SQLite wants it: the first call may
        // convert the value, and the count then fits the converted text. A NULL path is treated as
        // an empty one.
        const auto* text = reinterpret_cast<const char*> (sqlite3_value_text (values[0]));
        const auto path = text != nullptr ? textFromUtf8 (text, (size_t) sqlite3_value_bytes (values[0]))
                                          : std::optional<juce::String> (juce::String());
        if (! path.has_value())
        {
            // The error makes the whole UPDATE fail, so no row gets a key made from unreadable
            // text.
            sqlite3_result_error (context, "a stored path is not UTF-8 text", -1);
            return;
        }
        const auto key = canonicalisePathKey (*path);
        // SQLITE_TRANSIENT has SQLite copy the text, because key is destroyed on return.
        sqlite3_result_text (context, key.toRawUTF8(), -1, SQLITE_TRANSIENT);
    }
} // namespace

bool MediaLibrary::ensureSchema()
{
    if (! db_.isOpen())
        return failWith ("MediaLibrary not open");

    const auto sqliteFail = [this] (const juce::String& message) { return failWith (message + db_.lastErrorMessage()); };

    // A file of a later version is opened as this version and recorded as it:
    // the tables and columns this program knows are all there, and every
    // step below first checks whether its change was made already.
    if (! db_.exec (mediaLibrarySchema::createScript()))
        return sqliteFail ("Schema create failed: ");

    // Read after the create script, which makes sure that the tables exist. Without a stored
    // version this is 0 and none of the column steps below apply.
    const auto version = readStoredVersion (db_);

    if (version == 1 && ! hasAssetColumn (db_, "parent_folder_path")
        && ! db_.exec ("ALTER TABLE media_assets ADD COLUMN parent_folder_path TEXT NOT NULL DEFAULT ''"))
        return sqliteFail ("Schema migration v1 -> v2 failed: ");

    // The ranges overlap on purpose: a version 1 file passes through this step and the next one in
    // the same run.
    if (version >= 1 && version <= 3)
    {
        if (! hasAssetColumn (db_, "source_path_key")
            && ! db_.exec ("ALTER TABLE media_assets ADD COLUMN source_path_key TEXT NOT NULL DEFAULT ''"))
            return sqliteFail ("Schema migration -> v4 add-column failed: ");

        // Registered on this connection because the UPDATE below calls it by name.
        sqlite3_create_function_v2 (db_.handle(), "plinova_path_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                    nullptr, pathKeyFunction, nullptr, nullptr, nullptr);
        // Only rows with an empty key are filled, so keys that were computed earlier stay as they
        // are.
        if (! db_.exec ("UPDATE media_assets SET source_path_key = plinova_path_key(original_source_path) WHERE source_path_key = ''"))
            return sqliteFail ("Schema migration -> v4 backfill failed: ");

        // Counts the rows beyond the first for each key: the keys a, a, b, c, c give 5 - 3 = 2.
        auto collisions = db_.prepare ("SELECT COUNT(*) - COUNT(DISTINCT source_path_key) FROM media_assets");
        const auto n = collisions.step() ? collisions.columnInt64 (0) : 0;
        if (n > 0)
            return failWith ("Schema migration -> v4 aborted: " + juce::String (n)
                             + " existing rows would collide on source_path_key. Run cleanup before relaunching.");
    }

    if (version >= 1 && version <= 10)
    {
        if (! hasAssetColumn (db_, "lufs_db")
            && ! db_.exec ("ALTER TABLE media_assets ADD COLUMN lufs_db REAL NOT NULL DEFAULT -200.0"))
            return sqliteFail ("Schema migration -> v11 add-column failed: ");
        if (! hasAssetColumn (db_, "true_peak_db")
            && ! db_.exec ("ALTER TABLE media_assets ADD COLUMN true_peak_db REAL NOT NULL DEFAULT 0.0"))
            return sqliteFail ("Schema migration -> v11 add-column failed: ");
    }

    // Indexes come after the column steps, so that they can name columns an older file has only
    // just received.
    for (const auto& group : mediaLibrarySchema::indexGroups())
        for (const auto* statement : group.statements)
            if (! db_.exec (statement))
                return sqliteFail (group.failureMessage);

    auto record = db_.prepare ("INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    record.bindText (1, "schema_version");
    record.bindText (2, juce::String (schemaVersion));
    record.step();
    return true;
}
} // namespace plinova
