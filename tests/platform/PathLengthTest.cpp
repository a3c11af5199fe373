#include "platform/PathLength.h"

#include <gtest/gtest.h>

#include <string>

namespace plinova
{
namespace
{
// The text of the bytes, as a Set's or a package's text reaches the program
// (a stray byte as U+FFFD, three bytes).
juce::String storedText (const std::string& bytes)
{
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}
} // namespace

// The rule counts the bytes a path is stored as: a stray 0x80, which the
// text holds as U+FFFD, hides nothing behind it.
TEST (PathLength, ThePathsBytesAsStoredCount)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        bool fits;
        size_t strayBytes = 0; // each stored as the three bytes of U+FFFD
    };
    const auto slashes = [] (size_t n) { return std::string (n, '/'); };
    const auto repeated = [] (const std::string& piece, size_t n) {
        std::string text;
        while (n-- > 0)
            text += piece;
        return text;
    };
    const Case cases[] = {
        { "empty", "", true },
        { "a plain path", "/home/op/Music/Jingle.wav", true },
        { "the longest path", "/" + std::string ((size_t) maxPathBytes - 1, 'a'), true },
        { "a byte more", "/" + std::string ((size_t) maxPathBytes, 'a'), false },
        { "2,049 letters of 4,097 bytes", "/" + repeated ("\xc3\xa9", 2048), false },
        { "1 MiB of slashes", slashes (1 << 20), false },
        { "a stray byte in front of 1 MiB", "/\x80" + slashes (1 << 20), false, 1 },
        { "a stray byte after 1 MiB", slashes (1 << 20) + "\x80", false, 1 },
    };
    for (const auto& c : cases)
    {
        const auto path = storedText (c.bytes);
        EXPECT_EQ (fitsPathLength (path), c.fits) << c.what;
        EXPECT_EQ (storedPathBytes (path), c.bytes.size() + 2 * c.strayBytes) << c.what;
        EXPECT_EQ (fileAtPath (path) == juce::File(), ! c.fits || c.bytes.empty()) << c.what;
    }
}

TEST (PathLength, AFileIsMadeOnlyOfAnAbsolutePathThatFits)
{
    EXPECT_EQ (fileAtPath ("/home/op/a.wav"), juce::File ("/home/op/a.wav"));
    EXPECT_EQ (fileAtPath ("relative/a.wav"), juce::File());
    EXPECT_EQ (fileAtPath (""), juce::File());
    EXPECT_EQ (overlongPathReason (juce::String::repeatedString ("/", 5000), "Its path"),
               "Its path of 5000 bytes is longer than the " + juce::String (maxPathBytes)
                   + " bytes a path may have on this system.");
}
} // namespace plinova
