#pragma once

#include "backup/BackupRestoreApply.h"

#include <map>

namespace plinova
{
// Where the files a restore brought now lie. The media database and the Sets
// of a backup record absolute paths of the machine and profile that made it;
// a recorded path names a restored media copy when it ends with the copy's
// place below the library's media folder ("2024/06/media_.../original.wav"),
// whatever stood above it there (another user's profile, a chosen media
// folder, a Windows drive with backslashes). A Set is named by the path it
// had there.
class RestoredPathMap
{
public:
    // `relativePath`: below the media folder, forward slashes.
    void addMediaFile (const juce::String& relativePath, const juce::File& restoredFile);
    void addSetFile (const juce::String& sourcePath, const juce::File& restoredFile);
    bool isEmpty() const noexcept;

    // The restored file (or, for a folder, the restored folder holding such
    // files) that a recorded path names; empty when it names none.
    juce::String mediaFileFor (const juce::String& recordedPath) const;
    juce::String mediaFolderFor (const juce::String& recordedPath) const;
    juce::String setFileFor (const juce::String& recordedPath) const;

private:
    std::map<juce::String, juce::String> files_, folders_, sets_;
};

// Rewrites, in one transaction, the recorded paths of a restored Set file or
// media database that name restored files: the carts' files, the library's
// stored copies and analysis artifacts, the folders of removed assets and
// the Set paths of the "Used in" rows (tables a file does not have are
// skipped). A media path that names no restored file and no file of this
// machine is left as it is and added to `missing`. The database is one this
// apply installed with restoreSqliteDatabaseFile, whose journal entries
// already cover the side files SQLite makes here.
bool rewriteRestoredPaths (const juce::File& database, const RestoredPathMap& map, int& rewritten,
                           juce::StringArray& missing, juce::String& error);
} // namespace plinova
