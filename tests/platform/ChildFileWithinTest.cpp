#include <gtest/gtest.h>

#include "platform/ChildFileWithin.h"

#include "common/TestSupport.h"

namespace plinova
{
TEST (ChildFileWithin, JoinsOnlyPlainPathsThatStayInside)
{
    const juce::File root ("/profile/library/uploads/media");
    struct Case { const char* path; const char* joined; bool plain; };
    const Case cases[] = {
        { "0000000a/kick.wav", "/profile/library/uploads/media/0000000a/kick.wav", true },
        { "a~b/~c.wav", "/profile/library/uploads/media/a~b/~c.wav", true },
        { "C/x.wav", "/profile/library/uploads/media/C/x.wav", true },
        // A leading "~" is part of a name here, not the home folder; archive
        // paths still may not begin with it.
        { "~Intro.wav", "/profile/library/uploads/media/~Intro.wav", false },
        { "~/.profile", "/profile/library/uploads/media/~/.profile", false },
        { "~", "/profile/library/uploads/media/~", false },
        // Everything juce::File would read as another place, or that climbs out.
        { "/etc/passwd", "", false },
        { "C:/x.wav", "", false },
        { "c:x.wav", "", false },
        { "a\\..\\..\\x.wav", "", false },
        { "a/../../x.wav", "", false },
        { "~/../x.wav", "", false },
        { "..", "", false },
        { "./x.wav", "", false },
        { "a//x.wav", "", false },
        { "a/", "", false },
        { "", "", false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (childFileWithin (root, c.path).getFullPathName(), juce::String (c.joined)) << c.path;
        EXPECT_EQ (isPlainRelativePath (c.path), c.plain) << c.path;
    }

    EXPECT_EQ (childFileWithin (juce::File(), "a.wav"), juce::File());
    EXPECT_EQ (childFileWithin (juce::File ("/"), "~Gig.plinova").getFullPathName(), "/~Gig.plinova");
    EXPECT_EQ (childFileWithin (juce::File ("/"), "etc/x").getFullPathName(), "/etc/x");
}

// A path from outside may hold hundreds of thousands of pieces: it is checked
// and joined without a step per piece on the stack (File::isAChildOf recurses
// once per folder).
TEST (ChildFileWithin, APathOfManyPiecesIsJoined)
{
    const juce::File root ("/profile/library/uploads/media");
    juce::String path;
    path.preallocateBytes (800001);
    for (int i = 0; i < 400000; ++i)
        path << "a/";
    path << "x.wav";
    const auto joined = childFileWithin (root, path);
    EXPECT_EQ (joined.getFullPathName().length(), root.getFullPathName().length() + 1 + path.length());
    EXPECT_EQ (joined.getFileName(), "x.wav");
    EXPECT_EQ (childFileWithin (root, path + "/../../y"), juce::File());
}

// Names listed from a local folder: everything Linux allows stays usable,
// where an archive path with the same text is refused.
TEST (ChildFileWithin, LocalNamesKeepWhatTheFileSystemAllows)
{
    const juce::File folder ("/shows/jingles");
    struct Case { const char* name; bool local; bool archive; };
    const Case cases[] = {
        { "Intro.wav", true, true },
        { "A:Side.wav", true, false },
        { "Jingles\\Intro.wav", true, false },
        { "~Gig.plinova", true, true },
        { "~", true, true },
        { "...", true, true },
        { ".hidden", true, true },
        { "", false, false },
        { ".", false, false },
        { "..", false, false },
        { "a/b.wav", false, true },
        { "/etc", false, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (isLocalFileName (c.name), c.local) << c.name;
        EXPECT_EQ (childFileNamed (folder, c.name).getFullPathName(),
                   c.local ? "/shows/jingles/" + juce::String (c.name) : juce::String()) << c.name;
        EXPECT_EQ (childFileWithin (folder, c.name) != juce::File(), c.archive) << c.name;
    }
    EXPECT_EQ (childFileNamed (juce::File(), "a.wav"), juce::File());
    EXPECT_EQ (siblingFileWithin (juce::File ("/shows/A:Side.plinova"), "A:Side.plinova-wal").getFullPathName(),
               "/shows/A:Side.plinova-wal");
    EXPECT_EQ (withFileExtensionWithin (juce::File ("/shows/Jingles\\Gig"), ".plinova").getFullPathName(),
               "/shows/Jingles\\Gig.plinova");
}

TEST (ChildFileWithin, NonexistentChildIsNumberedAsTheFrameworkNumbersIt)
{
    test::TempFolder temp;
    const auto folder = temp.file ("bad media");
    ASSERT_TRUE (folder.createDirectory());
    const auto named = [&folder] (const juce::String& name) { return juce::File (folder.getFullPathName() + "/" + name); };

    EXPECT_EQ (nonexistentChildFileWithin (folder, "~Intro", ".wav", false), named ("~Intro.wav"));
    ASSERT_TRUE (named ("~Intro.wav").replaceWithText ("x"));
    EXPECT_EQ (nonexistentChildFileWithin (folder, "~Intro", ".wav", false), named ("~Intro2.wav"));
    EXPECT_EQ (nonexistentChildFileWithin (folder, "~Intro", ".wav", true), named ("~Intro(2).wav"));
    ASSERT_TRUE (named ("take2.wav").replaceWithText ("x"));
    EXPECT_EQ (nonexistentChildFileWithin (folder, "take2", ".wav", false), named ("take2_2.wav"));
    // Each answer is the framework's own for a name it joins rightly.
    for (const auto* prefix : { "take2", "plain" })
        for (bool brackets : { false, true })
            EXPECT_EQ (nonexistentChildFileWithin (folder, prefix, ".wav", brackets),
                       folder.getNonexistentChildFile (prefix, ".wav", brackets));
    EXPECT_EQ (nonexistentChildFileWithin (folder, "../up", ".wav", false), juce::File());
}

// The extension replaced or added beside the file, as the framework does,
// and a name that begins with "~" stays in its folder.
TEST (ChildFileWithin, WithFileExtensionIsTheFrameworksForPlainNames)
{
    struct Case { const char* file; const char* extension; const char* result; };
    const Case cases[] = {
        { "/shows/Report.txt", ".csv", "/shows/Report.csv" },
        { "/shows/Report", ".csv", "/shows/Report.csv" },
        { "/shows/Report", "json", "/shows/Report.json" },
        { "/shows/Gig.tar.gz", ".plinova", "/shows/Gig.tar.plinova" },
        { "/shows/~Gig", ".plinova", "/shows/~Gig.plinova" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (withFileExtensionWithin (juce::File (c.file), c.extension).getFullPathName(), juce::String (c.result)) << c.file;
        if (! juce::String (c.file).contains ("~"))
            EXPECT_EQ (withFileExtensionWithin (juce::File (c.file), c.extension), juce::File (c.file).withFileExtension (c.extension));
    }
}

} // namespace plinova
