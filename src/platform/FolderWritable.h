#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Empty when a new file can be made in `folder`; otherwise why not, naming
// the folder: "The folder "/shows" cannot be written (Permission denied)."
// Tried by making and removing a file there, so a read-only mount or an
// access list answers as it would for the real write.
juce::String checkFolderWritable (const juce::File& folder);
} // namespace plinova
