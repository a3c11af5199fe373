#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <set>

namespace plinova
{
class SQLiteDatabase;
struct OwnSchemaLookups;

// The schema the program itself creates for one kind of database (a Set file,
// media.db), and the rule a database that came from outside is held against
// before the program works with it.
//
// SQLite runs expressions a schema stores inside the program's own
// statements: CHECK constraints and expression or partial indexes on every
// INSERT and UPDATE (and CHECKs on a read-write integrity check), STORED
// generated columns and DEFAULT expressions on every write, VIRTUAL generated
// columns on every read. A file made to take minutes or gigabytes that way
// runs none of it here: before it is written to, or checked read-write, its
// schema must hold only what the program's own statements make.
//
// SQLite also acts on its own on clauses a table declares: a conflict clause
// (UNIQUE ON CONFLICT REPLACE) or a UNIQUE constraint the program never made
// turns the program's INSERT into the deletion of another row, and a foreign
// key with an action deletes or changes rows of another table. So a table is
// held against the program's own as SQLite parsed it: its columns (type
// affinity, collation, NOT NULL), its PRIMARY KEY and UNIQUE constraints, its
// foreign keys with their actions, and the clauses only its text shows
// (ON CONFLICT, DEFERRABLE, WITHOUT ROWID, STRICT).
//
// A foreign key is also held against the keys of its parent table: SQLite
// refuses every change of either table when the key it names is not a
// PRIMARY KEY or UNIQUE constraint there ("foreign key mismatch").
//
// A file of an older version holds part of the current schema (the
// migrations only add tables, columns and indexes, and add columns at the
// end of a table), so it is admitted too: indexes are compared by the names
// of their columns, never by their positions. Columns the program does not
// make are admitted when they compute nothing and may be left out of an
// INSERT (no NOT NULL without a DEFAULT): no statement of the program names
// them.
class OwnSchema
{
public:
    // Runs `script` (the program's own statements) on a fresh in-memory
    // database and keeps the tables and indexes it made. With
    // `plainExtraTables`, a table the script does not make is admitted when
    // it computes nothing (no CHECK, no generated column, no DEFAULT
    // expression, indexes on plain columns only): older files of that kind
    // may carry a table of an earlier version that no statement of the
    // program reads or writes.
    // `addedColumns` are the migrations' "ALTER TABLE ... ADD COLUMN"
    // statements: the columns they add are the program's own too, as those
    // statements make them (one that fails on a column the script already
    // makes changes nothing).
    // `keptTables` are tables of the script whose rows the program never
    // deletes and whose keys it never changes: such an extra table may refer
    // to them by a foreign key, with any action, since SQLite never acts on
    // it. Its conflict clauses act only on writes into it, which the program
    // never makes, and are admitted too.
    explicit OwnSchema (const juce::String& script, bool plainExtraTables = false,
                        const juce::StringArray& addedColumns = {}, const juce::StringArray& keptTables = {});

    // True when `db` holds nothing but tables and indexes of this schema,
    // without a CHECK constraint, a generated or hidden column, a DEFAULT that
    // is not a short plain value, a virtual table, a trigger or a view.
    // Otherwise false with `foreignObject` naming the first such thing (for
    // example `a CHECK constraint on table "carts"`), or empty when the
    // schema cannot be read at all. Reads the schema only: nothing it holds
    // runs.
    bool admits (SQLiteDatabase& db, juce::String& foreignObject) const;

    // The part of the rule a connection that only reads needs: no generated
    // or hidden column (a plain read computes a VIRTUAL one) and no virtual
    // table. Also for files of a newer version, which are only ever read.
    static bool admitsForReading (SQLiteDatabase& db, juce::String& foreignObject);

    // A declared type's affinity by SQLite's rules: "INTEGER", "TEXT",
    // "BLOB", "REAL" or "NUMERIC".
    static juce::String affinityOf (const juce::String& declaredType);

    // A DEFAULT stored as more text than this is refused even when plain: it
    // would be copied into every row written without that column. The
    // program's own defaults are at most ten characters long.
    static constexpr int maxDefaultLength = 64;

    // A table as SQLite parsed it, as far as the rule compares it (column
    // names and the texts of keys lower-case).
    struct ColumnForm
    {
        juce::String affinity, collation;
        bool notNull = false;
    };
    struct TableForm
    {
        std::map<juce::String, ColumnForm> columns;
        juce::StringArray primaryKey;           // in key order; empty for none
        std::set<juce::String> keys;              // PRIMARY KEY and UNIQUE columns, sorted, as a foreign key names them
        std::set<juce::String> constraintIndexes; // UNIQUE and PRIMARY KEY indexes by their columns
        std::set<juce::String> foreignKeys;       // "(column) references table(column) on update .. on delete .."
    };

private:
    // The whole rule with `own`, only its reading part without.
    static bool check (SQLiteDatabase& db, juce::String& foreignObject, const OwnSchema* own);
    // One table of `db` against `own`: false with `problem` naming what the
    // program never makes (empty when the table cannot be read).
    // `extraTables` are the file's tables the program does not make;
    // `lookups` what the check has read of the file's tables so far;
    // `tableDb` the connection that holds the table (the file, or a copy of
    // the table on its own).
    static bool checkTable (OwnSchemaLookups& lookups, SQLiteDatabase& tableDb, const juce::String& table,
                            const juce::String& sql, const OwnSchema& own, const std::set<juce::String>& extraTables,
                            juce::String& problem);

    std::map<juce::String, TableForm> tables_;     // lower-case name -> its form
    bool plainExtraTables_ = false;
    std::map<juce::String, juce::String> indexes_; // lower-case name -> its definition
    std::map<juce::String, std::set<juce::String>> neededKeys_; // table -> the keys the script's foreign keys refer to
    std::set<juce::String> keptTables_;            // lower-case names
};
} // namespace plinova
