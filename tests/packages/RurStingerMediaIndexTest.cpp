#include "packages/RurStingerMediaIndex.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

juce::StringArray pathsOf (const std::vector<juce::File>& files)
{
    juce::StringArray paths;
    for (const auto& f : files)
        paths.add (f.getFullPathName());
    return paths;
}
} // namespace

TEST (RurStingerMediaIndex, LooksUpNamesInAnyLetterCaseInTheOrderAdded)
{
    RurStingerMediaIndex index;
    // Files come folder by folder; a folder can come round again (nested search folders).
    index.add ("/music", "Intro.wav");
    index.add ("/music", "outro.wav");
    index.add ("/music/jingles", "INTRO.WAV");
    index.add ("/", "intro.wav");
    index.add ("/music", "intro.wav");
    index.add ("/music/älter", "Ärger.wav");
    index.add ("/music/älter", "ÄRGER.WAV");
    index.add ("/music", "Straße.mp3");

    EXPECT_EQ (index.numberOfFiles(), 8u);
    EXPECT_EQ (index.numberOfNames(), 4u);

    const struct
    {
        const char* name;
        juce::StringArray paths;
    } cases[] = {
        { "intro.wav", { "/music/Intro.wav", "/music/jingles/INTRO.WAV", "/intro.wav", "/music/intro.wav" } },
        { "Intro.WAV", { "/music/Intro.wav", "/music/jingles/INTRO.WAV", "/intro.wav", "/music/intro.wav" } },
        { "OUTRO.wav", { "/music/outro.wav" } },
        // Letters beyond ASCII are lowered as juce::String lowers them; the ASCII ones always.
        { "Ärger.Wav", { utf8 ("/music/älter/Ärger.wav"), utf8 ("/music/älter/ÄRGER.WAV") } },
        { "Straße.MP3", { utf8 ("/music/Straße.mp3") } },
        { "intro", {} },
        { "intro.wav ", {} },
        { "", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pathsOf (index.filesNamed (utf8 (c.name))), c.paths) << c.name;
}

// A file whose name (or a folder's above it) is not UTF-8 is no file a bank
// can name: it is not indexed, or not given back as a path.
TEST (RurStingerMediaIndex, NamesThatAreNotUtf8AreLeftOut)
{
    RurStingerMediaIndex index;
    index.add ("/music", "intro.wav");
    index.add ("/music", "intro\xc0\xae.wav");
    index.add ("/music", "\xe0\x81\x81.wav");
    index.add ("/music/\xc0\x80", "intro.wav");
    EXPECT_EQ (index.numberOfFiles(), 2u);
    EXPECT_EQ (pathsOf (index.filesNamed ("intro.wav")), juce::StringArray ("/music/intro.wav"));
}

TEST (RurStingerMediaIndex, EmptyIndexFindsNothing)
{
    const RurStingerMediaIndex index;
    EXPECT_EQ (index.numberOfNames(), 0u);
    EXPECT_TRUE (index.filesNamed ("a.wav").empty());
}
