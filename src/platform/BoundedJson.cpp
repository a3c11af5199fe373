#include "platform/BoundedJson.h"

#include "platform/Utf8Text.h"

#include <cstring>
#include <limits>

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

// Walks the text as JUCE's parser tokenises it (see the header) and stops at
// the first bracket past `limit`. Text the parser would refuse may be counted
// deeper than the parser would go, never shallower.
ScanResult scanNesting (const char* text, size_t size, int limit)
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
                    // without a word (2^64 + 1 would read as 1).
                    juce::uint64 value = 0;
                    size_t end = i;
                    for (; end < size && isJsonDigit (text[end]); ++end)
                    {
                        const auto digit = (juce::uint64) (text[end] - '0');
                        if (value > ((juce::uint64) std::numeric_limits<juce::int64>::max() - digit) / 10)
                            return ScanResult::integerTooLarge;
                        value = value * 10 + digit;
                    }
                    // The rest of the number's characters cannot open or close anything.
                    while (end < size && (isJsonDigit (text[end]) || text[end] == '.' || text[end] == 'e'
                                          || text[end] == 'E' || text[end] == '+' || text[end] == '-'))
                        ++end;
                    i = end - 1;
                }
                break;
        }
    }
    return ScanResult::ok;
}

bool checkedParse (const char* bytes, size_t size, const juce::String& text, juce::var& result, juce::String& error)
{
    if (! isValidUtf8 (bytes, size))
    {
        error = "JSON text is not valid UTF-8";
        return false;
    }
    switch (scanNesting (bytes, size, maxNestingDepth))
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
    const auto parsed = juce::JSON::parse (text, result);
    if (parsed.failed())
    {
        result = juce::var();
        error = "malformed JSON: " + parsed.getErrorMessage();
        return false;
    }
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
