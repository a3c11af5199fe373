#pragma once

#include "platform/RealFolderHandle.h"

#include <juce_core/juce_core.h>

namespace plinova
{
// Deletes all but the `keep` most recently modified files named prefix*.log
// in the open folder (rotated and half-rotated logs count too; links are
// left alone); answers how many it deleted. Nothing happens for a folder
// not open, an empty prefix or keep < 0.
int pruneOldLogs (const RealFolderHandle& folder, const juce::String& prefix, int keep);

// The first 8 characters of an instance id, made fit for a file name and a
// log field; "-" for an empty id.
juce::String sanitiseInstanceLabel (const juce::String& instanceId);

// A text made fit for one log field: each run of white space and control
// characters becomes one "_"; once `limit` visible characters are kept, "~" is
// appended and the rest dropped; an empty result is "-".
juce::String sanitiseLogLabel (const juce::String& text, int limit);

// "<timestamp> [<name>] <details>" with every control character of the
// details turned into a space (no trailing space for empty details).
juce::String formatDiagLine (const juce::String& timestamp, const char* name, const juce::String& details);

// Stall levels: 0 none, 1 warning (>= 250 ms), 2 severe (>= 1000 ms),
// 3 critical (>= 3000 ms).
int stallSeverityForGap (double gapMs);
const char* stallSeverityName (int level);
// The level when it rose above the current one, else 0.
int risenStallSeverity (int current, int level);
// Whole milliseconds, rounded half up.
juce::int64 roundGapMs (double gapMs);

// A log of `size` bytes is moved aside before `incoming` more bytes would take
// it past 2 MiB.
bool shouldRotateLog (juce::int64 size, juce::int64 incoming);
// Moves the log to "<name>.1<ext>" (replacing an older one) when it is too
// large for the incoming bytes; true when it moved.
bool rotateLogIfLarge (const juce::File& file, juce::int64 incoming);
} // namespace plinova
