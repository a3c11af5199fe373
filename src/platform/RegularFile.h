#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// True when the path names an existing regular file (after following symbolic
// links). FIFOs, sockets, device nodes and folders are not regular files:
// reading audio from them would block or never end.
bool isRegularFile (const juce::File& file);

// Empty when the file can be read as audio; otherwise a short reason
// ("file not found: ...", "not a regular file: ...").
juce::String checkAudioFileReadable (const juce::File& file);
} // namespace plinova
