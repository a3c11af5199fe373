#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Beside the original: "<name> copy<ext>", else "<name> copy (N)<ext>" for the
// first N from 2 to 99 whose file does not exist; an empty file when all are
// taken.
juce::File pickTemporaryCopyFile (const juce::File& setFile);

enum class TemporaryCopyFailure : int
{
    None = 0,
    Copy,         // the copy could not be written
    Finalise,     // the copy could not be moved into place
    ClearIdentity // the copy's identity could not be cleared; the copy is gone again
};

// Copies the Set through SQLite (VACUUM INTO a temporary sibling from a
// read-only connection, then a rename over `target`) and clears the copy's
// stable Set id and content fingerprint, so that it is a Set of its own.
// Only a copy whose identity was cleared and read back empty is kept.
// `detail` carries SQLite's reason on failure.
TemporaryCopyFailure makeTemporarySetCopy (const juce::File& original, const juce::File& target, juce::String& detail);
} // namespace plinova
