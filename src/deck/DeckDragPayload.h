#pragma once

#include "deck/DeckQueueStore.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace plinova
{
// The text payloads the program's own views drag onto the deck.
namespace deckpayload
{
inline constexpr const char* media = "plinova-media:";
inline constexpr const char* mediaMulti = "plinova-media-multi:";
inline constexpr const char* mediaFolder = "plinova-media-folder:";
inline constexpr const char* queueRow = "plinova-deck-queue-row:";
inline constexpr const char* cart = "plinova:";
inline constexpr const char* cartAlt = "plinova-cart:";
} // namespace deckpayload

struct CartReference
{
    int bank = -1;
    int slot = -1;
};

// A cart wall drag: "plinova:" or "plinova-cart:" followed by exactly two
// decimal parts, Bank index and slot; anything else is no cart reference.
std::optional<CartReference> parseDragDescription (const juce::String& text);

// The asset ids of a media payload ("plinova-media-multi:" split at ",", or
// "plinova-media:"), duplicates dropped without regard to case (the first
// stays); empty for any other payload.
juce::StringArray mediaPayloadIds (const juce::String& text);

// Drops later copies of an id, compared without regard to case.
juce::StringArray uniqueIdsIgnoringCase (const juce::StringArray& ids);

// The payload of a playlist drag that starts on row r: several selected rows
// with two or more distinct assets give "plinova-media-multi:"; otherwise
// "plinova-deck-queue-row:" + r + ":" + the row's asset id; empty for a row
// outside the list. selected is in ascending order.
juce::String makePlaylistDragPayload (const std::vector<deck::DeckQueueItem>& rows, const std::vector<int>& selected, int row);

// The row a row-drag payload names, when it still holds the asset it named;
// nothing for a malformed payload or a row that moved.
std::optional<int> parseQueueRowPayload (const juce::String& text, const std::vector<deck::DeckQueueItem>& rows);
} // namespace plinova
