#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace plinova
{
// Kind of a playable file; the value is also its rank (lower wins).
enum class PlaybackSourceKind : int32_t
{
    none = 0,
    optimized_playback = 1,
    original_copy = 2,
    source_reference = 3,
};

// Why no file was chosen.
enum class ResolveFailure : int32_t
{
    none = 0,
    empty_asset_id = 1,
    unknown_asset = 2,
    no_playable_variant = 3,
};

struct PlaybackCandidate
{
    int32_t kind = 0;
    juce::String path;
};

// The file chosen to play a media asset, or why there is none.
struct PlaybackChoice
{
    bool ok = false;
    juce::String filePath;
    PlaybackSourceKind source = PlaybackSourceKind::none;
    ResolveFailure failure = ResolveFailure::none;
};

using FileExistsTest = std::function<bool (const juce::File&)>;

// The ranking step: rank 1, then 2, then 3; within a rank the first candidate
// (in list order) with a non-empty path that passes the test wins.
PlaybackChoice resolveFromCandidates (const std::vector<PlaybackCandidate>& candidates, const FileExistsTest& exists);

// The default existence test: an existing regular file (not a folder, not empty).
bool playableFileExists (const juce::File& file);

int32_t variantKindRank (const juce::String& variantType);
juce::String variantKindName (int32_t kind);
juce::String resolveFailureName (int32_t failure);
} // namespace plinova
