#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <string_view>

namespace plinova
{
// The names of the files directly inside a folder (links followed, so a link
// to a file counts as a file), in no particular order; empty when the folder
// cannot be read. A name that is not UTF-8 text is left out. One readdir pass: a stat only where the directory entry
// does not say what it is, unlike a juce::DirectoryIterator, which reads the
// full attributes of every entry.
juce::StringArray listFileNamesInFolder (const juce::File& folder);

// Calls visit for every file below a folder (hidden files included), folders
// before their sub-folders, sub-folders only when recursive is set. Symbolic
// links are followed, but a folder already visited (same device and inode) is
// not entered again, so a link loop ends the walk instead of running it
// forever. visit returns false to stop the walk. Folders that cannot be read
// are passed over, and so is a file whose path is not UTF-8 text.
void walkFilesBelow (const juce::File& folder, bool recursive,
                     const std::function<bool (const juce::File&)>& visit);

// The same walk for callers that handle many files and want no juce::File or
// juce::String per file: visit gets the folder's path (absolute, no trailing
// slash except for "/" itself; the same text for every file of one folder)
// and the file's name, both raw UTF-8 bytes as the file system holds them,
// valid only during the call.
void walkFileNamesBelow (const juce::File& folder, bool recursive,
                         const std::function<bool (const std::string& folderPath, std::string_view fileName)>& visit);

// A folder path and a file name from walkFileNamesBelow joined into one path.
std::string joinWalkedPath (std::string_view folderPath, std::string_view fileName);
} // namespace plinova
