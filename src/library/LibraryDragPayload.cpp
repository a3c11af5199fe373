/*
 * Turns the text description of a drag into asset ids, a pad position or a folder id, choosing the
 * format by its prefix. For asset ids the pad format is tried first and resolved through the
 * lookup; other text goes to the media parser. Text that matches no format gives an empty result,
 * not an error.
 */
#include "library/LibraryDragPayload.h"

namespace plinova::library_widget_detail
{
juce::StringArray parseMediaDragPayload (const juce::String& description)
{
    juce::StringArray ids;
    if (description.startsWith (kMediaMultiPayloadPrefix))
    {
        ids.addTokens (description.substring ((int) strlen (kMediaMultiPayloadPrefix)), ",", {});
    }
    else if (description.startsWith (kMediaPayloadPrefix))
    {
        ids.add (description.substring ((int) strlen (kMediaPayloadPrefix)));
    }
    else if (description.startsWith (kDeckQueueRowPayloadPrefix))
    {
        // The text after the prefix is split at its first colon, so "3:abc" gives "abc" and an id
        // with colons of its own stays whole.
        const auto rest = description.substring ((int) strlen (kDeckQueueRowPayloadPrefix));
        const auto colon = rest.indexOfChar (':');
        if (colon >= 0)
            ids.add (rest.substring (colon + 1));
    }

    juce::StringArray kept;
    // Trimming only decides whether an id is blank; a kept id retains its surrounding spaces.
    for (const auto& id : ids)
        if (id.trim().isNotEmpty())
            kept.add (id);
    return kept;
}

std::optional<std::pair<int, int>> parsePadDragPayload (const juce::String& description)
{
    juce::String rest;
    if (description.startsWith ("plinova-cart:"))
        rest = description.substring (13);
    else if (description.startsWith ("plinova:"))
        rest = description.substring (8);
    else
        return std::nullopt;
    juce::StringArray parts;
    parts.addTokens (rest, ":", "");
    // Nine digits reach at most 999999999, which fits an int, so getIntValue below cannot
    // overflow. "plinova:2:15" gives (2, 15), while "plinova:2:" fails on its empty second part.
    for (const auto& part : parts)
        if (part.isEmpty() || part.length() > 9 || ! part.containsOnly ("0123456789"))
            return std::nullopt;
    if (parts.size() != 2)
        return std::nullopt;
    return std::make_pair (parts[0].getIntValue(), parts[1].getIntValue());
}

juce::StringArray dragPayloadAssetIds (const juce::String& description, const PadAssetLookup& padAssetLookup)
{
    if (const auto pad = parsePadDragPayload (description))
    {
        const auto id = padAssetLookup ? padAssetLookup (pad->first, pad->second) : juce::String();
        return id.isNotEmpty() ? juce::StringArray (id) : juce::StringArray();
    }
    return parseMediaDragPayload (description);
}

juce::String parseFolderReorderPayload (const juce::String& description)
{
    if (! description.startsWith (kFolderReorderPayloadPrefix))
        return {};
    return description.substring ((int) strlen (kFolderReorderPayloadPrefix));
}
} // namespace plinova::library_widget_detail
