/*
 * Turns an asset id into a choice of file in two stages: the library supplies the asset and its
 * variants, then resolveFromCandidates picks among the ranked paths, testing the disk at that
 * moment.
 */
#include "library/PlaybackMediaResolver.h"

#include "library/MediaLibrary.h"

namespace plinova
{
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
        // A variant of rank 0 or without a path is no candidate, so the list handed on may be
        // empty.
        if (kind == 0 || variant.file_path.isEmpty())
            continue;
        candidates.push_back ({ kind, variant.file_path });
    }
    return resolveFromCandidates (candidates, playableFileExists);
}
} // namespace plinova
