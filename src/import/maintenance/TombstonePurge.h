#pragma once

#include "library/MediaLibrary.h"

namespace plinova
{
// A tombstone's folder may be deleted only when it lies inside the media
// root and is named exactly as its asset id (which begins "media_"): a
// media.db restored from elsewhere cannot point the purge at other folders.
bool isPurgeableTombstone (const TombstoneRecord& record, const juce::File& mediaRoot);
juce::String unpurgeableTombstoneLogLine (const TombstoneRecord& record);

// Worker side of a purge: true when the folder is gone, or was deleted
// recursively without following symbolic links.
bool deleteTombstonedFolder (const juce::File& folder);
} // namespace plinova
