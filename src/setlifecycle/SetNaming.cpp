/*
 * Chooses names for Sets: a free default name for a new one, and a display name for a Set file.
 */
#include "setlifecycle/SetNaming.h"

#include "model/SQLiteSetStore.h"

namespace plinova
{
juce::String makeUniqueUntitledName (const juce::StringArray& takenNames)
{
    const juce::String base ("Untitled");
    if (! takenNames.contains (base, false))
        return base;
    // The list is finite, so the loop ends: with "Untitled" and "Untitled 2" taken it returns
    // "Untitled 3".
    for (int n = 2;; ++n)
    {
        const auto candidate = base + " " + juce::String (n);
        if (! takenNames.contains (candidate, false))
            return candidate;
    }
}

juce::String displayNameForSetFile (const juce::File& file, const juce::File& openSetFile,
                                    const juce::String& openSetDisplayName)
{
    if (file == juce::File())
        return {};
    // Tested before any file read, so the caller's display name wins over the name stored on disk.
    if (openSetFile != juce::File() && file.getFullPathName() == openSetFile.getFullPathName())
        return openSetDisplayName.isNotEmpty() ? openSetDisplayName : file.getFileNameWithoutExtension();
    juce::String stableSetId, fingerprint, name;
    if (SQLiteSetStore::readFileIdentity (file, stableSetId, fingerprint, name) && name.isNotEmpty())
        return name;
    return file.getFileNameWithoutExtension();
}
} // namespace plinova
