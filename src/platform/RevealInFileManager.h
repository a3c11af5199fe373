#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Opens the folder holding the file in the desktop's file manager: xdg-open
// started by fork and exec with the folder as one argument, never through a
// shell; the launcher runs detached. False when the file's folder does not exist
// or the process could not be started.
bool revealInFileManager (const juce::File& file);
} // namespace plinova
