#include "library/MediaLibrary.h"

#include <algorithm>

namespace plinova
{
MediaLibrary::~MediaLibrary()
{
    readinessListener_ = nullptr;
}

const MediaAsset* MediaLibrary::findAsset (const juce::String& assetId) const
{
    for (const auto& asset : assets_)
        if (asset.id == assetId)
            return &asset;
    return nullptr;
}

std::vector<MediaVariant> MediaLibrary::getVariants (const juce::String& assetId) const
{
    std::vector<MediaVariant> result;
    if (assetId.isEmpty())
        return result;
    for (const auto& variant : variants_)
        if (variant.media_asset_id == assetId)
            result.push_back (variant);
    return result;
}

juce::String MediaLibrary::getPlayableFilePath (const juce::String& assetId) const
{
    const auto variants = getVariants (assetId);
    for (const char* type : { "original_copy", "source_reference" })
        for (const auto& variant : variants)
            if (variant.variant_type == type && variant.file_path.isNotEmpty())
                return variant.file_path;
    return {};
}

void MediaLibrary::setReadinessListener (std::function<void (const juce::String&)> listener)
{
    readinessListener_ = std::move (listener);
}

void MediaLibrary::notifyAssetReady (const juce::String& assetId)
{
    if (readinessListener_)
        readinessListener_ (assetId);
}

void MediaLibrary::cacheAsset (const MediaAsset& asset, std::vector<MediaVariant> variants)
{
    auto existing = std::find_if (assets_.begin(), assets_.end(), [&] (const MediaAsset& a) { return a.id == asset.id; });
    if (existing != assets_.end())
        *existing = asset;
    else
        assets_.push_back (asset);

    variants_.erase (std::remove_if (variants_.begin(), variants_.end(),
                                     [&] (const MediaVariant& v) { return v.media_asset_id == asset.id; }),
                     variants_.end());
    for (auto& variant : variants)
    {
        variant.media_asset_id = asset.id;
        variants_.push_back (std::move (variant));
    }
    sendChangeMessage();
}

void MediaLibrary::clearCache()
{
    assets_.clear();
    variants_.clear();
    sendChangeMessage();
}
} // namespace plinova
