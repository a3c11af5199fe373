// A database from outside is held against the program's own schema before
// the program writes to it: every expression SQLite would run inside the
// program's statements is refused, naming it, and the file stays as it was.
// The program's own files, of this version and older ones, pass.

#include "model/OwnSchema.h"

#include "common/HostileSchemas.h"
#include "common/TestSupport.h"
#include "library/MediaLibrary.h"
#include "library/MediaLibraryOwnSchema.h"
#include "model/SQLiteSetStore.h"
#include "model/SetFileSchema.h"
#include "model/SetFileTestSupport.h"
#include "model/SetModel.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
using test::execSql;
using test::foreignIn;
using test::fileBytes;


// A fixture object is built anew for each test, so tests share no file. Inside one test setFile is
// often written several times, so a connection to it has to end before the next step checks,
// compares or rewrites the file.
class OwnSchemaTest : public ::testing::Test
{
protected:
    test::TempFolder temp;
    // Members are initialised in the order they are declared, so temp has to stand above this
    // line. The file name is part of the expected messages further down ("x.plinova holds ...");
    // changing it here breaks those comparisons.
    juce::File setFile = temp.file ("x.plinova");

    // A Set file this program wrote: every table, index and column of it.
    void writeOwnSetFile()
    {
        SetModel model;
        model.reset();
        SQLiteSetStore store;
        // An ASSERT in a helper returns from the helper alone: the failure is recorded, but the
        // calling test goes on with a file that may be missing or incomplete.
        ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
        ASSERT_TRUE (store.save (model)) << store.lastErrorMessage;
        store.close();
    }
};

TEST_F (OwnSchemaTest, TheProgramsOwnFilesOfEveryVersionAreAdmitted)
{
    // foreignIn answers with the name of what it found, or with an empty string for a file it
    // admits; each comparison with "" below is therefore a pass of the schema as a whole.
    writeOwnSetFile();
    EXPECT_EQ (foreignIn (setFile, SetFileSchema::own()), "");

    // An old Set file holds part of the schema; after its migration, all of it.
    const auto old = temp.file ("old.plinova");
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (old));
        execSql (db, "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                     "INSERT INTO meta VALUES ('schema_version', '2');"
                     "CREATE TABLE banks (id INTEGER PRIMARY KEY, idx INTEGER NOT NULL UNIQUE, name TEXT NOT NULL);"
                     "CREATE TABLE carts (id INTEGER PRIMARY KEY, bank_id INTEGER NOT NULL REFERENCES banks(id) ON DELETE CASCADE,"
                     " slot INTEGER NOT NULL, name TEXT NOT NULL DEFAULT '', file_path TEXT NOT NULL DEFAULT '',"
                     " loop INTEGER NOT NULL DEFAULT 0, UNIQUE (bank_id, slot));"
                     "CREATE INDEX idx_carts_bank ON carts (bank_id);"
                     "INSERT INTO banks VALUES (1, 0, 'A'); INSERT INTO carts (id, bank_id, slot, loop) VALUES (1, 1, 0, 1);");
    }
    // Checked before any migration: the file holds meta, banks and carts but no sets table, and
    // still passes. A missing table is thus no reason to refuse; were it one, the read-write open
    // below, which turns away files that fail the check, would never get to migrate an old file.
    EXPECT_EQ (foreignIn (old, SetFileSchema::own()), "");
    {
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (old, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
    }
    EXPECT_EQ (foreignIn (old, SetFileSchema::own()), "");

    // The media library, new and as its first version left it.
    {
        MediaLibrary library;
        ASSERT_TRUE (library.openAt (temp.file ("library"))) << library.lastError();
        ASSERT_TRUE (library.close());
    }
    EXPECT_EQ (foreignIn (temp.file ("library/media.db"), mediaLibrarySchema::own()), "");
    const auto oldLibrary = temp.file ("old-media.db");
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (oldLibrary));
        execSql (db, "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                     "CREATE TABLE media_assets (id TEXT PRIMARY KEY, title TEXT NOT NULL, original_filename TEXT NOT NULL DEFAULT '',"
                     " original_source_path TEXT NOT NULL DEFAULT '', duration_ms INTEGER NOT NULL DEFAULT 0,"
                     " codec TEXT NOT NULL DEFAULT '', date_imported TEXT NOT NULL DEFAULT '');"
                     "INSERT INTO meta VALUES ('schema_version', '1');");
    }
    EXPECT_EQ (foreignIn (oldLibrary, mediaLibrarySchema::own()), "");

    // The library never had a table of an earlier version: one it does not
    // make is refused even when plain.
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (oldLibrary));
        execSql (db, "CREATE TABLE extra (path TEXT);");
    }
    // In a Set file a table like this passes: the cases further down admit a plain extra table.
    // How much is tolerated therefore depends on the schema object handed in, and loosening
    // mediaLibrarySchema::own() would show up here.
    EXPECT_EQ (foreignIn (oldLibrary, mediaLibrarySchema::own()), "a table \"extra\"");
}

// Each shape, on a known and on an extra column, in a Set file and in a media
// library: the rule names it; a connection that only reads refuses only what
// a read computes.
TEST_F (OwnSchemaTest, EveryExpressionASchemaCanHoldIsNamed)
{
    for (const auto& shape : test::hostile::shapes())
    {
        SCOPED_TRACE (shape.name);
        juce::String error;
        ASSERT_TRUE (test::hostile::writeSetFile (setFile, shape, error)) << error;
        EXPECT_EQ (foreignIn (setFile, SetFileSchema::own()), test::hostile::foundIn (shape, "carts"));

        SQLiteDatabase db;
        ASSERT_TRUE (db.openReadOnly (setFile));
        juce::String foreign;
        // foreignIn has just named this shape under the full rule; the rule for readers is
        // narrower. A CHECK, for example, is evaluated by SQLite on INSERT and UPDATE but not by a
        // SELECT, so it does nothing to a connection that only selects.
        EXPECT_EQ (OwnSchema::admitsForReading (db, foreign), ! test::hostile::runsOnRead (shape));
        EXPECT_EQ (foreign, test::hostile::runsOnRead (shape) ? test::hostile::foundIn (shape, "carts") : juce::String());
        db.close();

        const auto library = temp.file ("media.db");
        ASSERT_TRUE (test::hostile::writeMediaDatabase (library, shape, error)) << error;
        EXPECT_EQ (foreignIn (library, mediaLibrarySchema::own()), test::hostile::foundIn (shape, "media_variants"));
    }
}

// What else a schema may hold, against a Set file this program wrote.
TEST_F (OwnSchemaTest, PlainValuesPassAndEverythingElseIsNamed)
{
    // The literal built from this is maxDefaultLength characters plus its two quotes. SQLite keeps
    // a default as it was written, quotes included, so the text in the schema is two characters
    // over the limit.
    const juce::String longText = juce::String::repeatedString ("x", OwnSchema::maxDefaultLength);
    // Many cases differ from a neighbour in one point. The default 'it''s' passes while ('a' ||
    // 'b') is refused, though its value is constant too. deck_queue passes without its primary key
    // because no foreign key refers to it, while banks and sets do not. An extra table may cascade
    // from sets(id) but not from carts(id), whose rows each save replaces, so that a save would
    // delete rows there. A column named "check" with the default 'CHECK (1)' catches a check that
    // merely searches the schema text for keywords.
    const struct
    {
        const char* name;
        // Runs on a freshly saved file. Cases about a key, STRICT or WITHOUT ROWID drop the table
        // and create it again, because ALTER TABLE cannot change those. The deck_queue versions
        // repeat the same columns, so they differ from each other in just the point under test.
        juce::String sql;
        // The exact answer expected, empty where the file is admitted. A foreign key is spelled
        // out with both actions even where the SQL gives none: REFERENCES gone(id) comes back with
        // ON UPDATE NO ACTION ON DELETE NO ACTION, SQLite's default. Keys onto sets(name) and
        // chain_a(name) are refused because SQLite needs the referred column to be a PRIMARY KEY
        // or UNIQUE.
        juce::String found;
    } cases[] = {
        { "plain defaults on extra columns",
          "ALTER TABLE carts ADD COLUMN a TEXT DEFAULT 'it''s';"
          "ALTER TABLE carts ADD COLUMN b REAL DEFAULT -1.5e3;"
          "ALTER TABLE carts ADD COLUMN c BLOB DEFAULT x'00ff';"
          "ALTER TABLE carts ADD COLUMN d TEXT DEFAULT NULL;"
          "ALTER TABLE carts ADD COLUMN e INTEGER DEFAULT 0x1F;"
          "ALTER TABLE carts ADD COLUMN f INTEGER DEFAULT TRUE;"
          "ALTER TABLE carts ADD COLUMN \"check\" TEXT DEFAULT 'CHECK (1)';",
          {} },
        { "a default computed from plain values", "ALTER TABLE carts ADD COLUMN g TEXT DEFAULT ('a' || 'b');",
          "a DEFAULT expression on column \"g\" of table \"carts\"" },
        { "a plain default longer than the program's own ever are",
          "ALTER TABLE carts ADD COLUMN h TEXT DEFAULT '" + longText + "';",
          "a DEFAULT expression on column \"h\" of table \"carts\"" },
        { "one of the program's own indexes made another",
          "DROP INDEX idx_carts_bank; CREATE INDEX idx_carts_bank ON carts (bank_id, name);",
          "an index \"idx_carts_bank\"" },
        { "a trigger", "CREATE TRIGGER t AFTER INSERT ON carts BEGIN DELETE FROM carts; END;", "a trigger \"t\"" },
        { "a view", "CREATE VIEW v AS SELECT * FROM carts;", "a view \"v\"" },
        { "a virtual table", "CREATE VIRTUAL TABLE notes_index USING fts5 (body);", "a virtual table \"notes_index\"" },
        { "query planner statistics", "ANALYZE;", "a table \"sqlite_stat1\"" },
        { "a plain table of an earlier version, with a plain index",
          "CREATE TABLE set_favorite_folders (id INTEGER PRIMARY KEY, path TEXT NOT NULL DEFAULT '', pos INTEGER);"
          "CREATE INDEX idx_set_favorite_folders_pos ON set_favorite_folders (pos);"
          "INSERT INTO set_favorite_folders (path, pos) VALUES ('/music', 1);",
          {} },
        { "a required column of the program's own kind: NOT NULL with a DEFAULT",
          "ALTER TABLE carts ADD COLUMN j TEXT NOT NULL DEFAULT 'x';", {} },
        { "a table of the program's WITHOUT ROWID",
          "DROP TABLE deck_queue; CREATE TABLE deck_queue (id INTEGER PRIMARY KEY, position INTEGER NOT NULL,"
          " media_asset_id TEXT NOT NULL, title_cache TEXT NOT NULL DEFAULT '', duration_ms_cache INTEGER NOT NULL DEFAULT 0)"
          " WITHOUT ROWID;",
          "a WITHOUT ROWID table \"deck_queue\"" },
        { "a STRICT table of the program's",
          "DROP TABLE deck_queue; CREATE TABLE deck_queue (id INTEGER PRIMARY KEY, position INTEGER NOT NULL,"
          " media_asset_id TEXT NOT NULL, title_cache TEXT NOT NULL DEFAULT '', duration_ms_cache INTEGER NOT NULL DEFAULT 0)"
          " STRICT;",
          "a STRICT table \"deck_queue\"" },
        { "another PRIMARY KEY",
          "DROP TABLE deck_queue; CREATE TABLE deck_queue (id INTEGER, position INTEGER NOT NULL PRIMARY KEY,"
          " media_asset_id TEXT NOT NULL, title_cache TEXT NOT NULL DEFAULT '', duration_ms_cache INTEGER NOT NULL DEFAULT 0);",
          "a PRIMARY KEY (position) on table \"deck_queue\"" },
        { "another action of the program's own foreign key",
          "DROP TABLE set_settings; CREATE TABLE set_settings (set_id TEXT PRIMARY KEY REFERENCES sets(id) ON DELETE SET NULL);",
          "a foreign key (set_id) REFERENCES sets(id) ON UPDATE NO ACTION ON DELETE SET NULL on table \"set_settings\"" },
        { "a table of an earlier version referring to the Set's row, as the program's per-Set tables do",
          "CREATE TABLE set_favorite_folders (id INTEGER PRIMARY KEY, set_id TEXT NOT NULL, path TEXT NOT NULL,"
          " UNIQUE (set_id, path) ON CONFLICT REPLACE, FOREIGN KEY (set_id) REFERENCES sets(id) ON DELETE CASCADE);"
          "CREATE INDEX idx_set_favorite_folders_set ON set_favorite_folders (set_id);"
          "INSERT INTO set_favorite_folders (set_id, path) VALUES ('main', '/music');",
          {} },
        { "tables of an earlier version referring to the Set's key and to each other, without actions",
          "CREATE TABLE legacy_folders (id INTEGER PRIMARY KEY, path TEXT);"
          "CREATE TABLE legacy_favourites (folder INTEGER REFERENCES legacy_folders(id), set_id TEXT REFERENCES sets);",
          {} },
        { "a foreign key of a table the program does not make onto rows every save replaces",
          "CREATE TABLE extra (cart INTEGER REFERENCES carts(id) ON DELETE CASCADE);",
          "a foreign key (cart) REFERENCES carts(id) ON UPDATE NO ACTION ON DELETE CASCADE on table \"extra\"" },
        { "a foreign key of a table the program does not make onto a column that is no key",
          "CREATE TABLE extra (set_name TEXT REFERENCES sets(name) ON DELETE CASCADE);",
          "a foreign key (set_name) REFERENCES sets(name) ON UPDATE NO ACTION ON DELETE CASCADE on table \"extra\"" },
        { "a foreign key of a table the program does not make onto a table that is not there",
          "CREATE TABLE extra (folder INTEGER REFERENCES gone(id));",
          "a foreign key (folder) REFERENCES gone(id) ON UPDATE NO ACTION ON DELETE NO ACTION on table \"extra\"" },
        { "a DEFERRABLE foreign key of a table the program does not make",
          "CREATE TABLE extra (set_id TEXT REFERENCES sets(id) DEFERRABLE INITIALLY DEFERRED);",
          "a DEFERRABLE foreign key on table \"extra\"" },
        { "the Banks' table without the key the pads' foreign key refers to",
          "DROP TABLE banks; CREATE TABLE banks (id INTEGER, idx INTEGER NOT NULL UNIQUE, name TEXT NOT NULL);",
          "a table \"banks\" without its PRIMARY KEY (id)" },
        { "the Set's table without the key its settings' foreign keys refer to",
          "DROP TABLE sets; CREATE TABLE sets (id TEXT, name TEXT NOT NULL DEFAULT '');",
          "a table \"sets\" without its PRIMARY KEY (id)" },
        { "a table no foreign key refers to, without its PRIMARY KEY",
          "DROP TABLE deck_queue; CREATE TABLE deck_queue (id INTEGER, position INTEGER NOT NULL,"
          " media_asset_id TEXT NOT NULL, title_cache TEXT NOT NULL DEFAULT '', duration_ms_cache INTEGER NOT NULL DEFAULT 0);",
          {} },
        { "an expression index on a table the program does not make",
          "CREATE TABLE extra (path TEXT); CREATE INDEX extra_hex ON extra (hex(path));", "an index \"extra_hex\"" },
        { "a partial index on a table the program does not make",
          "CREATE TABLE extra (path TEXT); CREATE INDEX extra_some ON extra (path) WHERE path > '';",
          "an index \"extra_some\"" },
        { "a plain UNIQUE index on a table the program does not make",
          "CREATE TABLE extra (path TEXT); CREATE UNIQUE INDEX extra_path ON extra (path);", {} },
        { "a generated column of a table the program does not make",
          "CREATE TABLE extra (a INTEGER, b INTEGER AS (a * 2));", "a generated column \"b\" of table \"extra\"" },
        { "a DEFAULT expression of a table the program does not make",
          "CREATE TABLE extra (a TEXT DEFAULT (lower('X')));", "a DEFAULT expression on column \"a\" of table \"extra\"" },
        { "tables the program does not make referring down a chain, with actions",
          "CREATE TABLE chain_a (id INTEGER PRIMARY KEY, name TEXT);"
          "CREATE TABLE chain_b (id INTEGER PRIMARY KEY, a INTEGER REFERENCES chain_a(id) ON DELETE CASCADE);"
          "CREATE TABLE chain_c (b INTEGER REFERENCES chain_b ON UPDATE CASCADE);",
          {} },
        { "a table the program does not make referring to a column of another that is no key",
          "CREATE TABLE chain_a (id INTEGER PRIMARY KEY, name TEXT);"
          "CREATE TABLE chain_b (a TEXT REFERENCES chain_a(name));",
          "a foreign key (a) REFERENCES chain_a(name) ON UPDATE NO ACTION ON DELETE NO ACTION on table \"chain_b\"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Without this the store would open the previous case's file, whose foreign parts make it
        // refuse, or whose admitted extra tables would stay and mix with the next case. In the
        // first round there is nothing to delete.
        setFile.deleteFile();
        writeOwnSetFile();
        {
            SQLiteDatabase db;
            ASSERT_TRUE (db.open (setFile));
            ASSERT_TRUE (db.setTriggersEnabled (true));
            execSql (db, c.sql);
        }
        EXPECT_EQ (foreignIn (setFile, SetFileSchema::own()), c.found);
    }
}

// Thousands of tables the program does not make, each with a plain index
// and a foreign key to the Set's row, are each looked at: all of them pass,
// and one partial index among them is found.
TEST_F (OwnSchemaTest, ThousandsOfPlainTablesOfAnotherVersionAreEachChecked)
{
    writeOwnSetFile();
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (setFile));
        juce::StringArray script { "BEGIN;" };
        // For i = 7 this gives table other_7, whose set_id refers to sets(id), and index
        // other_7_value on its value column. The numbers run from 0 to 999, so the schema gains
        // 1000 tables and 1000 named indexes.
        for (int i = 0; i < 1000; ++i)
            script.add ("CREATE TABLE other_" + juce::String (i) + " (id INTEGER PRIMARY KEY, set_id TEXT REFERENCES sets(id),"
                        " value TEXT); CREATE INDEX other_" + juce::String (i) + "_value ON other_" + juce::String (i) + " (value);");
        script.add ("COMMIT;");
        execSql (db, script.joinIntoString ("\n"));
    }
    EXPECT_EQ (foreignIn (setFile, SetFileSchema::own()), juce::String());
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (setFile));
        // other_999 is the table made last, and this index comes after it, so a check that stops
        // after some number of entries, or samples them, would miss it. The WHERE clause makes the
        // index partial, and SQLite evaluates it when rows are written.
        execSql (db, "CREATE INDEX other_999_some ON other_999 (value) WHERE value > '';");
    }
    EXPECT_EQ (foreignIn (setFile, SetFileSchema::own()), "an index \"other_999_some\"");
}

// A Set file the operator opens from disk: refused before anything is
// written, with the reason; unchanged, with no side file left.
TEST_F (OwnSchemaTest, ASetFileFromDiskIsRefusedUnchangedWithTheReason)
{
    for (const auto& shape : test::hostile::shapes())
    {
        SCOPED_TRACE (shape.name);
        juce::String error;
        ASSERT_TRUE (test::hostile::writeSetFile (setFile, shape, error)) << error;
        const auto before = fileBytes (setFile);
        const auto refusal = "x.plinova holds " + test::hostile::foundIn (shape, "carts")
                             + ", which Plinova never creates; it is not opened";

        SQLiteSetStore store;
        EXPECT_FALSE (store.open (setFile, SQLiteSetStore::ReadWrite));
        EXPECT_EQ (store.lastErrorMessage, refusal);
        EXPECT_FALSE (store.isOpen());

        // So does a read-only open (the loader's, a read-only session's);
        // a probe of the file's identity only where a read would compute.
        EXPECT_FALSE (store.open (setFile, SQLiteSetStore::ReadOnly));
        // An open for reading gets the full rule and not the narrower one of admitsForReading: a
        // shape that runs on writes alone is refused here as well.
        EXPECT_EQ (store.lastErrorMessage, refusal);
        juce::String id, fingerprint, name;
        EXPECT_EQ (SQLiteSetStore::readFileIdentity (setFile, id, fingerprint, name), ! test::hostile::runsOnRead (shape));

        EXPECT_TRUE (fileBytes (setFile) == before);
        // Equal bytes alone would not prove that nothing was written: in WAL mode a change can sit
        // in the -wal file while the main file stays the same. SQLite also makes a -shm file once
        // a WAL database is in use.
        EXPECT_FALSE (test::walOf (setFile).exists());
        EXPECT_FALSE (test::shmOf (setFile).exists());
    }

    // Without the shape the same file opens and is brought up to date.
    juce::String error;
    // The empty shape is the control: the same writer without a foreign expression. If this open
    // failed too, the refusals above could come from some other part of the file and would prove
    // nothing.
    ASSERT_TRUE (test::hostile::writeSetFile (setFile, {}, error)) << error;
    SQLiteSetStore store;
    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
    SetModel model;
    ASSERT_TRUE (store.loadInto (model)) << store.lastErrorMessage;
    EXPECT_EQ (model.carts.size(), 3u);
}

// A Set file whose Banks have lost their key (another program's copy): every
// save would fail on the pads' foreign key ("foreign key mismatch"), so no
// open takes it, and it stays as it was.
TEST_F (OwnSchemaTest, ASetWhoseBanksLackTheKeyOfThePadsForeignKeyIsNotOpened)
{
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (setFile));
        // Another program's connection, which holds no foreign keys.
        execSql (db, "PRAGMA journal_mode = DELETE; PRAGMA foreign_keys = OFF;"
                     "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                     "INSERT INTO meta VALUES ('schema_version', '17'); PRAGMA user_version = 17;"
                     "CREATE TABLE sets (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '');"
                     "INSERT INTO sets VALUES ('main', 'Copy');"
                     "CREATE TABLE banks (id INTEGER, idx INTEGER NOT NULL UNIQUE, name TEXT NOT NULL);"
                     "INSERT INTO banks VALUES (1, 0, 'A');"
                     "CREATE TABLE carts (id INTEGER PRIMARY KEY, bank_id INTEGER NOT NULL REFERENCES banks(id) ON DELETE CASCADE,"
                     " slot INTEGER NOT NULL, name TEXT NOT NULL DEFAULT '', file_path TEXT NOT NULL DEFAULT '', UNIQUE (bank_id, slot));"
                     "INSERT INTO carts (id, bank_id, slot, name) VALUES (1, 1, 0, 'One');");
    }
    const auto before = fileBytes (setFile);
    // foreignIn gives the same name in the case above where banks is made again without its key.
    // What makes the missing key matter is that carts still declares its reference to banks(id);
    // deck_queue, which nothing refers to, may lose its own.
    const juce::String refusal = "x.plinova holds a table \"banks\" without its PRIMARY KEY (id), which Plinova never "
                                 "creates; it is not opened";
    for (const auto mode : { SQLiteSetStore::ReadWrite, SQLiteSetStore::ReadOnly })
    {
        SQLiteSetStore store;
        EXPECT_FALSE (store.open (setFile, mode));
        EXPECT_EQ (store.lastErrorMessage, refusal);
    }
    EXPECT_TRUE (fileBytes (setFile) == before);
}

// Every connection holds no value larger than the program's own: an
// expression that would build a larger one fails at once.
TEST_F (OwnSchemaTest, NoConnectionBuildsAValuePastTheLimit)
{
    SQLiteDatabase db;
    ASSERT_TRUE (db.open (temp.file ("any.db")));
    // One byte over the limit, the smallest blob that has to fail. A SELECT without FROM gives
    // exactly one row, so a false step here means an error and not an empty result.
    EXPECT_FALSE (db.prepare ("SELECT zeroblob(" + juce::String (SQLiteDatabase::maxValueBytes + 1) + ");").step());
    // 12 * 1024 * 1024 is 12582912 bytes; maxValueBytes must stay at or above that, or this half
    // fails. The length of a blob is counted in bytes, so the result equals the size asked for.
    auto fits = db.prepare ("SELECT length(zeroblob(" + juce::String (12 * 1024 * 1024) + "));");
    ASSERT_TRUE (fits.step());
    EXPECT_EQ (fits.columnInt (0), 12 * 1024 * 1024);
    // Defensive: no SQL may write the schema text directly.
    execSql (db, "CREATE TABLE t (a TEXT);");
    db.exec ("PRAGMA writable_schema = ON;");
    EXPECT_FALSE (db.exec ("UPDATE sqlite_master SET sql = 'CREATE TABLE t (a TEXT CHECK (0))' WHERE name = 't';"));
}
} // namespace
} // namespace plinova
