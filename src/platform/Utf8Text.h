#pragma once

#include "platform/Utf8Check.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>

namespace plinova
{
// The text of `size` bytes that came from outside (a file, an archive, a
// database, the network), or nothing when they are not well-formed UTF-8
// (isValidUtf8). The one way outside bytes become a juce::String in the
// program's own code: text that is not UTF-8 is refused here, where JUCE's
// conversions (mended at build time, cmake/PlinovaDependencies.cmake) would
// turn each bad byte into U+FFFD and go on.
std::optional<juce::String> textFromUtf8 (const char* data, size_t size);

// Appends the UTF-8 bytes of one code point (at most U+10FFFF, no surrogate:
// the caller has checked it) to `out`.
void appendUtf8 (std::string& out, juce::uint32 codePoint);

// Bytes shown to a person or written in a log line, whatever they hold: each
// well-formed character as it is, a backslash doubled, and every other byte
// (one that is not UTF-8, a control character, a line or paragraph
// separator) as "\xNN", so the text stays on one line and two names that
// differ only in such bytes read apart. Bytes past `maxBytes` are left out
// and "..." stands for them, so a name of any length makes a short text; the
// cut falls between characters (a character the bound would split is left
// out whole).
juce::String escapedBytesText (const char* data, size_t size, size_t maxBytes = 256);

// The longest path the system takes (PATH_MAX).
constexpr size_t maxEscapedPathBytes = 4096;

// The same for text, such as a path or a name that came from outside, put in
// a log line.
juce::String escapedText (const juce::String& text, size_t maxBytes = maxEscapedPathBytes);

// A message as one line of a log, whatever it holds: each character that ends
// or breaks a line (a control character other than tab, DEL, a C1 control, a
// line or paragraph separator) as "\xNN" for each of its bytes, as above; the
// rest, tabs and backslashes too, as it is, so a path reads as it is and a
// name the caller escaped is not escaped twice. The whole message is kept. A
// message without such a character is returned itself, without a copy.
juce::String logLineText (const juce::String& message);
} // namespace plinova
