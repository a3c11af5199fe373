#pragma once

#include "library/MediaAsset.h"

#include <cstdint>
#include <vector>

namespace plinova
{
// The values of one cue_meta row joined with its asset, as the coherence
// test reads them.
struct CueMetaRowValues
{
    juce::String rowAssetId;
    int64_t srcFrames = 0;
    double srcRate = 0.0;
    int32_t channels = 0;
    double lufs = 0.0;
    int64_t autoTrimStartMs = 0;
    int64_t autoTrimEndMs = 0;
    int32_t status = 0;
    int32_t metaVersion = 0;
    int32_t seekSafe = 0;
    int64_t peaksLoBytes = 0;
    int64_t peaksHiBytes = 0;
    int64_t miniBytes = 0;

    int32_t assetDurationMs = 0;
    int32_t assetSampleRate = 0;
    int32_t assetChannels = 0;
    double assetLufsDb = 0.0;
};

// One asset of a cue-pad snapshot.
struct CuePadSnapshotRow
{
    juce::String assetId;
    juce::String sourcePathKey;
    bool cuePadReady = false;
    // Newest created_at first; only media_asset_id, variant_type and file_path are filled.
    std::vector<MediaVariant> variants;
};

namespace cuemeta
{
    constexpr int32_t statusReady = 1;
    constexpr int32_t contractVersion = 2;
    constexpr int32_t minimumCueMs = 250;
}

// The coherence test of a cue_meta row against its asset: true only when the
// row is READY, of the current contract, and agrees with the asset in
// channels, rate, loudness and duration, with its blobs present and its trims
// inside the cue.
bool validateCueMetaRow (const juce::String& expectedAssetId, const CueMetaRowValues& row);

// Frames above 0, a finite rate above 0, and at least a quarter second.
bool cueLengthAtLeast250ms (int64_t frames, double rate);
} // namespace plinova
