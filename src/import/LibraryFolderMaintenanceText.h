#pragma once

#include "library/MediaLibraryHelpers.h"

#include <juce_core/juce_core.h>

namespace plinova
{
// The texts of the library folder actions (refresh, missing-source clean-up,
// removal) and the bad-media folders of the rejected-files review.

// "Refreshed <name>: n new file(s)" followed by " (duplicates skipped, none
// missing)" or ", k missing on disk".
juce::String folderRefreshStatus (const juce::String& folderName, int newFiles, int missing);
// The "Missing files detected" message: the count, then up to 8 titles.
juce::String missingSourcesMessage (const juce::StringArray& titles);
// "Cleaned up c missing-source asset(s) (copies deleted|copies kept on disk)".
juce::String missingSourcesCleanedStatus (int removed, bool copiesDeleted);
// The "Remove folder from library?" question.
juce::String removeFolderQuestion (const juce::String& displayName, int assets, bool deleteCopies);
// "Removed r asset(s) from "<name>" (copies deleted|copies kept)".
juce::String removedFolderStatus (int removed, const juce::String& displayName, bool copiesDeleted);

// <media root>/bad media and its child for the day, "YYYY-MM-DD" local time.
juce::File badMediaFolder (const juce::File& mediaRoot);
juce::File badMediaFolderForDay (const juce::File& mediaRoot, juce::Time day);
// The day's folder when it exists, else the bad-media folder when that
// exists, else an empty File.
juce::File badMediaFolderToOpen (const juce::File& mediaRoot, juce::Time day);
} // namespace plinova
