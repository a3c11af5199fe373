#pragma once

// Databases whose schema holds an expression SQLite would run inside the
// program's own statements, shaped like an outside probe's: had any of them
// run, a restore, an import or an open would take minutes or write
// gigabytes (each is far past what a connection may hold, so at the least
// the program's own statement would fail). Each file is made cheaply: its
// rows are written under a plain schema and the schema text is changed
// afterwards, as another program could, so nothing of it ran while the file
// was made. Others hold a clause SQLite acts on by itself in a write (a
// conflict clause, a constraint or a foreign key the program never makes),
// which deletes or keeps rows behind the program's back.

#include "model/OwnSchema.h"
#include "model/SQLiteDatabase.h"

#include <juce_core/juce_core.h>

#include <sqlite3.h>

#include <string>
#include <vector>

namespace plinova::test
{
// What the schema rule says of a file: empty when it is admitted.
inline juce::String foreignIn (const juce::File& file, const OwnSchema& own)
{
    SQLiteDatabase db;
    if (! db.openReadOnly (file))
        return "<does not open>";
    juce::String foreign;
    if (own.admits (db, foreign))
        return {};
    return foreign.isNotEmpty() ? foreign : juce::String ("<unreadable>");
}
} // namespace plinova::test

namespace plinova::test::hostile
{
struct Shape
{
    const char* name;
    // The definition of the table's known column file_path (its last column).
    juce::String filePath = "TEXT NOT NULL DEFAULT ''";
    // More of the table's definition: columns and constraints it does not have.
    juce::String extra = {};
    // An index of the table, when the shape has one (always named probe_index).
    juce::String index = {};
    // Run as it is after the rows are written.
    juce::String otherSql = {};
    // What the program's refusal names, "{table}" standing for the table.
    juce::String found = {};
    // The table is made with the shape's text at once (a clause SQLite
    // accepts as it is), not changed afterwards.
    bool direct = false;
    // A column added to the table last under this name, its bytes as they
    // are (a juce::String would re-encode them).
    std::string rawColumnName = {};
};

// A name of 1,000 overlong encodings of "A" (E0 81 81): JUCE's one-pointer
// fromUTF8 sizes its buffer by the characters and copies the bytes.
inline std::string overlongName()
{
    std::string name;
    for (int i = 0; i < 1000; ++i)
        name += "\xE0\x81\x81";
    return name;
}

// Each kind, on the known column file_path and on a column the program does not make.
inline std::vector<Shape> shapes()
{
    const juce::String check = "a CHECK constraint on table \"{table}\"";
    const juce::String index = "an index \"probe_index\"";
    return {
        { "the probe's CHECK on a known column",
          "TEXT NOT NULL DEFAULT '' CHECK (length(file_path || hex(zeroblob(100000000))) > 0)", {}, {}, {}, check },
        { "a CHECK on an extra column", {}, ", probe TEXT CHECK (length(probe || hex(zeroblob(100000000))) > 0)", {}, {},
          check },
        { "a named CHECK of the table", {},
          ", CONSTRAINT slow CHECK (length(hex(zeroblob(100000000))) > length(file_path))", {}, {},
          "a CHECK constraint \"slow\" on table \"{table}\"" },
        { "a known column made a STORED generated one",
          "TEXT GENERATED ALWAYS AS (zeroblob(length(id) * 100000000)) STORED", {}, {}, {},
          "a generated column \"file_path\" of table \"{table}\"" },
        { "the probe's STORED generated extra column", {},
          ", g BLOB GENERATED ALWAYS AS (zeroblob(length(file_path) * 2000000)) STORED", {}, {},
          "a generated column \"g\" of table \"{table}\"" },
        { "a VIRTUAL generated extra column", {}, ", v BLOB AS (zeroblob(length(file_path) * 100000000)) VIRTUAL", {}, {},
          "a generated column \"v\" of table \"{table}\"" },
        { "a DEFAULT expression on a known column", "TEXT NOT NULL DEFAULT (randomblob(20000000))", {}, {}, {},
          "a DEFAULT expression on column \"file_path\" of table \"{table}\"" },
        { "the probe's DEFAULT expression on an extra column", {}, ", padding BLOB DEFAULT (randomblob(20000000))", {}, {},
          "a DEFAULT expression on column \"padding\" of table \"{table}\"" },
        { "an expression index on a known column", {}, {},
          "CREATE INDEX probe_index ON {table} (hex(zeroblob(length(file_path) * 1000000)))", {}, index },
        { "an expression index on an extra column", {}, ", probe TEXT",
          "CREATE INDEX probe_index ON {table} (hex(zeroblob(length(probe) * 1000000)))", {}, index },
        { "a partial index on a known column", {}, {},
          "CREATE INDEX probe_index ON {table} (file_path) WHERE length(hex(zeroblob(100000000))) > length(file_path)", {},
          index },
        { "a partial index on an extra column", {}, ", probe TEXT",
          "CREATE INDEX probe_index ON {table} (probe) WHERE length(hex(zeroblob(100000000))) > length(probe)", {}, index },
        { "a table the program does not make", {}, {}, {},
          "CREATE TABLE junk (b BLOB DEFAULT (zeroblob(100000000)));", "a DEFAULT expression on column \"b\" of table \"junk\"" },
        { "UNIQUE ON CONFLICT REPLACE on a known column", "TEXT NOT NULL DEFAULT '' UNIQUE ON CONFLICT REPLACE", {}, {}, {},
          "an ON CONFLICT REPLACE clause on table \"{table}\"", true },
        { "UNIQUE ON CONFLICT IGNORE on a known column", "TEXT NOT NULL DEFAULT '' UNIQUE ON CONFLICT IGNORE", {}, {}, {},
          "an ON CONFLICT IGNORE clause on table \"{table}\"", true },
        { "a UNIQUE constraint the program never makes", "TEXT NOT NULL DEFAULT '' UNIQUE", {}, {}, {},
          "a UNIQUE constraint (file_path) on table \"{table}\"", true },
        { "a foreign key deleting rows of the table", {}, ", probe_id TEXT REFERENCES {table}(id) ON DELETE CASCADE", {}, {},
          "a foreign key (probe_id) REFERENCES {table}(id) ON UPDATE NO ACTION ON DELETE CASCADE on table \"{table}\"", true },
        { "a DEFERRABLE foreign key", {}, ", probe_id TEXT REFERENCES {table}(id) DEFERRABLE INITIALLY DEFERRED", {}, {},
          "a DEFERRABLE foreign key on table \"{table}\"", true },
        { "a required extra column", {}, ", probe TEXT NOT NULL", {}, {},
          "a required column \"probe\" of table \"{table}\" (NOT NULL without a DEFAULT)" },
        { "an unknown collation on a known column", "TEXT NOT NULL DEFAULT '' COLLATE probe_order", {}, {}, {},
          "an unknown collation \"probe_order\" on column \"file_path\" of table \"{table}\"" },
        { "another collation on a known column", "TEXT NOT NULL DEFAULT '' COLLATE NOCASE", {}, {}, {},
          "a collation \"NOCASE\" on column \"file_path\" of table \"{table}\"", true },
        { "another type on a known column", "BLOB NOT NULL DEFAULT ''", {}, {}, {},
          "another type (BLOB) on column \"file_path\" of table \"{table}\"", true },
        { "a column named in overlong UTF-8", {}, {}, {}, {},
          "text that is not valid UTF-8 in the definition of table \"{table}\"", true, overlongName() },
    };
}

// True for the shapes a connection that only reads must refuse too: a plain
// read computes a generated column, and a name that is not text is not read.
inline bool runsOnRead (const Shape& shape)
{
    return shape.found.startsWith ("a generated column") || ! shape.rawColumnName.empty();
}

inline juce::String foundIn (const Shape& shape, const juce::String& table)
{
    return shape.found.replace ("{table}", table);
}

// Writes `file` anew: `tableSql` (no ";") creates `table`, with "{file_path}"
// and "{extra}" where the shape's text goes (file_path last, then ")");
// `rowsSql` fills it and the rest, and then the shape's changes are made to
// the schema text alone. The file is left in rollback-journal mode, one file
// as a package or backup carries it. False with `error` on a failed step.
inline bool writeDatabase (const juce::File& file, const juce::String& table, const juce::String& tableSql,
                           const juce::String& rowsSql, const Shape& shape, juce::String& error)
{
    const auto withTable = [&table] (const juce::String& sql) { return sql.replace ("{table}", table); };
    const juce::String plainFilePath = "TEXT NOT NULL DEFAULT ''";
    const auto plainTable = tableSql.replace ("{file_path}", plainFilePath).replace ("{extra}", "");
    const auto hostileTable = tableSql.replace ("{file_path}", shape.filePath.isNotEmpty() ? shape.filePath : plainFilePath)
                                  .replace ("{extra}", shape.extra);

    file.deleteFile();
    file.getParentDirectory().createDirectory();
    SQLiteDatabase db;
    const auto run = [&db, &error] (const juce::String& sql) {
        if (db.exec (sql))
            return true;
        error = db.lastErrorMessage() + " in: " + sql;
        return false;
    };
    if (! db.open (file) || ! run ("PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF;")
        || ! run (withTable (shape.direct ? hostileTable : plainTable) + ";") || ! run (rowsSql))
        return false;
    if (shape.index.isNotEmpty() && ! run (withTable ("CREATE INDEX probe_index ON {table} (id);")))
        return false;
    if (shape.otherSql.isNotEmpty() && ! run (shape.otherSql))
        return false;
    if (! shape.rawColumnName.empty())
    {
        const auto sql = "ALTER TABLE " + table.toStdString() + " ADD COLUMN \"" + shape.rawColumnName + "\" TEXT;";
        if (sqlite3_exec (db.handle(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        {
            error = db.lastErrorMessage() + " in: ALTER TABLE ... ADD COLUMN";
            return false;
        }
    }

    // Another program's way of changing a schema without touching its rows.
    sqlite3_db_config (db.handle(), SQLITE_DBCONFIG_DEFENSIVE, 0, (int*) nullptr);
    if (! run ("PRAGMA writable_schema = ON;"))
        return false;
    for (const auto& [name, sql] : { std::pair { table, shape.direct ? juce::String() : withTable (hostileTable) },
                                     std::pair { juce::String ("probe_index"), withTable (shape.index) } })
    {
        if (sql.isEmpty())
            continue;
        auto update = db.prepare ("UPDATE sqlite_master SET sql = ?1 WHERE name = ?2;");
        update.bindText (1, sql);
        update.bindText (2, name);
        update.step();
        if (update.failed())
        {
            error = db.lastErrorMessage();
            return false;
        }
    }
    return run ("PRAGMA writable_schema = OFF;") && db.close();
}

// A Set file of the current version as another program could write it (the
// tables, columns and rows a load needs, the rest left to the migration): its
// Set row, one Bank and three pads with their files, `table` being "carts".
inline bool writeSetFile (const juce::File& file, const Shape& shape, juce::String& error)
{
    return writeDatabase (
        file, "carts",
        "CREATE TABLE carts (id INTEGER PRIMARY KEY, bank_id INTEGER NOT NULL REFERENCES banks(id) ON DELETE CASCADE,"
        " slot INTEGER NOT NULL, name TEXT NOT NULL DEFAULT '', gain_db REAL NOT NULL DEFAULT 0.0,"
        " fade_in_ms INTEGER NOT NULL DEFAULT 0, fade_out_ms INTEGER NOT NULL DEFAULT 250, loop INTEGER NOT NULL DEFAULT 0,"
        " excl_group INTEGER NOT NULL DEFAULT 0, colour INTEGER NOT NULL DEFAULT 4281545523, hotkey TEXT NOT NULL DEFAULT '',"
        " midi_note INTEGER NOT NULL DEFAULT -1, media_asset_id TEXT NOT NULL DEFAULT '', file_path {file_path}{extra})",
        "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "INSERT INTO meta VALUES ('schema_version', '17'); PRAGMA user_version = 17;"
        "CREATE TABLE sets (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL DEFAULT '',"
        " updated_at TEXT NOT NULL DEFAULT '', stable_set_id TEXT NOT NULL DEFAULT '',"
        " content_fingerprint TEXT NOT NULL DEFAULT '');"
        "INSERT INTO sets (id, name, stable_set_id) VALUES ('main', 'Probe', '6a0f5b7e-6f44-4bb4-9c3e-0c3f51d2a001');"
        "CREATE TABLE banks (id INTEGER PRIMARY KEY, idx INTEGER NOT NULL UNIQUE, name TEXT NOT NULL,"
        " colour INTEGER NOT NULL DEFAULT 4294198070);"
        "INSERT INTO banks (id, idx, name) VALUES (1, 0, 'A');"
        "INSERT INTO carts (id, bank_id, slot, name, file_path) VALUES"
        " (1, 1, 0, 'One', '/home/alice/Audio/one.wav'), (2, 1, 1, 'Two', '/home/alice/Audio/two.wav'),"
        " (3, 1, 2, 'Three', '/home/alice/Audio/three.wav');",
        shape, error);
}

// A media library with one asset and its stored copy, `table` being "media_variants".
inline bool writeMediaDatabase (const juce::File& file, const Shape& shape, juce::String& error)
{
    return writeDatabase (
        file, "media_variants",
        "CREATE TABLE media_variants (id TEXT PRIMARY KEY, media_asset_id TEXT NOT NULL, variant_type TEXT NOT NULL,"
        " file_path {file_path}{extra})",
        "CREATE TABLE media_assets (id TEXT PRIMARY KEY, title TEXT NOT NULL);"
        "INSERT INTO media_assets VALUES ('a1', 'One');"
        "INSERT INTO media_variants (id, media_asset_id, variant_type, file_path)"
        " VALUES ('v1', 'a1', 'original', '/home/alice/uploads/media/one.wav');",
        shape, error);
}
} // namespace plinova::test::hostile
