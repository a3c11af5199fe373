#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// One candidate folder of the storage clean-up.
struct StorageCleanupFolderSummary
{
    enum State : int32_t
    {
        safeToRemove = 0,
        kept = 1,
        skipped = 2
    };

    juce::File folder;
    int64_t totalBytes = 0;
    int32_t fileCount = 0;
    juce::String newestModified; // ISO 8601, local time with offset
    int32_t state = safeToRemove;
    juce::String reason;
};
} // namespace plinova
