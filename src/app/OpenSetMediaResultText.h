#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// The status text after an open-Set media resolution: "Resolved N Set media
// file(s)." then, each when above 0, " F failed.", " M missing.", " A ambiguous.".
juce::String composeOpenSetMediaResultText (int32_t total, int32_t failedShown, int32_t missing, int32_t ambiguous);

// "Resolving i/n Set media files..."
juce::String openSetMediaStageText (int32_t index, int32_t count);
} // namespace plinova
