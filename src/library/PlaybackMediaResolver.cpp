#include "library/PlaybackMediaResolver.h"

#include "library/MediaLibrary.h"
#include "platform/RegularFile.h"

namespace plinova
{
int32_t variantKindRank (const juce::String& variantType)
{
    if (variantType == "optimized_playback")
        return 1;
    if (variantType == "original_copy")
        return 2;
    if (variantType == "source_reference")
        return 3;
    return 0;
}

juce::String variantKindName (int32_t kind)
{
    switch (kind)
    {
        case 1: return "optimized_playback";
        case 2: return "original_copy";
        case 3: return "source_reference";
        default: return "none";
    }
}

juce::String resolveFailureName (int32_t failure)
{
    switch (failure)
    {
        case 1: return "empty_asset_id";
        case 2: return "unknown_asset";
        case 3: return "no_playable_variant";
        default: return "none";
    }
}

bool playableFileExists (const juce::File& file)
{
    return isRegularFile (file);
}

PlaybackMediaResolver::Result resolveFromCandidates (const std::vector<PlaybackCandidate>& candidates,
                                                     const FileExistsTest& exists)
{
    PlaybackMediaResolver::Result result;
    for (int32_t rank = 1; rank <= 3; ++rank)
    {
        for (const auto& candidate : candidates)
        {
            if (candidate.kind != rank || candidate.path.isEmpty())
                continue;
            if (exists (juce::File (candidate.path)))
            {
                result.ok = true;
                result.filePath = candidate.path;
                result.source = static_cast<PlaybackSourceKind> (rank);
                result.failure = ResolveFailure::none;
                return result;
            }
        }
    }
    result.failure = ResolveFailure::no_playable_variant;
    return result;
}

PlaybackMediaResolver::Result PlaybackMediaResolver::resolve (const juce::String& assetId) const
{
    Result result;
    if (assetId.isEmpty())
    {
        result.failure = ResolveFailure::empty_asset_id;
        return result;
    }
    if (library_.findAsset (assetId) == nullptr)
    {
        result.failure = ResolveFailure::unknown_asset;
        return result;
    }

    std::vector<PlaybackCandidate> candidates;
    for (const auto& variant : library_.getVariants (assetId))
    {
        const auto kind = variantKindRank (variant.variant_type);
        if (kind == 0 || variant.file_path.isEmpty())
            continue;
        candidates.push_back ({ kind, variant.file_path });
    }
    return resolveFromCandidates (candidates, playableFileExists);
}
} // namespace plinova
