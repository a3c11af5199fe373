#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The names of the files directly inside a folder (links followed, so a link
// to a file counts as a file), in no particular order; empty when the folder
// cannot be read. One readdir pass: a stat only where the directory entry
// does not say what it is, unlike a juce::DirectoryIterator, which reads the
// full attributes of every entry.
juce::StringArray listFileNamesInFolder (const juce::File& folder);
} // namespace plinova
