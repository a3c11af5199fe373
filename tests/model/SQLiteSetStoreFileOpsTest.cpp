/*
 * Exercises the SQLiteSetStore functions that take a file path instead of an open store: deletion
 * marks, identity, settings readers and writers, and renaming. Each test first builds files in its
 * own temporary folder, either by saving a filled model through a store or by running raw SQL that
 * imitates an old, partial or newer schema. That connection is gone before the path functions run,
 * so they meet a closed file. Results are then checked through the returned values and error
 * texts, through a fresh connection that reads the rows, or by comparing the file's bytes before
 * and after.
 */
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"

#include "common/TestSupport.h"
#include "model/SetFileTestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
using test::execSql;
using test::fileBytes;
using test::queryInt;
using test::queryText;

// Operations on Set files that are not open.
class SetFileOpsTest : public ::testing::Test
{
protected:
    // Must stay declared before setFile, whose initialiser calls temp.file(); members are
    // initialised in declaration order.
    test::TempFolder temp;
    juce::File setFile = temp.file ("Closed Show.plinova");

    // Saves 2 Banks of 3 carts each, so later queries expect 2 Bank rows and 6 cart rows. An
    // ASSERT that fails in here ends only this helper, not the test that called it, and stableId
    // then stays empty.
    void makeSavedSet()
    {
        SetModel model;
        test::fillFullSet (model, 2, 3);
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite));
        ASSERT_TRUE (store.save (model));
        // Read after the save, because saving is what stamps a missing id into the model.
        stableId = model.stableSetId;
    }

    // Goes through SQLiteDatabase and not the store, so the file holds just the tables in the
    // given SQL, with no current schema added to it.
    void makeRawFile (const juce::File& file, const juce::String& sql)
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (file));
        execSql (db, sql);
    }

    // A version 12 file with one Bank and two carts holding overrides.
    void makeVersion12File()
    {
        // There is no settings table, no deletion mark and no stable id or fingerprint column
        // here. Cart 1 carries a 'toggle' override and its own routing while cart 2 inherits, so a
        // writer that resets carts to 'inherit' has something to change.
        makeRawFile (setFile,
                     "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                     "INSERT INTO meta VALUES ('schema_version', '12');"
                     "CREATE TABLE banks (id INTEGER PRIMARY KEY, idx INTEGER NOT NULL UNIQUE, name TEXT NOT NULL,"
                     " colour INTEGER NOT NULL DEFAULT 4294198070);"
                     "CREATE TABLE carts (id INTEGER PRIMARY KEY, bank_id INTEGER NOT NULL REFERENCES banks(id) ON DELETE CASCADE,"
                     " slot INTEGER NOT NULL, name TEXT NOT NULL DEFAULT '', file_path TEXT NOT NULL DEFAULT '',"
                     " gain_db REAL NOT NULL DEFAULT 0.0, fade_in_ms INTEGER NOT NULL DEFAULT 0, fade_out_ms INTEGER NOT NULL DEFAULT 250,"
                     " loop INTEGER NOT NULL DEFAULT 0, excl_group INTEGER NOT NULL DEFAULT 0, colour INTEGER NOT NULL DEFAULT 4281545523,"
                     " hotkey TEXT NOT NULL DEFAULT '', midi_note INTEGER NOT NULL DEFAULT -1,"
                     " cart_play_mode_state TEXT NOT NULL DEFAULT 'inherit', cart_play_mode_override TEXT NOT NULL DEFAULT 'restart',"
                     " routing_mode INTEGER NOT NULL DEFAULT 0, output_bus INTEGER NOT NULL DEFAULT 0, UNIQUE (bank_id, slot));"
                     "CREATE TABLE sets (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL DEFAULT '',"
                     " updated_at TEXT NOT NULL DEFAULT '');"
                     "INSERT INTO sets (id, name) VALUES ('main', 'Old Twelve');"
                     "INSERT INTO banks (id, idx, name) VALUES (1, 0, 'A');"
                     "INSERT INTO carts (id, bank_id, slot, cart_play_mode_state, cart_play_mode_override, routing_mode, output_bus)"
                     " VALUES (1, 1, 0, 'override', 'toggle', 1, 1), (2, 1, 1, 'inherit', 'restart', 0, 0);");
    }

    // The id the file on disk is expected to carry. Empty until makeSavedSet() or a test's own
    // save fills it.
    juce::String stableId;
};

TEST_F (SetFileOpsTest, DeletionMarkAndRestoreKeepHistory)
{
    makeSavedSet();
    // The probe answers 0 for not deleted, 1 for deleted and 2 when the file cannot tell.
    EXPECT_EQ (SQLiteSetStore::probeFileDeletedState (setFile), 0);
    EXPECT_FALSE (SQLiteSetStore::isFileMarkedDeleted (setFile));

    juce::String error, id;
    ASSERT_TRUE (SQLiteSetStore::markFileDeleted (setFile, error, id)) << error;
    EXPECT_EQ (id, stableId);
    EXPECT_TRUE (error.isEmpty());
    EXPECT_TRUE (SQLiteSetStore::isFileMarkedDeleted (setFile));
    EXPECT_EQ (SQLiteSetStore::probeFileDeletedState (setFile), 1);

    {
        // Replaces the mark's time with a fixed old one, so a second mark that overwrote it would
        // show. The scope closes this connection before the next call on the file.
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (setFile));
        execSql (db, "UPDATE sets SET deleted_at = '2020-01-01 00:00:00';");
    }
    ASSERT_TRUE (SQLiteSetStore::markFileDeleted (setFile, error, id));
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.openReadOnly (setFile));
        EXPECT_EQ (queryText (db, "SELECT deleted_at FROM sets;"), "2020-01-01 00:00:00"); // the first mark stays
    }
    ASSERT_TRUE (SQLiteSetStore::restoreDeletedFile (setFile, error, id));
    ASSERT_TRUE (SQLiteSetStore::restoreDeletedFile (setFile, error, id)); // not deleted: still succeeds
    EXPECT_EQ (SQLiteSetStore::probeFileDeletedState (setFile), 0);

    EXPECT_FALSE (test::walOf (setFile).exists());
    // Repeated calls are logged too: two marks and two restores give four events, although the
    // second of each changed no state. The inner query sorts by id so that the joined text follows
    // the order of logging.
    SQLiteDatabase db;
    ASSERT_TRUE (db.openReadOnly (setFile));
    EXPECT_EQ (queryText (db, "SELECT group_concat(event_type || ':' || event_message, ',') FROM (SELECT * FROM set_history_logs ORDER BY id);"),
               "set.deleted:Closed Show.plinova,set.deleted:Closed Show.plinova,"
               "set.restored:Closed Show.plinova,set.restored:Closed Show.plinova");
}

TEST_F (SetFileOpsTest, DeletedStateProbeTellsWhenItCannotTell)
{
    const auto noSets = temp.file ("nosets.plinova");
    const auto emptySets = temp.file ("empty.plinova");
    const auto noColumn = temp.file ("nocolumn.plinova");
    const auto marked = temp.file ("marked.plinova");
    makeRawFile (noSets, "CREATE TABLE other (a INTEGER);");
    makeRawFile (emptySets, "CREATE TABLE sets (id TEXT PRIMARY KEY, deleted_at TEXT NULL);");
    makeRawFile (noColumn, "CREATE TABLE sets (id TEXT PRIMARY KEY, name TEXT); INSERT INTO sets VALUES ('main', 'x');");
    // The mark is the text 'then', not a date: a value that is not NULL is enough to count as
    // deleted.
    makeRawFile (marked, "CREATE TABLE sets (id TEXT PRIMARY KEY, deleted_at TEXT NULL); INSERT INTO sets VALUES ('main', 'then');");
    const auto notDb = temp.file ("text.plinova");
    notDb.replaceWithText (juce::String::repeatedString ("text ", 300));

    // The expected probe state, then the answers of isFileMarkedDeleted and hasDeletedMarkColumn.
    // State 2 reads as not marked. An empty sets table has the column but no row to judge, giving
    // 2, while a row without the column cannot carry a mark, giving 0.
    struct Case { juce::File file; int state; bool marked; bool column; };
    const Case cases[] = {
        { temp.file ("missing.plinova"), 2, false, false },
        { notDb, 2, false, false },
        { noSets, 2, false, false },
        { emptySets, 2, false, true },
        { noColumn, 0, false, false },
        { marked, 1, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        EXPECT_EQ (SQLiteSetStore::probeFileDeletedState (c.file), c.state);
        EXPECT_EQ (SQLiteSetStore::isFileMarkedDeleted (c.file), c.marked);
        EXPECT_EQ (SQLiteSetStore::hasDeletedMarkColumn (c.file), c.column);
    }
    // Asking about a missing file must not create it, as a plain read-write open of a database
    // would.
    EXPECT_FALSE (temp.file ("missing.plinova").exists());
}

TEST_F (SetFileOpsTest, IdentityOfOldAndCurrentFiles)
{
    makeVersion12File();
    // Filled with junk so that the empty results below prove the reader cleared them.
    juce::String id = "x", fp = "y", name;
    ASSERT_TRUE (SQLiteSetStore::readFileIdentity (setFile, id, fp, name));
    EXPECT_TRUE (id.isEmpty());
    EXPECT_TRUE (fp.isEmpty());
    EXPECT_EQ (name, "Closed Show"); // no identity columns: the file's name

    // Here the name column exists but the table has no row, and the file's name is again the
    // answer.
    const auto unnamed = temp.file ("Unnamed Set.plinova");
    makeRawFile (unnamed, "CREATE TABLE sets (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '');");
    ASSERT_TRUE (SQLiteSetStore::readFileIdentity (unnamed, id, fp, name));
    EXPECT_EQ (name, "Unnamed Set");

    // A current file answers with its stored name, "Full Show", and not with the file name
    // "Current".
    const auto current = temp.file ("Current.plinova");
    {
        SetModel model;
        test::fillFullSet (model, 1, 1);
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (current, SQLiteSetStore::ReadWrite));
        ASSERT_TRUE (store.save (model));
        stableId = model.stableSetId;
    }
    ASSERT_TRUE (SQLiteSetStore::readFileIdentity (current, id, fp, name));
    EXPECT_EQ (id, stableId);
    EXPECT_TRUE (fp.startsWith ("fp2:"));
    EXPECT_EQ (name, "Full Show");
}

TEST_F (SetFileOpsTest, SettingsReadersLeaveOldFilesUntouched)
{
    makeVersion12File();
    const auto before = fileBytes (setFile);

    juce::String error;
    // The three structs start with values other than the defaults, so equality with a
    // default-constructed one shows that the reader reset them and did not just leave them alone.
    SetCartDefaults defaults { 2, 1, 0 };
    ASSERT_TRUE (SQLiteSetStore::readCartDefaultsFromFile (setFile, defaults, error));
    EXPECT_EQ (defaults, SetCartDefaults {}); // restart, normal, single
    SetOutputRoutingDefaults routing { 1, true };
    ASSERT_TRUE (SQLiteSetStore::readOutputRoutingDefaultsFromFile (setFile, routing, error));
    EXPECT_EQ (routing, SetOutputRoutingDefaults {});
    SetKeyboardOverride keyboard { "x", true };
    ASSERT_TRUE (SQLiteSetStore::readKeyboardOverrideFromFile (setFile, keyboard, error));
    EXPECT_EQ (keyboard, SetKeyboardOverride {});
    // Reading must not upgrade the version 12 file: not one byte may change.
    EXPECT_EQ (fileBytes (setFile), before);

    const auto notDb = temp.file ("text.plinova");
    notDb.replaceWithText (juce::String::repeatedString ("text ", 300));
    EXPECT_FALSE (SQLiteSetStore::readCartDefaultsFromFile (notDb, defaults, error));
    EXPECT_EQ (error, "Could not read text.plinova");
}

TEST_F (SetFileOpsTest, CartDefaultsWriterUpgradesCascadesAndRefingerprints)
{
    makeVersion12File();
    juce::String error;
    SetFileIdentity identity;
    // { 1, 1, 0 } is stored as piano, looped and multi. The writer has to bring the file from
    // version 12 to 17 first, as the old schema has no place for these settings. The identity it
    // hands back takes the name from the sets row, unlike readFileIdentity on the same file before
    // the upgrade.
    ASSERT_TRUE (SQLiteSetStore::writeCartDefaultsToFile (setFile, { 1, 1, 0 }, error, &identity)) << error;
    EXPECT_EQ (identity.stableSetId.length(), 36);
    EXPECT_TRUE (identity.contentFingerprint.startsWith ("fp2:"));
    EXPECT_EQ (identity.displayName, "Old Twelve");

    // Opened read-only, so version 17 and the new columns must come from the writer and not from
    // this open.
    SQLiteSetStore store;
    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadOnly));
    EXPECT_EQ (store.schemaVersion, 17);
    auto& db = store.db;
    EXPECT_EQ (queryText (db, "SELECT default_cart_play_mode || ',' || default_cart_behavior || ',' || default_cart_concurrency FROM set_settings;"),
               "piano,looped,multi");
    // Cart 1 began with an override, so a count of 2 needs the writer to have reset it.
    EXPECT_EQ (queryInt (db, "SELECT count(*) FROM carts WHERE cart_play_mode_state = 'inherit' AND cart_behavior_state = 'inherit' AND cart_concurrency_state = 'inherit';"), 2);
    EXPECT_EQ (queryInt (db, "SELECT count(*) FROM banks WHERE cart_play_mode_state = 'inherit' AND cart_behavior_state = 'inherit' AND cart_concurrency_state = 'inherit' AND stable_bank_id <> '' AND bank_fingerprint LIKE 'bankfp2:%';"), 1);
    EXPECT_EQ (queryText (db, "SELECT content_fingerprint FROM sets;"), identity.contentFingerprint);
    EXPECT_EQ (queryText (db, "SELECT name FROM sets;"), "Old Twelve");

    // Recomputes the fingerprint from the rows as loaded. It matches only if the writer took its
    // fingerprint after the upgrade and the reset of the carts; otherwise the Set would seem
    // modified right after loading.
    SetModel model;
    ASSERT_TRUE (store.loadInto (model));
    EXPECT_EQ (model.computeContentFingerprint(), identity.contentFingerprint);
    SetCartDefaults read;
    ASSERT_TRUE (SQLiteSetStore::readCartDefaultsFromFile (setFile, read, error));
    EXPECT_EQ (read, (SetCartDefaults { 1, 1, 0 }));
}

TEST_F (SetFileOpsTest, RoutingAndKeyboardWritersRoundTrip)
{
    makeSavedSet();
    juce::String error;
    SetFileIdentity identity;
    ASSERT_TRUE (SQLiteSetStore::writeOutputRoutingDefaultsToFile (setFile, { 3, true }, error, &identity)) << error;
    EXPECT_EQ (identity.stableSetId, stableId);
    SetOutputRoutingDefaults routing;
    ASSERT_TRUE (SQLiteSetStore::readOutputRoutingDefaultsFromFile (setFile, routing, error));
    EXPECT_EQ (routing, (SetOutputRoutingDefaults { 0, true })); // bus 3 normalises to master

    // Written after identity was filled by the routing writer. The fingerprint checks at the end
    // still compare with that earlier identity, so they also show that a keyboard override leaves
    // the content fingerprint unchanged.
    ASSERT_TRUE (SQLiteSetStore::writeKeyboardOverrideToFile (setFile, { "F1=Bank 2", true }, error)) << error;
    SetKeyboardOverride keyboard;
    ASSERT_TRUE (SQLiteSetStore::readKeyboardOverrideFromFile (setFile, keyboard, error));
    EXPECT_EQ (keyboard, (SetKeyboardOverride { "F1=Bank 2", true }));

    SQLiteSetStore store;
    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadOnly));
    // All 6 carts (2 Banks of 3) took the new defaults: bus 3 became mode 0 and bus 0, and the
    // true flag became cue_to_headphones = 1.
    EXPECT_EQ (queryInt (store.db, "SELECT count(*) FROM carts WHERE routing_mode = 0 AND output_bus = 0 AND cue_to_headphones = 1;"), 6);
    EXPECT_EQ (queryInt (store.db, "SELECT count(*) FROM banks WHERE default_routing_mode = 0;"), 2);
    SetModel model;
    ASSERT_TRUE (store.loadInto (model));
    EXPECT_EQ (model.computeContentFingerprint(), identity.contentFingerprint);
    EXPECT_EQ (model.contentFingerprint, identity.contentFingerprint);
}

TEST_F (SetFileOpsTest, DisplayNameWriterVerifiesItsWrite)
{
    makeSavedSet();
    juce::String error, id;
    // The file already holds this name, so writing it again changes nothing and must still count
    // as success.
    ASSERT_TRUE (SQLiteSetStore::writeDisplayNameToFile (setFile, "Full Show", error, &id)) << error;
    EXPECT_EQ (id, stableId);
    // The quotes must come back unchanged, which a name pasted unescaped into SQL would not
    // survive. The id pointer may be null.
    ASSERT_TRUE (SQLiteSetStore::writeDisplayNameToFile (setFile, "Renamed 'Show'", error, nullptr));
    juce::String sid, fp, name;
    ASSERT_TRUE (SQLiteSetStore::readFileIdentity (setFile, sid, fp, name));
    EXPECT_EQ (name, "Renamed 'Show'");
}

TEST_F (SetFileOpsTest, WritersRefuseAFileFromANewerVersion)
{
    // Version 19 is above the 17 this program writes. The file has no other table, so the refusal
    // must come from the version alone.
    makeRawFile (setFile, "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                          "INSERT INTO meta VALUES ('schema_version', '19');");
    const auto before = fileBytes (setFile);
    juce::String error, id;
    // The common tail of the three messages. The settings writers put "for write" before it and
    // markFileDeleted does not.
    const juce::String why (": Closed Show.plinova was written by a newer version of Plinova (schema version 19); it can only be "
                            "opened read-only");
    EXPECT_FALSE (SQLiteSetStore::writeCartDefaultsToFile (setFile, {}, error, nullptr));
    EXPECT_EQ (error, "Could not open Closed Show.plinova for write" + why);
    EXPECT_FALSE (SQLiteSetStore::writeKeyboardOverrideToFile (setFile, {}, error));
    EXPECT_EQ (error, "Could not open Closed Show.plinova for write" + why);
    EXPECT_FALSE (SQLiteSetStore::markFileDeleted (setFile, error, id));
    EXPECT_EQ (error, "Could not open Closed Show.plinova" + why);
    // Compared after all three refusals, so none of them may have touched the file before noticing
    // its version.
    EXPECT_EQ (fileBytes (setFile), before);
}
} // namespace
} // namespace plinova
