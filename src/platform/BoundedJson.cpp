#include "platform/BoundedJson.h"

#include "platform/Utf8Text.h"

#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace plinova::boundedJson
{
namespace
{
enum class ScanResult
{
    ok,
    tooDeep,
    bareMinus,
    integerTooLarge
};

bool isJsonDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

// The smallest 64-bit number, -2^63, as JUCE's parser cannot read it: it adds
// up the digits of 2^63 in a signed 64-bit value, which overflows. The text
// of its digits is handed to the parser as a fraction with an exponent, which
// it reads as the double -2^63, and that double is made the integer again.
constexpr const char* int64MinAsFraction = "9.223372036854775808e18";
constexpr double int64MinAsDouble = -9223372036854775808.0;

// Walks the text as JUCE's parser tokenises it (see the header) and stops at
// the first bracket past `limit`. Text the parser would refuse may be counted
// deeper than the parser would go, never shallower. `int64MinDigits` gets the
// position and length of the digits of every -2^63 written as a whole number.
ScanResult scanNesting (const char* text, size_t size, int limit,
                        std::vector<std::pair<size_t, size_t>>& int64MinDigits)
{
    int depth = 0;
    char quote = 0; // the quote that opened the string being walked, 0 outside strings
    for (size_t i = 0; i < size; ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
            continue;
        }
        switch (c)
        {
            case '"':
            case '\'':
                quote = c;
                break;
            case '[':
            case '{':
                if (++depth > limit)
                    return ScanResult::tooDeep;
                break;
            case ']':
            case '}':
                depth = depth > 0 ? depth - 1 : 0;
                break;
            case '-':
                if (i + 1 >= size || text[i + 1] < '0' || text[i + 1] > '9')
                    return ScanResult::bareMinus;
                break;
            default:
                if (isJsonDigit (c))
                {
                    // A number: the parser adds up the digits before any
                    // fraction or exponent in 64 bits and wraps past that
                    // without a word (2^64 + 1 would read as 1). A negative
                    // number may reach 2^63.
                    const bool negative = i > 0 && text[i - 1] == '-';
                    const auto largest = (juce::uint64) std::numeric_limits<juce::int64>::max() + (negative ? 1 : 0);
                    juce::uint64 value = 0;
                    size_t end = i;
                    for (; end < size && isJsonDigit (text[end]); ++end)
                    {
                        const auto digit = (juce::uint64) (text[end] - '0');
                        if (value > (largest - digit) / 10)
                            return ScanResult::integerTooLarge;
                        value = value * 10 + digit;
                    }
                    const auto digitsEnd = end;
                    // The rest of the number's characters cannot open or close anything.
                    while (end < size && (isJsonDigit (text[end]) || text[end] == '.' || text[end] == 'e'
                                          || text[end] == 'E' || text[end] == '+' || text[end] == '-'))
                        ++end;
                    if (value > (juce::uint64) std::numeric_limits<juce::int64>::max())
                    {
                        // -2^63 with a fraction or an exponent is no whole number to keep.
                        if (end != digitsEnd)
                            return ScanResult::integerTooLarge;
                        int64MinDigits.emplace_back (i, digitsEnd - i);
                    }
                    i = end - 1;
                }
                break;
        }
    }
    return ScanResult::ok;
}

// Turns the doubles -2^63 that stood for the integer back into it.
void restoreInt64Min (juce::var& value)
{
    if (value.isDouble() && (double) value == int64MinAsDouble)
        value = std::numeric_limits<juce::int64>::min();
    else if (auto* array = value.getArray())
        for (auto& element : *array)
            restoreInt64Min (element);
    else if (auto* object = value.getDynamicObject())
        for (int i = 0; i < object->getProperties().size(); ++i)
            restoreInt64Min (*object->getProperties().getVarPointerAt (i));
}

bool checkedParse (const char* bytes, size_t size, const juce::String& text, juce::var& result, juce::String& error)
{
    if (! isValidUtf8 (bytes, size))
    {
        error = "JSON text is not valid UTF-8";
        return false;
    }
    std::vector<std::pair<size_t, size_t>> int64Mins;
    switch (scanNesting (bytes, size, maxNestingDepth, int64Mins))
    {
        case ScanResult::tooDeep:
            error = "JSON nested deeper than " + juce::String (maxNestingDepth) + " levels";
            return false;
        case ScanResult::bareMinus:
            error = "malformed JSON: a '-' not followed by a digit";
            return false;
        case ScanResult::integerTooLarge:
            error = "JSON holds a whole number too large for 64 bits";
            return false;
        case ScanResult::ok:
            break;
    }
    auto parseText = text;
    if (! int64Mins.empty())
    {
        std::string rewritten;
        rewritten.reserve (size + int64Mins.size() * 4);
        size_t copied = 0;
        for (const auto& [at, length] : int64Mins)
        {
            rewritten.append (bytes + copied, at - copied);
            rewritten.append (int64MinAsFraction);
            copied = at + length;
        }
        rewritten.append (bytes + copied, size - copied);
        parseText = juce::String::fromUTF8 (rewritten.data(), (int) rewritten.size());
    }
    const auto parsed = juce::JSON::parse (parseText, result);
    if (parsed.failed())
    {
        result = juce::var();
        error = "malformed JSON: " + parsed.getErrorMessage();
        return false;
    }
    if (! int64Mins.empty())
        restoreInt64Min (result);
    return true;
}

juce::String tooLargeText (const char* what, juce::int64 bytes, juce::int64 maxBytes)
{
    return juce::String (what) + " of " + juce::String (bytes) + " bytes exceeds the limit of " + juce::String (maxBytes);
}
} // namespace

bool parse (const juce::String& text, juce::var& result, juce::String& error, juce::int64 maxBytes)
{
    result = juce::var();
    // The bytes as they are: getNumBytesAsUTF8 decodes, and stops early or
    // counts short on text that is not UTF-8.
    const auto bytes = std::strlen (text.toRawUTF8());
    if ((juce::int64) bytes > maxBytes)
    {
        error = tooLargeText ("JSON text", (juce::int64) bytes, maxBytes);
        return false;
    }
    return checkedParse (text.toRawUTF8(), bytes, text, result, error);
}

bool parseFile (const juce::File& file, juce::var& result, juce::String& error, juce::int64 maxBytes)
{
    result = juce::var();
    if (! file.existsAsFile())
    {
        error = "file not found: " + file.getFullPathName();
        return false;
    }
    if (file.getSize() > maxBytes)
    {
        error = tooLargeText ("JSON file", file.getSize(), maxBytes);
        return false;
    }
    juce::MemoryBlock block;
    if (! file.loadFileAsData (block) || (juce::int64) block.getSize() > maxBytes)
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }
    const auto* bytes = static_cast<const char*> (block.getData());
    // A NUL would end the text early in JUCE's strings; JSON never holds one.
    if (block.getSize() > 0 && std::memchr (bytes, 0, block.getSize()) != nullptr)
    {
        error = "JSON text holds a NUL character";
        return false;
    }
    if (! isValidUtf8 (bytes, block.getSize()))
    {
        error = "JSON text is not valid UTF-8";
        return false;
    }
    return checkedParse (bytes, block.getSize(), juce::String::fromUTF8 (bytes, (int) block.getSize()), result, error);
}

juce::var parseOrVoid (const juce::String& text, juce::int64 maxBytes)
{
    juce::var result;
    juce::String error;
    parse (text, result, error, maxBytes);
    return result;
}
} // namespace plinova::boundedJson
