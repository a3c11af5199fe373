#pragma once

#include "library/PlaybackMediaResolver.h"
#include "model/IMediaAssetLookup.h"

namespace plinova
{
class MediaLibrary;

// The media library as the Set loader looks assets up in it. Message thread.
class MediaLibraryAssetLookup final : public IMediaAssetLookup
{
public:
    explicit MediaLibraryAssetLookup (const MediaLibrary& library) : library_ (library), resolver_ (library) {}

    ResolvedAsset lookUpAsset (const juce::String& assetId) const override;
    PlaybackChoice resolvePlayback (const juce::String& assetId) const override;

private:
    const MediaLibrary& library_;
    PlaybackMediaResolver resolver_;
};
} // namespace plinova
