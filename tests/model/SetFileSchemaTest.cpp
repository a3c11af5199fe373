/*
 * Checks what opening a Set file does to its tables, by building files with plain SQL and
 * comparing what the store reports with what the file then holds. A writing open creates the
 * schema in a new file, brings an older one up to version 17 and refuses a newer one; a read-only
 * open refuses an older file and accepts a newer one. The cases share one path in a temporary
 * folder and mostly run in the same order: write a file, open it through SQLiteSetStore, then look
 * through the store's connection, a separate one, or a loaded model. Any connection used for the
 * set-up is out of scope before the store opens the file.
 */
#include "model/SQLiteSetStore.h"
#include "model/SetFileSchema.h"
#include "model/SetModel.h"

#include "common/TestSupport.h"
#include "common/LogCapture.h"
#include "model/SetFileTestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
using test::columnNames;
using test::execSql;
using test::queryInt;
using test::queryText;

// The path is fixed but the file does not exist until a test makes it, either with makeFile or by
// letting the store create it. Some tests do both: the store first for a current schema, then
// makeFile to alter it.
class SetFileSchemaTest : public ::testing::Test
{
protected:
    // Declared before setFile, whose initializer calls it; members are initialized in the order
    // they are declared.
    test::TempFolder temp;
    juce::File setFile = temp.file ("sub/folder/Show.plinova");

    // Writes an old-version file with plain SQL.
    void makeFile (const juce::String& sql)
    {
        // SQLite creates a missing database file but not the folders above it, so the nested
        // folder has to be there before the open.
        setFile.getParentDirectory().createDirectory();
        // Local to the helper, so this connection is gone before the test opens the same file
        // through the store.
        SQLiteDatabase db;
        // ASSERT_TRUE leaves the function with a plain return, so a helper that uses it has to
        // return void.
        ASSERT_TRUE (db.open (setFile));
        // The SQL runs on whatever the file already holds. On a path with no file it builds a
        // database from nothing; on one the store made it only changes rows or tables and leaves
        // the version at 17.
        execSql (db, sql);
    }
};

TEST_F (SetFileSchemaTest, NewFileGetsTheCurrentSchemaAndSeedRows)
{
    // The capture has to exist before the open, since the line counted below is written during it.
    test::LogCapture log;
    SQLiteSetStore store;
    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
    EXPECT_TRUE (setFile.existsAsFile());
    EXPECT_EQ (store.lastError, 0);
    EXPECT_EQ (store.openMode, 0);
    // This is the version found in the file, not the one written to it: a new file had none, so it
    // stays 0 although the file is stamped 17.
    EXPECT_EQ (store.schemaVersion, 0);

    // One open must log one line carrying the three timings, so the lines are counted rather than
    // just searched for a match.
    int dbOpenLines = 0;
    for (const auto& line : log.lines())
        if (line.startsWith ("[db-open] file=Show.plinova closeMs=") && line.contains (" openMs=") && line.contains (" schemaMs="))
            ++dbOpenLines;
    EXPECT_EQ (dbOpenLines, 1);
    // Closed first, so that what follows is read from the file through a new connection and not
    // from the store's own.
    store.close();

    // Check the file as another program would see it.
    SQLiteDatabase db;
    ASSERT_TRUE (db.openReadOnly (setFile));
    // The version is kept in two places, SQLite's user_version and a row in meta, and the two must
    // agree.
    EXPECT_EQ (queryInt (db, "PRAGMA user_version;"), 17);
    EXPECT_EQ (queryText (db, "SELECT value FROM meta WHERE key='schema_version';"), "17");
    // WAL mode is recorded in the database file itself, so a connection that never asked for it
    // still reports it.
    EXPECT_EQ (queryText (db, "PRAGMA journal_mode;"), "wal");

    // The names are joined into one string, so a column that is missing, added, renamed or moved
    // fails the comparison. A schema change has to update these lists along with the version
    // number.
    EXPECT_EQ (columnNames (db, "meta").joinIntoString (","), "key,value");
    EXPECT_EQ (columnNames (db, "banks").joinIntoString (","),
               "id,idx,name,colour,grid_rows,grid_cols,default_routing_mode,default_output_bus,"
               "default_cue_to_headphones,auto_colour_mode,auto_colour_idx,stable_bank_id,bank_fingerprint,"
               "source_package_id,last_fingerprinted_at,midi_note,midi_channel,keyboard_key,"
               "cart_play_mode_state,cart_play_mode_override,cart_behavior_state,cart_behavior_override,"
               "cart_concurrency_state,cart_concurrency_override");
    EXPECT_EQ (columnNames (db, "carts").joinIntoString (","),
               "id,bank_id,slot,name,file_path,gain_db,fade_in_ms,fade_out_ms,loop,excl_group,colour,"
               "name_font_size,hotkey,midi_note,midi_channel,notes,follow_action,trim_start_ms,trim_end_ms,"
               "output_bus,role,routing_mode,cue_to_headphones,analysis_valid,peak_db,rms_db,lufs_db,"
               "true_peak_db,suggested_gain_db,auto_gain_enabled,cart_play_mode_state,cart_play_mode_override,"
               "cart_behavior_state,cart_behavior_override,cart_concurrency_state,cart_concurrency_override,"
               "media_asset_id");
    EXPECT_EQ (columnNames (db, "sets").joinIntoString (","),
               "id,name,created_at,updated_at,stable_set_id,content_fingerprint,source_package_id,"
               "last_fingerprinted_at,deleted_at");
    EXPECT_EQ (columnNames (db, "set_history_logs").joinIntoString (","), "id,event_type,event_message,details_json,created_at");
    EXPECT_EQ (columnNames (db, "set_settings").joinIntoString (","),
               "set_id,default_cart_play_mode,default_cart_behavior,default_cart_concurrency,created_at,updated_at");
    EXPECT_EQ (columnNames (db, "set_settings_kv").joinIntoString (","), "set_id,key,value");
    EXPECT_EQ (columnNames (db, "cue_usage").joinIntoString (","), "stable_bank_id,slot,cue_title,play_count,score,last_played_at");
    EXPECT_EQ (columnNames (db, "deck_queue").joinIntoString (","), "id,position,media_asset_id,title_cache,duration_ms_cache");
    EXPECT_EQ (queryInt (db, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name IN ('idx_carts_bank','idx_set_history_created');"), 2);

    // A new Set is not empty: it has one row in sets, with the id main and a blank name, its
    // default settings and six multi_instance keys. Banks and pads start with no rows.
    EXPECT_EQ (queryInt (db, "SELECT count(*) FROM sets;"), 1);
    EXPECT_EQ (queryText (db, "SELECT id || '|' || name FROM sets;"), "main|");
    EXPECT_EQ (queryText (db, "SELECT set_id || '|' || default_cart_play_mode || '|' || default_cart_behavior || '|' || default_cart_concurrency FROM set_settings;"),
               "main|restart|normal|multi");
    EXPECT_EQ (queryInt (db, "SELECT count(*) FROM set_settings_kv WHERE set_id='main' AND key LIKE 'multi_instance.%';"), 6);
    EXPECT_EQ (queryText (db, "SELECT value FROM set_settings_kv WHERE key='multi_instance.default_coordination_action';"), "independent");
    EXPECT_EQ (queryInt (db, "SELECT count(*) FROM banks;"), 0);
    EXPECT_EQ (queryInt (db, "SELECT count(*) FROM carts;"), 0);
    // A new file's Bank routing mode defaults to inherit.
    EXPECT_EQ (queryText (db, "SELECT dflt_value FROM pragma_table_info('banks') WHERE name='default_routing_mode';"), "0");
}

// Reads the file with a program that shares no code with the store, so a mistake made alike in
// writing and reading back cannot hide. Skipped where the tool is not installed.
TEST_F (SetFileSchemaTest, NewFileSeenByTheSqliteCommandLineTool)
{
    const auto tool = juce::File ("/usr/bin/sqlite3");
    if (! tool.existsAsFile())
        GTEST_SKIP() << "sqlite3 command-line tool not installed";

    {
        // The inner scope ends the store's connection before the tool opens the file.
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite));
    }

    juce::ChildProcess child;
    // With no stream flags given, JUCE collects standard error as well as standard output, so a
    // complaint from the tool shows up in the compared text.
    ASSERT_TRUE (child.start (juce::StringArray { tool.getFullPathName(), "-readonly", setFile.getFullPathName(),
                                                  "PRAGMA user_version; SELECT value FROM meta WHERE key='schema_version'; PRAGMA journal_mode; SELECT id FROM sets; SELECT count(*) FROM set_settings_kv WHERE key LIKE 'multi_instance.%';" }));
    const auto output = child.readAllProcessOutput();
    // Five statements give one row each, in the order they were passed: user_version, the meta
    // row, the journal mode, the Set's id and the number of seeded keys.
    EXPECT_EQ (juce::StringArray::fromLines (output.trim()).joinIntoString ("|"), "17|17|wal|main|6");
}

// The longest migration tested here. Two pads differ in their loop flag, to show that the flag
// becomes a behaviour override only where it was set.
TEST_F (SetFileSchemaTest, Version2FileMigratesLoopingPadsToLoopedOverride)
{
    // user_version is not set here and so stays 0; the 2 can only come from the meta row. There
    // are no sets or settings tables either, so the rows found in them later were added by the
    // open.
    makeFile ("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
              "INSERT INTO meta VALUES ('schema_version', '2');"
              "CREATE TABLE banks (id INTEGER PRIMARY KEY, idx INTEGER NOT NULL UNIQUE, name TEXT NOT NULL, colour INTEGER NOT NULL DEFAULT 4294198070);"
              "CREATE TABLE carts (id INTEGER PRIMARY KEY, bank_id INTEGER NOT NULL REFERENCES banks(id) ON DELETE CASCADE,"
              " slot INTEGER NOT NULL, name TEXT NOT NULL DEFAULT '', file_path TEXT NOT NULL DEFAULT '',"
              " gain_db REAL NOT NULL DEFAULT 0.0, fade_in_ms INTEGER NOT NULL DEFAULT 0, fade_out_ms INTEGER NOT NULL DEFAULT 250,"
              " loop INTEGER NOT NULL DEFAULT 0, excl_group INTEGER NOT NULL DEFAULT 0, colour INTEGER NOT NULL DEFAULT 4281545523,"
              " hotkey TEXT NOT NULL DEFAULT '', midi_note INTEGER NOT NULL DEFAULT -1, UNIQUE (bank_id, slot));"
              "INSERT INTO banks (id, idx, name) VALUES (1, 0, 'Old Bank');"
              "INSERT INTO carts (id, bank_id, slot, name, file_path, loop) VALUES (1, 1, 0, 'Looper', 'C:\\a.wav', 1);"
              "INSERT INTO carts (id, bank_id, slot, name, file_path, loop) VALUES (2, 1, 1, 'Once', 'C:\\b.wav', 0);");

    test::LogCapture log;
    SQLiteSetStore store;
    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
    // The messages name the version the file started with, so the left side stays v2 in each of
    // the eight, even for the step to v10.
    for (auto target : { "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10" })
        EXPECT_EQ (log.count ("SQLiteSetStore: applying schema v2 -> " + juce::String (target) + " migration"), 1) << target;

    SetModel model;
    ASSERT_TRUE (store.loadInto (model));
    ASSERT_EQ (model.banks.size(), 1u);
    // 4294198070, the default in the CREATE TABLE above, is 0xFFF44336. The pads' 4281545523 is
    // 0xFF333333 in the same way.
    EXPECT_EQ (model.banks[0].colour, 0xFFF44336u); // the column default
    EXPECT_EQ (model.banks[0].defaultRoutingMode, 1); // added to an old file with default 1
    EXPECT_EQ (model.banks[0].gridRows, 4);
    EXPECT_EQ (model.banks[0].midiNote, -1);
    ASSERT_EQ (model.carts.size(), 2u);
    const auto* looper = model.findCartById (1);
    const auto* once = model.findCartById (2);
    ASSERT_NE (looper, nullptr);
    ASSERT_NE (once, nullptr);
    // Loop 1 gives the state override with the value looped. Loop 0 leaves the second pad on
    // inherit, with normal as its unused override.
    EXPECT_EQ (looper->playback.behaviorState, SettingState::override);
    EXPECT_EQ (looper->playback.behaviorOverride, CartBehavior::looped);
    EXPECT_EQ (once->playback.behaviorState, SettingState::inherit);
    EXPECT_EQ (once->playback.behaviorOverride, CartBehavior::normal);
    EXPECT_EQ (looper->colour, 0xFF333333u);
    // The old table had no columns for these three, so the values come from the defaults given
    // during migration.
    EXPECT_EQ (looper->trimEndMs, -1);
    EXPECT_EQ (looper->lufsDb, -200.0f);
    EXPECT_TRUE (looper->normalisationEnabled);
    EXPECT_EQ (model.cartDefaults.concurrency, CartConcurrency::multi); // seeded row, column default

    // A reference to the store's own connection, usable only until the store is closed further
    // down.
    auto& db = store.db;
    EXPECT_EQ (queryInt (db, "PRAGMA user_version;"), 17);
    EXPECT_EQ (queryText (db, "SELECT value FROM meta WHERE key='schema_version';"), "17");
    EXPECT_EQ (queryText (db, "SELECT id FROM sets;"), "main");
    EXPECT_EQ (queryInt (db, "SELECT count(*) FROM set_settings_kv WHERE key LIKE 'multi_instance.%';"), 6);
    // The old carts table had 13 columns and banks had 4, so 24 and 20 were added. The totals
    // equal the column lists of a new file, and must be raised when a column is added there.
    EXPECT_EQ (columnNames (db, "carts").size(), 37);
    EXPECT_EQ (columnNames (db, "banks").size(), 24);

    // A second open finds nothing to migrate.
    store.close();
    // A second capture, because the first already holds the migration messages of the first open
    // and would fail the check below.
    test::LogCapture secondLog;
    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite));
    for (const auto& line : secondLog.lines())
        EXPECT_FALSE (line.contains ("applying schema")) << line;
}

// A file past the data-changing steps gains the missing columns and tables, while its own rows
// keep their values. Unlike the version 2 file, it gets no multi_instance keys.
TEST_F (SetFileSchemaTest, Version12FileGainsBankTriggerColumnsWithoutSeedRows)
{
    makeFile ("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
              "INSERT INTO meta VALUES ('schema_version', '12');"
              "PRAGMA user_version = 12;"
              "CREATE TABLE banks (id INTEGER PRIMARY KEY, idx INTEGER NOT NULL UNIQUE, name TEXT NOT NULL,"
              " colour INTEGER NOT NULL DEFAULT 4294198070, grid_rows INTEGER NOT NULL DEFAULT 4, grid_cols INTEGER NOT NULL DEFAULT 6,"
              " default_routing_mode INTEGER NOT NULL DEFAULT 0, stable_bank_id TEXT NOT NULL DEFAULT 'sb-1');"
              "CREATE TABLE carts (id INTEGER PRIMARY KEY, bank_id INTEGER NOT NULL REFERENCES banks(id) ON DELETE CASCADE,"
              " slot INTEGER NOT NULL, name TEXT NOT NULL DEFAULT '', file_path TEXT NOT NULL DEFAULT '',"
              " gain_db REAL NOT NULL DEFAULT 0.0, fade_in_ms INTEGER NOT NULL DEFAULT 0, fade_out_ms INTEGER NOT NULL DEFAULT 250,"
              " loop INTEGER NOT NULL DEFAULT 0, excl_group INTEGER NOT NULL DEFAULT 0, colour INTEGER NOT NULL DEFAULT 4281545523,"
              " hotkey TEXT NOT NULL DEFAULT '', midi_note INTEGER NOT NULL DEFAULT -1,"
              " cart_behavior_state TEXT NOT NULL DEFAULT 'inherit', cart_behavior_override TEXT NOT NULL DEFAULT 'normal',"
              " UNIQUE (bank_id, slot));"
              "CREATE TABLE sets (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL DEFAULT '',"
              " updated_at TEXT NOT NULL DEFAULT '', stable_set_id TEXT NOT NULL DEFAULT '');"
              "INSERT INTO sets (id, name, created_at, updated_at, stable_set_id) VALUES ('main', 'Twelve', '2020-01-01 00:00:00', '2020-01-01 00:00:00', 'ss-12');"
              "CREATE TABLE set_settings (set_id TEXT PRIMARY KEY, default_cart_play_mode TEXT NOT NULL DEFAULT 'restart',"
              " default_cart_behavior TEXT NOT NULL DEFAULT 'normal', created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '');"
              "INSERT INTO set_settings (set_id, default_cart_play_mode, default_cart_behavior) VALUES ('main', 'toggle', 'looped');"
              "CREATE TABLE set_settings_kv (set_id TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (set_id, key));"
              "INSERT INTO banks (id, idx, name) VALUES (1, 0, 'A'), (2, 1, 'B');"
              "INSERT INTO carts (id, bank_id, slot, name, loop) VALUES (1, 1, 0, 'Kept looping flag', 1);");

    test::LogCapture log;
    SQLiteSetStore store;
    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
    for (const auto& line : log.lines())
        EXPECT_FALSE (line.contains ("applying schema")) << line; // nothing between 12 and 17 touches data

    auto& db = store.db;
    // A count of 2 means both existing Banks received the defaults of the three new columns.
    EXPECT_EQ (queryInt (db, "SELECT count(*) FROM banks WHERE midi_note = -1 AND midi_channel = 0 AND keyboard_key = 0;"), 2);
    EXPECT_EQ (queryInt (db, "PRAGMA user_version;"), 17);
    EXPECT_EQ (queryText (db, "SELECT value FROM meta WHERE key='schema_version';"), "17");
    // The table was there but empty and stays so; seeding it would have given six rows, as in a
    // new file.
    EXPECT_EQ (queryInt (db, "SELECT count(*) FROM set_settings_kv;"), 0);
    // Still one row, with its own name and creation time: the open neither adds a second main row
    // nor rewrites the stored one.
    EXPECT_EQ (queryInt (db, "SELECT count(*) FROM sets;"), 1);
    EXPECT_EQ (queryText (db, "SELECT name FROM sets;"), "Twelve");
    EXPECT_EQ (queryText (db, "SELECT created_at FROM sets;"), "2020-01-01 00:00:00");
    EXPECT_TRUE (columnNames (db, "sets").contains ("deleted_at"));
    EXPECT_TRUE (columnNames (db, "cue_usage").contains ("score"));

    SetModel model;
    ASSERT_TRUE (store.loadInto (model));
    EXPECT_EQ (model.displayName, "Twelve");
    EXPECT_EQ (model.stableSetId, "ss-12");
    // toggle and looped differ from the column defaults restart and normal, so matching them
    // proves the row was read and not replaced by defaults.
    EXPECT_EQ (model.cartDefaults.playMode, CartPlayMode::toggle);
    EXPECT_EQ (model.cartDefaults.behavior, CartBehavior::looped);
    // Only the version 3 step turns the old loop flag into a behaviour.
    ASSERT_NE (model.findCartById (1), nullptr);
    EXPECT_EQ (model.findCartById (1)->playback.behaviorState, SettingState::inherit);
}

// Writing to a newer file could lose what this program does not know, so a writing open must fail
// and leave the bytes alone. Reading it is still allowed.
TEST_F (SetFileSchemaTest, FileFromANewerVersionIsNeverStampedLower)
{
    makeFile ("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
              "INSERT INTO meta VALUES ('schema_version', '18');"
              "PRAGMA user_version = 18;"
              "CREATE TABLE future_things (a INTEGER);");
    {
        // Bring it to the state of a closed file (WAL folded in).
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (setFile));
    }
    // Taken after the extra open and close, so a difference later can only come from the store.
    const auto before = test::fileBytes (setFile);

    SQLiteSetStore store;
    EXPECT_FALSE (store.open (setFile, SQLiteSetStore::ReadWrite));
    EXPECT_EQ (store.lastError, SQLiteSetStore::openErrorNewerSchema);
    // The version found outlives the refusal, so a caller can still report it, while the
    // connection and the file are cleared.
    EXPECT_EQ (store.schemaVersion, 18);
    EXPECT_TRUE (store.lastErrorMessage.contains ("newer version")) << store.lastErrorMessage;
    EXPECT_FALSE (store.isOpen());
    EXPECT_EQ (store.file, juce::File());
    EXPECT_EQ (test::fileBytes (setFile), before);

    // The same store object opens again after a failed open. Read-only mode is 1 in openMode,
    // where read-write was 0.
    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadOnly));
    EXPECT_EQ (store.schemaVersion, 18);
    EXPECT_EQ (store.openMode, 1);
    store.close();
    // Compared once more after the close, since closing a database can also write to it.
    EXPECT_EQ (test::fileBytes (setFile), before);
}

// A read-only open cannot migrate, so one version short (16 against 17) is enough for refusal,
// with an error code different from that of a newer file.
TEST_F (SetFileSchemaTest, ReadOnlyOpenRefusesFilesBelowTheCurrentVersion)
{
    makeFile ("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
              "INSERT INTO meta VALUES ('schema_version', '16');");

    SQLiteSetStore store;
    EXPECT_FALSE (store.open (setFile, SQLiteSetStore::ReadOnly));
    EXPECT_EQ (store.lastError, SQLiteSetStore::openErrorOldSchema);
    EXPECT_EQ (store.schemaVersion, 16);
    EXPECT_FALSE (store.isOpen());
    EXPECT_EQ (store.file, juce::File());
}

// Odd values are put right while reading, not in the file: the store is open read-only here.
// Numbers are brought into range, and unknown words fall back to a default.
TEST_F (SetFileSchemaTest, StoredValuesOutsideTheirRangeReadBackClamped)
{
    {
        // Lets the store build the current schema first, so the rows below can be inserted into
        // real tables and the later read-only open accepts the version.
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite));
    }
    makeFile ("INSERT INTO banks (id, idx, name, auto_colour_mode, grid_rows, grid_cols, auto_colour_idx, default_routing_mode) VALUES (1, 0, 'Odd', 7, 0, -3, -5, 2);"
              "INSERT INTO carts (id, bank_id, slot, name, name_font_size, cart_play_mode_state, cart_play_mode_override,"
              " cart_behavior_state, cart_behavior_override, cart_concurrency_state, cart_concurrency_override, lufs_db, analysis_valid)"
              " VALUES (1, 1, 0, 'Big', 60, 'override', 'Piano', 'Override', 'looped', 'override', 'single', -200.0, 1);"
              "INSERT INTO carts (id, bank_id, slot, name, name_font_size, lufs_db, analysis_valid) VALUES (2, 1, 1, 'Neg', -4, -14.0, 1);");

    SQLiteSetStore store;
    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadOnly));
    SetSnapshot snapshot;
    ASSERT_TRUE (store.loadSet (snapshot, "main", {}));
    ASSERT_TRUE (snapshot.ok);
    ASSERT_EQ (snapshot.banks.size(), 1u);
    const auto& bank = snapshot.banks[0];
    // The stored values were mode 7, a grid of 0 by -3, colour index -5 and routing mode 2. They
    // read back as 1, 1 by 1, 0 and 0, so a grid always has at least one cell.
    EXPECT_EQ (bank.autoColourMode, 1);
    EXPECT_EQ (bank.gridRows, 1);
    EXPECT_EQ (bank.gridCols, 1);
    EXPECT_EQ (bank.autoColourIdx, 0);
    EXPECT_EQ (bank.defaultRoutingMode, 0);
    EXPECT_EQ (bank.colour, 0xFFF44336u);

    ASSERT_EQ (snapshot.carts.size(), 2u);
    // Indexing relies on the pads' order; id and slot both rise from the first pad to the second.
    const auto& big = snapshot.carts[0];
    // The font size is held between 0 and 48: 60 comes down to 48, and the second pad's -4 goes up
    // to 0.
    EXPECT_EQ (big.nameFontSize, 48);
    EXPECT_EQ (big.colour, 0xFF333333u);
    EXPECT_EQ (big.playback.playModeState, SettingState::override);
    EXPECT_EQ (big.playback.playModeOverride, CartPlayMode::restart); // 'Piano' is not 'piano'
    EXPECT_EQ (big.playback.behaviorState, SettingState::inherit);    // 'Override' is not 'override'
    // State and override are read separately, so an unrecognised state falls back to inherit
    // without discarding the valid override beside it.
    EXPECT_EQ (big.playback.behaviorOverride, CartBehavior::looped);
    EXPECT_EQ (big.playback.concurrencyOverride, CartConcurrency::single);
    // The row says analysis_valid = 1, but a loudness of -200.0 counts as not measured and
    // overrules it. The second pad, at -14.0, keeps its flag.
    EXPECT_FALSE (big.analysisValid); // no loudness measurement
    EXPECT_EQ (snapshot.carts[1].nameFontSize, 0);
    EXPECT_TRUE (snapshot.carts[1].analysisValid);
}

// The file is stamped 17 yet lacks a table, so the version alone does not show what is there.
// Reading must cope with the gap, and a writing open must fill it.
TEST_F (SetFileSchemaTest, UsageTableMissingReadsAsNoUsageAndIsAddedOnWriteOpen)
{
    {
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite));
    }
    makeFile ("DROP TABLE cue_usage;"
              "INSERT INTO banks (id, idx, name) VALUES (1, 0, 'A');");

    {
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadOnly));
        SetSnapshot snapshot;
        ASSERT_TRUE (store.loadSet (snapshot, "main", {}));
        // The missing table counts as no usage, not as a failed load; a read-only connection could
        // not create it.
        EXPECT_TRUE (snapshot.ok);
        EXPECT_TRUE (snapshot.cueUsage.empty());
    }

    SQLiteSetStore store;
    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite));
    // Six columns, as in a new file's cue_usage, added although no version step was due.
    EXPECT_EQ (columnNames (store.db, "cue_usage").size(), 6);
}
} // namespace
} // namespace plinova
