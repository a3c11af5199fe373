#pragma once

#include "import/LibraryImportTally.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace plinova
{
class BoundedStagedImportQueue;
class MediaLibrary;

// The commit part of one delivery turn of a staged import (message thread):
// pops up to maxItems staged files and commits each the library does not hold
// yet, counting it, with the later inputs that shared its job's key
// (duplicatesPerJob[job]; none where the vector is short), into the tally:
// unreadable ones as inaccessible, ones the library holds already as
// duplicates, ones it refuses as failed (their sources listed as rejected).
// Every copy not committed is discarded. onAsset, when set, hears each job
// that ended with an asset: (job, asset id, true) for a new one, false for
// one the library had. Answers how many staged files were popped.
int commitStagedImportTurn (MediaLibrary& library, BoundedStagedImportQueue& queue, int maxItems,
                            const std::vector<int>& duplicatesPerJob, LibraryImportTally& tally,
                            const std::function<void (int job, const juce::String& assetId, bool committed)>& onAsset = {});
} // namespace plinova
