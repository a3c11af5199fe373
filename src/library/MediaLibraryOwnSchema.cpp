#include "library/MediaLibraryOwnSchema.h"

namespace plinova::mediaLibrarySchema
{
namespace
{
    // Every table of media.db; no index but the variants' one. Indexes on
    // columns that older files lack (source_path_key before version 4) would
    // make the whole script fail, so they come after the column steps.
    const char* const mediaCreateScript = R"SQL(PRAGMA foreign_keys = ON;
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

    // A unique index fails to build when existing rows already clash, so the data must fit first.
    // Two assets that both keep the default '' in source_path_key are such a clash. Waveforms
    // allow one row per asset and resolution, whatever the fingerprint. Cue markers allow one row
    // per asset, type and hot_index, and the default -1 counts as a value, so a second marker of
    // the same type with -1 is refused. Folder names clash regardless of ASCII case: 'Jingles' and
    // 'jingles' cannot share a parent. Top-level folders are covered too, because their parent is
    // '' and not NULL, which SQLite would treat as distinct.
    const IndexGroup mediaIndexGroups[] = {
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
} // namespace

// Safe to run again on a file that has the tables, since each CREATE carries IF NOT EXISTS. It
// holds many statements in one string, so it needs a call that runs them all, such as
// sqlite3_exec; a single sqlite3_prepare_v2 compiles just the first.
const char* createScript() noexcept
{
    // Points at a string literal, so it stays valid for the whole run and the caller must not free
    // it.
    return mediaCreateScript;
}

// Each group pairs an error prefix, ending in a colon and a space so that a detail can follow,
// with the statements it covers. Changing an index under its old name has no effect on files that
// already have it; that takes a new name or a DROP INDEX first.
std::span<const IndexGroup> indexGroups() noexcept
{
    // The span is a view of the static array and copies nothing, so a group added there shows up
    // here and in own() without further edits.
    return mediaIndexGroups;
}

// The text is put together on the first call and the same object is returned from then on.
const OwnSchema& own()
{
    // A function-local static is initialised once even when several threads make the first call
    // together; the others wait until the lambda has returned.
    static const OwnSchema schema = [] {
        // This juce::String constructor expects plain ASCII, so keep other characters out of the
        // SQL, its comments included.
        juce::String script (mediaCreateScript);
        // The tables must already stand in the text before these lines, as an index can't be
        // created on a missing table. The statements are stored without a semicolon, so one is
        // added here: the first becomes "... ON media_assets(source_path_key);" on its own line.
        // Without it, two neighbours would run together into one syntax error. The error prefixes
        // are left out because they aren't SQL.
        for (const auto& group : mediaIndexGroups)
            for (const auto* statement : group.statements)
                script << statement << ";\n";
        // By now the text describes a complete new file: the tables, the variants' index from the
        // script and the 13 indexes from the groups.
        return OwnSchema (script);
    }();
    // The reference stays valid until static objects are destroyed at exit, so callers may keep it
    // while the program runs.
    return schema;
}
} // namespace plinova::mediaLibrarySchema
