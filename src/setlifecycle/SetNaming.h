#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The first free "Untitled" name: "Untitled" when that exact text is not
// taken, else "Untitled 2", "Untitled 3", ... (case-sensitive).
juce::String makeUniqueUntitledName (const juce::StringArray& takenNames);

// The name by which every message names a Set file: empty for an empty file;
// for the open Set its display name (else the file name without extension);
// for any other file the name stored in it (else the file name without
// extension).
juce::String displayNameForSetFile (const juce::File& file, const juce::File& openSetFile,
                                    const juce::String& openSetDisplayName);
} // namespace plinova
