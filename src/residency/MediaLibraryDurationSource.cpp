/*
 * Looks up an asset's length in the media library; an empty id or an unknown asset gives 0.
 */
#include "residency/MediaLibraryDurationSource.h"

#include "library/MediaLibrary.h"

namespace plinova
{
int32_t MediaLibraryDurationSource::assetDurationMs (const juce::String& assetId) const
{
    if (assetId.isEmpty())
        return 0;
    const auto* asset = library_.findAsset (assetId);
    return asset != nullptr ? asset->duration_ms : 0;
}
} // namespace plinova
