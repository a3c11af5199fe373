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
}
} // namespace plinova
