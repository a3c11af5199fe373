/*
 * Builds real folder trees in temporary directories, runs the scanner over them and compares the
 * sorted file list, the counters and the final state with expected values. The two extension and
 * folder-list tests need no scanner. Limits go in through the scanner's constructor, while a stop
 * is requested through a flag on the scanner that the walk reads. Names that juce::String cannot
 * carry are created with POSIX calls, and the log is captured before the scan whose lines are
 * checked.
 */
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "import/pipeline/AudioFolderScanner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plinova
{
namespace
{
// Drops the paths, which differ from run to run with the temporary folder, but keeps the order, so
// comparing the result also checks the scanner's sorting.
juce::StringArray names (const juce::Array<juce::File>& files)
{
    juce::StringArray out;
    for (const auto& f : files)
        out.add (f.getFileName());
    return out;
}

// The last extension decides, whatever its case: "f.wav.txt" and ".wav.bak" contain .wav but are
// refused, and so is a name with no extension at all.
TEST (SupportedAudioFileTest, ExtensionList)
{
    for (const auto* name : { "Song.MP3", "a.Wav", "b.m4b", "c.aiff", "d.AIF", "e.flac", "f.ogg", "g.m4a", "h.aac" })
        EXPECT_TRUE (isSupportedAudioFile (juce::File ("/x/" + juce::String (name)))) << name;
    for (const auto* name : { "c.wma", "d.mp4", "e", "f.wav.txt", ".wav.bak" })
        EXPECT_FALSE (isSupportedAudioFile (juce::File ("/x/" + juce::String (name)))) << name;
    EXPECT_EQ (supportedAudioFileFilter(), "*.wav;*.aiff;*.aif;*.flac;*.mp3;*.ogg;*.m4a;*.aac;*.m4b");
}

TEST (SupportedAudioFileTest, AppendUniqueFolder)
{
    test::TempFolder temp;
    temp.file ("A").createDirectory();
    temp.file ("a").createDirectory();
    test::touch (temp.file ("file.wav"));
    std::vector<juce::File> folders;
    appendUniqueFolder (folders, temp.file ("A"));
    // The trailing slash goes when juce::File parses the path, so this is the same folder as the
    // line before and must not add a second entry.
    appendUniqueFolder (folders, juce::File (temp.file ("A").getFullPathName() + "/"));
    appendUniqueFolder (folders, temp.file ("a"));          // keys keep case: another folder
    appendUniqueFolder (folders, temp.file ("file.wav"));   // not a folder
    appendUniqueFolder (folders, temp.file ("missing"));
    ASSERT_EQ (folders.size(), 2u);
    EXPECT_EQ (folders[0].getFileName(), "A");
    EXPECT_EQ (folders[1].getFileName(), "a");
}

struct ScanCase
{
    const char* name;
    juce::StringArray layout; // files to create; a trailing '/' makes a folder
    bool recursive;
    int fileLimit, folderLimit;
    juce::StringArray expected;
    // filesSeen includes the non-audio files, and dirs includes the root itself.
    int filesSeen, nonAudio, dirs;
    bool limitReached;
};

TEST (AudioFolderScannerTest, Cases)
{
    // With a file limit of 3, five files give filesSeen 3 and limitReached. With a folder limit of
    // 1 the root uses up the allowance, so sub is not entered and b.wav is not seen. An empty
    // subfolder still counts, which makes dirs 2.
    const ScanCase cases[] = {
        { "sorted without case", { "b.wav", "A.wav", "c.txt" }, true, 50000, 50000, { "A.wav", "b.wav" }, 3, 1, 1, false },
        { "not recursive", { "a.wav", "sub/b.wav", "sub/deeper/c.wav" }, false, 50000, 50000, { "a.wav" }, 1, 0, 1, false },
        { "recursive", { "z.wav", "sub/b.wav", "sub/deeper/c.mp3" }, true, 50000, 50000, { "b.wav", "c.mp3", "z.wav" }, 3, 0, 3, false },
        { "file limit", { "1.wav", "2.wav", "3.wav", "4.wav", "5.wav" }, true, 3, 50000, {}, 3, 0, 1, true },
        { "folder limit", { "sub/b.wav" }, true, 50000, 1, {}, 0, 0, 1, true },
        { "empty folder", { "empty/" }, true, 50000, 50000, {}, 0, 0, 2, false },
    };
    for (const auto& c : cases)
    {
        test::TempFolder temp;
        const auto root = temp.file ("root");
        root.createDirectory();
        for (const auto& entry : c.layout)
        {
            // Entries such as "sub/b.wav" have no entry for sub, so the layout relies on touch to
            // make the parent folders.
            if (entry.endsWithChar ('/'))
                root.getChildFile (entry.dropLastCharacters (1)).createDirectory();
            else
                test::touch (root.getChildFile (entry));
        }
        AudioFolderScanner scanner (c.fileLimit, c.folderLimit);
        const auto result = scanner.scan (root, c.recursive);
        // The folder limit case also reaches its limit but sees no files, so it takes the other
        // branch and compares against an empty list.
        if (c.limitReached && c.filesSeen > 0)
        {
            EXPECT_EQ (result.files.size(), c.filesSeen) << c.name; // which files the walk met first is the file system's choice
        }
        else
        {
            EXPECT_EQ (names (result.files), c.expected) << c.name;
        }
        EXPECT_EQ (result.filesSeen, c.filesSeen) << c.name;
        EXPECT_EQ (result.nonAudioFiles, c.nonAudio) << c.name;
        EXPECT_EQ (result.dirs, c.dirs) << c.name;
        EXPECT_EQ (result.limitReached, c.limitReached) << c.name;
        EXPECT_FALSE (result.cancelled) << c.name;
        // Reaching a limit still ends in the finished state; limitReached is what tells a cut scan
        // from a whole one.
        EXPECT_EQ (scanner.state.load(), (int) AudioFolderScanner::finished) << c.name;
    }
}

TEST (AudioFolderScannerTest, LinkedFoldersAreSkippedAndCounted)
{
    test::TempFolder temp;
    const auto root = temp.file ("root");
    test::touch (root.getChildFile ("a.wav"));
    test::touch (temp.file ("elsewhere/far.wav"));
    ASSERT_TRUE (temp.file ("elsewhere").createSymbolicLink (root.getChildFile ("link"), true));
    // A loop back to the root cannot trap the walk either.
    ASSERT_TRUE (root.createSymbolicLink (root.getChildFile ("loop"), true));
    AudioFolderScanner scanner;
    const auto result = scanner.scan (root, true);
    EXPECT_EQ (names (result.files), juce::StringArray { "a.wav" });
    // Both links count here and neither in dirs, which stays 1 for the root. far.wav is reachable
    // through a link alone, so its absence from the list shows the link was not followed.
    EXPECT_EQ (result.skippedLinks, 2);
    EXPECT_EQ (result.dirs, 1);
}

// A name that is not UTF-8 cannot become text: its file or folder is skipped,
// counted and logged once a scan. Names in any script are imported.
TEST (AudioFolderScannerTest, NamesThatAreNotUtf8AreSkippedAndLogged)
{
    test::TempFolder temp;
    const auto root = temp.file ("root");
    test::touch (root.getChildFile ("a.wav"));
    test::touch (root.getChildFile (juce::String::fromUTF8 ("caf\xc3\xa9.wav")));
    const auto rootPath = root.getFullPathName().toStdString();
    // Neither name is valid UTF-8: 0xC0 may not occur in it, and 0xE9 must be followed by
    // continuation bytes, not by a dot.
    for (const std::string& bad : { rootPath + "/\xc0\xae\xc0\xae.wav", rootPath + "/lat\xe9.wav" })
    {
        const int fd = ::open (bad.c_str(), O_CREAT | O_WRONLY, 0644);
        // A file system that insists on valid names refuses the call, and the test then stops
        // here, before the counts below could mislead.
        ASSERT_GE (fd, 0) << bad;
        ::close (fd);
    }
    ASSERT_EQ (::mkdir ((rootPath + "/\xe0\x81\x81").c_str(), 0755), 0);
    const int fd = ::open ((rootPath + "/\xe0\x81\x81/inside.wav").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE (fd, 0);
    ::close (fd);

    test::LogCapture log;
    AudioFolderScanner scanner;
    const auto result = scanner.scan (root, true);
    EXPECT_EQ (names (result.files), juce::StringArray ("a.wav", juce::String::fromUTF8 ("caf\xc3\xa9.wav")));
    // Two files and one folder. inside.wav adds nothing, because its folder is skipped whole and
    // is not in dirs either.
    EXPECT_EQ (result.notUtf8Names, 3);
    auto named = result.notUtf8Paths;
    // The walk meets entries in the file system's order, so the list is sorted, with case, before
    // comparing: the backslash of an escaped byte sorts before the l of "lat".
    named.sort (false);
    EXPECT_EQ (named, juce::StringArray (root.getFullPathName() + "/\\xC0\\xAE\\xC0\\xAE.wav",
                                         root.getFullPathName() + "/\\xE0\\x81\\x81",
                                         root.getFullPathName() + "/lat\\xE9.wav"));
    EXPECT_EQ (result.dirs, 1);
    // The line names the folder of the first bad name, not the name itself. All three lie directly
    // in the root, so the text is the same whichever is met first.
    EXPECT_EQ (log.linesStartingWith ("[library.scan] skipped"),
               juce::StringArray ("[library.scan] skipped 3 names that are not UTF-8 text, the first in \""
                                  + root.getFullPathName() + "\""));
}

// A name may hold a line break, as may the folder it is in: the scan's log
// line stays one line, and the name it keeps is escaped whole.
TEST (AudioFolderScannerTest, NamesWithLineBreaksLeaveOneLogLine)
{
    test::TempFolder temp;
    const auto root = temp.file ("drop\nfolder");
    ASSERT_TRUE (root.createDirectory());
    test::touch (root.getChildFile ("line\nbreak.wav"));
    // Left unescaped, the line break in this name would put the rest on a line of its own that
    // starts like a real scan entry.
    const auto bad = root.getFullPathName().toStdString() + "/cue\xe9\n[library.scan] forged.wav";
    const int fd = ::open (bad.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE (fd, 0);
    ::close (fd);

    test::LogCapture log;
    AudioFolderScanner scanner;
    const auto result = scanner.scan (root, true);
    // A line break is valid UTF-8, so this file is imported and its name is returned unescaped.
    EXPECT_EQ (names (result.files), juce::StringArray ("line\nbreak.wav"));
    const auto shownRoot = temp.path().getFullPathName() + "/drop\\x0Afolder";
    // The folder part is escaped along with the name: both line breaks show as \x0A.
    EXPECT_EQ (result.notUtf8Paths, juce::StringArray (shownRoot + "/cue\\xE9\\x0A[library.scan] forged.wav"));
    EXPECT_EQ (log.linesStartingWith ("[library.scan]"),
               juce::StringArray ("[library.scan] skipped 1 name that is not UTF-8 text, the first in \"" + shownRoot + "\""));
    for (const auto& line : log.lines())
        EXPECT_FALSE (line.containsAnyOf ("\r\n")) << line;
}

// A folder may hold any number of such names: all are counted, the first
// hundred named.
TEST (AudioFolderScannerTest, ManyNamesThatAreNotUtf8AreCountedAndTheFirstNamed)
{
    test::TempFolder temp;
    const auto root = temp.file ("root");
    ASSERT_TRUE (root.createDirectory());
    for (int i = 0; i < 250; ++i)
    {
        const auto bad = root.getFullPathName().toStdString() + "/" + std::to_string (i) + "\xff.wav";
        const int fd = ::open (bad.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE (fd, 0);
        ::close (fd);
    }
    AudioFolderScanner scanner;
    const auto result = scanner.scan (root, true);
    EXPECT_EQ (result.notUtf8Names, 250);
    // The count goes on after the list of paths is full, so the two numbers differ: 250 counted
    // against maxNamedNotUtf8 kept.
    EXPECT_EQ (result.notUtf8Paths.size(), AudioFolderScanner::maxNamedNotUtf8);
    EXPECT_TRUE (result.notUtf8Paths[0].endsWith ("\\xFF.wav")) << result.notUtf8Paths[0];
}

TEST (AudioFolderScannerTest, StopFromProgressAfterFirstFolder)
{
    test::TempFolder temp;
    const auto root = temp.file ("root");
    test::touch (root.getChildFile ("top.wav"));
    test::touch (root.getChildFile ("sub/inner.wav"));
    AudioFolderScanner scanner;
    int calls = 0;
    // Progress is reported once the root's own files are in, with dirs at 1. Setting stop there
    // ends the walk before sub is entered, and no further report follows.
    const auto result = scanner.scan (root, true, [&] (int dirs, int) {
        ++calls;
        EXPECT_EQ (dirs, 1);
        scanner.stop = true;
    });
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (result.cancelled);
    EXPECT_EQ (result.dirs, 1);
    // A cancelled scan keeps what it had already found.
    EXPECT_EQ (names (result.files), juce::StringArray { "top.wav" });
    EXPECT_EQ (scanner.state.load(), (int) AudioFolderScanner::stopped);
    // A stopped scanner returns at once from every later scan.
    const auto again = scanner.scan (root, true);
    // scan does not clear the stop flag, so a new run after a stop needs a new scanner.
    EXPECT_TRUE (again.cancelled);
    EXPECT_EQ (again.dirs, 0);
}

TEST (AudioFolderScannerTest, MissingRootGivesEmptyFinishedResult)
{
    AudioFolderScanner scanner;
    const auto result = scanner.scan (juce::File ("/no/such/folder/anywhere"), true);
    EXPECT_TRUE (result.files.isEmpty());
    // dirs tells a missing root from an empty one: an empty root that exists counts as 1.
    EXPECT_EQ (result.dirs, 0);
    EXPECT_FALSE (result.cancelled);
    EXPECT_FALSE (result.limitReached);
    EXPECT_EQ (scanner.state.load(), (int) AudioFolderScanner::finished);
}

TEST (AudioFolderScannerTest, LongListsSortStablyWithoutCase)
{
    test::TempFolder temp;
    const auto root = temp.file ("root");
    juce::StringArray expected;
    for (int i = 0; i < 40; ++i)
    {
        // Names run from track39 down to track00 with alternating capitals. A sort that minded
        // case would put the twenty "Track" names before the twenty "track" ones; the two-digit
        // numbers keep text order and number order the same.
        const auto name = juce::String::formatted ("%s%02d.wav", (i % 2) ? "Track" : "track", 39 - i);
        test::touch (root.getChildFile (name));
        expected.add (name);
    }
    expected.sort (true);
    const auto result = AudioFolderScanner().scan (root, false);
    EXPECT_EQ (names (result.files), expected);
}
} // namespace
} // namespace plinova
