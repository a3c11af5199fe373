#include "library/MediaLibrary.h"

#include "platform/PathKey.h"

#include <sqlite3.h>

namespace plinova
{
namespace
{
    // Every table of media.db; no index but the variants' one. Indexes on
    // columns that older files lack (source_path_key before version 4) would
    // make the whole script fail, so they come after the column steps.
    const char* const createScript = R"SQL(PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS media_assets (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    original_filename TEXT NOT NULL DEFAULT '',
    original_source_path TEXT NOT NULL DEFAULT '',
    duration_ms INTEGER NOT NULL DEFAULT 0,
    sample_rate INTEGER NOT NULL DEFAULT 0,
    channels INTEGER NOT NULL DEFAULT 0,
    codec TEXT NOT NULL DEFAULT '',
    lufs_db REAL NOT NULL DEFAULT -200.0,
    true_peak_db REAL NOT NULL DEFAULT 0.0,
    date_imported TEXT NOT NULL DEFAULT '',
    parent_folder_path TEXT NOT NULL DEFAULT '',
    source_path_key TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS media_variants (
    id TEXT PRIMARY KEY,
    media_asset_id TEXT NOT NULL REFERENCES media_assets(id) ON DELETE CASCADE,
    variant_type TEXT NOT NULL,
    file_path TEXT NOT NULL,
    codec TEXT NOT NULL DEFAULT '',
    sample_rate INTEGER NOT NULL DEFAULT 0,
    channels INTEGER NOT NULL DEFAULT 0,
    file_size INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_media_variants_asset ON media_variants(media_asset_id);
CREATE TABLE IF NOT EXISTS watched_folders (
    id TEXT PRIMARY KEY,
    folder_path TEXT NOT NULL,
    folder_path_key TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL DEFAULT '',
    enabled INTEGER NOT NULL DEFAULT 1,
    recursive INTEGER NOT NULL DEFAULT 1,
    last_scan_at TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS media_waveforms (
    id TEXT PRIMARY KEY,
    media_asset_id TEXT NOT NULL REFERENCES media_assets(id) ON DELETE CASCADE,
    fingerprint TEXT NOT NULL,
    format_version INTEGER NOT NULL,
    resolution TEXT NOT NULL,
    bin_count INTEGER NOT NULL,
    channels INTEGER NOT NULL,
    sample_rate INTEGER NOT NULL DEFAULT 0,
    duration_ms INTEGER NOT NULL DEFAULT 0,
    payload BLOB NOT NULL,
    generated_at TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS media_cue_markers (
    id INTEGER PRIMARY KEY,
    media_asset_id TEXT NOT NULL REFERENCES media_assets(id) ON DELETE CASCADE,
    marker_type INTEGER NOT NULL,
    position_seconds REAL NOT NULL,
    hot_index INTEGER NOT NULL DEFAULT -1,
    label TEXT NOT NULL DEFAULT '',
    color INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS deck_queue (
    id INTEGER PRIMARY KEY,
    position INTEGER NOT NULL,
    media_asset_id TEXT NOT NULL,
    title_cache TEXT NOT NULL DEFAULT '',
    duration_ms_cache INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS cue_meta (
    media_key TEXT PRIMARY KEY,
    status INTEGER NOT NULL DEFAULT 0,
    media_asset_id TEXT NOT NULL DEFAULT '',
    src_frames INTEGER NOT NULL DEFAULT 0,
    src_rate REAL NOT NULL DEFAULT 0,
    channels INTEGER NOT NULL DEFAULT 0,
    lufs REAL NOT NULL DEFAULT 0,
    auto_trim_start INTEGER NOT NULL DEFAULT 0,
    auto_trim_end INTEGER NOT NULL DEFAULT 0,
    seek_safe INTEGER NOT NULL DEFAULT 1,
    peaks_lo BLOB,
    peaks_hi BLOB,
    mini BLOB,
    thumb BLOB,
    meta_version INTEGER NOT NULL DEFAULT 1,
    updated_at TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS media_analysis (
    media_asset_id TEXT NOT NULL REFERENCES media_assets(id) ON DELETE CASCADE,
    producer_id TEXT NOT NULL,
    producer_version INTEGER NOT NULL,
    status INTEGER NOT NULL DEFAULT 0,
    output_class INTEGER NOT NULL DEFAULT 0,
    scalar_json TEXT NOT NULL DEFAULT '',
    error TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (media_asset_id, producer_id)
);
CREATE TABLE IF NOT EXISTS media_analysis_regions (
    media_asset_id TEXT NOT NULL REFERENCES media_assets(id) ON DELETE CASCADE,
    producer_id TEXT NOT NULL,
    producer_version INTEGER NOT NULL,
    status INTEGER NOT NULL DEFAULT 0,
    regions_json TEXT NOT NULL DEFAULT '',
    error TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (media_asset_id, producer_id)
);
CREATE TABLE IF NOT EXISTS media_artifacts (
    media_asset_id TEXT NOT NULL REFERENCES media_assets(id) ON DELETE CASCADE,
    producer_id TEXT NOT NULL,
    producer_version INTEGER NOT NULL,
    status INTEGER NOT NULL DEFAULT 0,
    artifact_path TEXT NOT NULL DEFAULT '',
    error TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (media_asset_id, producer_id)
);
CREATE TABLE IF NOT EXISTS library_folders (
    id TEXT PRIMARY KEY,
    parent_folder_id TEXT NOT NULL DEFAULT '',
    folder_name TEXT NOT NULL,
    position INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS library_folder_members (
    library_folder_id TEXT NOT NULL REFERENCES library_folders(id) ON DELETE CASCADE,
    media_asset_id TEXT NOT NULL REFERENCES media_assets(id) ON DELETE CASCADE,
    added_at TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (library_folder_id, media_asset_id)
);
CREATE TABLE IF NOT EXISTS set_media_usage (
    id INTEGER PRIMARY KEY,
    media_asset_id TEXT NOT NULL,
    stable_set_id TEXT NOT NULL,
    set_name TEXT NOT NULL DEFAULT '',
    set_path TEXT NOT NULL DEFAULT '',
    stable_bank_id TEXT NOT NULL DEFAULT '',
    bank_name TEXT NOT NULL DEFAULT '',
    slot INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS removed_media_assets (
    media_asset_id TEXT PRIMARY KEY,
    asset_dir TEXT NOT NULL DEFAULT '',
    removed_at TEXT NOT NULL DEFAULT ''
);
)SQL";

    struct IndexGroup
    {
        const char* failureMessage;
        std::initializer_list<const char*> statements;
    };

    const IndexGroup indexGroups[] = {
        { "Post-migration index creation failed: ",
          { "CREATE UNIQUE INDEX IF NOT EXISTS idx_media_assets_source_path_key ON media_assets(source_path_key)" } },
        { "Post-migration waveform index creation failed: ",
          { "CREATE UNIQUE INDEX IF NOT EXISTS idx_media_waveforms_identity ON media_waveforms(media_asset_id, resolution)" } },
        { "Post-migration cue-marker index creation failed: ",
          { "CREATE INDEX IF NOT EXISTS idx_media_cue_markers_asset ON media_cue_markers(media_asset_id)",
            "CREATE UNIQUE INDEX IF NOT EXISTS idx_media_cue_markers_slot ON media_cue_markers(media_asset_id, marker_type, hot_index)" } },
        { "Post-migration cue_meta index creation failed: ",
          { "CREATE INDEX IF NOT EXISTS idx_cue_meta_asset ON cue_meta(media_asset_id)",
            "CREATE INDEX IF NOT EXISTS idx_cue_meta_status ON cue_meta(status)" } },
        { "Post-migration media-analysis index creation failed: ",
          { "CREATE INDEX IF NOT EXISTS idx_media_analysis_ready ON media_analysis(media_asset_id, producer_id, producer_version, status)",
            "CREATE INDEX IF NOT EXISTS idx_media_analysis_regions_ready ON media_analysis_regions(media_asset_id, producer_id, producer_version, status)",
            "CREATE INDEX IF NOT EXISTS idx_media_artifacts_ready ON media_artifacts(media_asset_id, producer_id, producer_version, status)" } },
        { "Post-migration library-folder index creation failed: ",
          { "CREATE UNIQUE INDEX IF NOT EXISTS idx_library_folders_sibling_name ON library_folders(parent_folder_id, folder_name COLLATE NOCASE)",
            "CREATE INDEX IF NOT EXISTS idx_library_folder_members_asset ON library_folder_members(media_asset_id)" } },
        { "Post-migration set-media-usage index creation failed: ",
          { "CREATE INDEX IF NOT EXISTS idx_set_media_usage_asset ON set_media_usage(media_asset_id)",
            "CREATE INDEX IF NOT EXISTS idx_set_media_usage_set ON set_media_usage(stable_set_id)" } },
    };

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
        while (info.step())
            if (info.columnText (1) == column)
                return true;
        return false;
    }

    // plinova_path_key(text): the program's canonical path key, so that keys
    // written by the migration equal those the import paths compute.
    void pathKeyFunction (sqlite3_context* context, int, sqlite3_value** values)
    {
        const auto* text = reinterpret_cast<const char*> (sqlite3_value_text (values[0]));
        const auto key = canonicalisePathKey (juce::String::fromUTF8 (text != nullptr ? text : ""));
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
    if (! db_.exec (createScript))
        return sqliteFail ("Schema create failed: ");

    const auto version = readStoredVersion (db_);

    if (version == 1 && ! hasAssetColumn (db_, "parent_folder_path")
        && ! db_.exec ("ALTER TABLE media_assets ADD COLUMN parent_folder_path TEXT NOT NULL DEFAULT ''"))
        return sqliteFail ("Schema migration v1 -> v2 failed: ");

    if (version >= 1 && version <= 3)
    {
        if (! hasAssetColumn (db_, "source_path_key")
            && ! db_.exec ("ALTER TABLE media_assets ADD COLUMN source_path_key TEXT NOT NULL DEFAULT ''"))
            return sqliteFail ("Schema migration -> v4 add-column failed: ");

        sqlite3_create_function_v2 (db_.handle(), "plinova_path_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                    nullptr, pathKeyFunction, nullptr, nullptr, nullptr);
        if (! db_.exec ("UPDATE media_assets SET source_path_key = plinova_path_key(original_source_path) WHERE source_path_key = ''"))
            return sqliteFail ("Schema migration -> v4 backfill failed: ");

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

    for (const auto& group : indexGroups)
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
