#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// A byte count as the backup list and Backup page show it: "1023 B",
// "1.0 KB", "1.5 MB", "2.0 GB" (units of 1024, one fixed decimal); zero and
// negative counts give the integer and " B".
juce::String formatByteSize (juce::int64 bytes);

// A byte count as the Library page shows it: "0 B" for 0 or less, the integer
// and " B" below 1 KB, KB in the general number form (at most six significant
// digits, no trailing zeros: "1.46484 KB"), MB with one decimal, GB with two.
juce::String formatStorageBytes (juce::int64 bytes);
} // namespace plinova
