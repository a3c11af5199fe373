#pragma once

#include "library/MediaLibrary.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova::test
{
// Writes an asset row and its variant rows straight into the open library's
// media.db (as an import commit would leave them) and reloads the cache.
// Variants without an id get one; the asset's source_path_key defaults to
// the canonical key of its source path (or of its id when it has none, so
// that keys stay unique).
inline bool insertLibraryAsset (MediaLibrary& library, MediaAsset asset, const std::vector<MediaVariant>& variants,
                                bool reload = true)
{
    auto& db = library.getDatabase();
    if (asset.source_path_key.isEmpty())
        asset.source_path_key = canonicalisePathKey (asset.original_source_path.isNotEmpty() ? asset.original_source_path
                                                                                             : "/sources/" + asset.id);
    if (asset.date_imported.toMilliseconds() == 0)
        asset.date_imported = juce::Time (2025, 0, 15, 12, 0);

    auto insert = db.prepare ("INSERT INTO media_assets (id, title, original_filename, original_source_path, duration_ms, "
                              "sample_rate, channels, codec, lufs_db, true_peak_db, date_imported, parent_folder_path, "
                              "source_path_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    insert.bindText (1, asset.id);
    insert.bindText (2, asset.title);
    insert.bindText (3, asset.original_filename);
    insert.bindText (4, asset.original_source_path);
    insert.bindInt (5, asset.duration_ms);
    insert.bindInt (6, asset.sample_rate);
    insert.bindInt (7, asset.channels);
    insert.bindText (8, asset.codec);
    insert.bindDouble (9, asset.lufs_db);
    insert.bindDouble (10, asset.true_peak_db);
    insert.bindText (11, asset.date_imported.toISO8601 (true));
    insert.bindText (12, asset.parent_folder_path);
    insert.bindText (13, asset.source_path_key);
    insert.step();
    if (insert.failed() || ! insert.isValid())
        return false;

    int n = 0;
    for (const auto& variant : variants)
    {
        auto v = db.prepare ("INSERT INTO media_variants (id, media_asset_id, variant_type, file_path, created_at) "
                             "VALUES (?1, ?2, ?3, ?4, ?5)");
        v.bindText (1, variant.id.isNotEmpty() ? variant.id : "var_" + asset.id + "_" + juce::String (n));
        v.bindText (2, asset.id);
        v.bindText (3, variant.variant_type);
        v.bindText (4, variant.file_path);
        // Later rows are newer.
        v.bindText (5, (variant.created_at.toMilliseconds() != 0 ? variant.created_at
                                                                  : juce::Time (2025, 0, 15, 12, 0, n))
                           .toISO8601 (true));
        v.step();
        if (v.failed() || ! v.isValid())
            return false;
        ++n;
    }
    return ! reload || library.loadAssets();
}

inline MediaVariant libraryVariant (const juce::String& type, const juce::String& path)
{
    MediaVariant v;
    v.variant_type = type;
    v.file_path = path;
    return v;
}

// Runs a statement list through the sqlite3 tool and gives its output.
inline juce::String sqlite3Output (const juce::File& database, const juce::String& sql)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { "sqlite3", database.getFullPathName(), sql }))
        return {};
    auto out = process.readAllProcessOutput();
    process.waitForProcessToFinish (30000);
    return out;
}
} // namespace plinova::test
