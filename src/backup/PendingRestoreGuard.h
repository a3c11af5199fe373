#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// A staged restore replaces media.db and Set files by renaming over them. A
// process that still has them open would go on writing to the old files and,
// when it checkpoints or closes, delete or mis-pair the new files' "-wal".
// The restore therefore waits while the replaced process, or any other live
// Plinova on this profile, still runs.
//
// Returns a short description of the process that still runs ("process
// 1234", "instance 2 (pid 1234)"), empty when none does. `oldProcessId` is
// the id given with --plinova-wait-old-pid (0 when none); `ownProcessId` is
// this process, whose own session file (from an earlier run under the same
// id) never counts.
juce::String livePlinovaBlockingRestore (const juce::File& instancesFolder, juce::int64 oldProcessId,
                                         juce::int64 ownProcessId);

constexpr const char* restoreWaitsForOtherPlinovaText =
    "Backup restore waits until every other Plinova has closed; start Plinova again then.";
} // namespace plinova
