#include "deck/DeckDragPayload.h"

#include "library/LibraryDragPayload.h"

#include <algorithm>

namespace plinova
{
namespace
{
bool isDecimalDigits (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789");
}
} // namespace

std::optional<CartReference> parseDragDescription (const juce::String& text)
{
    if (const auto pad = library_widget_detail::parsePadDragPayload (text))
        return CartReference { pad->first, pad->second };
    return std::nullopt;
}

juce::StringArray uniqueIdsIgnoringCase (const juce::StringArray& ids)
{
    juce::StringArray out;
    for (const auto& id : ids)
        if (id.isNotEmpty() && ! out.contains (id, true))
            out.add (id);
    return out;
}

juce::StringArray mediaPayloadIds (const juce::String& text)
{
    juce::StringArray ids;
    if (text.startsWith (deckpayload::mediaMulti))
        ids.addTokens (text.fromFirstOccurrenceOf (deckpayload::mediaMulti, false, false), ",", "");
    else if (text.startsWith (deckpayload::media))
        ids.add (text.fromFirstOccurrenceOf (deckpayload::media, false, false));
    return uniqueIdsIgnoringCase (ids);
}

juce::String makePlaylistDragPayload (const std::vector<deck::DeckQueueItem>& rows, const std::vector<int>& selected, int row)
{
    if (row < 0 || row >= (int) rows.size())
        return {};
    const bool rowSelected = std::find (selected.begin(), selected.end(), row) != selected.end();
    if (rowSelected && selected.size() > 1)
    {
        juce::StringArray ids;
        for (const int r : selected)
            if (r >= 0 && r < (int) rows.size())
                ids.add (rows[(size_t) r].assetId);
        ids = uniqueIdsIgnoringCase (ids);
        if (ids.size() >= 2)
            return deckpayload::mediaMulti + ids.joinIntoString (",");
    }
    return deckpayload::queueRow + juce::String (row) + ":" + rows[(size_t) row].assetId;
}

std::optional<int> parseQueueRowPayload (const juce::String& text, const std::vector<deck::DeckQueueItem>& rows)
{
    if (! text.startsWith (deckpayload::queueRow))
        return std::nullopt;
    const auto rest = text.substring ((int) strlen (deckpayload::queueRow));
    const auto rowText = rest.upToFirstOccurrenceOf (":", false, false);
    if (! isDecimalDigits (rowText) || rowText.length() > 9)
        return std::nullopt;
    const int row = rowText.getIntValue();
    if (row < 0 || row >= (int) rows.size())
        return std::nullopt;
    if (rest.contains (":"))
    {
        const auto id = rest.fromFirstOccurrenceOf (":", false, false);
        if (id.isNotEmpty() && id != rows[(size_t) row].assetId)
            return std::nullopt;
    }
    return row;
}
} // namespace plinova
