// JUCE's conversions of 8-bit text, as the build mends them: every form
// (one pointer, a pointer and a character count, a start and an end, a size,
// a std::string, bytes appended) measures the text before it allocates, and a
// byte that begins no well-formed sequence becomes U+FFFD. The arguments, the
// working folder and the environment reach the program through them.

#include "common/TestSupport.h"
#include "platform/Utf8Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace plinova::test
{
namespace
{
const std::string replacement = "\xef\xbf\xbd";

std::string bytesOf (const juce::String& text)
{
    return std::string (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

std::string repeated (const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

struct ConversionCase
{
    const char* what;
    std::string bytes;    // NUL-terminated where it is used so
    std::string expected; // the String's bytes
};

std::vector<ConversionCase> conversionCases()
{
    return {
        { "a path of two-, three- and four-byte characters", "/home/k\xc3\xa4the/Sh\xc5\x8dw \xe2\x82\xac \xf0\x9f\x8e\xb5.plinova",
          "/home/k\xc3\xa4the/Sh\xc5\x8dw \xe2\x82\xac \xf0\x9f\x8e\xb5.plinova" },
        { "the overlong NUL of the probe", "/tmp/a\xc0\x80" "bcdefghijklmnopqrstuvwxyz.plinova",
          "/tmp/a" + replacement + replacement + "bcdefghijklmnopqrstuvwxyz.plinova" },
        { "an overlong slash", "a\xc0\xaf" "b", "a" + replacement + replacement + "b" },
        { "overlong three bytes, a thousand times", repeated ("\xe0\x81\x81", 1000), repeated (replacement, 3000) },
        { "overlong four bytes", "\xf0\x80\x80\xaf", repeated (replacement, 4) },
        { "a surrogate", "x\xed\xa0\x80y", "x" + repeated (replacement, 3) + "y" },
        { "above U+10FFFF", "\xf4\x90\x80\x80", repeated (replacement, 4) },
        { "cut at the end", "ab\xe2\x82", "ab" + replacement + replacement },
        { "a lead byte before ASCII", "\xe2\x82" "a", replacement + replacement + "a" },
        { "a stray continuation byte", "a\x80" "b", "a" + replacement + "b" },
        { "bytes that lead nothing", "\xff\xfe\xf8", repeated (replacement, 3) },
        { "Latin-1", "caf\xe9", "caf" + replacement },
    };
}

TEST (JuceStringConversion, EveryFormOfEightBitTextMakesWellFormedUtf8)
{
    for (const auto& c : conversionCases())
    {
        SCOPED_TRACE (c.what);
        const char* p = c.bytes.c_str();
        const auto n = c.bytes.size();

        EXPECT_EQ (bytesOf (juce::String (p)), c.expected) << "const char*";
        EXPECT_EQ (bytesOf (juce::String (juce::CharPointer_UTF8 (p))), c.expected) << "CharPointer_UTF8";
        EXPECT_EQ (bytesOf (juce::String::fromUTF8 (p)), c.expected) << "fromUTF8 of one pointer";
        EXPECT_EQ (bytesOf (juce::String::fromUTF8 (p, (int) n)), c.expected) << "fromUTF8 with a size";
        EXPECT_EQ (bytesOf (juce::String (juce::CharPointer_UTF8 (p), juce::CharPointer_UTF8 (p + n))), c.expected)
            << "a start and an end";
        EXPECT_EQ (bytesOf (juce::String (c.bytes)), c.expected) << "std::string";
        EXPECT_EQ (bytesOf (juce::String (juce::StringRef (p))), c.expected) << "StringRef";
        EXPECT_EQ (bytesOf (juce::String (juce::CharPointer_UTF8 (p), (size_t) 100000)), c.expected)
            << "a character count beyond the text";

        juce::String appended ("<");
        appended += p;
        EXPECT_EQ (bytesOf (appended), "<" + c.expected) << "appended";
        EXPECT_EQ (bytesOf (p + juce::StringRef (">")), c.expected + ">") << "the header's inline operator+";

        juce::StringArray array;
        array.add (juce::CharPointer_UTF8 (p)); // as the framework takes the arguments
        EXPECT_EQ (bytesOf (array[0]), c.expected) << "an array element";
        EXPECT_TRUE (isValidUtf8 (array[0].toRawUTF8(), array[0].getNumBytesAsUTF8()));
    }
}

TEST (JuceStringConversion, SizedFormsStopAtTheirEndAndTheirCount)
{
    // A sized conversion never reads past its end: a sequence cut by it is
    // one replacement per byte, whatever follows in memory.
    const std::string bytes = "ab\xe2\x82\xac" "cd";
    EXPECT_EQ (bytesOf (juce::String::fromUTF8 (bytes.data(), 4)), "ab" + replacement + replacement);
    EXPECT_EQ (bytesOf (juce::String (juce::CharPointer_UTF8 (bytes.data()), (size_t) 3)), "ab\xe2\x82\xac");
    EXPECT_EQ (bytesOf (juce::String (juce::CharPointer_UTF8 ("\xc0\x80xyz"), (size_t) 3)), replacement + replacement + "x");
    // A NUL ends the text.
    EXPECT_EQ (bytesOf (juce::String (std::string ("a\0\xc0", 3))), "a");
    EXPECT_TRUE (juce::String (juce::CharPointer_UTF8 ("\xc0\x80"), (size_t) 0).isEmpty());
    EXPECT_TRUE (juce::String (static_cast<const char*> (nullptr)).isEmpty());
}

TEST (JuceStringConversion, TheFrameworksOwnRoutesFromTheSystemAreWellFormed)
{
    // The working folder and an environment variable whose bytes are not UTF-8.
    const TempFolder temp;
    const auto parent = temp.path().getFullPathName().toStdString();
    const auto folder = parent + "/show\xc0\x80" + repeated ("\xe0\x81\x81", 60);
    ASSERT_EQ (::mkdir (folder.c_str(), 0700), 0);

    const auto before = juce::File::getCurrentWorkingDirectory();
    ASSERT_EQ (::chdir (folder.c_str()), 0);
    const auto workingFolder = juce::File::getCurrentWorkingDirectory().getFullPathName();
    ASSERT_EQ (::chdir (before.getFullPathName().toRawUTF8()), 0);
    EXPECT_TRUE (isValidUtf8 (workingFolder.toRawUTF8(), workingFolder.getNumBytesAsUTF8()));
    EXPECT_EQ (bytesOf (workingFolder), parent + "/show" + repeated (replacement, 182));

    ASSERT_EQ (::setenv ("PLINOVA_TEST_NOT_UTF8", folder.c_str(), 1), 0);
    const auto value = juce::SystemStats::getEnvironmentVariable ("PLINOVA_TEST_NOT_UTF8", {});
    ::unsetenv ("PLINOVA_TEST_NOT_UTF8");
    EXPECT_EQ (bytesOf (value), bytesOf (workingFolder));
}

// Bytes shown to a person or put in a log line stay on one line: valid UTF-8
// as it is, a backslash doubled, every byte of anything else, and of every
// character that ends a line for some reader, as "\xNN", so two names that
// differ only in such bytes read apart.
TEST (Utf8Text, BytesAreShownEscaped)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        size_t maxBytes;
        std::string shown;
    };
    const Case cases[] = {
        { "plain text", "/tmp/Show.plinova", 256, "/tmp/Show.plinova" },
        { "well-formed characters stay", "K\xc3\xa4the \xf0\x9f\x8e\xb5 \xe2\x82\xac\xc2\xa0", 256,
          "K\xc3\xa4the \xf0\x9f\x8e\xb5 \xe2\x82\xac\xc2\xa0" },
        { "an overlong form", "/tmp/a\xc0\x80" "b.plinova", 256, "/tmp/a\\xC0\\x80b.plinova" },
        { "a surrogate", "\xed\xa0\x80", 256, "\\xED\\xA0\\x80" },
        { "a Latin-1 byte", "lat\xe9.wav", 256, "lat\\xE9.wav" },
        { "a character cut short", "end\xe2\x82", 256, "end\\xE2\\x82" },
        { "control characters and a backslash", std::string ("a\nb\0c\\\x7f", 7), 256, "a\\x0Ab\\x00c\\\\\\x7F" },
        { "a line that would forge another", "cue.wav\r\n[library.import] forged", 256,
          "cue.wav\\x0D\\x0A[library.import] forged" },
        { "tab and escape", "a\tb\x1b[2Jc", 256, "a\\x09b\\x1B[2Jc" },
        { "next line and other C1 controls", "a\xc2\x85" "b\xc2\x9b" "c\xc2\x80", 256, "a\\xC2\\x85b\\xC2\\x9Bc\\xC2\\x80" },
        { "line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", 256, "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9c" },
        { "a backslash before a byte that is not UTF-8", "a\\b\xff", 256, "a\\\\b\\xFF" },
        { "cut after the bound", "abcdef", 3, "abc..." },
        { "a character the bound would cut is left out whole", "a\xc3\xa4", 2, "a..." },
        { "a four-byte character the bound would cut", "ab\xf0\x9f\x8e\xb5" "c", 5, "ab..." },
        { "a character that ends at the bound stays", "a\xc3\xa4" "b", 3, "a\xc3\xa4..." },
        { "bytes that begin no character are cut one by one", "a\xe0\x81\x81", 3, "a\\xE0\\x81..." },
    };
    for (const auto& c : cases)
    {
        const auto shown = escapedBytesText (c.bytes.data(), c.bytes.size(), c.maxBytes);
        EXPECT_EQ (bytesOf (shown), c.shown) << c.what;
        // Text (which holds no NUL) is escaped the same way.
        if (const auto text = textFromUtf8 (c.bytes.data(), c.bytes.size());
            text.has_value() && c.bytes.find ('\0') == std::string::npos && c.maxBytes == 256)
            EXPECT_EQ (bytesOf (escapedText (*text)), c.shown) << c.what;
    }

    // An argument of the system's largest size makes a short text at once;
    // a path is shown whole up to the longest the system takes.
    const auto huge = repeated ("\xc0\x80", 64 * 1024);
    EXPECT_EQ (escapedBytesText (huge.data(), huge.size()).length(), 256 * 4 + 3);
    const auto longPath = juce::String ("/") + juce::String::repeatedString ("folder/", 580) + "cue.wav";
    EXPECT_EQ (escapedText (longPath), longPath);
    EXPECT_EQ (escapedText (longPath + juce::String::repeatedString ("x", 100)).length(), (int) maxEscapedPathBytes + 3);
}

// A log message becomes one line the same way, but a tab and a backslash stay
// as they are: a path reads as it is, and a name the caller escaped is not
// escaped again. Nothing is cut.
TEST (Utf8Text, LogMessagesAreOneLine)
{
    struct Case
    {
        const char* what;
        std::string message;
        std::string line;
    };
    const Case cases[] = {
        { "plain", "[trigger] cartId=3 path=/tmp/Show/cue.wav", "[trigger] cartId=3 path=/tmp/Show/cue.wav" },
        { "a line feed that would forge a line", "path=/a\n[app] forged", "path=/a\\x0A[app] forged" },
        { "CR, CRLF and a tab", "a\rb\r\nc\td", "a\\x0Db\\x0D\\x0Ac\td" },
        { "escape, DEL, next line", "a\x1b[2Jb\x7f" "c\xc2\x85" "d", "a\\x1B[2Jb\\x7Fc\\xC2\\x85d" },
        { "line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9c" },
        { "backslashes and other characters stay", "C:\\Show\\K\xc3\xa4the \xe2\x82\xac.wav", "C:\\Show\\K\xc3\xa4the \xe2\x82\xac.wav" },
    };
    for (const auto& c : cases)
    {
        const auto message = juce::String::fromUTF8 (c.message.data(), (int) c.message.size());
        EXPECT_EQ (bytesOf (logLineText (message)), c.line) << c.what;
    }

    // A name escaped for the log by its caller reads the same in the line.
    const auto name = escapedText ("a\nb\\c");
    EXPECT_EQ (logLineText ("file=" + name), "file=" + name);

    // A long message stays whole; one without anything to escape is not copied.
    const auto longMessage = juce::String::repeatedString ("folder/", 10000);
    EXPECT_EQ (logLineText (longMessage + "\n").length(), longMessage.length() + 4);
    EXPECT_EQ (logLineText (longMessage).toRawUTF8(), longMessage.toRawUTF8());
}
} // namespace
} // namespace plinova::test
