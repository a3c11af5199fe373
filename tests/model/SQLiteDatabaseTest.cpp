/*
 * Runs a SQLite connection and its statement object against real files, to pin down what they
 * promise their callers. A connection is opened in one of three ways, for writing, read-only or
 * verified against a schema, and prepare hands out statements that are bound, stepped and read by
 * column. A step that gives false means either the end of the rows or a failure, and failed()
 * tells which; the reason is kept by the connection. Statements have to end before their
 * connection can close, and several tests lean on block scope for that.
 */
#include "model/SQLiteDatabase.h"

#include "common/TestSupport.h"
#include "model/OwnSchema.h"
#include "model/SetFileTestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
using test::execSql;
using test::queryInt;
using test::queryText;

class SQLiteDatabaseTest : public ::testing::Test
{
protected:
    test::TempFolder temp;
    juce::File dbFile = temp.file ("test.db");
};

TEST_F (SQLiteDatabaseTest, ClosingWithNothingOpenSucceeds)
{
    SQLiteDatabase db;
    EXPECT_TRUE (db.close());
    EXPECT_TRUE (db.close());
    EXPECT_FALSE (db.isOpen());
    EXPECT_EQ (db.lastErrorMessage(), "database not open");
    EXPECT_FALSE (db.exec ("SELECT 1;"));
    EXPECT_FALSE (db.beginImmediate());
    EXPECT_FALSE (db.commit());
    EXPECT_FALSE (db.rollback());
    EXPECT_FALSE (db.prepare ("SELECT 1;").isValid());
    EXPECT_EQ (db.lastInsertRowId(), 0);
}

TEST_F (SQLiteDatabaseTest, ReadWriteOpenCreatesFileWithConnectionSettings)
{
    SQLiteDatabase db;
    ASSERT_TRUE (db.open (dbFile));
    EXPECT_TRUE (dbFile.existsAsFile());
    EXPECT_FALSE (db.isReadOnly());
    // SQLite normally leaves foreign keys off on a new connection, so open has to switch them on
    // every time; the WAL mode, by contrast, is stored in the file.
    EXPECT_EQ (queryInt (db, "PRAGMA foreign_keys;"), 1);
    EXPECT_EQ (queryText (db, "PRAGMA journal_mode;"), "wal");
    EXPECT_EQ (queryInt (db, "PRAGMA synchronous;"), 1); // NORMAL

    // Double quotes name identifiers only: "nope" is no string literal.
    execSql (db, "CREATE TABLE t (a TEXT);");
    // SQLite can otherwise take an unknown double-quoted name for a string, and a misspelt column
    // would quietly read as its own name in each row. The rule for CREATE statements is a separate
    // setting, hence the second check.
    EXPECT_FALSE (db.prepare ("SELECT \"nope\" FROM t;").isValid());
    EXPECT_FALSE (db.exec ("CREATE TABLE u (a TEXT CHECK (a <> \"x\"));"));
    EXPECT_TRUE (db.prepare ("SELECT 'yes';").isValid());
}

// A file from outside may carry triggers and views; none of them runs inside
// the program's statements, whichever way the file is opened.
TEST_F (SQLiteDatabaseTest, TriggersAndViewsAFileBringsNeverRun)
{
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (dbFile));
        execSql (db, "CREATE TABLE carts (file_path TEXT);"
                     "CREATE TABLE spill (b BLOB);"
                     "INSERT INTO carts VALUES ('/a.wav');"
                     // Never ends once it fires.
                     "CREATE TRIGGER spin AFTER UPDATE ON carts BEGIN "
                     "  INSERT INTO spill WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT zeroblob(1) FROM n;"
                     "END;"
                     "CREATE VIEW endless AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n;");
    }

    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (dbFile));
        // If the trigger fired, this UPDATE would not come back, since the recursive SELECT has no
        // end: a regression shows up as a hang, not as a failed expectation.
        execSql (db, "UPDATE carts SET file_path = '/b.wav';");
        EXPECT_EQ (queryInt (db, "SELECT count(*) FROM spill;"), 0);
        EXPECT_FALSE (db.prepare ("SELECT i FROM endless;").isValid());
    }
    {
        // A verified open does not even take such a file.
        SQLiteDatabase db;
        juce::String foreign;
        EXPECT_FALSE (db.openVerified (dbFile, false, OwnSchema ("CREATE TABLE carts (file_path TEXT);"
                                                                 "CREATE TABLE spill (b BLOB);"),
                                       &foreign));
        EXPECT_EQ (foreign, "a trigger \"spin\"");
        EXPECT_FALSE (db.isOpen());
    }

    // A test of the program's own writes may turn them on for its connection.
    SQLiteDatabase db;
    ASSERT_TRUE (db.open (dbFile));
    ASSERT_TRUE (db.setTriggersEnabled (true));
    // spin goes first, because with triggers on the UPDATE would set it off and never end. One
    // UPDATE of the single carts row then fires the new trigger one time, so spill goes from 0
    // rows to 1.
    execSql (db, "DROP TRIGGER spin;"
                 "CREATE TRIGGER once AFTER UPDATE ON carts BEGIN INSERT INTO spill VALUES (x'00'); END;"
                 "UPDATE carts SET file_path = '/c.wav';");
    EXPECT_EQ (queryInt (db, "SELECT count(*) FROM spill;"), 1);
}

TEST_F (SQLiteDatabaseTest, ReadOnlyOpenNeedsAnExistingFileAndRunsNoPragma)
{
    SQLiteDatabase db;
    EXPECT_FALSE (db.openReadOnly (dbFile));
    EXPECT_FALSE (db.isOpen());
    EXPECT_FALSE (dbFile.exists());

    {
        SQLiteDatabase writer;
        ASSERT_TRUE (writer.open (dbFile));
        execSql (writer, "CREATE TABLE t (a INTEGER);");
    }

    ASSERT_TRUE (db.openReadOnly (dbFile));
    EXPECT_TRUE (db.isReadOnly());
    EXPECT_EQ (queryInt (db, "PRAGMA foreign_keys;"), 0);
    EXPECT_FALSE (db.exec ("INSERT INTO t VALUES (1);"));
    EXPECT_FALSE (db.prepare ("SELECT \"nope\" FROM t;").isValid());
    EXPECT_TRUE (db.close());
    EXPECT_FALSE (db.isReadOnly());
}

TEST_F (SQLiteDatabaseTest, VerifiedOpenRefusesFilesThatFailTheCheck)
{
    SQLiteDatabase db;

    const OwnSchema own ("CREATE TABLE t (a TEXT);");
    dbFile.replaceWithText ("this is not an SQLite database, just text long enough to look like something");
    // Filled beforehand so the test can see that openVerified clears it; an empty foreign after a
    // refusal means the file itself failed and not its schema.
    juce::String foreign = "stale";
    EXPECT_FALSE (db.openVerified (dbFile, true, own, &foreign));
    EXPECT_TRUE (foreign.isEmpty()); // not a schema refusal
    EXPECT_FALSE (db.isOpen());
    EXPECT_FALSE (db.openVerified (dbFile, false, own));
    EXPECT_FALSE (db.isOpen());
    EXPECT_FALSE (db.isReadOnly());

    auto good = temp.file ("good.db");
    {
        SQLiteDatabase writer;
        ASSERT_TRUE (writer.open (good));
        execSql (writer, "CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x');");
    }
    ASSERT_TRUE (db.openVerified (good, true, own));
    EXPECT_TRUE (db.isReadOnly());
    // Opened while the read-only connection is still open: the new one takes its place without a
    // close in between.
    ASSERT_TRUE (db.openVerified (good, false, own));
    EXPECT_FALSE (db.isReadOnly());
}

TEST_F (SQLiteDatabaseTest, EmptyStatementIgnoresBindsAndReadsNothing)
{
    SQLiteDatabase db;
    ASSERT_TRUE (db.open (dbFile));
    auto s = db.prepare ("SELECT FROM nowhere;");
    ASSERT_FALSE (s.isValid());
    EXPECT_FALSE (db.lastErrorMessage().isEmpty());
    s.bindInt (1, 3);
    s.bindText (1, "x");
    s.reset();
    EXPECT_FALSE (s.step());
    // failed() stays false for a statement that never compiled, so a loop that ends and asks
    // failed() cannot tell a bad statement from an empty result; isValid() has to be asked first.
    EXPECT_FALSE (s.failed());
    EXPECT_EQ (s.columnInt (0), 0);
    EXPECT_EQ (s.columnInt64 (0), 0);
    EXPECT_EQ (s.columnDouble (0), 0.0);
    EXPECT_TRUE (s.columnText (0).isEmpty());
    EXPECT_EQ (s.columnBlob (0).getSize(), 0u);
}

TEST_F (SQLiteDatabaseTest, StepsBindsAndTypedReads)
{
    SQLiteDatabase db;
    ASSERT_TRUE (db.open (dbFile));
    execSql (db, "CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, big INTEGER, d REAL, s TEXT NOT NULL, b BLOB, n TEXT);");

    auto insert = db.prepare ("INSERT INTO t (id, i, big, d, s, b) VALUES (?1, ?2, ?3, ?4, ?5, ?6);");
    ASSERT_TRUE (insert.isValid());
    const char blob[] = { 1, 0, 2, 0, 3 };
    insert.bindInt (1, 7);
    insert.bindInt (2, -42);
    // 4294967295 is 2^32 - 1 and does not fit a signed 32-bit integer, so a cut on the way in or
    // out would show.
    insert.bindInt64 (3, 4294967295ll);
    insert.bindDouble (4, 2.5);
    insert.bindText (5, juce::String()); // '' and never NULL
    insert.bindBlob (6, blob, (int) sizeof (blob));
    EXPECT_FALSE (insert.step());
    EXPECT_FALSE (insert.failed());
    EXPECT_EQ (insert.lastResult(), 101);
    EXPECT_EQ (db.lastInsertRowId(), 7);

    // Same primary key again: a constraint violation.
    insert.reset();
    insert.bindInt (1, 7);
    // The reset dropped the earlier values, so s is bound again; otherwise its NOT NULL could fail
    // instead and the duplicate key would go untested.
    insert.bindText (5, "dup");
    EXPECT_FALSE (insert.step());
    EXPECT_TRUE (insert.failed());

    // After reset every parameter is NULL: s NOT NULL fails.
    insert.reset();
    insert.bindInt (1, 8);
    EXPECT_FALSE (insert.step());
    EXPECT_TRUE (insert.failed());

    auto q = db.prepare ("SELECT i, big, d, s, b, n FROM t WHERE id = 7;");
    ASSERT_TRUE (q.step());
    EXPECT_EQ (q.lastResult(), 100);
    EXPECT_EQ (q.columnInt (0), -42);
    EXPECT_EQ (q.columnInt64 (1), 4294967295ll);
    EXPECT_EQ (q.columnDouble (2), 2.5);
    EXPECT_EQ (q.columnText (3), "");
    EXPECT_EQ (q.columnBlob (4), juce::MemoryBlock (blob, sizeof (blob)));
    EXPECT_TRUE (q.columnText (5).isEmpty()); // NULL reads as ''
    EXPECT_EQ (q.columnBlob (5).getSize(), 0u);
    // columnText gives '' for NULL as well, so the query has to tell them apart: NULL = '' is not
    // true in SQL, and a count of 1 proves that an empty string was stored.
    EXPECT_EQ (queryInt (db, "SELECT count(*) FROM t WHERE s = '';"), 1);
    EXPECT_FALSE (q.step());
    EXPECT_FALSE (q.failed());
}

// A file may hold any bytes in a text column. Text in any script reads back
// as written; a value that is not UTF-8 is never made text: the walk stops,
// the statement fails and the connection names the column.
TEST_F (SQLiteDatabaseTest, TextThatIsNotUtf8IsRefusedByItsColumn)
{
    SQLiteDatabase db;
    ASSERT_TRUE (db.open (dbFile));
    execSql (db, "CREATE TABLE t (id INTEGER PRIMARY KEY, file_path TEXT);"
                 "INSERT INTO t VALUES (1, CAST(x'636166c3a920f09f8eb5' AS TEXT));" // "café 🎵"
                 "INSERT INTO t VALUES (2, CAST(x'2fe08181e08181' AS TEXT));"      // overlong letters
                 "INSERT INTO t VALUES (3, 'after');");

    auto rows = db.prepare ("SELECT file_path FROM t ORDER BY id;");
    ASSERT_TRUE (rows.step());
    EXPECT_EQ (rows.columnText (0), juce::String::fromUTF8 ("caf\xc3\xa9 \xf0\x9f\x8e\xb5"));
    EXPECT_FALSE (rows.failed());
    ASSERT_TRUE (rows.step());
    EXPECT_EQ (rows.columnText (0), juce::String());
    EXPECT_TRUE (rows.failed());
    EXPECT_FALSE (rows.step()) << "the walk ends at the refused value";
    EXPECT_TRUE (rows.failed());
    EXPECT_EQ (db.lastErrorMessage(), "a value of column file_path is not UTF-8 text");

    // Another statement's step starts the connection's reason anew; a reset
    // starts the statement anew.
    auto other = db.prepare ("SELECT count(*) FROM t;");
    // "not an error" is SQLite's own text for success. Preparing the other statement is enough to
    // bring it back, so a caller has to read the reason for a failure before using the connection
    // again.
    EXPECT_EQ (db.lastErrorMessage(), "not an error");
    rows.reset();
    ASSERT_TRUE (rows.step());
    EXPECT_FALSE (rows.failed());
}

TEST_F (SQLiteDatabaseTest, MovedStatementsKeepOneOwner)
{
    SQLiteDatabase db;
    ASSERT_TRUE (db.open (dbFile));
    auto a = db.prepare ("SELECT 1;");
    ASSERT_TRUE (a.step());
    SQLiteStatement b (std::move (a));
    EXPECT_FALSE (a.isValid());
    EXPECT_TRUE (b.isValid());
    // The step on a gave 100, SQLite's code for a row. The move carries the row over but not that
    // code, so b starts at 0.
    EXPECT_EQ (b.lastResult(), 0);

    SQLiteStatement c = db.prepare ("SELECT 2;");
    c = std::move (b);
    EXPECT_FALSE (b.isValid());
    EXPECT_EQ (c.columnInt (0), 1); // still on the row stepped before the moves
}

TEST_F (SQLiteDatabaseTest, CloseIsRefusedWhileAStatementLives)
{
    SQLiteDatabase db;
    ASSERT_TRUE (db.open (dbFile));
    {
        auto s = db.prepare ("SELECT 1;");
        // s was never stepped and still keeps the connection from closing. A refused close leaves
        // the connection open, so the caller can end the statement and close again.
        EXPECT_FALSE (db.close());
        EXPECT_TRUE (db.isOpen());
    }
    EXPECT_TRUE (db.close());
    EXPECT_FALSE (db.isOpen());
}

} // namespace
} // namespace plinova
