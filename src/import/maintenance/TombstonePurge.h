#pragma once

#include "library/MediaLibrary.h"

namespace plinova
{
// A tombstone's folder may be deleted when the tombstone names an asset and
// the folder is an absolute path whose last element begins "media_", the
// form of every asset folder. The folder need not lie under the current
// media root: assets copied before the uploads folder was moved keep theirs.
bool isPurgeableTombstone (const TombstoneRecord& record);
juce::String unpurgeableTombstoneLogLine (const TombstoneRecord& record);

// Worker side of a purge: true when the folder is gone, or was deleted
// recursively without following symbolic links.
bool deleteTombstonedFolder (const juce::File& folder);
} // namespace plinova
