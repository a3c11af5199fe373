/*
 * Brings a Set file's database to the current schema and answers what kind of file it is. migrate
 * is the entry point: it turns away newer files, leaves current ones unwritten, and otherwise runs
 * the schema script, the missing columns and the version steps in that order inside one
 * transaction. Two version marks are consulted, the schema_version row in meta and SQLite's
 * user_version. The script and the list of added columns together define the full schema, so both
 * the upgrade and the up-to-date check work from that list.
 */
#include "model/SetFileSchema.h"

#include <sqlite3.h>

namespace plinova
{
namespace
{
    // IF NOT EXISTS leaves a table of an older file as it is, so a column added here alone would
    // never reach existing files; it needs an ALTER TABLE statement in the list below. Some
    // columns, such as carts.media_asset_id, stand in that list alone, so a new file needs
    // addMissingColumns as well. Defaults can differ between the two: default_routing_mode is 0 in
    // a table created here and 1 for the banks of a file that gains the column later.
    const char* const setFileSchemaScript =
        "PRAGMA foreign_keys = ON;"
        "CREATE TABLE IF NOT EXISTS meta ("
        "  key   TEXT PRIMARY KEY,"
        "  value TEXT NOT NULL"
        ");"
        "CREATE TABLE IF NOT EXISTS banks ("
        "  id INTEGER PRIMARY KEY,"
        "  idx INTEGER NOT NULL UNIQUE,"
        "  name TEXT NOT NULL,"
        "  colour INTEGER NOT NULL DEFAULT 4294198070,"
        "  grid_rows INTEGER NOT NULL DEFAULT 4,"
        "  grid_cols INTEGER NOT NULL DEFAULT 6,"
        "  default_routing_mode INTEGER NOT NULL DEFAULT 0,"
        "  default_output_bus INTEGER NOT NULL DEFAULT 0,"
        "  default_cue_to_headphones INTEGER NOT NULL DEFAULT 0,"
        "  auto_colour_mode INTEGER NOT NULL DEFAULT 1,"
        "  auto_colour_idx INTEGER NOT NULL DEFAULT 0,"
        "  stable_bank_id TEXT NOT NULL DEFAULT '',"
        "  bank_fingerprint TEXT NOT NULL DEFAULT '',"
        "  source_package_id TEXT NULL,"
        "  last_fingerprinted_at TEXT NULL,"
        "  midi_note INTEGER NOT NULL DEFAULT -1,"
        "  midi_channel INTEGER NOT NULL DEFAULT 0,"
        "  keyboard_key INTEGER NOT NULL DEFAULT 0"
        ");"
        "CREATE TABLE IF NOT EXISTS carts ("
        "  id INTEGER PRIMARY KEY,"
        "  bank_id INTEGER NOT NULL REFERENCES banks(id) ON DELETE CASCADE,"
        "  slot INTEGER NOT NULL,"
        "  name TEXT NOT NULL DEFAULT '',"
        "  file_path TEXT NOT NULL DEFAULT '',"
        "  gain_db REAL NOT NULL DEFAULT 0.0,"
        "  fade_in_ms INTEGER NOT NULL DEFAULT 0,"
        "  fade_out_ms INTEGER NOT NULL DEFAULT 250,"
        "  loop INTEGER NOT NULL DEFAULT 0,"
        "  excl_group INTEGER NOT NULL DEFAULT 0,"
        "  colour INTEGER NOT NULL DEFAULT 4281545523,"
        "  name_font_size INTEGER NOT NULL DEFAULT 0,"
        "  hotkey TEXT NOT NULL DEFAULT '',"
        "  midi_note INTEGER NOT NULL DEFAULT -1,"
        "  midi_channel INTEGER NOT NULL DEFAULT 0,"
        "  notes TEXT NOT NULL DEFAULT '',"
        "  follow_action INTEGER NOT NULL DEFAULT 0,"
        "  trim_start_ms INTEGER NOT NULL DEFAULT 0,"
        "  trim_end_ms INTEGER NOT NULL DEFAULT -1,"
        "  output_bus INTEGER NOT NULL DEFAULT 0,"
        "  role INTEGER NOT NULL DEFAULT 0,"
        "  routing_mode INTEGER NOT NULL DEFAULT 0,"
        "  cue_to_headphones INTEGER NOT NULL DEFAULT 0,"
        "  analysis_valid INTEGER NOT NULL DEFAULT 0,"
        "  peak_db REAL NOT NULL DEFAULT 0.0,"
        "  rms_db REAL NOT NULL DEFAULT 0.0,"
        "  lufs_db REAL NOT NULL DEFAULT -200.0,"
        "  true_peak_db REAL NOT NULL DEFAULT 0.0,"
        "  suggested_gain_db REAL NOT NULL DEFAULT 0.0,"
        "  auto_gain_enabled INTEGER NOT NULL DEFAULT 1,"
        "  UNIQUE (bank_id, slot)"
        ");"
        "CREATE INDEX IF NOT EXISTS idx_carts_bank ON carts (bank_id);"
        "CREATE TABLE IF NOT EXISTS sets ("
        "  id TEXT PRIMARY KEY,"
        "  name TEXT NOT NULL DEFAULT '',"
        "  created_at TEXT NOT NULL DEFAULT '',"
        "  updated_at TEXT NOT NULL DEFAULT '',"
        "  stable_set_id TEXT NOT NULL DEFAULT '',"
        "  content_fingerprint TEXT NOT NULL DEFAULT '',"
        "  source_package_id TEXT NULL,"
        "  last_fingerprinted_at TEXT NULL,"
        "  deleted_at TEXT NULL"
        ");"
        "CREATE TABLE IF NOT EXISTS set_history_logs ("
        "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
        "  event_type TEXT NOT NULL,"
        "  event_message TEXT NOT NULL DEFAULT '',"
        "  details_json TEXT NULL,"
        "  created_at TEXT NOT NULL"
        ");"
        "CREATE INDEX IF NOT EXISTS idx_set_history_created ON set_history_logs (created_at);"
        "CREATE TABLE IF NOT EXISTS set_settings ("
        "  set_id TEXT PRIMARY KEY,"
        "  default_cart_play_mode TEXT NOT NULL DEFAULT 'restart',"
        "  default_cart_behavior TEXT NOT NULL DEFAULT 'normal',"
        "  default_cart_concurrency TEXT NOT NULL DEFAULT 'multi',"
        "  created_at TEXT NOT NULL DEFAULT '',"
        "  updated_at TEXT NOT NULL DEFAULT '',"
        "  FOREIGN KEY (set_id) REFERENCES sets(id) ON DELETE CASCADE"
        ");"
        "CREATE TABLE IF NOT EXISTS set_settings_kv ("
        "  set_id TEXT NOT NULL,"
        "  key TEXT NOT NULL,"
        "  value TEXT NOT NULL,"
        "  PRIMARY KEY (set_id, key),"
        "  FOREIGN KEY (set_id) REFERENCES sets(id) ON DELETE CASCADE"
        ");"
        "CREATE TABLE IF NOT EXISTS cue_usage ("
        "  stable_bank_id TEXT NOT NULL,"
        "  slot INTEGER NOT NULL,"
        "  cue_title TEXT NOT NULL DEFAULT '',"
        "  play_count INTEGER NOT NULL DEFAULT 0,"
        "  score REAL NOT NULL DEFAULT 0,"
        "  last_played_at TEXT NULL,"
        "  PRIMARY KEY (stable_bank_id, slot)"
        ");"
        "CREATE TABLE IF NOT EXISTS deck_queue ("
        "  id INTEGER PRIMARY KEY,"
        "  position INTEGER NOT NULL,"
        "  media_asset_id TEXT NOT NULL,"
        "  title_cache TEXT NOT NULL DEFAULT '',"
        "  duration_ms_cache INTEGER NOT NULL DEFAULT 0"
        ");";

    // Columns added over the versions, in the order they were introduced. On
    // a file that already has a column the statement fails harmlessly.
    const char* const addColumnStatements[] = {
        "ALTER TABLE banks ADD COLUMN grid_rows INTEGER NOT NULL DEFAULT 4;",
        "ALTER TABLE banks ADD COLUMN grid_cols INTEGER NOT NULL DEFAULT 6;",
        "ALTER TABLE carts ADD COLUMN notes TEXT NOT NULL DEFAULT '';",
        "ALTER TABLE carts ADD COLUMN follow_action INTEGER NOT NULL DEFAULT 0;",
        "ALTER TABLE carts ADD COLUMN trim_start_ms INTEGER NOT NULL DEFAULT 0;",
        "ALTER TABLE carts ADD COLUMN trim_end_ms INTEGER NOT NULL DEFAULT -1;",
        "ALTER TABLE carts ADD COLUMN output_bus INTEGER NOT NULL DEFAULT 0;",
        "ALTER TABLE cue_usage ADD COLUMN score REAL NOT NULL DEFAULT 0;",
        "ALTER TABLE carts ADD COLUMN role INTEGER NOT NULL DEFAULT 0;",
        "ALTER TABLE banks ADD COLUMN default_routing_mode INTEGER NOT NULL DEFAULT 1;",
        "ALTER TABLE banks ADD COLUMN default_output_bus INTEGER NOT NULL DEFAULT 0;",
        "ALTER TABLE banks ADD COLUMN default_cue_to_headphones INTEGER NOT NULL DEFAULT 0;",
        "ALTER TABLE carts ADD COLUMN routing_mode INTEGER NOT NULL DEFAULT 0;",
        "ALTER TABLE carts ADD COLUMN cue_to_headphones INTEGER NOT NULL DEFAULT 0;",
        "ALTER TABLE carts ADD COLUMN analysis_valid INTEGER NOT NULL DEFAULT 0;",
        "ALTER TABLE carts ADD COLUMN peak_db REAL NOT NULL DEFAULT 0.0;",
        "ALTER TABLE carts ADD COLUMN rms_db REAL NOT NULL DEFAULT 0.0;",
        "ALTER TABLE carts ADD COLUMN suggested_gain_db REAL NOT NULL DEFAULT 0.0;",
        "ALTER TABLE carts ADD COLUMN auto_gain_enabled INTEGER NOT NULL DEFAULT 1;",
        "ALTER TABLE carts ADD COLUMN lufs_db REAL NOT NULL DEFAULT -200.0;",
        "ALTER TABLE carts ADD COLUMN true_peak_db REAL NOT NULL DEFAULT 0.0;",
        "ALTER TABLE banks ADD COLUMN auto_colour_mode INTEGER NOT NULL DEFAULT 1;",
        "ALTER TABLE banks ADD COLUMN auto_colour_idx  INTEGER NOT NULL DEFAULT 0;",
        "ALTER TABLE banks ADD COLUMN cart_play_mode_state    TEXT NOT NULL DEFAULT 'inherit';",
        "ALTER TABLE banks ADD COLUMN cart_play_mode_override TEXT NOT NULL DEFAULT 'restart';",
        "ALTER TABLE banks ADD COLUMN cart_behavior_state     TEXT NOT NULL DEFAULT 'inherit';",
        "ALTER TABLE banks ADD COLUMN cart_behavior_override  TEXT NOT NULL DEFAULT 'normal';",
        "ALTER TABLE carts ADD COLUMN cart_play_mode_state    TEXT NOT NULL DEFAULT 'inherit';",
        "ALTER TABLE carts ADD COLUMN cart_play_mode_override TEXT NOT NULL DEFAULT 'restart';",
        "ALTER TABLE carts ADD COLUMN cart_behavior_state     TEXT NOT NULL DEFAULT 'inherit';",
        "ALTER TABLE carts ADD COLUMN cart_behavior_override  TEXT NOT NULL DEFAULT 'normal';",
        "ALTER TABLE set_settings ADD COLUMN default_cart_concurrency TEXT NOT NULL DEFAULT 'multi';",
        "ALTER TABLE banks ADD COLUMN cart_concurrency_state    TEXT NOT NULL DEFAULT 'inherit';",
        "ALTER TABLE banks ADD COLUMN cart_concurrency_override TEXT NOT NULL DEFAULT 'multi';",
        "ALTER TABLE carts ADD COLUMN cart_concurrency_state    TEXT NOT NULL DEFAULT 'inherit';",
        "ALTER TABLE carts ADD COLUMN cart_concurrency_override TEXT NOT NULL DEFAULT 'multi';",
        "ALTER TABLE sets ADD COLUMN stable_set_id         TEXT NOT NULL DEFAULT '';",
        "ALTER TABLE sets ADD COLUMN content_fingerprint   TEXT NOT NULL DEFAULT '';",
        "ALTER TABLE sets ADD COLUMN source_package_id     TEXT NULL;",
        "ALTER TABLE sets ADD COLUMN last_fingerprinted_at TEXT NULL;",
        "ALTER TABLE sets ADD COLUMN deleted_at TEXT NULL;",
        "ALTER TABLE banks ADD COLUMN stable_bank_id        TEXT NOT NULL DEFAULT '';",
        "ALTER TABLE banks ADD COLUMN bank_fingerprint      TEXT NOT NULL DEFAULT '';",
        "ALTER TABLE banks ADD COLUMN source_package_id     TEXT NULL;",
        "ALTER TABLE banks ADD COLUMN last_fingerprinted_at TEXT NULL;",
        "ALTER TABLE carts ADD COLUMN media_asset_id TEXT NOT NULL DEFAULT '';",
        "ALTER TABLE carts ADD COLUMN name_font_size INTEGER NOT NULL DEFAULT 0;",
        "ALTER TABLE carts ADD COLUMN midi_channel INTEGER NOT NULL DEFAULT 0;",
        "ALTER TABLE banks ADD COLUMN midi_note    INTEGER NOT NULL DEFAULT -1;",
        "ALTER TABLE banks ADD COLUMN midi_channel INTEGER NOT NULL DEFAULT 0;",
        "ALTER TABLE banks ADD COLUMN keyboard_key INTEGER NOT NULL DEFAULT 0;",
    };

    // The number logged is the version the file had at the start, not the step before: a file at
    // version 1 logs v1 -> v3, then v1 -> v4 and so on.
    void logStep (int storedVersion, const char* target)
    {
        juce::Logger::writeToLog ("SQLiteSetStore: applying schema v" + juce::String (storedVersion)
                                  + " -> " + target + " migration");
    }
} // namespace

// The text holds many statements, so it has to go through a call that runs them all; preparing it
// would compile just the first. It is a literal and stays valid for the whole run.
const char* SetFileSchema::schemaScript() noexcept
{
    return setFileSchemaScript;
}

// A view of the static array, so nothing is copied and the caller owns nothing. Each entry is one
// full statement.
std::span<const char* const> SetFileSchema::addedColumnStatements() noexcept
{
    return addColumnStatements;
}

// Built on the first call and shared from then on; C++ makes that first construction thread-safe,
// and the reference stays valid while the program runs. It needs the script and the added columns,
// because neither describes a current file alone.
const OwnSchema& SetFileSchema::own()
{
    // Files of version 6 may hold a table of per-Set favourite folders, which
    // no statement of the program reads or writes, with a foreign key to the
    // Set's row like the program's own per-Set tables: that row is never
    // deleted nor given another id.
    static const OwnSchema schema (
        setFileSchemaScript, true,
        [] {
            juce::StringArray statements;
            for (const char* statement : addColumnStatements)
                statements.add (statement);
            return statements;
        }(),
        { "sets" });
    return schema;
}

// One of the three names is enough, so a file that has lost its banks table but kept sets or meta
// still counts as a Set file.
bool SetFileSchema::holdsSetTables (SQLiteDatabase& db)
{
    auto q = db.prepare ("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name IN ('banks', 'sets', 'meta');");
    return q.step();
}

// An empty database gives false, so a newly created file is not mistaken for one that belongs to
// something else.
bool SetFileSchema::holdsOnlyOtherTables (SQLiteDatabase& db)
{
    bool anyTable = false;
    {
        auto q = db.prepare ("SELECT 1 FROM sqlite_master WHERE type = 'table';");
        anyTable = q.step();
    }
    return anyTable && ! holdsSetTables (db);
}

// Tells a damaged Set file from a new one. The question has to be asked before migrate, whose
// script would create an empty banks table and so remove the sign of the loss.
bool SetFileSchema::hasLostItsBanksTable (SQLiteDatabase& db)
{
    // A newer program's file may be laid out otherwise; it is refused as such.
    if (readStoredVersion (db) > currentVersion || readUserVersion (db) > currentVersion)
        return false;
    // Both counts come back in one row. A file with carts and sets but no banks gives 0 and 2 and
    // counts as damaged; an empty database gives 0 and 0 and does not, nor does a file with just a
    // meta table.
    auto q = db.prepare ("SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'banks'),"
                         " (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('carts', 'sets'));");
    return q.step() && q.columnInt (0) == 0 && q.columnInt (1) > 0;
}

// Without a meta table the statement cannot be prepared, and without the row it yields nothing;
// both give 0. In applyVersionSteps a 0 means that every step runs, which is how a new file gets
// its first rows.
int SetFileSchema::readStoredVersion (SQLiteDatabase& db)
{
    auto query = db.prepare ("SELECT value FROM meta WHERE key='schema_version';");
    if (! query.isValid() || ! query.step())
        return 0;

    // The value is stored as text. Text that does not start with a number converts to 0 and is
    // treated like a missing version.
    return query.columnText (0).getIntValue();
}

// SQLite keeps this number in the database header, where it is 0 until set, so it can be read even
// when the meta table is missing.
int SetFileSchema::readUserVersion (SQLiteDatabase& db)
{
    auto query = db.prepare ("PRAGMA user_version;");
    if (! query.isValid() || ! query.step())
        return 0;

    return query.columnInt (0);
}

// Returns names of the form "banks.grid_rows". The tables listed must cover every table that
// addColumnStatements alters: a column added to a table left out here would never be found, so
// isUpToDate would stay false and addMissingColumns would try to add it again and fail.
juce::StringArray SetFileSchema::existingColumns (SQLiteDatabase& db)
{
    juce::StringArray columns;
    for (const char* table : { "banks", "carts", "sets", "set_settings", "cue_usage" })
    {
        auto info = db.prepare ("PRAGMA table_info(" + juce::String (table) + ");");
        while (info.step())
            columns.add (juce::String (table) + "." + info.columnText (1));
    }
    return columns;
}

// Looks at the actual tables and columns besides the version marks, so a file stamped with the
// current version that lacks one of them still goes through the upgrade and gets it. It writes
// nothing.
bool SetFileSchema::isUpToDate (SQLiteDatabase& db)
{
    if (readStoredVersion (db) != currentVersion || readUserVersion (db) != currentVersion)
        return false;

    {
        // The eleven names are the nine tables and two indexes of the schema script. A table or
        // index added there has to be added to this list and the count raised with it, or its
        // absence from a file goes unnoticed.
        auto q = db.prepare ("SELECT count(*) FROM sqlite_master WHERE name IN ('meta', 'banks', 'carts', 'idx_carts_bank', 'sets', "
                             "'set_history_logs', 'idx_set_history_created', 'set_settings', 'set_settings_kv', 'cue_usage', 'deck_queue');");
        if (! q.step() || q.columnInt (0) != 11)
            return false;
    }

    const auto columns = existingColumns (db);
    for (const char* statement : addColumnStatements)
    {
        // In "ALTER TABLE banks ADD COLUMN grid_rows ..." word 2 is banks and word 5 is grid_rows,
        // which gives "banks.grid_rows". Extra spaces after the column's name do no harm, but one
        // before it would shift the words and break the lookup.
        const auto words = juce::StringArray::fromTokens (statement, " ", {});
        if (! columns.contains (words[2] + "." + words[5]))
            return false;
    }
    return true;
}

// Leaves `error` untouched on success, so a chain of calls joined by && ends with the message of
// the one that failed.
bool SetFileSchema::run (SQLiteDatabase& db, const juce::String& sql, juce::String& error)
{
    if (db.exec (sql))
        return true;
    // The message is taken at once because later calls on the connection replace it. The SQL is
    // cut at its first parenthesis to keep the text short; a statement without one, such as most
    // of the ALTER TABLE lines, appears whole.
    error = db.lastErrorMessage() + " (in: " + sql.trim().upToFirstOccurrenceOf ("(", false, false).trim() + ")";
    return false;
}

// Must run after the schema script, which creates any table that is absent, and before the version
// steps, which write to some of these columns. SQLite accepts a new NOT NULL column just with a
// non-null default, so every such entry in the list carries one.
bool SetFileSchema::addMissingColumns (SQLiteDatabase& db, juce::String& error)
{
    // "ALTER TABLE <table> ADD COLUMN <column> ...": only the columns the
    // file lacks are added, so every statement that runs must succeed.
    const auto columns = existingColumns (db);
    for (const char* statement : addColumnStatements)
    {
        const auto words = juce::StringArray::fromTokens (statement, " ", {});
        if (columns.contains (words[2] + "." + words[5]))
            continue;
        if (! run (db, statement, error))
            return false;
    }
    return true;
}

// `v` is the version stored before the upgrade, and a file passes through each step above it: from
// 0 all of them run, from 7 the log names v8 and v9 and then the v10 rows are added. The caller
// must hold the transaction, since a failure halfway returns without undoing anything.
bool SetFileSchema::applyVersionSteps (SQLiteDatabase& db, int v, juce::String& error)
{
    if (v < 3)
    {
        logStep (v, "v3");
        // The sets row goes first because the set_settings row refers to it. OR IGNORE keeps a
        // 'main' row the file already has. The loop conversion belongs to files below version 3:
        // repeating it on later ones could overwrite a behaviour chosen since.
        if (! run (db, "INSERT OR IGNORE INTO sets (id, name, created_at, updated_at) "
                       "VALUES ('main', '', datetime('now'), datetime('now'));", error)
            || ! run (db, "INSERT OR IGNORE INTO set_settings (set_id, default_cart_play_mode, default_cart_behavior, created_at, updated_at) "
                          "VALUES ('main', 'restart', 'normal', datetime('now'), datetime('now'));", error)
            // A looping pad of the old format becomes a pad with a looped behaviour override.
            || ! run (db, "UPDATE carts SET cart_behavior_state    = 'override',     cart_behavior_override = 'looped' WHERE loop = 1;", error))
            return false;
    }

    // Versions 4 to 9 only added columns.
    static const char* const dataFreeSteps[] = { "v4", "v5", "v6", "v7", "v8", "v9" };
    // The index is n - 4, so v4 is entry 0 and v9 is entry 5; extending the range means extending
    // the array too.
    for (int n = 4; n <= 9; ++n)
        if (v < n)
            logStep (v, dataFreeSteps[n - 4]);

    if (v < 10)
    {
        logStep (v, "v10");
        // These rows refer to the 'main' row in sets, so this step has to follow the one for
        // version 3. OR IGNORE leaves keys that already have a value alone.
        if (! run (db, "INSERT OR IGNORE INTO set_settings_kv (set_id, key, value) VALUES "
                       "('main', 'multi_instance.default_coordination_enabled', 'false'),"
                       "('main', 'multi_instance.default_coordination_group',   ''),"
                       "('main', 'multi_instance.default_coordination_action',  'independent'),"
                       "('main', 'multi_instance.default_protection_level',     'normal'),"
                       "('main', 'multi_instance.default_open_mode',            'normal'),"
                       "('main', 'multi_instance.recommended_instance_template_id', '');", error))
            return false;
    }

    // Versions 11 to 16 only added columns.
    if (v != currentVersion)
    {
        // The marks are written last and in the same transaction as the changes they vouch for, so
        // neither can reach the file without them. user_version takes no bound parameter, hence
        // the number built into the text.
        if (! run (db, "PRAGMA user_version = " + juce::String (currentVersion) + ";", error)
            || ! run (db, "INSERT OR REPLACE INTO meta(key, value) VALUES('schema_version', '" + juce::String (currentVersion) + "');", error))
            return false;
    }
    return true;
}

// On `newerVersion` and `ok` the error text stays empty. The call may write to the file and must
// not be made inside an open transaction, because SQLite does not nest BEGIN.
SetFileSchema::MigrationResult SetFileSchema::migrate (SQLiteDatabase& db, juce::String& error)
{
    error.clear();
    if (! db.isOpen())
    {
        error = "database not open";
        return MigrationResult::failed;
    }

    // A file from a newer program keeps its schema and content: stamping it
    // back to our version would claim it is something it is not.
    const int storedBefore = readStoredVersion (db);
    // Either mark above the current version is enough to refuse. This comes before isUpToDate,
    // which would answer false for such a file and let the upgrade go ahead.
    if (storedBefore > currentVersion || readUserVersion (db) > currentVersion)
        return MigrationResult::newerVersion;

    // A file that is up to date needs no write, so its open takes no write
    // lock and never waits for another instance's save.
    if (isUpToDate (db))
        return MigrationResult::ok;

    // The schema script, the new columns and the version steps run as one
    // transaction that stops at the first failure: a file that cannot be
    // brought up to date stays exactly as it was, at its old version.
    if (! db.beginImmediate())
    {
        // BEGIN IMMEDIATE asks for the write lock at once, so a lock held by another connection
        // shows up here, before any change was made.
        error = db.lastErrorMessage();
        return MigrationResult::failed;
    }

    // The order is fixed by what each part needs: the script creates meta and the tables, the
    // columns follow, and the steps use both. The stored version is read again here, under the
    // write lock, because another instance may have upgraded the file since the first look; &&
    // makes sure the read happens after the script.
    const bool upgraded = run (db, schemaScript(), error)
                          && addMissingColumns (db, error)
                          && applyVersionSteps (db, readStoredVersion (db), error);

    // Reading the version back after the commit ties `ok` to what the file now holds, not to the
    // steps having run.
    if (upgraded && db.commit())
        return readStoredVersion (db) == currentVersion ? MigrationResult::ok : MigrationResult::failed;

    // When a step failed, run has already set the text, so the commit message is used just for a
    // failed COMMIT. It is taken before the rollback, which would replace the connection's last
    // error.
    if (upgraded)
        error = "commit: " + db.lastErrorMessage();

    // A failed COMMIT may already have ended the transaction.
    if (sqlite3_get_autocommit (db.handle()) == 0)
        db.rollback();
    return MigrationResult::failed;
}
} // namespace plinova
