// The one reader of JSON: it reads what JUCE's parser reads, to the same
// values, except where that parser is at fault, in one pass bounded in depth,
// members, names and work, and it stops when asked. Its depth count reads
// strings as the parser does, so nesting hidden behind a quote is counted.

#include "common/JsonTestTexts.h"
#include "common/TestSupport.h"
#include "platform/BoundedJson.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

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

// Whether two values are the same JSON: the same types (int, int64 and double
// told apart, the sign of a zero too), the same members in the same order.
bool sameJson (const juce::var& a, const juce::var& b, juce::String& where, const juce::String& path = "$")
{
    const auto differ = [&where, &path] (const juce::String& what) {
        where = path + ": " + what;
        return false;
    };
    if (a.isVoid() || a.isBool() || a.isInt() || a.isInt64() || a.isString())
    {
        if (a.isVoid() != b.isVoid() || a.isBool() != b.isBool() || a.isInt() != b.isInt() || a.isInt64() != b.isInt64()
            || a.isString() != b.isString() || ! (a.isVoid() || a == b))
            return differ (a.toString() + " against " + b.toString());
        return true;
    }
    if (a.isDouble())
    {
        const double x = a, y = b;
        if (! b.isDouble() || std::memcmp (&x, &y, sizeof (double)) != 0)
            return differ (juce::String (x, 17) + " against " + b.toString());
        return true;
    }
    if (const auto* array = a.getArray())
    {
        const auto* other = b.getArray();
        if (other == nullptr || other->size() != array->size())
            return differ ("arrays of other sizes");
        for (int i = 0; i < array->size(); ++i)
            if (! sameJson (array->getReference (i), other->getReference (i), where, path + "[" + juce::String (i) + "]"))
                return false;
        return true;
    }
    auto* object = a.getDynamicObject();
    auto* other = b.getDynamicObject();
    if (object == nullptr || other == nullptr || object->getProperties().size() != other->getProperties().size())
        return differ ("objects of other sizes");
    for (int i = 0; i < object->getProperties().size(); ++i)
    {
        const auto name = object->getProperties().getName (i);
        if (name != other->getProperties().getName (i))
            return differ ("member " + name.toString() + " against " + other->getProperties().getName (i).toString());
        if (! sameJson (object->getProperties().getValueAt (i), other->getProperties().getValueAt (i), where,
                        path + "." + name.toString()))
            return false;
    }
    return true;
}

// Large texts are built in a std::string, which grows by doubling.
juce::String textOf (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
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
        { "past 64 bits before a fraction", "[18446744073709551617.5, 18446744073709551617e0]", {} },
        { "digits inside a string", "[\"18446744073709551617\"]", {} },
        // A negative whole number reaches 2^63.
        { "the smallest whole number", "{\"a\": [-9223372036854775808, 1]}", {} },
        { "one past the smallest", "[-9223372036854775809]", "JSON holds a whole number too large for 64 bits" },
        { "the smallest with a fraction", "[-9223372036854775808.5]", {} },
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

namespace plinova::test
{
// What the framework's parser reads, the reader reads to the same values: the
// program's files written by the framework, or by hand, read as they always have.
TEST (BoundedJson, ReadsWhatTheFrameworkReadsToTheSameValues)
{
    const juce::String texts[] = {
        "",
        " \t\r\n ",
        "{}",
        "[]",
        "{\"a\": {\"b\": [1, [2, [3, {}]]], \"c\": []}}",
        // Whole numbers are ints while they fit 31 bits.
        "[0, -0, 7, 2147483647, 2147483648, -2147483647, -2147483648, 9223372036854775807, -9223372036854775807, 007]",
        "[0.5, -0.0, 1e5, 1E-3, 123.456e+2, 1., 1.e2, 0.1, 3.141592653589793, 1e-308, 2.2250738585072014e-308, 1e308]",
        "[1e400, -1e400, 1e-400, -1e-400]",
        "[true, false, null, \"null\"]",
        "[\"\\\" \\\\ \\/ \\' \\a \\b \\f \\n \\r \\t\", \"\\u00e9\\u20AC\\u0001\", \"\\x\\q\\0\"]",
        "['single', 'it\\'s', 'say \"hi\"']",
        juce::String::fromUTF8 ("{\"Caf\xc3\xa9\": \"\xf0\x9f\x8e\xb5 \xe2\x82\xac\"}"),
        "[\"raw\ttab and\nline\"]",
        // A repeated member keeps its first place and its last value.
        "{\"a\": 1, \"b\": 2, \"a\": [3]}",
        // A comma before the close; white space the framework skips.
        "[1, 2, ]",
        "{\"a\": 1, }",
        "\v\f[\v1\f]\v",
    };
    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.toStdString());
        juce::var expected, actual;
        ASSERT_TRUE (juce::JSON::parse (text, expected).wasOk());
        juce::String error, where;
        ASSERT_TRUE (boundedJson::parse (text, actual, error)) << error;
        EXPECT_TRUE (sameJson (expected, actual, where)) << where;
    }

    // What the program writes with the framework, it reads back: characters
    // above U+FFFF too, which the framework writes as a surrogate pair.
    auto* object = new juce::DynamicObject();
    juce::var written (object);
    object->setProperty ("name", juce::String::fromUTF8 ("Caf\xc3\xa9 \xf0\x9f\x8e\xb5 \x07\x08\x01 \"q\" \\"));
    object->setProperty ("count", 7);
    object->setProperty ("bytes", (juce::int64) 5000000000);
    object->setProperty ("smallest", std::numeric_limits<juce::int64>::min());
    object->setProperty ("gain", -3.25);
    object->setProperty ("flag", true);
    object->setProperty ("nothing", juce::var());
    object->setProperty ("list", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.5 } });
    for (const bool oneLine : { true, false })
    {
        juce::var read;
        juce::String error, where;
        ASSERT_TRUE (boundedJson::parse (juce::JSON::toString (written, oneLine, 15), read, error)) << error;
        EXPECT_TRUE (sameJson (written, read, where)) << where;
    }
}

// Where the framework's parser is at fault, the text is refused, or read as
// the number it stands for.
TEST (BoundedJson, WhereTheFrameworkIsAtFaultTheTextIsRefusedOrReadAsItStands)
{
    struct Case
    {
        const char* what;
        juce::String text;
        juce::String error;
    };
    const Case cases[] = {
        { "a word after the object", "{\"a\": 1} trailing", "malformed JSON: text after the end of the document (line 1, column 10)" },
        { "a second document", "[1]\n[2]", "malformed JSON: text after the end of the document (line 2, column 1)" },
        { "a close too many", "{}}", "malformed JSON: text after the end of the document" },
        { "white space after the minus", "[- 5]", "malformed JSON: a '-' not followed by a digit" },
        { "an exponent without digits", "[1e]", "malformed JSON: an exponent without digits" },
        { "an escaped NUL", "[\"a\\u0000b\"]", "malformed JSON: a string holds an escaped NUL" },
        { "an empty member name", "{\"\": 1}", "malformed JSON: a member name is empty" },
        { "a member name in single quotes", "{'a': 1}", "malformed JSON: expected a member name in double quotes" },
        { "a cut string", "[\"abc", "malformed JSON: unexpected end inside a string" },
        { "a cut escape", "[\"\\u12\"]", "malformed JSON: a \\u escape without four hexadecimal digits" },
        { "a value that is no JSON", "[undefined]", "malformed JSON: unexpected character" },
        { "a number at the top", "5", "malformed JSON: expected '{' or '['" },
    };
    for (const auto& c : cases)
    {
        juce::var result;
        juce::String error;
        EXPECT_FALSE (boundedJson::parse (c.text, result, error)) << c.what;
        EXPECT_TRUE (error.startsWith (c.error)) << c.what << ": " << error;
        EXPECT_TRUE (result.isVoid()) << c.what;
    }

    // An exponent of any length (the framework added its digits up in an int).
    juce::var numbers;
    juce::String error;
    ASSERT_TRUE (boundedJson::parse ("[1e99999999999999999999, -1e4294967297, 1e-99999999999999999999, "
                                     "0.0001e-4294967296, 1000e-4294967300]",
                                     numbers, error))
        << error;
    EXPECT_EQ ((double) numbers[0], std::numeric_limits<double>::infinity());
    EXPECT_EQ ((double) numbers[1], -std::numeric_limits<double>::infinity());
    EXPECT_EQ ((double) numbers[2], 0.0);
    EXPECT_EQ ((double) numbers[3], 0.0);
    EXPECT_EQ ((double) numbers[4], 0.0);

    // The smallest numbers: the framework read every one below 1e-308 as
    // zero, so the smallest double it writes did not read back.
    juce::var smallest;
    ASSERT_TRUE (boundedJson::parse ("[" + juce::JSON::toString (std::numeric_limits<double>::denorm_min()) + ", 1e-310]",
                                     smallest, error))
        << error;
    EXPECT_EQ ((double) smallest[0], std::numeric_limits<double>::denorm_min());
    EXPECT_EQ ((double) smallest[1], 1e-310);

    // Bytes read from a file or a record: a NUL after the document is no white space.
    const std::string withNul ("{\"a\": 1}\0", 9);
    EXPECT_FALSE (boundedJson::parseBytes (withNul.data(), withNul.size(), numbers, error));
    EXPECT_EQ (error, "JSON text holds a NUL character");
}

// The program's largest documents read whole; documents built to take time in
// the square of their members or names are refused at the bound, which sits
// well above what any document of the program holds (tens of names, whatever
// its size).
TEST (BoundedJson, MembersAndNamesAreBoundedAboveTheLargestRealDocuments)
{
    // A backup descriptor of an 18 GB profile: 100,000 media and cache files
    // of 180 kB on average, and 2,000 Sets.
    std::string descriptor ("{\"backup_format_version\": \"1\", \"package_type\": \"plinova.package.backup_bundle\", \"sets\": [");
    for (int i = 0; i < 2000; ++i)
    {
        const auto n = std::to_string (i);
        descriptor += jsonSeparator (i) + "{\"path\": \"sets/" + n + "-show.plinova\", \"source_path\": \"/home/alice/Shows/Show " + n
                      + ".plinova\", \"stable_set_id\": \"set-" + n + "\", \"display_name\": \"Show " + n
                      + "\", \"content_fingerprint\": \"" + std::string (64, 'a') + "\", \"size_bytes\": 1048576}";
    }
    descriptor += "], \"media_files\": [";
    for (int i = 0; i < 100000; ++i)
        descriptor += jsonSeparator (i) + "{\"path\": \"library/uploads/media/2024/05/Cue number " + std::to_string (i)
                      + " (final mix).wav\", \"size_bytes\": " + std::to_string (180000 + i) + "}";
    descriptor += "], \"optimisation_cache_files\": [], \"settings_key_count\": 23}";

    // A package's media manifest near the largest text read (16 MiB).
    std::string manifest ("{\"media_format_version\": 1, \"export_mode\": \"with_media\", \"items\": [");
    for (int i = 0; manifest.size() < (size_t) boundedJson::maxTextBytes - 400; ++i)
    {
        const auto n = std::to_string (i);
        manifest += jsonSeparator (i) + "{\"original_path\": \"/home/alice/Audio/Cue " + n + ".wav\", \"original_filename\": \"Cue " + n
                    + ".wav\", \"package_path\": \"media/" + n + ".wav\", \"size_bytes\": 480000, \"missing\": false}";
    }
    manifest += "]}";

    // The same 1,024 names over and over, each object holding all of them.
    std::string repeated ("[");
    for (int i = 0; i < 200; ++i)
        repeated += jsonSeparator (i) + jsonObjectOfMembers (boundedJson::maxObjectMembers);
    repeated += "]";

    std::string manyNames ("[");
    for (int i = 0; i < boundedJson::maxMemberNames; ++i)
        manyNames += jsonSeparator (i) + "{\"name " + std::to_string (i) + "\": 0}";
    const auto oneNameTooMany = manyNames + ", {\"one more\": 0}]";
    manyNames += "]";

    std::string oneMemberRepeated ("{\"a\": 0");
    for (int i = 0; i < boundedJson::maxObjectMembers; ++i)
        oneMemberRepeated += ", \"a\": " + std::to_string (i);
    oneMemberRepeated += "}";

    const juce::String tooManyMembers ("JSON object holds more than 1024 members");
    const juce::String tooManyNames ("JSON holds more than 2048 different member names");
    struct Case
    {
        const char* what;
        juce::String text;
        juce::String error; // empty: parses
    };
    const Case cases[] = {
        { "a backup descriptor of an 18 GB profile", textOf (descriptor), {} },
        { "a media manifest of 16 MiB", textOf (manifest), {} },
        { "the most members in one object", textOf (jsonObjectOfMembers (boundedJson::maxObjectMembers)), {} },
        { "objects of the most members, many times", textOf (repeated), {} },
        { "the most names", textOf (manyNames), {} },
        { "an object of 300,000 members", textOf (jsonObjectOfMembers (300000)), tooManyMembers },
        { "one member more than the most", textOf (jsonObjectOfMembers (boundedJson::maxObjectMembers + 1)), tooManyMembers },
        { "one member more, repeated", textOf (oneMemberRepeated), tooManyMembers },
        { "an object of 300,000 members deep inside", textOf ("{\"a\": [[{\"b\": " + jsonObjectOfMembers (300000) + "}]]}"), tooManyMembers },
        { "one name more than the most", textOf (oneNameTooMany), tooManyNames },
    };
    for (const auto& c : cases)
    {
        juce::var result;
        juce::String error;
        EXPECT_EQ (boundedJson::parse (c.text, result, error), c.error.isEmpty()) << c.what << ": " << error;
        EXPECT_EQ (error, c.error) << c.what;
        EXPECT_EQ (result.isVoid(), c.error.isNotEmpty()) << c.what;
    }

    juce::var read;
    juce::String error;
    ASSERT_TRUE (boundedJson::parse (textOf (descriptor), read, error)) << error;
    EXPECT_EQ (read["media_files"].size(), 100000);
    EXPECT_EQ (read["media_files"][99999]["path"].toString(), "library/uploads/media/2024/05/Cue number 99999 (final mix).wav");
    EXPECT_EQ ((int) read["media_files"][99999]["size_bytes"], 279999);
    EXPECT_EQ (read["sets"][1999]["display_name"].toString(), "Show 1999");
}

// The stop is asked while a text is read, not only before or after it: a
// large document ends at the first ask that says stop.
TEST (BoundedJson, TheStopIsAskedWhileATextIsRead)
{
    const auto document = "{\"pad\": [" + juce::String::repeatedString ("0, ", 1000000) + "0]}";
    for (const int stopAt : { 1, 10, 100 })
    {
        std::atomic<int> asked { 0 };
        const CancelToken stop (std::function<bool()> ([&asked, stopAt] { return ++asked >= stopAt; }));
        juce::var result;
        juce::String error;
        EXPECT_FALSE (boundedJson::parse (document, result, error, boundedJson::maxTextBytes, stop));
        EXPECT_EQ (error, "JSON read stopped");
        EXPECT_EQ (asked.load(), stopAt);
        EXPECT_TRUE (result.isVoid());
    }

    std::atomic<int> asked { 0 };
    const CancelToken never (std::function<bool()> ([&asked] { return ++asked < 0; }));
    juce::var result;
    juce::String error;
    ASSERT_TRUE (boundedJson::parse (document, result, error, boundedJson::maxTextBytes, never)) << error;
    EXPECT_EQ (result["pad"].size(), 1000001);
    EXPECT_GE (asked.load(), 1000000 / 4096);
}
} // namespace plinova::test
