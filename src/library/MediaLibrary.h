#pragma once

#include "library/MediaAsset.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

namespace plinova
{
// The program's one media library: the asset cache with its look-ups and the
// variants of each asset. Message thread only.
//
// This is the in-memory core of the library (asset cache, variants, readiness
// listener); the media.db storage, import and removal build on it.
class MediaLibrary : public juce::ChangeBroadcaster
{
public:
    MediaLibrary() = default;
    ~MediaLibrary() override;

    // First cached asset whose id equals the text exactly, or null. The pointer
    // stays valid only until the cache next changes.
    const MediaAsset* findAsset (const juce::String& assetId) const;

    // Every variant row of the asset, in stored order; empty for an empty id.
    std::vector<MediaVariant> getVariants (const juce::String& assetId) const;

    // The file to play: the original_copy variant's file, else the
    // source_reference variant's, else empty.
    juce::String getPlayableFilePath (const juce::String& assetId) const;

    const std::vector<MediaAsset>& getAssets() const noexcept { return assets_; }

    // Called when an asset becomes ready (possibly on a worker thread); an
    // empty function clears it.
    void setReadinessListener (std::function<void (const juce::String&)> listener);
    void notifyAssetReady (const juce::String& assetId);

    // Adds an asset with its variants to the cache (replacing one with the same
    // id) and sends a change message.
    void cacheAsset (const MediaAsset& asset, std::vector<MediaVariant> variants);
    void clearCache();

private:
    std::vector<MediaAsset> assets_;
    std::vector<MediaVariant> variants_;
    std::function<void (const juce::String&)> readinessListener_;
};
} // namespace plinova
