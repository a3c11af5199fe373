#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
class SetLockService;

// Reports the drafts nobody seems to be using any more: older than seven
// days, not the open Set, not a symbolic link, not locked by a live
// instance and readable. A dry run: it only writes "[drafts.orphan]" log
// lines (also answered, in order) and never deletes anything.
juce::StringArray scanOrphanDrafts (const juce::File& draftsFolder, const juce::File& activeSetFile,
                                    const SetLockService& locks, juce::Time now);
} // namespace plinova
