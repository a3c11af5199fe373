#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// "Untitled" when no Set of that exact name exists (case-sensitive), else
// "Untitled 2", "Untitled 3" ... the first free one.
juce::String makeUniqueUntitledName (const juce::StringArray& takenNames);

// The name every message uses for a Set file: empty for an empty file; for the
// open Set its display name (or the file name without extension when that is
// empty); for any other file the name stored in it, else its file name without
// extension.
juce::String displayNameForSetFile (const juce::File& file, const juce::File& openSetFile,
                                    const juce::String& openSetDisplayName);
} // namespace plinova
