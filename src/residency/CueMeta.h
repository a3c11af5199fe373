#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// One READY cue_meta row of the media library, as the planner side reads it.
struct CueMeta
{
    juce::String mediaKey;
    juce::String mediaAssetId;
    int64_t srcFrames = 0;
    double srcRate = 0.0;
    int32_t channels = 0;
    double lufs = 0.0;
    int64_t autoTrimStart = 0;
    int64_t autoTrimEnd = 0;
    bool seekSafe = false;
    int32_t metaVersion = 0;
    bool found = false;
};
} // namespace plinova
