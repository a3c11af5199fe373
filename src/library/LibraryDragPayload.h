#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <utility>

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

// A cue pad dragged from the cart wall: "plinova:" or "plinova-cart:", the
// Bank index, ":" and the slot (both plain decimal digits); (bank, slot).
std::optional<std::pair<int, int>> parsePadDragPayload (const juce::String& description);

// The media asset of a cue pad at (bank index, slot); empty for an empty pad.
using PadAssetLookup = std::function<juce::String (int bankIndex, int slot)>;

// The asset ids a drag brings to the library: those of a media payload, or
// the asset of the dragged cue pad through the lookup (none without one).
juce::StringArray dragPayloadAssetIds (const juce::String& description, const PadAssetLookup& padAssetLookup);

// The folder id of a reorder description, or empty.
juce::String parseFolderReorderPayload (const juce::String& description);
} // namespace plinova::library_widget_detail
