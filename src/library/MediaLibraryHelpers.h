#pragma once

#include "platform/PathKey.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace plinova
{
// Codec label of a file extension: ".wav" WAV, ".mp3" MP3, ".flac" FLAC,
// ".aif"/".aiff" AIFF, ".ogg" OGG, ".m4a" M4A; any other extension upper-cased
// without its dot; empty for an empty extension.
juce::String codecNameForExtension (const juce::String& extension);

// Display title of an asset: the local file's name unless it is the library's
// "original" copy, else the preferred title, else the original path's name.
juce::String deriveAssetTitle (const juce::String& localFilePath, const juce::String& originalPath,
                               const juce::String& preferredTitle);

// The display name of the folder an asset was imported from (its parent
// folder path): "Standalone" for the empty path, else the last path element.
juce::String libraryFolderDisplayName (const juce::String& folderPath);

// "media_", "var_" and "libf_" followed by 12 lower-case hex digits of a new
// random UUID.
juce::String newMediaAssetId();
juce::String newMediaVariantId();
juce::String newLibraryFolderId();
// "wf_" followed by 12 lower-case hex digits: a media_waveforms row id.
juce::String newWaveformRowId();

// The current time as the library's rows store it: ISO 8601 with milliseconds
// and the zone offset.
juce::String nowIso();

// True for the name of an asset folder the library made: "media_" followed
// by 12 lower-case hexadecimal digits.
bool isAssetFolderName (const juce::String& name);

// Sum of the sizes of every file under the folder, searched recursively.
int64_t folderBytes (const juce::File& folder);

// Calls visit for every mediaRoot/yyyy/mm/media_<12 hex> folder, and nothing
// else: a user-chosen media root may hold the user's own files and folders,
// whatever their names. With removeEmptiedYearsAndMonths, month and year
// folders left without any entry are deleted afterwards.
void forEachAssetFolder (const juce::File& mediaRoot, const std::function<void (const juce::File&)>& visit,
                         bool removeEmptiedYearsAndMonths);

// The side files of an SQLite database: -wal, -shm and -journal. Deletes the
// ones that exist; outcomes are ignored. Only for a database already deleted:
// a live one would lose the commits its log holds.
void deleteDatabaseSideFiles (const juce::File& databaseFile);

// One attempt to learn whether another process holds the database: a test
// write lock (open file description lock) on the file and on its "-shm".
// False with the reason in errorOut when the file cannot be opened or a lock
// is held elsewhere.
bool checkDatabaseReleased (const juce::File& databaseFile, juce::String& errorOut);
} // namespace plinova
