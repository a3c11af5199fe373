#pragma once

#include "platform/BoundedJson.h"

#include <juce_core/juce_core.h>

namespace plinova
{
// The JSON text form of every package, journal and backup file: one line,
// members as "key": value separated by ", ", keys in insertion order, UTF-8
// without escaping non-ASCII, \b \t \n \f \r for those control characters and
// \u00xx for the others, integers as digits, at most 15 decimal places.
//
// Reading goes through boundedJson: one pass over the text, which is refused
// when it is above the caller's limit, not UTF-8, nested deeper than
// maxNestingDepth or beyond its bounds on members and names.
class PackageJson
{
public:
    static constexpr int maxNestingDepth = boundedJson::maxNestingDepth;
    static constexpr juce::int64 maxJsonBytes = boundedJson::maxTextBytes;

    // Time and memory grow in step with the text's length.
    static juce::String toText (const juce::var& value);
    // The same text written to `stream` in blocks, never held whole; false
    // when the stream refused a write.
    static bool writeTo (juce::OutputStream& stream, const juce::var& value);

    // Parses text of at most maxBytes UTF-8 bytes. False (with a reason) for
    // text that is too large, not UTF-8, beyond a bound or not JSON.
    static bool parse (const juce::String& text, juce::var& result, juce::String& error,
                       juce::int64 maxBytes = maxJsonBytes);

    // Reads a whole file as JSON with the same bounds; the size is checked before reading.
    static bool parseFile (const juce::File& file, juce::var& result, juce::String& error,
                           juce::int64 maxBytes = maxJsonBytes);

    // A number with at most 15 decimal places and no trailing zeros ("0.5", "3", "-1.25").
    static juce::String formatDouble (double value);
};
} // namespace plinova
