#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// One library folder as listed: folders are flat, so the parent is always ''.
struct LibraryFolderRow
{
    juce::String id;
    juce::String parentFolderId;
    juce::String folderName;
    int32_t position = 0;
    int32_t memberCount = 0;
};
} // namespace plinova
