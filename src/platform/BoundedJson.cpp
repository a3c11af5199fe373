#include "platform/BoundedJson.h"

#include "platform/OpenedRegularFile.h"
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
    integerTooLarge,
    loneSurrogate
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

// Bytes of the text the parser is handed others in place of.
struct Replacement
{
    size_t at = 0;
    size_t length = 0;
    std::string text;
    bool int64Min = false; // the digits of -2^63, handed over as int64MinAsFraction
};

// The UTF-16 unit of the escape "\uXXXX" at `at`, or -1 when none stands there.
int escapedUnit (const char* text, size_t size, size_t at) noexcept
{
    if (at + 6 > size || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    int unit = 0;
    for (size_t k = at + 2; k < at + 6; ++k)
    {
        const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[k]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate (int unit) noexcept { return unit >= 0xd800 && unit <= 0xdbff; }
bool isLowSurrogate (int unit) noexcept { return unit >= 0xdc00 && unit <= 0xdfff; }

// The four UTF-8 bytes of a code point above U+FFFF.
std::string utf8OfSupplementary (juce::uint32 codePoint)
{
    return { (char) (0xf0 | (codePoint >> 18)), (char) (0x80 | ((codePoint >> 12) & 0x3f)),
             (char) (0x80 | ((codePoint >> 6) & 0x3f)), (char) (0x80 | (codePoint & 0x3f)) };
}

// Walks the text as JUCE's parser tokenises it (see the header) and stops at
// the first bracket past `limit`. Text the parser would refuse may be counted
// deeper than the parser would go, never shallower. `replacements` gets, in
// order, the digits of every -2^63 written as a whole number and every
// escaped surrogate pair: the parser would write each half of a pair as a
// character of its own, which is not UTF-8 text (nor is a lone half, which
// is refused).
ScanResult scanNesting (const char* text, size_t size, int limit, std::vector<Replacement>& replacements)
{
    int depth = 0;
    char quote = 0; // the quote that opened the string being walked, 0 outside strings
    for (size_t i = 0; i < size; ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            if (c == '\\')
            {
                const auto unit = escapedUnit (text, size, i);
                if (isHighSurrogate (unit) && isLowSurrogate (escapedUnit (text, size, i + 6)))
                {
                    const auto low = escapedUnit (text, size, i + 6);
                    const auto codePoint = (juce::uint32) (0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
                    replacements.push_back ({ i, 12, utf8OfSupplementary (codePoint), false });
                    i += 11;
                }
                else if (isHighSurrogate (unit) || isLowSurrogate (unit))
                    return ScanResult::loneSurrogate;
                else
                    ++i;
            }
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
                        replacements.push_back ({ i, digitsEnd - i, int64MinAsFraction, true });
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
    std::vector<Replacement> replacements;
    switch (scanNesting (bytes, size, maxNestingDepth, replacements))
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
        case ScanResult::loneSurrogate:
            error = "JSON holds half of an escaped surrogate pair";
            return false;
        case ScanResult::ok:
            break;
    }
    auto parseText = text;
    bool hasInt64Min = false;
    if (! replacements.empty())
    {
        std::string rewritten;
        rewritten.reserve (size + replacements.size() * 4);
        size_t copied = 0;
        for (const auto& replacement : replacements)
        {
            rewritten.append (bytes + copied, replacement.at - copied);
            rewritten.append (replacement.text);
            copied = replacement.at + replacement.length;
            hasInt64Min = hasInt64Min || replacement.int64Min;
        }
        rewritten.append (bytes + copied, size - copied);
        // UTF-8 text with UTF-8 text put in.
        parseText = textFromUtf8 (rewritten.data(), rewritten.size()).value_or (juce::String());
    }
    const auto parsed = juce::JSON::parse (parseText, result);
    if (parsed.failed())
    {
        result = juce::var();
        error = "malformed JSON: " + parsed.getErrorMessage();
        return false;
    }
    if (hasInt64Min)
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
    // One open, checked through its descriptor (a FIFO under the name never
    // holds the read); the size is the open file's.
    juce::String why;
    const auto opened = OpenedRegularFile::open (file, why);
    if (! opened.isOpen())
    {
        error = why;
        return false;
    }
    if (const auto size = opened.size(); size > maxBytes)
    {
        error = tooLargeText ("JSON file", size, maxBytes);
        return false;
    }
    juce::MemoryBlock block;
    if (! opened.readAll (block, maxBytes, why))
    {
        error = why.startsWith ("holds") ? tooLargeText ("JSON file", maxBytes + 1, maxBytes) : "cannot read " + file.getFullPathName();
        return false;
    }
    return parseBytes (static_cast<const char*> (block.getData()), block.getSize(), result, error, maxBytes);
}

bool parseBytes (const char* bytes, size_t size, juce::var& result, juce::String& error, juce::int64 maxBytes)
{
    result = juce::var();
    if ((juce::int64) size > maxBytes)
    {
        error = tooLargeText ("JSON text", (juce::int64) size, maxBytes);
        return false;
    }
    // A NUL would end the text early in JUCE's strings; JSON never holds one.
    if (size > 0 && std::memchr (bytes, 0, size) != nullptr)
    {
        error = "JSON text holds a NUL character";
        return false;
    }
    const auto text = textFromUtf8 (bytes, size);
    if (! text.has_value())
    {
        error = "JSON text is not valid UTF-8";
        return false;
    }
    return checkedParse (bytes, size, *text, result, error);
}

juce::var parseOrVoid (const juce::String& text, juce::int64 maxBytes)
{
    juce::var result;
    juce::String error;
    parse (text, result, error, maxBytes);
    return result;
}
} // namespace plinova::boundedJson
