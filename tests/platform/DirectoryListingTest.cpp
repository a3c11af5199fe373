#include "common/TestSupport.h"
#include "platform/DirectoryListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace plinova;

namespace
{
juce::StringArray walkRelative (const juce::File& root, bool recursive, int stopAfter = -1)
{
    juce::StringArray seen;
    walkFilesBelow (root, recursive, [&] (const juce::File& f) {
        seen.add (f.getRelativePathFrom (root));
        return stopAfter < 0 || seen.size() < stopAfter;
    });
    seen.sort (false);
    return seen;
}
} // namespace

TEST (DirectoryWalk, FollowsLinksOnceAndEndsOnALoop)
{
    test::TempFolder tmp;
    const auto root = tmp.file ("root");
    test::touch (root.getChildFile ("a.wav"));
    test::touch (root.getChildFile (".hidden.wav"));
    test::touch (root.getChildFile ("sub/b.wav"));
    test::touch (tmp.file ("outside/c.wav"));
    // A loop back to the root, a link to a folder outside and a link to a file.
    ASSERT_EQ (symlink (root.getFullPathName().toRawUTF8(), root.getChildFile ("sub/loop").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink (tmp.file ("outside").getFullPathName().toRawUTF8(), root.getChildFile ("ext").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink (root.getChildFile ("a.wav").getFullPathName().toRawUTF8(),
                        root.getChildFile ("alias.wav").getFullPathName().toRawUTF8()), 0);

    EXPECT_EQ (walkRelative (root, true), juce::StringArray ({ ".hidden.wav", "a.wav", "alias.wav", "ext/c.wav", "sub/b.wav" }));
    EXPECT_EQ (walkRelative (root, false), juce::StringArray ({ ".hidden.wav", "a.wav", "alias.wav" }));
    EXPECT_EQ (walkRelative (root, true, 2).size(), 2);
    EXPECT_TRUE (walkRelative (tmp.file ("missing"), true).isEmpty());
}

TEST (DirectoryWalk, HandsOverFolderPathsAndRawNames)
{
    test::TempFolder tmp;
    const auto root = tmp.file ("root");
    test::touch (root.getChildFile ("a.wav"));
    test::touch (root.getChildFile (juce::String (juce::CharPointer_UTF8 ("sub/Ärger.wav"))));
    // A link whose target is gone is neither a file nor a folder.
    ASSERT_EQ (symlink (tmp.file ("gone").getFullPathName().toRawUTF8(), root.getChildFile ("dangling.wav").getFullPathName().toRawUTF8()), 0);

    std::vector<std::pair<std::string, std::string>> seen;
    walkFileNamesBelow (root, true, [&] (const std::string& folderPath, std::string_view fileName) {
        seen.emplace_back (folderPath, std::string (fileName));
        return true;
    });
    std::sort (seen.begin(), seen.end());
    const auto rootPath = root.getFullPathName().toStdString();
    EXPECT_EQ (seen, (std::vector<std::pair<std::string, std::string>> { { rootPath, "a.wav" }, { rootPath + "/sub", "Ärger.wav" } }));
    juce::StringArray relative { "a.wav" };
    relative.add (juce::String (juce::CharPointer_UTF8 ("sub/Ärger.wav")));
    EXPECT_EQ (walkRelative (root, true), relative);
}

TEST (DirectoryWalk, JoinsFolderPathAndName)
{
    const struct
    {
        const char* folder;
        const char* name;
        const char* path;
    } cases[] = {
        { "/", "a.wav", "/a.wav" },
        { "/music", "a.wav", "/music/a.wav" },
        { "/music/", "a.wav", "/music/a.wav" },
        { "", "a.wav", "/a.wav" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (joinWalkedPath (c.folder, c.name), c.path) << c.folder;
}
