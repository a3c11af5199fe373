/*
 * Words the outcome of a library import and the refusal logged when the import worker is busy. The
 * functions share no state: each builds its string from its arguments alone. Counts become a
 * comma-separated summary, with skipped file names added where a name was not valid UTF-8.
 */
#include "import/LibraryImportTally.h"

#include <algorithm>

namespace plinova
{
juce::String importBusySourceName (ImportBusySource source)
{
    // With no default case, compilers can warn when a new source has no name here. The return
    // after the switch covers values outside the enum.
    switch (source)
    {
        case ImportBusySource::cueGrid: return "cue-grid";
        case ImportBusySource::library: return "library";
        case ImportBusySource::addFolder: return "add-folder";
        case ImportBusySource::watchedRefresh: return "watched-refresh";
        case ImportBusySource::sidebarAsset: return "sidebar-asset";
        case ImportBusySource::deck: return "deck";
        case ImportBusySource::resetLibrary: return "reset-library";
        case ImportBusySource::orphanCleanup: return "orphan-cleanup";
    }
    return "library";
}

juce::String importBusyLogLine (ImportBusySource source, int count)
{
    return "[import.busy] source=" + importBusySourceName (source) + " reason=worker-busy action=denied count="
           + juce::String (count < 0 ? 0 : count);
}

juce::String describeImportTally (const juce::String& label, const LibraryImportTally& tally)
{
    juce::StringArray parts;
    // Zero counts add no part; if no part is added at all, the summary reads "nothing imported".
    const auto add = [&parts] (int32_t n, const char* word) {
        if (n > 0)
            parts.add (juce::String (n) + " " + word);
    };
    add (tally.imported, "imported");
    add (tally.duplicate, "duplicate");
    add (tally.unsupported, "unsupported");
    add (tally.inaccessible, "inaccessible");
    add (tally.failed, "failed");
    if (tally.notUtf8Names > 0)
    {
        // The operator looks for the file that is missing: say which, and why.
        constexpr int namesShown = 3;
        juce::StringArray shown;
        // Only the text after the last slash is shown; a path without a slash is shown whole.
        for (int i = 0; i < std::min (namesShown, tally.notUtf8Paths.size()); ++i)
            shown.add (tally.notUtf8Paths[i].fromLastOccurrenceOf ("/", false, false));
        auto part = juce::String (tally.notUtf8Names) + " skipped, name not UTF-8";
        if (! shown.isEmpty())
        {
            part << " (" << shown.joinIntoString (", ");
            // Compares the full count with the names actually shown: 5 skipped with 3 names listed
            // ends in "and 2 more". With no paths recorded, only the bare count appears.
            if (tally.notUtf8Names > shown.size())
                part << " and " << (tally.notUtf8Names - shown.size()) << " more";
            part << ")";
        }
        parts.add (part);
    }
    return label + ": " + (parts.isEmpty() ? juce::String ("nothing imported") : parts.joinIntoString (", "));
}

juce::String importRejectionsMessage (int rejectedCount, juce::Time today)
{
    // Same date format as badMediaFolderForDay, so the day passed here must be the one the copies
    // were filed under for the text to match the folder.
    const auto date = juce::String::formatted ("%04d-%02d-%02d", today.getYear(), today.getMonth() + 1, today.getDayOfMonth());
    return juce::String (rejectedCount) + (rejectedCount == 1 ? " file couldn't be imported" : " files couldn't be imported")
           + juce::String::fromUTF8 (" \xe2\x80\x94 ")
           + "Plinova couldn't read or analyse the audio. A copy of each was set aside in your uploads \"bad media\" folder (dated "
           + date + ").\n\nChoose Check now to review them and re-import once fixed.";
}
} // namespace plinova
