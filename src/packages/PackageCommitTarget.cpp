/*
 * Remembers which Set a package commit began with and later decides whether the commit may still
 * go ahead, with the cancel checked before anything about the Set.
 */
#include "packages/PackageCommitTarget.h"

#include "platform/PathKey.h"

namespace plinova
{
PackageCommitTarget makePackageCommitTarget (bool setIsOpen, const juce::File& setFile, const juce::String& stableSetId)
{
    if (! setIsOpen)
        return {};
    return { setFile, stableSetId };
}

int classifyPackageCommitTarget (bool cancelled, bool requireSameSet, const PackageCommitTarget& target,
                                 bool setIsOpenNow, const juce::File& currentSetFile,
                                 const juce::String& currentStableSetId)
{
    if (cancelled)
        return 1;
    if (! requireSameSet)
        return 0;
    if (target.setFile == juce::File() || ! setIsOpenNow)
        return 2;
    if (canonicalisePathKey (target.setFile.getFullPathName()) != canonicalisePathKey (currentSetFile.getFullPathName()))
        return 2;
    // A target without a stable id is matched by path alone; with one, the same path holding a Set
    // with another id still counts as changed.
    if (target.stableSetId.isNotEmpty() && target.stableSetId != currentStableSetId)
        return 2;
    return 0;
}
} // namespace plinova
