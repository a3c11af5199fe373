#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// The media library's knowledge of an asset's duration.
class IMediaDurationSource
{
public:
    virtual ~IMediaDurationSource() = default;

    // Duration in ms of the asset; 0 or less when unknown or no such asset.
    virtual int32_t assetDurationMs (const juce::String& assetId) const = 0;
};
} // namespace plinova
