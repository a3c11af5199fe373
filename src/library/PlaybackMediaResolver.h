#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace plinova
{
class MediaLibrary;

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

using FileExistsTest = std::function<bool (const juce::File&)>;

// Picks the file to play for a media asset: the best variant that exists on
// disk right now. Keeps no state between calls; message thread (it reads the
// library).
class PlaybackMediaResolver
{
public:
    struct Result
    {
        bool ok = false;
        juce::String filePath;
        PlaybackSourceKind source = PlaybackSourceKind::none;
        ResolveFailure failure = ResolveFailure::none;
    };

    explicit PlaybackMediaResolver (const MediaLibrary& library) : library_ (library) {}

    Result resolve (const juce::String& assetId) const;

private:
    const MediaLibrary& library_;
};

// The ranking step alone: rank 1, then 2, then 3; within a rank the first
// candidate (in list order) with a non-empty path that passes the test wins.
PlaybackMediaResolver::Result resolveFromCandidates (const std::vector<PlaybackCandidate>& candidates,
                                                     const FileExistsTest& exists);

// The default existence test: an existing regular file (not a folder, not empty).
bool playableFileExists (const juce::File& file);

int32_t variantKindRank (const juce::String& variantType);
juce::String variantKindName (int32_t kind);
juce::String resolveFailureName (int32_t failure);
} // namespace plinova
