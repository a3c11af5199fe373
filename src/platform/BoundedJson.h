#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The one way JSON from outside the program is read (packages, backups, the
// update server's answer, settings payloads, files in the app-data folder).
// JUCE's parser recurses once per nesting level and has no limit of its own,
// so text is checked before it is parsed: at most maxBytes UTF-8 bytes, valid
// UTF-8, nested at most maxNestingDepth levels. The depth is counted the way
// the parser reads the text: strings open with " or ', close only with the
// same quote, and a backslash escapes the next character; a '-' must be
// followed by a digit, as in JSON (the parser would take any character after
// it as the number's first digit); a whole number must fit 64 bits (the
// parser would wrap it: 18446744073709551617 would read as 1), and the
// smallest one, -9223372036854775808, reads as that integer. An escaped
// surrogate pair ("\ud83c\udfb5") reads as the one character it stands for
// (the parser would write each half as a character of its own, which is not
// UTF-8 text), and half of a pair is refused: every string read is UTF-8.
namespace boundedJson
{
inline constexpr int maxNestingDepth = 256;
inline constexpr juce::int64 maxTextBytes = 16 * 1024 * 1024;

// False, with a reason for the user and `result` void, when the text is too
// large, not UTF-8, too deep or not JSON.
bool parse (const juce::String& text, juce::var& result, juce::String& error, juce::int64 maxBytes = maxTextBytes);

// The same for a whole file, whose size is checked before it is read.
bool parseFile (const juce::File& file, juce::var& result, juce::String& error, juce::int64 maxBytes = maxTextBytes);

// The same for bytes read some other way (a file read through an open
// folder): refused as well when they hold a NUL.
bool parseBytes (const char* bytes, size_t size, juce::var& result, juce::String& error,
                 juce::int64 maxBytes = maxTextBytes);

// The text as parse would read it, or void when parse refuses it.
juce::var parseOrVoid (const juce::String& text, juce::int64 maxBytes = maxTextBytes);
} // namespace boundedJson
} // namespace plinova
