/*
 * Answers an asset id from the library: lookUpAsset gathers the asset's rate, duration and ranked
 * file variants, and resolvePlayback hands the choice of a file to play to the resolver.
 */
#include "library/MediaLibraryAssetLookup.h"

#include "library/MediaLibrary.h"

namespace plinova
{
ResolvedAsset MediaLibraryAssetLookup::lookUpAsset (const juce::String& assetId) const
{
    ResolvedAsset resolved;
    const auto* asset = library_.findAsset (assetId);
    if (asset == nullptr)
        return resolved;

    resolved.known = true;
    resolved.sampleRate = asset->sample_rate;
    resolved.durationMs = asset->duration_ms;
    for (const auto& variant : library_.getVariants (assetId))
    {
        // Rank 0 or an empty path drops a variant, though the asset still counts as known.
        const auto rank = variantKindRank (variant.variant_type);
        if (rank == 0 || variant.file_path.isEmpty())
            continue;
        resolved.variants.emplace_back (rank, variant.file_path);
    }
    return resolved;
}

PlaybackChoice MediaLibraryAssetLookup::resolvePlayback (const juce::String& assetId) const
{
    return resolver_.resolve (assetId);
}
} // namespace plinova
