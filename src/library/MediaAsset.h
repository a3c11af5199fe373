#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// One media_assets row in memory. Field names are the column names.
struct MediaAsset
{
    juce::String id;
    juce::String title;
    juce::String original_filename;
    juce::String original_source_path;
    int32_t duration_ms = 0;
    int32_t sample_rate = 0;
    int32_t channels = 0;
    juce::String codec;
    juce::Time date_imported;
    float lufs_db = -200.0f;
    float true_peak_db = 0.0f;
    juce::String parent_folder_path;
    juce::String source_path_key;
};

// One media_variants row: one file of an asset with its variant type.
struct MediaVariant
{
    juce::String id;
    juce::String media_asset_id;
    juce::String variant_type;
    juce::String file_path;
    juce::String codec;
    int32_t sample_rate = 0;
    int32_t channels = 0;
    int64_t file_size = 0;
    juce::Time created_at;
};
} // namespace plinova
