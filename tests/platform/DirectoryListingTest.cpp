/*
 * Checks, on real files in a temporary folder, which files a walk below a folder hands over, both
 * as text and as raw bytes. The walk promises no order, so results are sorted before they are
 * compared, and paths are taken relative to the root. Links and names that are not text are made
 * with POSIX calls. The last test needs no disk: it checks only how a folder path and a name are
 * joined.
 */
#include "common/TestSupport.h"
#include "platform/DirectoryListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace plinova;

namespace
{
// A negative stopAfter sets no limit. Otherwise the callback returns false once that many files
// are listed, which ends the walk: with 2, the first file gives 1 < 2 and goes on, the second
// gives 2 < 2 and stops.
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

    // Nothing is listed through sub/loop, as it leads back to the root, while ext is entered and
    // its file keeps the link's name in its path. A link to a file counts as a file of its own, so
    // a.wav and alias.wav both appear.
    EXPECT_EQ (walkRelative (root, true), juce::StringArray ({ ".hidden.wav", "a.wav", "alias.wav", "ext/c.wav", "sub/b.wav" }));
    EXPECT_EQ (walkRelative (root, false), juce::StringArray ({ ".hidden.wav", "a.wav", "alias.wav" }));
    // Only the count is checked, since which two files come first depends on the file system.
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
    // Pairs sort by folder path first, so the root's file comes before the one in sub.
    std::sort (seen.begin(), seen.end());
    const auto rootPath = root.getFullPathName().toStdString();
    EXPECT_EQ (seen, (std::vector<std::pair<std::string, std::string>> { { rootPath, "a.wav" }, { rootPath + "/sub", "Ärger.wav" } }));
    juce::StringArray relative { "a.wav" };
    relative.add (juce::String (juce::CharPointer_UTF8 ("sub/Ärger.wav")));
    EXPECT_EQ (walkRelative (root, true), relative);
}

// A name that is not UTF-8 (a file's or a folder's above it) cannot become
// text: the listings that give text leave its file out, the raw walk still
// hands it over as bytes. Names in any script stay.
TEST (DirectoryWalk, NamesThatAreNotUtf8GiveNoText)
{
    test::TempFolder tmp;
    const auto root = tmp.file ("root");
    test::touch (root.getChildFile ("a.wav"));
    test::touch (root.getChildFile (juce::String::fromUTF8 ("caf\xc3\xa9.wav")));
    const auto rootPath = root.getFullPathName().toStdString();
    for (const std::string& bad : { rootPath + "/\xc0\xae\xc0\xae.wav", rootPath + "/\xe0\x81\x81.wav",
                                   rootPath + "/lat\xe9.wav" })
    {
        // Created through open so that the name reaches the disk byte for byte.
        const int fd = ::open (bad.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE (fd, 0) << bad;
        ::close (fd);
    }
    // Here the folder has the bad name and the file in it a plain one, so inside.wav is missing
    // from the text only because of the path above it.
    ASSERT_EQ (::mkdir ((rootPath + "/\xc0\x80").c_str(), 0755), 0);
    const int fd = ::open ((rootPath + "/\xc0\x80/inside.wav").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE (fd, 0);
    ::close (fd);

    const juce::StringArray text { "a.wav", juce::String::fromUTF8 ("caf\xc3\xa9.wav") };
    auto listed = listFileNamesInFolder (root);
    listed.sort (false);
    EXPECT_EQ (listed, text);
    EXPECT_EQ (walkRelative (root, true), text);

    int raw = 0;
    walkFileNamesBelow (root, true, [&raw] (const std::string&, std::string_view) { return ++raw > 0; });
    // Two readable names, three bad ones and inside.wav; the callback returns true each time, so
    // the walk runs to its end.
    EXPECT_EQ (raw, 6);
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
