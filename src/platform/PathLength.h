#pragma once

#include <juce_core/juce_core.h>

#include <climits>
#include <cstddef>

namespace plinova
{
// The longest path this system opens, in bytes (PATH_MAX counts the
// terminating NUL too).
constexpr int maxPathBytes = PATH_MAX - 1;

// The one rule for a path that comes from outside (a Set, a package, a media
// library, a launch file): it may name a file here only when its text, counted
// in the bytes it is stored as, is no longer than maxPathBytes. A longer one
// never reaches juce::File, which tidies a path up in time that grows with the
// square of its length, nor the system, which refuses it anyway. The bytes are
// counted as stored, not as JUCE decodes them: a stray byte such as 0x80
// decodes as the end of the text, and would hide the rest of it.
bool fitsPathLength (const juce::String& path) noexcept;

// The bytes of a path's text as it is stored (up to its terminating NUL).
size_t storedPathBytes (const juce::String& path) noexcept;

// Why a path breaks the rule, `subject` naming it: "a path of 5000 bytes is
// longer than the 4095 bytes a path may have on this system."
juce::String overlongPathReason (const juce::String& path, const juce::String& subject = "a path");
juce::String overlongPathReason (size_t bytes, const juce::String& subject = "a path");

// The file an absolute path names, or juce::File() when the path is not
// absolute or breaks the rule.
juce::File fileAtPath (const juce::String& path);
} // namespace plinova
