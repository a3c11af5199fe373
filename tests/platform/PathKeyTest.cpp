#include <gtest/gtest.h>

#include "platform/PathKey.h"

namespace plinova
{
TEST (PathKey, NormalisesSlashesAndKeepsCase)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        { "C:\\Audio\\Jingle.wav", "C:/Audio/Jingle.wav" },
        { "/home/op//audio///a.wav", "/home/op/audio/a.wav" },
        { "/home/op/Audio/", "/home/op/Audio" },
        { "/", "/" },
        { "  /x/Y.WAV ", "/x/Y.WAV" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (canonicalisePathKey (c.in), juce::String (c.out)) << c.in;

    EXPECT_NE (canonicalisePathKey ("/a/Jingle.wav"), canonicalisePathKey ("/a/jingle.wav"));
    EXPECT_EQ (canonicalisePathKey (juce::String::fromUTF8 ("\\M\xc3\xbasica\\\\\xe2\x82\xac.wav")),
               juce::String::fromUTF8 ("/M\xc3\xbasica/\xe2\x82\xac.wav"));
}

// A path of a megabyte from outside keeps each of its pieces (and finishing
// at all shows the key is built in one pass).
TEST (PathKey, AMegabyteOfPiecesIsKeptWhole)
{
    const auto pieces = juce::String::repeatedString ("./", 1 << 19);
    EXPECT_TRUE (canonicalisePathKey ("/" + pieces + "a.wav") == "/" + pieces + "a.wav");
    EXPECT_EQ (canonicalisePathKey (juce::String::repeatedString ("\\", 1 << 20) + "a.wav"), "/a.wav");
}
} // namespace plinova
