/*
 * Builds the messages for library folder actions and locates the bad-media folders. The text
 * functions only format the counts and flags they are given, so the caller must pass what really
 * happened or will happen. The folder functions build on each other, from the base folder to the
 * day's child to the choice of which to open, and none of them creates a folder.
 */
#include "import/LibraryFolderMaintenanceText.h"

#include "platform/ChildFileWithin.h"

namespace plinova
{
namespace
{
    // Makes the plural by adding an "s" to the end of the noun phrase, so only phrases that take a
    // plain "s" fit. 1 gives "1 new file", 0 gives "0 new files".
    juce::String counted (int n, const char* noun)
    {
        return juce::String (n) + " " + noun + (n == 1 ? "" : "s");
    }
} // namespace

juce::String folderRefreshStatus (const juce::String& folderName, int newFiles, int missing)
{
    const auto text = "Refreshed " + folderName + ": " + counted (newFiles, "new file");
    if (missing <= 0)
        return text + " (duplicates skipped, none missing)";
    return text + ", " + juce::String (missing) + " missing on disk";
}

juce::String missingSourcesMessage (const juce::StringArray& titles)
{
    // Caps the length of the message while the heading still counts every title: 11 titles list 8
    // and end with "... and 3 more".
    constexpr int listed = 8;
    auto text = counted (titles.size(), "missing source file") + ":\n\n";
    for (int i = 0; i < juce::jmin (listed, titles.size()); ++i)
        text << "  - " << titles[i] << "\n";
    if (titles.size() > listed)
        text << "  ... and " << (titles.size() - listed) << " more";
    return text;
}

juce::String missingSourcesCleanedStatus (int removed, bool copiesDeleted)
{
    return "Cleaned up " + counted (removed, "missing-source asset")
           + (copiesDeleted ? " (copies deleted)" : " (copies kept on disk)");
}

juce::String removeFolderQuestion (const juce::String& displayName, int assets, bool deleteCopies)
{
    return "Remove the \"" + displayName + "\" folder (" + counted (assets, "file")
           + ") from the Media Library?\n\nThe original audio files on your disk will not be touched."
           + (deleteCopies ? "\n\nThe Plinova-owned copies of these files will also be deleted (per the Media Library setting)."
                           : "\n\nThe Plinova-owned copies will stay on disk so you can recover by re-importing the folder.");
}

juce::String removedFolderStatus (int removed, const juce::String& displayName, bool copiesDeleted)
{
    return "Removed " + counted (removed, "asset") + " from \"" + displayName + "\""
           + (copiesDeleted ? " (copies deleted)" : " (copies kept)");
}

juce::File badMediaFolder (const juce::File& mediaRoot)
{
    return mediaRoot.getChildFile ("bad media");
}

juce::File badMediaFolderForDay (const juce::File& mediaRoot, juce::Time day)
{
    // getMonth() counts from 0, hence the + 1. Zero padding keeps the folder names in date order
    // when sorted as text.
    return childFileWithin (badMediaFolder (mediaRoot),
                            juce::String::formatted ("%04d-%02d-%02d", day.getYear(), day.getMonth() + 1, day.getDayOfMonth()));
}

// Looks at the disk on each call, so the answer can change as folders appear. The caller must
// handle the empty File returned when neither folder exists.
juce::File badMediaFolderToOpen (const juce::File& mediaRoot, juce::Time day)
{
    if (const auto today = badMediaFolderForDay (mediaRoot, day); today.isDirectory())
        return today;
    if (const auto folder = badMediaFolder (mediaRoot); folder.isDirectory())
        return folder;
    return {};
}
} // namespace plinova
