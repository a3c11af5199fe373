#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// One cue pad of the open Set whose media file does not resolve: a row of
// the missing-media repair view and of its report.
struct MissingMediaEntry
{
    int32_t bankIndex = -1; // -1 when the cart's Bank was not found
    juce::String bankName;
    juce::String stableBankId;
    int32_t slotIndex = 0;
    int32_t cartId = -1;
    juce::String cueName;
    juce::String originalPath;
    juce::String fileName;
    // Why the path can name no file here (one longer than any path this
    // system opens); empty when its file is simply not there.
    juce::String reason;
};
} // namespace plinova
