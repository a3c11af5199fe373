#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Builds a committed untitled Set in `folder`: "set_" + 32 hex digits +
// ".plinova", named "Untitled" (or "Untitled N" when that name lives in the
// folder already), four Banks and a stable Set id. It is written as the
// sibling "<name>.tmp", verified by loading it back, closed and renamed into
// place. Answers the file, or an empty file with `error` set; a failure
// leaves no temporary file behind.
juce::File createUntitledSetFile (const juce::File& folder, juce::String& error);
} // namespace plinova
