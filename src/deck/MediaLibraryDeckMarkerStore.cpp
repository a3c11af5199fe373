/*
 * Passes the deck's cue marker calls on to the media library.
 */
#include "deck/MediaLibraryDeckMarkerStore.h"

#include "library/MediaLibrary.h"

namespace plinova
{
std::vector<deck::DeckMarker> MediaLibraryDeckMarkerStore::markers (const juce::String& assetId)
{
    return library_.loadCueMarkers (assetId);
}

bool MediaLibraryDeckMarkerStore::upsert (const juce::String& assetId, const deck::DeckMarker& marker)
{
    if (assetId.isEmpty())
        return false;
    // Works on a copy: the assetId argument replaces the marker's own, and the caller's id is
    // cleared and so never reaches the library.
    deck::DeckMarker row = marker;
    row.id = 0;
    row.assetId = assetId;
    return library_.saveCueMarker (row);
}

bool MediaLibraryDeckMarkerStore::remove (int64_t markerId)
{
    return library_.deleteCueMarker (markerId);
}
} // namespace plinova
