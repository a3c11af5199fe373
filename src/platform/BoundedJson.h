#pragma once

#include "platform/CancelToken.h"

#include <juce_core/juce_core.h>

namespace plinova
{
// The one way JSON is read (packages, backups, journals, the update server's
// answer, settings payloads, files in the app-data folder). One pass over the
// text, in time and memory that grow in step with its length, however it is
// built:
// - at most maxBytes UTF-8 bytes, valid UTF-8;
// - nested at most maxNestingDepth levels;
// - at most maxObjectMembers members in one object and maxMemberNames
//   different member names in the whole text. An object's members are a
//   list that every new member is looked up in, and every name is made an
//   identifier in the framework's process-wide pool (a sorted array); both
//   take time in the square of their count. The program's own documents
//   hold tens of names, whatever their size: a manifest of a million files
//   repeats the names of its rows;
// - the stop token is asked as the text is read, so a reader that must end
//   (the program is ending) does not wait for a large text.
//
// It reads what JUCE's parser reads, to the same values (a whole number is an
// int when it fits 31 bits, else an int64; one with a fraction or exponent a
// double; a repeated member keeps its first place and its last value; the
// text may be empty, read as void; strings may also be single-quoted, and
// hold "\a", raw control characters and unknown escapes, which stand for the
// escaped character), except where that parser is at fault:
// - text after the document other than white space is refused (the parser
//   ignored it, so "{...}" followed by anything read as the object);
// - a '-' must be followed by a digit (the parser skipped white space and
//   took any character as the first digit);
// - a whole number must fit 64 bits (the parser wrapped it:
//   18446744073709551617 read as 1); -9223372036854775808 reads as that
//   integer;
// - an escaped surrogate pair ("\ud83c\udfb5") reads as the one character it
//   stands for (the parser wrote each half as a character of its own, which
//   is not UTF-8 text), and half of a pair is refused;
// - an exponent of any length reads as the number it stands for (the parser
//   added up its digits in an int, which overflows).
namespace boundedJson
{
inline constexpr int maxNestingDepth = 256;
inline constexpr int maxObjectMembers = 1024;
inline constexpr int maxMemberNames = 2048;
inline constexpr juce::int64 maxTextBytes = 16 * 1024 * 1024;

// False, with a reason for the user and `result` void, when the text is too
// large, not UTF-8, beyond a bound above or not JSON; also when `stop` was
// set while it was read (the reason then says so, and stop.isCanceled() is
// true).
bool parse (const juce::String& text, juce::var& result, juce::String& error, juce::int64 maxBytes = maxTextBytes,
            const CancelToken& stop = {});

// The same for a whole file, whose size is checked before it is read.
bool parseFile (const juce::File& file, juce::var& result, juce::String& error, juce::int64 maxBytes = maxTextBytes,
                const CancelToken& stop = {});

// The same for bytes read some other way (a file read through an open
// folder, a journal's record): refused as well when they hold a NUL.
bool parseBytes (const char* bytes, size_t size, juce::var& result, juce::String& error,
                 juce::int64 maxBytes = maxTextBytes, const CancelToken& stop = {});

// The text as parse would read it, or void when parse refuses it.
juce::var parseOrVoid (const juce::String& text, juce::int64 maxBytes = maxTextBytes);
} // namespace boundedJson
} // namespace plinova
