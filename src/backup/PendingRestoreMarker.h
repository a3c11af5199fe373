#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// True only when the pending-restore marker exists as a file and is a JSON
// object of kind "plinova.backup.pending_restore", format version 1, whose
// "staging_dir" names an existing folder below stagingRoot whose name begins with
// "backup-import-", and whose "stage_manifest" holds an object with "path"
// "backup/backup.json", a "size_bytes" of 0 or more and a 64-character "sha256".
bool isPendingRestoreMarkerValid (const juce::File& markerFile, const juce::File& stagingRoot);
} // namespace plinova
