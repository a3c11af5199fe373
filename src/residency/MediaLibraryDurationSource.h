#pragma once

#include "residency/IMediaDurationSource.h"

namespace plinova
{
class MediaLibrary;

// Asset durations from the media library's asset cache (message thread).
class MediaLibraryDurationSource final : public IMediaDurationSource
{
public:
    explicit MediaLibraryDurationSource (const MediaLibrary& library) : library_ (library) {}

    int32_t assetDurationMs (const juce::String& assetId) const override;

private:
    const MediaLibrary& library_;
};
} // namespace plinova
