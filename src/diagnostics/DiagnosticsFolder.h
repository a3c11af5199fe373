#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The folder "Plinova Diagnostics" in the user's documents folder, or the
// override when one is set (tests).
juce::File diagnosticsFolder();
void setDiagnosticsFolderOverride (const juce::File& folder);
} // namespace plinova
