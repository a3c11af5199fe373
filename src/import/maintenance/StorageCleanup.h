#pragma once

#include "library/StorageCleanupFolderSummary.h"

#include <juce_core/juce_core.h>

#include <set>
#include <vector>

namespace plinova
{
// Referenced media paths, in canonicalisePathKey form. A registered Set that
// cannot be read adds none; a Sets list that cannot be read at all leaves
// every Set unknown.
struct ReferencedMediaPaths
{
    std::set<juce::String> paths;
    bool setsListUnreadable = false;

    void add (const juce::String& path);
};

// Adds the file paths of the carts of a Set file, opened read-only. False
// (nothing added) when the file does not exist or cannot be read.
bool addSetFileCartPaths (const juce::File& setFile, ReferencedMediaPaths& referenced);

// Every file under a folder, following symbolic links without cycles, or
// (for what a deletion frees) not following them at all.
juce::Array<juce::File> listFilesBelow (const juce::File& folder, bool followLinks = true);
int64_t sumFileBytes (const juce::Array<juce::File>& files);

StorageCleanupFolderSummary summariseStorageCleanupFolder (const juce::File& folder, const ReferencedMediaPaths& referenced);

// The immediate sub-folders of imported-media except byKey, summarised and
// sorted by size, largest first. While the Sets list could not be read, no
// folder is offered as safe: each would-be safe row is skipped.
std::vector<StorageCleanupFolderSummary> scanStorageCleanupFolders (const juce::File& importedMedia, const juce::File& byKey,
                                                                    const ReferencedMediaPaths& referenced);

struct StorageCleanupOutcome
{
    int32_t removed = 0;
    int32_t requested = 0;
    int64_t bytesReclaimed = 0;
};

// Deletes each folder recursively without following symbolic links.
StorageCleanupOutcome runStorageCleanupFolders (const std::vector<juce::File>& folders);

juce::String storageCleanupConfirmMessage (int32_t folderCount, int64_t bytes);
juce::String storageCleanupLogLine (const StorageCleanupOutcome& outcome);
juce::String storageCleanupStatusText (const StorageCleanupOutcome& outcome);
} // namespace plinova
