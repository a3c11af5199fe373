#pragma once

#include "backup/BackupRestoreApply.h"
#include "backup/MissingPaths.h"
#include "backup/PathSuffixIndex.h"
#include "model/OwnSchema.h"

#include <map>
#include <set>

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
    PathSuffixIndex files_, folders_;
    std::map<juce::String, juce::String> sets_;
};

// Rewrites, in one transaction, the recorded paths of a restored Set file or
// media database that name restored files: the carts' files, the library's
// stored copies and analysis artifacts, the folders of removed assets and
// the Set paths of the "Used in" rows (tables a file does not have are
// skipped). A media path that names no restored file and no file of this
// machine is left as it is and added to `missing`. A recorded path longer
// than a path may be here (fitsPathLength) is refused, as is a rewrite
// that changes another number of rows than it set out to or leaves a table
// it updates with another number of rows: the file is left as it was and
// `error` says why. The database is one this apply installed with
// restoreSqliteDatabaseFile, whose journal entries already cover the side
// files SQLite makes here. The file is held against `own` (the schema of its
// kind) before anything is written.
bool rewriteRestoredPaths (const juce::File& database, const OwnSchema& own, const RestoredPathMap& map,
                           int& rewritten, MissingPaths& missing, juce::String& error);
// The same for one database alone.
bool rewriteRestoredPaths (const juce::File& database, const OwnSchema& own, const RestoredPathMap& map,
                           int& rewritten, juce::StringArray& missing, juce::String& error);

// The ids of the assets a media library database holds; false when it cannot
// be read (no library here yet).
bool readLibraryAssetIds (const juce::File& mediaDatabase, std::set<juce::String>& ids);

// A restored Set's carts bound to a library asset that this profile's library
// does not hold (a backup restored without its library, into another
// profile): such a binding can never resolve here, so a cart whose own file
// is here plays, counts and shows its length by that file instead; `unbound`
// counts them. A cart whose file is not here either keeps its binding.
bool unbindAssetsThisLibraryLacks (const juce::File& setFile, const std::set<juce::String>& libraryAssets, int& unbound,
                                   juce::String& error);
} // namespace plinova
