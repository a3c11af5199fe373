/*
 * Builds the title and message that ask before library assets are removed, and the status line
 * shown afterwards. It looks nothing up and removes nothing itself: the wording is chosen purely
 * from the counts and flags in the scope it is given.
 */
#include "import/maintenance/AssetRemovalPrompt.h"

namespace plinova
{
AssetRemovalPrompt makeAssetRemovalPrompt (const AssetRemovalScope& s)
{
    AssetRemovalPrompt prompt;
    // Exactly one id names the file, or says "this file" when the name is empty. Other counts take
    // the plural, so 3 gives "Remove 3 files from the library?".
    if (s.idCount == 1)
        prompt.title = "Remove " + (s.firstDisplayName.isNotEmpty() ? "\"" + s.firstDisplayName + "\"" : juce::String ("this file"))
                       + " from the library?";
    else
        prompt.title = "Remove " + juce::String (s.idCount) + " files from the library?";

    juce::StringArray lines;
    if (s.padsHere > 0)
        lines.add (juce::String (s.padsHere) + (s.padsHere == 1 ? " cue pad" : " cue pads") + " in this Set"
                   + (s.setWritable ? "" : " (cleared when it is next opened writable)"));
    if (s.otherSets > 0)
        lines.add ("cue pads in " + juce::String (s.otherSets) + (s.otherSets == 1 ? " other Set" : " other Sets")
                   + " (cleared automatically the next time each Set is opened)");
    if (s.inDeckQueue)
        lines.add ("its DJ Playlist entry (a track playing there keeps playing to the end)");

    // With no side effects to list, the heading is left out as well and the message is just the
    // closing notice.
    if (! lines.isEmpty())
    {
        prompt.message = "This also clears:\n";
        for (const auto& line : lines)
            prompt.message << "  " << juce::String::charToString ((juce::juce_wchar) 0x2022) << " " << line << "\n";
        prompt.message << "\n";
    }
    prompt.message << "The original file on your disk is not touched " << juce::String::charToString ((juce::juce_wchar) 0x2014)
                   << " only the copy Plinova owns is removed. This cannot be undone.";
    return prompt;
}

juce::String assetRemovalStatusText (int removed)
{
    return juce::String (removed) + (removed == 1 ? " file" : " files") + " removed from the library.";
}
} // namespace plinova
