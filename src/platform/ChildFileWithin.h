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
// a name or path that is not a literal goes through here instead of
// getChildFile or getSiblingFile: the path is appended as it is written, so a
// name that begins with "~" ("~Gig.plinova") is a file of that name in
// `root`, where getChildFile would read it as a home folder.
juce::File childFileWithin (const juce::File& root, const juce::String& relativePath);

// Whether `name` can be the name of a file in a local folder: everything the
// file system allows, so a back slash ("Jingles\\Intro.wav"), a colon
// ("A:Side.wav") or a leading "~" are kept; refused are only the empty name,
// "." and "..", and a name holding "/" or NUL. The rule for names listed from
// a local folder or made from such a name; paths from outside go through
// childFileWithin.
bool isLocalFileName (const juce::String& name);

// The file named `name` directly in `folder`, or juce::File() when the name is
// not a local file name (isLocalFileName) or the folder has no full path.
// Appended as written, as childFileWithin appends.
juce::File childFileNamed (const juce::File& folder, const juce::String& name);

// The file named `name` beside `file` (as File::getSiblingFile), joined as
// childFileNamed joins.
juce::File siblingFileWithin (const juce::File& file, const juce::String& name);

// The file beside `file` with its extension replaced by `extension` (".csv";
// added when it has none), as File::withFileExtension, joined as
// childFileNamed joins.
juce::File withFileExtensionWithin (const juce::File& file, const juce::String& extension);

// File::getNonexistentChildFile (`prefix` + `suffix`, or with a number added:
// "x2.wav", "take2_2.wav", or "x (2).wav" with numbers in brackets), joined
// as childFileNamed joins; juce::File() when the name is not a local name.
juce::File nonexistentChildFileWithin (const juce::File& folder, const juce::String& prefix, const juce::String& suffix,
                                       bool putNumbersInBrackets);
} // namespace plinova
