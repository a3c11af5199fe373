#pragma once

#include "library/MediaLibrary.h"

namespace plinova
{
// A tombstone's folder may be deleted when the tombstone names an asset, the
// folder is an absolute path whose last element begins "media_" (the form of
// every asset folder), and it lies below one of `ownFolders`: the media root
// and the program's own folder. A tombstone comes from media.db, which a
// restored backup may have brought, so a folder elsewhere on the disk is
// never deleted for it (assets copied into an uploads folder that has since
// been moved out of the program's folder keep their files).
bool isPurgeableTombstone (const TombstoneRecord& record, const juce::Array<juce::File>& ownFolders);
juce::String unpurgeableTombstoneLogLine (const TombstoneRecord& record);

// Worker side of a purge: true when the folder is gone, or was deleted with
// everything in it. It is reached from the one of `ownFolders` its path lies
// in, one real folder at a time, and deleted through the folder that holds
// it (RealFolderHandle): a folder on the way swapped for a link, then or
// meanwhile, leads nowhere else, and a link by the folder's name goes as a
// link. A folder that cannot be reached so stays, with the reason logged.
bool deleteTombstonedFolder (const juce::File& folder, const juce::Array<juce::File>& ownFolders);
} // namespace plinova
