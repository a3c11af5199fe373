#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Flushes a file's data (or a folder's entries) to the disk. False when it
// cannot be opened or flushed.
bool syncFileToDisk (const juce::File& file);

// Moves source onto destination with rename(2): the file is flushed first and
// the destination's folder after, so once this returns true the move survives
// a power cut. An existing destination is replaced in one step and is never
// missing in between. Fails when the source does not exist; a move onto itself
// succeeds.
bool moveFileDurably (const juce::File& source, const juce::File& destination);

// Makes a second name for an existing file (a hard link), so the old content
// stays reachable while the first name is replaced. False when the file system
// refuses (the caller then copies).
bool linkFileName (const juce::File& existing, const juce::File& newName);
} // namespace plinova
