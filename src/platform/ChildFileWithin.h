#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Whether a path from outside (a backup row, a package entry or manifest, a
// line of a bank file, a tombstone) is a plain relative path: not empty, no
// back slash, no NUL, not starting with "/" or "~" (juce::File reads both as
// absolute: "~" is the home folder), no drive ("C:"), and no empty, "." or
// ".." piece between its forward slashes.
bool isPlainRelativePath (const juce::String& path);

// The file at `relativePath` below `root`, or juce::File() (no full path) when
// the path is not plain or the file would not lie inside `root`. Every join of
// a path that came from outside goes through here instead of getChildFile.
juce::File childFileWithin (const juce::File& root, const juce::String& relativePath);
} // namespace plinova
