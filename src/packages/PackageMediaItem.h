#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// One distinct media reference of an export.
struct PackageMediaItem
{
    juce::String originalPath;  // as the first reference spelled it
    juce::String packagePath;   // entry under "media/assets/"; empty when missing
    juce::File file;
    juce::int64 sizeBytes = 0;
    bool missing = false;
    juce::String reason;        // "File not found at …" when missing
};
} // namespace plinova
