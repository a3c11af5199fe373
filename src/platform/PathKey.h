#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The comparison form of a file path, used for every de-duplication by path:
// back slashes become forward slashes, runs of slashes collapse to one and a
// trailing slash is dropped. Case is kept: Linux file systems are
// case-sensitive, so two paths that differ only in case name two files.
juce::String canonicalisePathKey (const juce::String& path);
} // namespace plinova
