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
        const auto rest = description.substring ((int) strlen (kDeckQueueRowPayloadPrefix));
        const auto colon = rest.indexOfChar (':');
        if (colon >= 0)
            ids.add (rest.substring (colon + 1));
    }

    juce::StringArray kept;
    for (const auto& id : ids)
        if (id.trim().isNotEmpty())
            kept.add (id);
    return kept;
}

juce::String parseFolderReorderPayload (const juce::String& description)
{
    if (! description.startsWith (kFolderReorderPayloadPrefix))
        return {};
    return description.substring ((int) strlen (kFolderReorderPayloadPrefix));
}
} // namespace plinova::library_widget_detail
