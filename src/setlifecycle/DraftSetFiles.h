#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The app-data folder "drafts" that holds unsaved new Sets (not created here).
juce::File draftsFolder();

// True when the file lies directly in the drafts folder.
bool isDraftSetFile (const juce::File& setFile);
} // namespace plinova
