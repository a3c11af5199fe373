#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Deletes all but the `keep` most recently modified files named prefix*.log in
// the folder; answers how many it deleted.
int pruneOldLogs (const juce::File& folder, const juce::String& prefix, int keep);

// An instance id made fit for a file name: letters, digits, '-' and '_'
// only, at most 16 characters; "instance" when nothing is left.
juce::String sanitiseInstanceLabel (const juce::String& text);

// A text made fit for one log field: runs of white space and control
// characters become one "_", a text longer than `limit` is cut and ends with
// "~", an empty text becomes "-".
juce::String sanitiseLogLabel (const juce::String& text, int limit);
} // namespace plinova
