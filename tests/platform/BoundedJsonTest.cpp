// The one reader of outside JSON: its depth count must read strings as JUCE's
// parser does, or deep nesting hidden behind a quote reaches the parser's
// recursion and overflows the stack.

#include "common/TestSupport.h"
#include "platform/BoundedJson.h"

#include <gtest/gtest.h>

#include <limits>

namespace plinova::test
{
namespace
{
juce::String opened (int levels) { return juce::String::repeatedString ("[", levels); }
juce::String nested (int levels) { return opened (levels) + juce::String::repeatedString ("]", levels); }

juce::String fromBytes (std::initializer_list<unsigned char> bytes)
{
    std::string s (bytes.begin(), bytes.end());
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

const juce::String tooDeep = "JSON nested deeper than 256 levels";
} // namespace

TEST (BoundedJson, DepthIsCountedAsTheParserReadsStrings)
{
    struct Case
    {
        const char* what;
        juce::String text;
        juce::String error; // empty: parses
    };
    const Case cases[] = {
        { "deepest allowed", nested (256), {} },
        { "one level deeper", nested (257), tooDeep },
        { "double quote inside a single-quoted string", "['\"', " + opened (200000), tooDeep },
        { "single quote inside a double-quoted string", "[\"it's\", " + opened (300), tooDeep },
        { "escaped single quote", "['\\'', " + opened (300), tooDeep },
        { "escaped backslash ends the string", "['\\\\', " + opened (300), tooDeep },
        { "object member after a single-quoted value", "{\"a\": 'x\"', \"b\": " + opened (300), tooDeep },
        { "brackets inside strings do not count", "[\"" + opened (1000) + "\", '" + opened (1000) + "', \"it's\"]", {} },
        { "a '-' takes any character as its first digit", "[-'" + juce::String (", ") + opened (300), "malformed JSON: a '-' not followed by a digit" },
        { "a '-' before a double quote", "[-\"" + juce::String (", ") + opened (300), "malformed JSON: a '-' not followed by a digit" },
        { "a '-' at the end", "[-", "malformed JSON: a '-' not followed by a digit" },
        { "negative numbers", "[-1, -2.5e-3, {\"x\": -0}]", {} },
        // Bytes that are not UTF-8 are U+FFFD in a String: a quote after a
        // cut sequence stays a quote, as the parser reads it.
        { "not UTF-8 in a string", fromBytes ({ '[', '"', 0xfd, 0xfd, '"', ']' }), {} },
        { "not UTF-8 before a quote", fromBytes ({ '[', 0xf2, 0x80, 0x80, '"', '[', '[', ']' }), "malformed JSON: " },
        { "not JSON", "{\"a\": ", "malformed JSON: " },
        // The parser adds up a whole number in 64 bits and wraps past that.
        { "the largest whole number", "[9223372036854775807, -9223372036854775807]", {} },
        { "a whole number past 64 bits", "{\"slot\": 18446744073709551617}", "JSON holds a whole number too large for 64 bits" },
        { "one past the largest", "[9223372036854775808]", "JSON holds a whole number too large for 64 bits" },
        { "a fraction and exponent after the largest", "[9223372036854775807.5, 1e-400, 0.000000000000000000001]", {} },
        { "past 64 bits before a fraction", "[18446744073709551617.5]", "JSON holds a whole number too large for 64 bits" },
        { "digits inside a string", "[\"18446744073709551617\"]", {} },
        // A negative whole number reaches 2^63.
        { "the smallest whole number", "{\"a\": [-9223372036854775808, 1]}", {} },
        { "one past the smallest", "[-9223372036854775809]", "JSON holds a whole number too large for 64 bits" },
        { "the smallest with a fraction", "[-9223372036854775808.5]", "JSON holds a whole number too large for 64 bits" },
        // The parser writes each half of an escaped surrogate pair as a
        // character of its own, which is not UTF-8 text.
        { "an escaped surrogate pair", "{\"\\ud83c\\udfb5\": ['\\uD83C\\uDFB5', \"a\\u00e9\"]}", {} },
        { "half of a pair", "[\"\\ud83c\"]", "JSON holds half of an escaped surrogate pair" },
        { "a low half alone", "['x\\udfb5']", "JSON holds half of an escaped surrogate pair" },
        { "a high half before another escape", "[\"\\ud83c\\u0041\"]", "JSON holds half of an escaped surrogate pair" },
        { "an escaped backslash before u", "[\"\\\\ud83c\"]", {} },
    };
    for (const auto& c : cases)
    {
        juce::var result;
        juce::String error;
        EXPECT_EQ (boundedJson::parse (c.text, result, error), c.error.isEmpty()) << c.what << ": " << error;
        if (c.error.isNotEmpty())
        {
            EXPECT_TRUE (error.startsWith (c.error)) << c.what << ": " << error;
            EXPECT_TRUE (result.isVoid()) << c.what;
        }
    }

    juce::var wide;
    juce::String wideError;
    ASSERT_TRUE (boundedJson::parse ("[9223372036854775807]", wide, wideError)) << wideError;
    EXPECT_EQ ((juce::int64) wide[0], std::numeric_limits<juce::int64>::max());

    // -2^63 reads as that integer, wherever it stands, and leaves the text
    // around it as it was.
    juce::var smallest;
    ASSERT_TRUE (boundedJson::parse ("{\"a\": -9223372036854775808, \"b\": [\"-9223372036854775808\", "
                                     "-9223372036854775808], \"c\": -9223372036854775807}",
                                     smallest, wideError))
        << wideError;
    EXPECT_TRUE (smallest["a"].isInt64());
    EXPECT_EQ ((juce::int64) smallest["a"], std::numeric_limits<juce::int64>::min());
    EXPECT_EQ (smallest["b"][0].toString(), "-9223372036854775808");
    EXPECT_EQ ((juce::int64) smallest["b"][1], std::numeric_limits<juce::int64>::min());
    EXPECT_EQ ((juce::int64) smallest["c"], std::numeric_limits<juce::int64>::min() + 1);

    // A pair reads as the one character it stands for, keys included.
    const auto note = juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5");
    const auto pairs = boundedJson::parseOrVoid ("{\"\\ud83c\\udfb5\": ['\\uD83C\\uDFB5', -9223372036854775808]}");
    EXPECT_EQ (pairs[juce::Identifier (note)][0].toString(), note);
    EXPECT_EQ ((juce::int64) pairs[juce::Identifier (note)][1], std::numeric_limits<juce::int64>::min());

    const auto deepest = boundedJson::parseOrVoid (nested (256));
    EXPECT_TRUE (deepest.isArray());
    EXPECT_TRUE (boundedJson::parseOrVoid ("['\"', " + opened (200000)).isVoid());
}

TEST (BoundedJson, SizeAndFilesAreCheckedBeforeParsing)
{
    juce::var result;
    juce::String error;
    EXPECT_FALSE (boundedJson::parse ("[1, 2, 3]", result, error, 8));
    EXPECT_EQ (error, "JSON text of 9 bytes exceeds the limit of 8");
    EXPECT_TRUE (boundedJson::parse ("[1, 2, 3]", result, error, 9)) << error;

    TempFolder temp;
    const auto file = temp.file ("x.json");
    struct Case
    {
        const char* what;
        std::string bytes;
        juce::String error;
    };
    const Case cases[] = {
        { "object", "{\"a\": [1, 'b']}", {} },
        { "hidden nesting", "['\"', " + std::string (100000, '['), tooDeep },
        { "a NUL in the middle", std::string ("[1]\0[[[[", 8), "JSON text holds a NUL character" },
        { "not UTF-8", "[\"\xc0\xaf\"]", "JSON text is not valid UTF-8" },
        { "not UTF-8 before a hidden quote", "[\xf2\x80\x80\"[[]", "JSON text is not valid UTF-8" },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        EXPECT_EQ (boundedJson::parseFile (file, result, error), c.error.isEmpty()) << c.what << ": " << error;
        if (c.error.isNotEmpty())
        {
            EXPECT_EQ (error, c.error) << c.what;
        }
    }
    EXPECT_FALSE (boundedJson::parseFile (file, result, error, 4));
    EXPECT_TRUE (error.startsWith ("JSON file of ")) << error;
    EXPECT_FALSE (boundedJson::parseFile (temp.file ("absent.json"), result, error));
}
} // namespace plinova::test
