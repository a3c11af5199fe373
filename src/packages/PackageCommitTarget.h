#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The Set a package commit was started for: its file (empty when no Set was
// open) and its stable Set id. The completion compares it with the Set open then.
struct PackageCommitTarget
{
    juce::File setFile;
    juce::String stableSetId;
};

PackageCommitTarget makePackageCommitTarget (bool setIsOpen, const juce::File& setFile, const juce::String& stableSetId);

// 0 proceed; 1 cancelled (whatever else holds); 2 the open Set changed: the
// target has no file, no Set is open now, the open Set's file differs (path
// keys, case kept: two names differing in case are two Sets), or the target
// has a stable Set id and the open Set's differs. With `requireSameSet` false
// only the cancel counts.
int classifyPackageCommitTarget (bool cancelled, bool requireSameSet, const PackageCommitTarget& target,
                                 bool setIsOpenNow, const juce::File& currentSetFile,
                                 const juce::String& currentStableSetId);
} // namespace plinova
