#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace plinova
{
// The names of the files directly inside a folder (links followed, so a link
// to a file counts as a file), in no particular order; empty when the folder
// cannot be read. One readdir pass: a stat only where the directory entry
// does not say what it is, unlike a juce::DirectoryIterator, which reads the
// full attributes of every entry.
juce::StringArray listFileNamesInFolder (const juce::File& folder);

// Calls visit for every file below a folder (hidden files included), folders
// before their sub-folders, sub-folders only when recursive is set. Symbolic
// links are followed, but a folder already visited (same device and inode) is
// not entered again, so a link loop ends the walk instead of running it
// forever. visit returns false to stop the walk. Folders that cannot be read
// are passed over.
void walkFilesBelow (const juce::File& folder, bool recursive,
                     const std::function<bool (const juce::File&)>& visit);
} // namespace plinova
