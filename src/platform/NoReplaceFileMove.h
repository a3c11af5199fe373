#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Gives `source` the name `destination` only when no file has that name: the
// check and the move are one step (renameat2 with RENAME_NOREPLACE, or a hard
// link followed by removing the old name where the file system lacks it), so
// a file that appears meanwhile is never replaced. False, with the source left
// in place, when the destination exists or the move fails; `destinationExisted`
// then tells the two apart.
bool moveFileWithoutReplacing (const juce::File& source, const juce::File& destination,
                               bool* destinationExisted = nullptr);
} // namespace plinova
