/*
 * Checks what opening a library does to its database file: creating a new one, upgrading older
 * layouts to version 12, repairing a partial one, and refusing files it cannot load. Most tests
 * write a fixture with the separate sqlite3 tool, open it through MediaLibrary, and then read the
 * file back with the same tool, so the result is judged from outside the library's own connection.
 * Column order serves as evidence throughout, because SQLite appends an added column at the end of
 * the table.
 */
#include <gtest/gtest.h>

#include "common/LogCapture.h"
#include "common/MediaLibraryTestSupport.h"
#include "common/TestSupport.h"
#include "library/MediaLibrary.h"

#include <functional>

namespace plinova
{
namespace
{
// The first layout: meta and media_assets without the later columns.
const char* const v1Layout =
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE media_assets (id TEXT PRIMARY KEY, title TEXT NOT NULL, original_filename TEXT NOT NULL DEFAULT '',"
    " original_source_path TEXT NOT NULL DEFAULT '', duration_ms INTEGER NOT NULL DEFAULT 0,"
    " sample_rate INTEGER NOT NULL DEFAULT 0, channels INTEGER NOT NULL DEFAULT 0, codec TEXT NOT NULL DEFAULT '',"
    " date_imported TEXT NOT NULL DEFAULT '');";

class MediaLibrarySchemaTest : public ::testing::Test
{
protected:
    juce::File root() const { return temp.file ("root"); }
    juce::File database() const { return root().getChildFile ("media.db"); }

    // Builds a fixture file with the sqlite3 tool, as an older program left it.
    void makeFixture (const juce::String& sql)
    {
        // The database file can only be created in a folder that exists, and the library has not
        // yet had a chance to make it.
        root().createDirectory();
        test::sqlite3Output (database(), sql);
        ASSERT_TRUE (database().existsAsFile());
    }

    // Runs in a separate process on the file itself, so it sees what was stored and nothing of a
    // library's cache. The trim removes the line end that the tool prints.
    juce::String query (const juce::String& sql) const { return test::sqlite3Output (database(), sql).trim(); }

    juce::String columns() const
    {
        // Lists the columns in table order, which tells a freshly created table from a migrated
        // one.
        return query ("SELECT group_concat(name, ',') FROM pragma_table_info('media_assets');");
    }

    test::TempFolder temp;
};

// The order in a new file, with the two loudness columns before date_imported. A migrated table
// has them at the end, so the tests for older versions compare with a different list.
const char* const allColumns =
    "id,title,original_filename,original_source_path,duration_ms,sample_rate,channels,codec,lufs_db,true_peak_db,"
    "date_imported,parent_folder_path,source_path_key";
} // namespace

TEST_F (MediaLibrarySchemaTest, NewFileHasEveryTableIndexAndTheVersion)
{
    {
        // The scope ends this library before the file is inspected and opened again.
        MediaLibrary library;
        ASSERT_TRUE (library.openAt (root())) << library.lastError();
        EXPECT_EQ (library.getMediaRoot(), root().getChildFile ("uploads/media"));
        EXPECT_TRUE (library.getMediaRoot().isDirectory());
        ASSERT_TRUE (library.close());
    }

    // Ordering by rowid gives the order in which the tables were created, so the list pins that
    // order as well as the names.
    EXPECT_EQ (query ("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid);"),
               "meta,media_assets,media_variants,watched_folders,media_waveforms,media_cue_markers,deck_queue,cue_meta,"
               "media_analysis,media_analysis_regions,media_artifacts,library_folders,library_folder_members,"
               "set_media_usage,removed_media_assets");
    // The sqlite_autoindex entries are left out because SQLite makes them itself for primary keys
    // and unique constraints.
    EXPECT_EQ (query ("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%' ORDER BY rowid);"),
               "idx_media_variants_asset,idx_media_assets_source_path_key,idx_media_waveforms_identity,"
               "idx_media_cue_markers_asset,idx_media_cue_markers_slot,idx_cue_meta_asset,idx_cue_meta_status,"
               "idx_media_analysis_ready,idx_media_analysis_regions_ready,idx_media_artifacts_ready,"
               "idx_library_folders_sibling_name,idx_library_folder_members_asset,idx_set_media_usage_asset,"
               "idx_set_media_usage_set");
    EXPECT_EQ (query ("SELECT value FROM meta WHERE key = 'schema_version';"), "12");
    EXPECT_EQ (columns(), allColumns);
    // WAL mode is stored in the database file, so another process sees it too.
    EXPECT_EQ (query ("PRAGMA journal_mode;"), "wal");

    // The dump holds schema and rows as SQL text. An equal dump after a second open shows that
    // opening a current file changes neither.
    const auto dump = query (".dump");
    {
        MediaLibrary again;
        ASSERT_TRUE (again.openAt (root())) << again.lastError();
    }
    EXPECT_EQ (query (".dump"), dump);
}

TEST_F (MediaLibrarySchemaTest, VersionOneGainsEveryColumnWithCanonicalKeys)
{
    // The two paths cover the forms that have to be made canonical: backslashes in the first, a
    // doubled slash and a trailing slash in the second.
    makeFixture (juce::String (v1Layout)
                 + "INSERT INTO meta VALUES ('schema_version', '1');"
                   "INSERT INTO media_assets (id, title, original_source_path, date_imported) VALUES"
                   " ('media_000000000001', 'A', 'C:\\Audio\\A.WAV', '2025-01-02T10:00:00.000+00:00'),"
                   " ('media_000000000002', 'B', '/music//Show/b.wav/', '2025-01-03T10:00:00.000+00:00');");

    MediaLibrary library;
    ASSERT_TRUE (library.openAt (root())) << library.lastError();
    ASSERT_TRUE (library.close());

    // The four added columns stand at the end, in the order in which the upgrade steps appended
    // them.
    EXPECT_EQ (columns(), "id,title,original_filename,original_source_path,duration_ms,sample_rate,channels,codec,"
                          "date_imported,parent_folder_path,source_path_key,lufs_db,true_peak_db");
    // C:\Audio\A.WAV becomes C:/Audio/A.WAV with its case kept, and /music//Show/b.wav/ becomes
    // /music/Show/b.wav. The loudness columns take their defaults, -200.0 and 0.0.
    EXPECT_EQ (query ("SELECT group_concat(source_path_key || '|' || lufs_db || '|' || true_peak_db, ';') FROM (SELECT * FROM media_assets ORDER BY id);"),
               "C:/Audio/A.WAV|-200.0|0.0;/music/Show/b.wav|-200.0|0.0");
    EXPECT_EQ (query ("SELECT value FROM meta WHERE key = 'schema_version';"), "12");

    // A second open reads the migrated rows afresh, which shows that the stored keys also work for
    // lookup.
    MediaLibrary reopened;
    ASSERT_TRUE (reopened.openAt (root()));
    ASSERT_NE (reopened.findAssetBySourcePathKey ("C:/Audio/A.WAV"), nullptr);
    EXPECT_EQ (reopened.findAssetBySourcePathKey ("C:/Audio/A.WAV")->id, "media_000000000001");
    EXPECT_FLOAT_EQ (reopened.findAsset ("media_000000000002")->lufs_db, -200.0f);
}

TEST_F (MediaLibrarySchemaTest, VersionThreeCollisionKeepsTheFileAndTheLibraryClosed)
{
    // The first two paths differ only in their slashes and become the same key, D:/Show/Hit.wav.
    // The third differs in the case of one letter and stays distinct, so the error counts one row
    // too many, not two or three.
    makeFixture (juce::String (v1Layout)
                 + "ALTER TABLE media_assets ADD COLUMN parent_folder_path TEXT NOT NULL DEFAULT '';"
                   "INSERT INTO meta VALUES ('schema_version', '3');"
                   "INSERT INTO media_assets (id, title, original_source_path) VALUES"
                   " ('media_000000000001', 'Hit', 'D:\\Show\\Hit.wav'),"
                   " ('media_000000000002', 'Hit', 'D:/Show/Hit.wav'),"
                   " ('media_000000000003', 'Other', 'D:/Show/hit.wav');");

    test::LogCapture log;
    // The first attempt already adds and fills source_path_key while the version stays at 3. The
    // second must cope with the column being there and end in the same error.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        MediaLibrary library;
        EXPECT_FALSE (library.openAt (root()));
        EXPECT_EQ (library.lastError(), "Schema migration -> v4 aborted: 1 existing rows would collide on "
                                        "source_path_key. Run cleanup before relaunching.");
        // Nothing may run against a library that does not know its assets.
        EXPECT_FALSE (library.isOpen());
        EXPECT_TRUE (library.getAssets().empty());
        EXPECT_FALSE (library.removeAsset ("media_000000000001", false));
        EXPECT_EQ (library.lastError(), "MediaLibrary not open");
    }
    // One log line for each of the two attempts.
    EXPECT_EQ (log.linesStartingWith ("[library] open failed").size(), 2);

    EXPECT_EQ (query ("SELECT value FROM meta WHERE key = 'schema_version';"), "3");
    // The failed upgrade is not without trace: the keys have been written. The version is still 3
    // and the unique index is absent, so the next open tries the step again.
    EXPECT_EQ (query ("SELECT group_concat(source_path_key, ';') FROM (SELECT * FROM media_assets ORDER BY id);"),
               "D:/Show/Hit.wav;D:/Show/Hit.wav;D:/Show/hit.wav");
    EXPECT_EQ (query ("SELECT count(*) FROM sqlite_master WHERE name = 'idx_media_assets_source_path_key';"), "0");
}

TEST_F (MediaLibrarySchemaTest, VersionFiveWithLoudnessOnlyGainsTruePeak)
{
    // A version 5 file that has lufs_db but lacks true_peak_db. SQLite rejects adding a column
    // that exists, so the upgrade has to look at the table and not rely on the version number
    // alone.
    makeFixture (juce::String (v1Layout)
                 + "ALTER TABLE media_assets ADD COLUMN parent_folder_path TEXT NOT NULL DEFAULT '';"
                   "ALTER TABLE media_assets ADD COLUMN source_path_key TEXT NOT NULL DEFAULT '';"
                   "ALTER TABLE media_assets ADD COLUMN lufs_db REAL NOT NULL DEFAULT -200.0;"
                   "INSERT INTO meta VALUES ('schema_version', '5');"
                   "INSERT INTO media_assets (id, title, original_source_path, source_path_key, lufs_db) VALUES"
                   " ('media_000000000001', 'A', '/a.wav', '/a.wav', -14.5);");

    MediaLibrary library;
    ASSERT_TRUE (library.openAt (root())) << library.lastError();
    // The measured value must come through; a column created anew would read -200.0.
    EXPECT_FLOAT_EQ (library.findAsset ("media_000000000001")->lufs_db, -14.5f);
    ASSERT_TRUE (library.close());
    EXPECT_EQ (columns(), "id,title,original_filename,original_source_path,duration_ms,sample_rate,channels,codec,"
                          "date_imported,parent_folder_path,source_path_key,lufs_db,true_peak_db");
}

TEST_F (MediaLibrarySchemaTest, VersionElevenRunsNoAlterAndRestoresMissingTablesAndIndexes)
{
    // A partial restore: media_assets in its version-11 layout, nothing else
    // but meta.
    makeFixture ("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                 "CREATE TABLE media_assets (id TEXT PRIMARY KEY, title TEXT NOT NULL, extra_column TEXT NOT NULL DEFAULT '',"
                 " source_path_key TEXT NOT NULL DEFAULT '', date_imported TEXT NOT NULL DEFAULT '',"
                 " original_filename TEXT NOT NULL DEFAULT '', original_source_path TEXT NOT NULL DEFAULT '',"
                 " duration_ms INTEGER NOT NULL DEFAULT 0, sample_rate INTEGER NOT NULL DEFAULT 0,"
                 " channels INTEGER NOT NULL DEFAULT 0, codec TEXT NOT NULL DEFAULT '',"
                 " parent_folder_path TEXT NOT NULL DEFAULT '', lufs_db REAL NOT NULL DEFAULT -200.0,"
                 " true_peak_db REAL NOT NULL DEFAULT 0.0);"
                 "INSERT INTO meta VALUES ('schema_version', '11');");
    // Taken before the library opens the file. The fixture has an unknown column and an unusual
    // order, so equality afterwards shows that the table was neither altered nor rebuilt.
    const auto before = columns();

    MediaLibrary library;
    ASSERT_TRUE (library.openAt (root())) << library.lastError();
    ASSERT_TRUE (library.close());
    EXPECT_EQ (columns(), before);
    // The same 15 tables and, below, 14 named indexes that a new file gets, although the fixture
    // began with two tables.
    EXPECT_EQ (query ("SELECT count(*) FROM sqlite_master WHERE type = 'table';"), "15");
    EXPECT_EQ (query ("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%';"), "14");
    EXPECT_EQ (query ("SELECT value FROM meta WHERE key = 'schema_version';"), "12");
}

TEST_F (MediaLibrarySchemaTest, ALaterVersionOpensAsTwelveAndIsRecordedAsTwelve)
{
    // Version 13 is higher than the library's own. The row and its later_column value are there to
    // show that opening lowers the recorded version without discarding data.
    makeFixture ("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                 "CREATE TABLE media_assets (id TEXT PRIMARY KEY, title TEXT NOT NULL, original_filename TEXT NOT NULL DEFAULT '',"
                 " original_source_path TEXT NOT NULL DEFAULT '', duration_ms INTEGER NOT NULL DEFAULT 0,"
                 " sample_rate INTEGER NOT NULL DEFAULT 0, channels INTEGER NOT NULL DEFAULT 0, codec TEXT NOT NULL DEFAULT '',"
                 " date_imported TEXT NOT NULL DEFAULT '', parent_folder_path TEXT NOT NULL DEFAULT '',"
                 " source_path_key TEXT NOT NULL DEFAULT '', lufs_db REAL NOT NULL DEFAULT -200.0,"
                 " true_peak_db REAL NOT NULL DEFAULT 0.0, later_column TEXT NOT NULL DEFAULT '');"
                 "INSERT INTO media_assets (id, title, later_column) VALUES ('media_000000000001', 'Kept', 'later data');"
                 "INSERT INTO meta VALUES ('schema_version', '13');");

    MediaLibrary library;
    ASSERT_TRUE (library.openAt (root())) << library.lastError();
    ASSERT_NE (library.findAsset ("media_000000000001"), nullptr);
    ASSERT_TRUE (library.close());
    EXPECT_EQ (query ("SELECT value FROM meta WHERE key = 'schema_version';"), "12");
    EXPECT_EQ (query ("SELECT count(*) FROM sqlite_master WHERE type = 'table';"), "15");
    EXPECT_EQ (query ("SELECT later_column FROM media_assets;"), "later data");
}

TEST_F (MediaLibrarySchemaTest, DeletingAnAssetCascadesToItsOwnRowsOnly)
{
    MediaLibrary library;
    ASSERT_TRUE (library.openAt (root()));
    MediaAsset asset;
    asset.id = "media_aaaaaaaaaaaa";
    ASSERT_TRUE (test::insertLibraryAsset (library, asset, { test::libraryVariant ("original_copy", "/x.wav") }));
    // Gives every table that names the asset a row and then deletes the asset, all on the
    // library's own connection. SQLite enforces foreign keys per connection, so the same delete
    // from the sqlite3 tool might not cascade. The variant row came from the insert above.
    ASSERT_TRUE (library.getDatabase().exec (
        "INSERT INTO media_waveforms (id, media_asset_id, fingerprint, format_version, resolution, bin_count, channels, payload)"
        " VALUES ('wf_1', 'media_aaaaaaaaaaaa', 'f', 3, 'overview', 1, 1, x'00');"
        "INSERT INTO media_cue_markers (media_asset_id, marker_type, position_seconds) VALUES ('media_aaaaaaaaaaaa', 2, 1.0);"
        "INSERT INTO media_analysis (media_asset_id, producer_id, producer_version) VALUES ('media_aaaaaaaaaaaa', 'p', 1);"
        "INSERT INTO media_analysis_regions (media_asset_id, producer_id, producer_version) VALUES ('media_aaaaaaaaaaaa', 'p', 1);"
        "INSERT INTO media_artifacts (media_asset_id, producer_id, producer_version) VALUES ('media_aaaaaaaaaaaa', 'p', 1);"
        "INSERT INTO library_folders (id, folder_name) VALUES ('libf_1', 'F');"
        "INSERT INTO library_folder_members (library_folder_id, media_asset_id) VALUES ('libf_1', 'media_aaaaaaaaaaaa');"
        "INSERT INTO cue_meta (media_key, media_asset_id) VALUES ('asset:media_aaaaaaaaaaaa', 'media_aaaaaaaaaaaa');"
        "INSERT INTO deck_queue (position, media_asset_id) VALUES (0, 'media_aaaaaaaaaaaa');"
        "INSERT INTO set_media_usage (media_asset_id, stable_set_id) VALUES ('media_aaaaaaaaaaaa', 'set1');"
        "INSERT INTO removed_media_assets (media_asset_id) VALUES ('media_aaaaaaaaaaaa');"
        "DELETE FROM media_assets WHERE id = 'media_aaaaaaaaaaaa';"));
    ASSERT_TRUE (library.close());

    // Twelve counts joined into one string, in the order queried. The seven zeros are variants,
    // waveforms, cue markers, analysis, regions, artifacts and folder members, which cascade. The
    // five ones are folders, cue_meta, deck queue, set usage and tombstones, which survive.
    EXPECT_EQ (query ("SELECT (SELECT count(*) FROM media_variants) || (SELECT count(*) FROM media_waveforms)"
                      " || (SELECT count(*) FROM media_cue_markers) || (SELECT count(*) FROM media_analysis)"
                      " || (SELECT count(*) FROM media_analysis_regions) || (SELECT count(*) FROM media_artifacts)"
                      " || (SELECT count(*) FROM library_folder_members) || (SELECT count(*) FROM library_folders)"
                      " || (SELECT count(*) FROM cue_meta) || (SELECT count(*) FROM deck_queue)"
                      " || (SELECT count(*) FROM set_media_usage) || (SELECT count(*) FROM removed_media_assets);"),
               "000000011111");
}
} // namespace plinova

namespace plinova
{
TEST_F (MediaLibrarySchemaTest, FilesThatCannotBeLoadedLeaveTheLibraryClosedAndTheFileAlone)
{
    struct Case
    {
        const char* name;
        // Writes the case's broken file at the given path.
        std::function<void (const juce::File&)> make;
        // Only the start of the message is fixed, since the text after it varies with the cause.
        const char* errorStart;
    };
    // The cases fail at different stages. The text file is stopped at schema creation. The second
    // claims version 12, so no upgrade adds the lacking codec column, and it has source_path_key
    // so that the index on it can be built; it fails only when the assets are read.
    const Case cases[] = {
        { "not a database", [] (const juce::File& f) { f.replaceWithText ("this is not SQLite, it is a text file of some length\n"); },
          "Schema create failed: " },
        { "assets without a codec column",
          [] (const juce::File& f)
          {
              test::sqlite3Output (f, "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                                      "CREATE TABLE media_assets (id TEXT PRIMARY KEY, title TEXT NOT NULL, source_path_key TEXT NOT NULL DEFAULT '');"
                                      "INSERT INTO meta VALUES ('schema_version', '12');");
          },
          "Select assets failed: " },
    };
    for (const auto& c : cases)
    {
        // Both cases use the same path, so the file of the previous one has to go first.
        database().deleteFile();
        root().createDirectory();
        c.make (database());
        juce::MemoryBlock before;
        ASSERT_TRUE (database().loadFileAsData (before)) << c.name;

        MediaLibrary library;
        EXPECT_FALSE (library.openAt (root())) << c.name;
        EXPECT_TRUE (library.lastError().startsWith (c.errorStart)) << c.name << ": " << library.lastError();
        EXPECT_FALSE (library.isOpen()) << c.name;
        EXPECT_TRUE (library.getAssets().empty()) << c.name;
        // Only the text file is compared byte for byte. The other is a real database that gets
        // past the schema step, where missing tables may be created before the load fails.
        if (juce::String (c.name) == "not a database")
        {
            juce::MemoryBlock after;
            ASSERT_TRUE (database().loadFileAsData (after));
            EXPECT_TRUE (before == after) << c.name;
        }
    }
}
} // namespace plinova
