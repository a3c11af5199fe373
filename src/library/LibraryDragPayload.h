#pragma once

#include <juce_core/juce_core.h>

namespace plinova::library_widget_detail
{
// The id of the "All Media" row and the value meaning "no watched folder";
// never a library folder id.
inline constexpr const char* kAllFilesKey = "::all-files::";

// Prefixes of the drag descriptions the library panel makes and reads.
inline constexpr const char* kMediaPayloadPrefix = "plinova-media:";
inline constexpr const char* kMediaMultiPayloadPrefix = "plinova-media-multi:";
inline constexpr const char* kDeckQueueRowPayloadPrefix = "plinova-deck-queue-row:";
inline constexpr const char* kFolderReorderPayloadPrefix = "plinova-folder-reorder:";

// The asset ids a drag description carries (one media asset, several, or a
// deck playlist row); empty and blank entries are dropped.
juce::StringArray parseMediaDragPayload (const juce::String& description);

// The folder id of a reorder description, or empty.
juce::String parseFolderReorderPayload (const juce::String& description);
} // namespace plinova::library_widget_detail
