#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// True when the path names an existing regular file (after following symbolic
// links). FIFOs, sockets, device nodes and folders are not regular files.
// This only looks: what the path names can change before it is opened, so a
// file to be read is opened through OpenedRegularFile (or
// OpenedFileInputStream), which checks the descriptor it reads.
bool isRegularFile (const juce::File& file);

// Empty when the file opens for reading as OpenedRegularFile opens it (a
// regular file, never waited for); otherwise a short reason ("file not
// found: ...", "not a regular file: ...").
juce::String checkAudioFileReadable (const juce::File& file);
} // namespace plinova
