#pragma once

// Set files and media libraries as older versions of the program made them.
// Each version's tables come from that version's CREATE statements, inferred
// from the migrations: an older table lacks the columns the migrations add,
// which it gains at the end of the table, in the migrations' order, when a
// later version opens it. A file made at a later version has them where
// that version's CREATE puts them. The rows are written as that version did.

#include "model/SQLiteDatabase.h"
#include "model/SetFileSchema.h"

#include <juce_core/juce_core.h>

namespace plinova::test::olderVersions
{
inline constexpr int oldestSetVersion = 1;
inline constexpr int oldestMediaVersion = 1;

// What every older file here holds: one Bank of three pads, two of them
// bound to files (the first one a looping pad of the oldest format), and in
// the library one asset with its stored copy.
inline constexpr int cartCount = 3;
inline constexpr int assignedCartCount = 2;
inline const char* const mediaAssetId = "media_00000000000a";
inline const char* const mediaSourcePath = "/home/op/Audio/One.wav";
inline const char* const mediaCopyPath = "/home/op/.local/share/Plinova/uploads/media/2024/05/one.wav";

// A Set file of version 6 also holds the Set's favourite folders, in a table
// of their own that refers to the Set's row as the program's per-Set tables
// do. No later version reads, writes or removes it.
inline constexpr int favouriteFoldersVersion = 6;
inline constexpr int favouriteFolderCount = 2;

namespace detail
{
    inline bool run (SQLiteDatabase& db, const juce::String& sql, juce::String& error)
    {
        if (db.exec (sql))
            return true;
        error = db.lastErrorMessage() + " in: " + sql;
        return false;
    }

    // Written as one file, the way a Set or a backup carries it.
    inline bool startFile (SQLiteDatabase& db, const juce::File& file, juce::String& error)
    {
        file.deleteFile();
        file.getParentDirectory().createDirectory();
        if (! db.open (file))
        {
            error = "cannot create " + file.getFullPathName();
            return false;
        }
        return run (db, "PRAGMA journal_mode = DELETE;", error);
    }
} // namespace detail

// How many of the migrations' column statements a Set file of `version` had
// already run: none at the first version, all at the current one, spread
// evenly in between.
inline int setColumnStepsAt (int version)
{
    const auto steps = (int) SetFileSchema::addedColumnStatements().size();
    return steps * (version - oldestSetVersion) / (SetFileSchema::currentVersion - oldestSetVersion);
}

inline bool writeSetFile (const juce::File& file, int version, juce::String& error)
{
    SQLiteDatabase db;
    if (! detail::startFile (db, file, error))
        return false;
    const auto run = [&] (const juce::String& sql) { return detail::run (db, sql, error); };

    if (! run ("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
               "CREATE TABLE banks (id INTEGER PRIMARY KEY, idx INTEGER NOT NULL UNIQUE, name TEXT NOT NULL,"
               " colour INTEGER NOT NULL DEFAULT 4294198070);"
               "CREATE TABLE carts (id INTEGER PRIMARY KEY, bank_id INTEGER NOT NULL REFERENCES banks(id) ON DELETE CASCADE,"
               " slot INTEGER NOT NULL, name TEXT NOT NULL DEFAULT '', file_path TEXT NOT NULL DEFAULT '',"
               " gain_db REAL NOT NULL DEFAULT 0.0, fade_in_ms INTEGER NOT NULL DEFAULT 0,"
               " fade_out_ms INTEGER NOT NULL DEFAULT 250, loop INTEGER NOT NULL DEFAULT 0,"
               " excl_group INTEGER NOT NULL DEFAULT 0, colour INTEGER NOT NULL DEFAULT 4281545523,"
               " hotkey TEXT NOT NULL DEFAULT '', midi_note INTEGER NOT NULL DEFAULT -1, UNIQUE (bank_id, slot));"
               "CREATE INDEX idx_carts_bank ON carts (bank_id);"))
        return false;
    // Version 3 brought the Set row and its settings, version 10 the key/value settings.
    if (version >= 3
        && ! run ("CREATE TABLE sets (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL DEFAULT '',"
                  " updated_at TEXT NOT NULL DEFAULT '');"
                  "CREATE TABLE set_settings (set_id TEXT PRIMARY KEY,"
                  " default_cart_play_mode TEXT NOT NULL DEFAULT 'restart',"
                  " default_cart_behavior TEXT NOT NULL DEFAULT 'normal', created_at TEXT NOT NULL DEFAULT '',"
                  " updated_at TEXT NOT NULL DEFAULT '', FOREIGN KEY (set_id) REFERENCES sets(id) ON DELETE CASCADE);"
                  "CREATE TABLE cue_usage (stable_bank_id TEXT NOT NULL, slot INTEGER NOT NULL,"
                  " cue_title TEXT NOT NULL DEFAULT '', play_count INTEGER NOT NULL DEFAULT 0, last_played_at TEXT NULL,"
                  " PRIMARY KEY (stable_bank_id, slot));"
                  "INSERT INTO sets (id, name) VALUES ('main', 'Show');"
                  "INSERT INTO set_settings (set_id) VALUES ('main');"))
        return false;
    if (version == favouriteFoldersVersion
        && ! run ("CREATE TABLE set_favorite_folders (id INTEGER PRIMARY KEY, set_id TEXT NOT NULL, path TEXT NOT NULL,"
                  " position INTEGER NOT NULL DEFAULT 0, UNIQUE (set_id, path),"
                  " FOREIGN KEY (set_id) REFERENCES sets(id) ON DELETE CASCADE);"
                  "CREATE INDEX idx_set_favorite_folders_set ON set_favorite_folders (set_id);"
                  "INSERT INTO set_favorite_folders (set_id, path, position) VALUES"
                  " ('main', '/home/op/Audio', 0), ('main', '/home/op/Jingles', 1);"))
        return false;
    if (version >= 10
        && ! run ("CREATE TABLE set_settings_kv (set_id TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,"
                  " PRIMARY KEY (set_id, key), FOREIGN KEY (set_id) REFERENCES sets(id) ON DELETE CASCADE);"))
        return false;

    // The columns that version had gained; a table it did not have yet gets
    // them from the schema script when it is made.
    const auto steps = SetFileSchema::addedColumnStatements();
    for (int i = 0; i < setColumnStepsAt (version); ++i)
    {
        const auto statement = juce::String (steps[(size_t) i]);
        const auto table = statement.fromFirstOccurrenceOf ("ALTER TABLE ", false, false).upToFirstOccurrenceOf (" ", false, false);
        auto exists = db.prepare ("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1;");
        exists.bindText (1, table);
        if (exists.step() && ! run (statement))
            return false;
    }

    return run ("INSERT INTO banks (id, idx, name) VALUES (1, 0, 'A');"
                "INSERT INTO carts (id, bank_id, slot, name, file_path, loop) VALUES"
                " (1, 1, 0, 'One', '/home/op/Audio/One.wav', 1), (2, 1, 1, 'Two', '/home/op/Audio/Two.wav', 0),"
                " (3, 1, 2, 'Empty', '', 0);"
                "INSERT INTO meta VALUES ('schema_version', '" + juce::String (version) + "');"
                "PRAGMA user_version = " + juce::String (version) + ";")
           && db.close();
}

// The favourite folders a Set file holds; -1 when it has no such table.
inline int favouriteFoldersIn (const juce::File& file)
{
    SQLiteDatabase db;
    if (! db.openReadOnly (file))
        return -1;
    auto count = db.prepare ("SELECT count(*) FROM set_favorite_folders WHERE set_id = 'main';");
    return count.step() ? count.columnInt (0) : -1;
}

inline bool writeMediaDatabase (const juce::File& file, int version, juce::String& error)
{
    SQLiteDatabase db;
    if (! detail::startFile (db, file, error))
        return false;
    const auto run = [&] (const juce::String& sql) { return detail::run (db, sql, error); };

    // The assets' table as each version's CREATE made it: the folder column
    // came with version 2, the path key (and its index) with 4, the loudness
    // columns with 11, which placed them after the codec.
    juce::String assets = "CREATE TABLE media_assets (id TEXT PRIMARY KEY, title TEXT NOT NULL,"
                          " original_filename TEXT NOT NULL DEFAULT '', original_source_path TEXT NOT NULL DEFAULT '',"
                          " duration_ms INTEGER NOT NULL DEFAULT 0, sample_rate INTEGER NOT NULL DEFAULT 0,"
                          " channels INTEGER NOT NULL DEFAULT 0, codec TEXT NOT NULL DEFAULT '',";
    if (version >= 11)
        assets << " lufs_db REAL NOT NULL DEFAULT -200.0, true_peak_db REAL NOT NULL DEFAULT 0.0,";
    assets << " date_imported TEXT NOT NULL DEFAULT ''";
    if (version >= 2)
        assets << ", parent_folder_path TEXT NOT NULL DEFAULT ''";
    if (version >= 4)
        assets << ", source_path_key TEXT NOT NULL DEFAULT ''";
    assets << ");";
    if (version >= 4)
        assets << "CREATE UNIQUE INDEX idx_media_assets_source_path_key ON media_assets(source_path_key);";

    const auto key = juce::String (mediaSourcePath).toLowerCase();
    return run ("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);" + assets
                + "CREATE TABLE media_variants (id TEXT PRIMARY KEY,"
                  " media_asset_id TEXT NOT NULL REFERENCES media_assets(id) ON DELETE CASCADE,"
                  " variant_type TEXT NOT NULL, file_path TEXT NOT NULL, codec TEXT NOT NULL DEFAULT '',"
                  " sample_rate INTEGER NOT NULL DEFAULT 0, channels INTEGER NOT NULL DEFAULT 0,"
                  " file_size INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT '');"
                  "CREATE INDEX idx_media_variants_asset ON media_variants(media_asset_id);"
                  "INSERT INTO meta VALUES ('schema_version', '" + juce::String (version) + "');"
                  "INSERT INTO media_assets (id, title, original_filename, original_source_path, duration_ms, codec,"
                  " date_imported) VALUES ('" + mediaAssetId + "', 'One', 'One.wav', '" + mediaSourcePath
                + "', 1000, 'WAV', '2024-05-01T10:00:00.000+02:00');"
                + (version >= 4 ? "UPDATE media_assets SET source_path_key = '" + key + "';" : juce::String())
                + "INSERT INTO media_variants (id, media_asset_id, variant_type, file_path) VALUES"
                  " ('var_00000000000a', '" + mediaAssetId + "', 'original_copy', '" + mediaCopyPath + "');")
           && db.close();
}
} // namespace plinova::test::olderVersions
