#include "platform/RealFolderHandle.h"

#include "common/FolderSwap.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "platform/ChildFileWithin.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace plinova
{
namespace
{
// Every file below a folder with its text, "relative/path=text", sorted.
juce::StringArray filesWithTextBelow (const juce::File& folder)
{
    juce::StringArray files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        files.add (entry.getFile().getRelativePathFrom (folder) + "=" + entry.getFile().loadFileAsString());
    files.sort (false);
    return files;
}

juce::StringArray namesOf (const std::vector<RealFolderHandle::Entry>& entries)
{
    juce::StringArray names;
    for (const auto& entry : entries)
        names.add (entry.name);
    names.sort (false);
    return names;
}

// Names a Linux folder holds that other systems would not allow or read
// otherwise: each is a file of that name in the folder, nothing more.
const char* const legalNames[] = { "back\\slash.log", "A:Side.log", "~x", "with space.log",
                                   "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x99\xab.log", ".hidden" };

// A file by that name in the folder (made first), whatever the name is.
bool plant (const juce::File& folder, const juce::String& name, const juce::String& text)
{
    return folder.createDirectory().wasOk() && childFileNamed (folder, name).replaceWithText (text);
}

RealFolderHandle openOrFail (const juce::File& folder, const juce::File& profile)
{
    juce::String why;
    auto handle = RealFolderHandle::open (folder, profile, why);
    EXPECT_TRUE (handle.isOpen()) << why;
    return handle;
}
} // namespace

// The folder is opened once; swapped for a link to another place after that,
// everything done through it still happens in the folder that was checked,
// and the other place keeps every file.
TEST (RealFolderHandle, WorkAfterTheFolderIsSwappedForALinkStaysInTheCheckedFolder)
{
    test::TempFolder temp;
    const auto profile = temp.file ("profile");
    const auto folder = profile.getChildFile ("logs");
    const auto elsewhere = temp.file ("elsewhere");
    for (const auto* name : legalNames)
    {
        ASSERT_TRUE (plant (folder, name, "ours")) << name;
        ASSERT_TRUE (plant (elsewhere, name, "theirs")) << name;
    }
    ASSERT_TRUE (plant (folder.getChildFile ("sub/deeper"), "file.bin", "ours"));
    ASSERT_TRUE (plant (elsewhere.getChildFile ("sub/deeper"), "file.bin", "theirs"));
    ASSERT_TRUE (plant (elsewhere, "only-theirs.log", "theirs"));
    // A link inside the folder to another place goes as a link.
    const auto linkedAway = temp.file ("linked-away");
    ASSERT_TRUE (plant (linkedAway, "kept.log", "theirs"));
    ASSERT_TRUE (linkedAway.createSymbolicLink (folder.getChildFile ("link-out"), true));
    const auto theirsBefore = filesWithTextBelow (elsewhere);

    auto handle = openOrFail (folder, profile);
    const auto checked = test::swapFolderForLink (folder, elsewhere);
    ASSERT_NE (checked, juce::File());

    juce::StringArray expected (legalNames, (int) std::size (legalNames));
    expected.addArray ({ "sub", "link-out" });
    expected.sort (false);
    EXPECT_EQ (namesOf (handle.list()), expected);
    const auto bytes = handle.readFile (legalNames[0], 100);
    ASSERT_TRUE (bytes.has_value());
    EXPECT_EQ (bytes->toString(), "ours");

    for (const auto* name : legalNames)
        EXPECT_TRUE (handle.removeFile (name)) << name;
    EXPECT_FALSE (handle.removeFile ("sub")) << "a folder is not a file";
    EXPECT_FALSE (handle.removeFolder ("link-out")) << "a link is not a folder";
    EXPECT_TRUE (handle.remove ("link-out"));
    EXPECT_TRUE (handle.removeFolder ("sub"));
    EXPECT_TRUE (handle.remove ("gone")) << "nothing by that name is left";
    EXPECT_TRUE (handle.list().empty());

    EXPECT_TRUE (checked.isDirectory());
    EXPECT_EQ (checked.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (filesWithTextBelow (elsewhere), theirsBefore);
    EXPECT_TRUE (linkedAway.getChildFile ("kept.log").existsAsFile());
}

// Real folders and symbolic links in a temporary profile: a clean-up may work
// only in a folder reached from the profile through real folders.
TEST (RealFolderHandle, OnlyRealFoldersFromTheProfileDownOpen)
{
    test::TempFolder temp;
    const auto profile = temp.file ("profile");
    const auto outside = temp.file ("elsewhere");
    ASSERT_TRUE (profile.getChildFile ("instances/commands").createDirectory().wasOk());
    ASSERT_TRUE (outside.getChildFile ("commands").createDirectory().wasOk());
    ASSERT_TRUE (outside.createSymbolicLink (profile.getChildFile ("linked"), true));
    ASSERT_TRUE (outside.getChildFile ("commands").createSymbolicLink (profile.getChildFile ("instances/linked-commands"), true));
    ASSERT_TRUE (profile.getChildFile ("instances/a-file").replaceWithText ("x"));
    ASSERT_TRUE (profile.createSymbolicLink (temp.file ("profile-link"), true));

    struct Case
    {
        const char* what;
        juce::File folder, from;
        juce::String reason; // empty: real
    };
    const auto path = [&] (const char* relative) { return profile.getChildFile (relative).getFullPathName(); };
    const Case cases[] = {
        { "the profile itself", profile, profile, {} },
        { "real folders down", profile.getChildFile ("instances/commands"), profile, {} },
        { "a linked folder", profile.getChildFile ("linked"), profile, path ("linked") + " is a symbolic link" },
        { "below a linked folder", profile.getChildFile ("linked/commands"), profile, path ("linked") + " is a symbolic link" },
        { "a linked last folder", profile.getChildFile ("instances/linked-commands"), profile,
          path ("instances/linked-commands") + " is a symbolic link" },
        { "a file", profile.getChildFile ("instances/a-file"), profile, path ("instances/a-file") + " is not a folder" },
        { "not inside", outside, profile, outside.getFullPathName() + " is not inside " + profile.getFullPathName() },
        { "a name that only starts like it", temp.file ("profile2"), profile,
          temp.file ("profile2").getFullPathName() + " is not inside " + profile.getFullPathName() },
        { "a profile that is a link", temp.file ("profile-link/instances/commands"), temp.file ("profile-link"), {} },
    };
    for (const auto& c : cases)
    {
        juce::String why;
        EXPECT_EQ (RealFolderHandle::open (c.folder, c.from, why).isOpen(), c.reason.isEmpty()) << c.what;
        EXPECT_EQ (why, c.reason) << c.what;
    }
    juce::String why;
    EXPECT_FALSE (RealFolderHandle::open (profile.getChildFile ("gone"), profile, why).isOpen());
    EXPECT_TRUE (why.startsWith (path ("gone") + " cannot be read (")) << why;
}

// Opening walks down from the profile and never through a link; creating
// makes the missing folders, but nothing through a link either. The texts
// are those of the rule's log line.
TEST (RealFolderHandle, OpensAndCreatesOnlyRealFoldersFromTheProfileDown)
{
    test::TempFolder temp;
    const auto profile = temp.file ("profile");
    const auto elsewhere = temp.file ("elsewhere");
    ASSERT_TRUE (profile.getChildFile ("staging").createDirectory().wasOk());
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    ASSERT_TRUE (elsewhere.createSymbolicLink (profile.getChildFile ("linked"), true));

    juce::String why;
    auto made = RealFolderHandle::openCreating (profile.getChildFile ("staging/backup-import"), profile, why);
    EXPECT_TRUE (made.isOpen()) << why;
    EXPECT_TRUE (profile.getChildFile ("staging/backup-import").isDirectory());
    EXPECT_TRUE (made.createFolder ("backup-import-1"));
    EXPECT_TRUE (made.createFolder ("backup-import-1")) << "a folder already there";
    EXPECT_TRUE (made.list().size() == 1 && made.list()[0].kind == RealFolderHandle::Kind::folder);

    // A profile not there yet is made as well (a first start).
    EXPECT_TRUE (RealFolderHandle::openCreating (temp.file ("new-profile/staging/backup-import"), temp.file ("new-profile"), why)
                     .isOpen())
        << why;
    EXPECT_TRUE (temp.file ("new-profile/staging/backup-import").isDirectory());

    auto refused = RealFolderHandle::openCreating (profile.getChildFile ("linked/backup-import"), profile, why);
    EXPECT_FALSE (refused.isOpen());
    EXPECT_EQ (why, profile.getChildFile ("linked").getFullPathName() + " is a symbolic link");
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // A refused removal says so in one line.
    test::LogCapture log;
    EXPECT_FALSE (RealFolderHandle::openToRemove (profile.getChildFile ("linked"), profile, "[test] the folder").isOpen());
    EXPECT_TRUE (RealFolderHandle::openToRemove (profile.getChildFile ("staging"), profile, "[test] the folder").isOpen());
    EXPECT_EQ (log.lines(), juce::StringArray ("[test] the folder left as it is: " + profile.getChildFile ("linked").getFullPathName()
                                               + " is a symbolic link"));

    // A folder inside an open one: a link by that name is refused with its reason.
    const auto staging = openOrFail (profile.getChildFile ("staging"), profile);
    ASSERT_TRUE (elsewhere.createSymbolicLink (profile.getChildFile ("staging/link"), true));
    EXPECT_TRUE (staging.openFolder ("backup-import").isOpen());
    EXPECT_FALSE (staging.openFolder ("link", why).isOpen());
    EXPECT_EQ (why, profile.getChildFile ("staging/link").getFullPathName() + " is a symbolic link");
    for (const auto* name : { "", ".", "..", "a/b" })
    {
        EXPECT_FALSE (staging.openFolder (name).isOpen()) << name;
        EXPECT_FALSE (staging.removeFile (name)) << name;
        EXPECT_FALSE (staging.remove (name)) << name;
        EXPECT_FALSE (staging.createFolder (name)) << name;
    }
    EXPECT_TRUE (profile.getChildFile ("staging/backup-import").isDirectory());
}

// A tree goes whole whatever its names (one that is not UTF-8 text too, which
// no listing shows), as deep as any real folder; a tree deeper than the
// bound stays rather than running out of descriptors.
TEST (RealFolderHandle, RemovesATreeWithAnyNamesUpToItsDepthBound)
{
    test::TempFolder temp;
    const auto tree = temp.file ("tree");
    for (const auto* name : legalNames)
        ASSERT_TRUE (plant (tree.getChildFile ("a"), name, "x")) << name;
    const auto notText = tree.getFullPathName().toStdString() + "/a/not-text-\xff.bin";
    const int fd = ::open (notText.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE (fd, 0);
    ::close (fd);

    const auto folder = openOrFail (temp.path(), temp.path());
    const auto inside = folder.openFolder ("tree").openFolder ("a");
    EXPECT_EQ (namesOf (inside.list()).size(), (int) std::size (legalNames)) << "the name that is not text is left out";
    EXPECT_TRUE (folder.removeFolder ("tree"));
    EXPECT_FALSE (tree.exists());

    const auto deep = [&] (const char* top, int levels)
    {
        auto f = temp.file (top);
        for (int i = 0; i < levels; ++i)
            f = f.getChildFile ("d");
        return f.createDirectory().wasOk() && f.getChildFile ("leaf.txt").replaceWithText ("x");
    };
    ASSERT_TRUE (deep ("real-depth", 100));
    EXPECT_TRUE (folder.removeFolder ("real-depth"));
    EXPECT_FALSE (temp.file ("real-depth").exists());
    ASSERT_TRUE (deep ("hostile-depth", 300));
    EXPECT_FALSE (folder.removeFolder ("hostile-depth"));
    EXPECT_TRUE (temp.file ("hostile-depth").isDirectory());
}

// Reading goes through the folder too: a link by the name, a pipe or a file
// larger than asked for gives nothing (the pipe without waiting for a writer).
TEST (RealFolderHandle, ReadsOnlyRegularFilesOfTheFolder)
{
    test::TempFolder temp;
    ASSERT_TRUE (temp.file ("entry.json").replaceWithText ("{}"));
    ASSERT_TRUE (temp.file ("entry.json").createSymbolicLink (temp.file ("link.json"), true));
    ASSERT_EQ (::mkfifo (temp.file ("pipe.json").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (temp.file ("large.json").replaceWithText (juce::String::repeatedString ("x", 101)));

    const auto folder = openOrFail (temp.path(), temp.path());
    const auto read = folder.readFile ("entry.json", 100);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->toString(), "{}");
    EXPECT_TRUE (folder.readFile ("large.json", 101).has_value());
    for (const auto* name : { "link.json", "pipe.json", "missing.json", "../entry.json" })
        EXPECT_FALSE (folder.readFile (name, 100).has_value()) << name;
    EXPECT_FALSE (folder.readFile ("large.json", 100).has_value());

    const auto kinds = folder.list();
    const auto kindOf = [&] (const char* name)
    {
        return std::find_if (kinds.begin(), kinds.end(), [&] (const auto& e) { return e.name == name; })->kind;
    };
    EXPECT_EQ (kindOf ("entry.json"), RealFolderHandle::Kind::file);
    EXPECT_EQ (kindOf ("link.json"), RealFolderHandle::Kind::link);
    EXPECT_EQ (kindOf ("pipe.json"), RealFolderHandle::Kind::other);

    // Moved within the folder, as rename(2) moves.
    EXPECT_TRUE (folder.move ("entry.json", folder, "moved.json"));
    EXPECT_TRUE (temp.file ("moved.json").existsAsFile());
    EXPECT_FALSE (temp.file ("entry.json").exists());
}

// A file below the folder by its relative path opens through each folder
// on the way: a FIFO or a link at the end, a link or a file on the way, and
// a path leaving the folder are refused without waiting.
TEST (RealFolderHandle, OpensAFileBelowItOnlyThroughRealFolders)
{
    test::TempFolder temp;
    ASSERT_TRUE (temp.file ("sets/show/cue.json").create().wasOk());
    ASSERT_TRUE (temp.file ("sets/show/cue.json").replaceWithText ("{}"));
    ASSERT_EQ (::mkfifo (temp.file ("sets/show/pipe.json").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (temp.file ("sets/show/cue.json").createSymbolicLink (temp.file ("sets/show/link.json"), true));
    ASSERT_TRUE (temp.file ("sets/show").createSymbolicLink (temp.file ("sets/linked"), true));

    const auto folder = openOrFail (temp.path(), temp.path());
    juce::String why;
    const auto opened = folder.openRegularFileBelow ("sets/show/cue.json", why);
    ASSERT_TRUE (opened.isOpen()) << why;
    EXPECT_EQ (opened.size(), 2);

    struct Case
    {
        const char* path;
        const char* reason;
    };
    const Case cases[] = { { "sets/show/pipe.json", "sets/show/pipe.json is not a regular file" },
                           { "sets/show/link.json", "sets/show/link.json is a symbolic link" },
                           { "sets/linked/cue.json", "sets/linked is a symbolic link" },
                           { "sets/show/cue.json/x", "sets/show/cue.json is not a folder" },
                           { "../cue.json", nullptr },
                           { "", nullptr } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        why.clear();
        EXPECT_FALSE (folder.openRegularFileBelow (c.path, why).isOpen());
        EXPECT_TRUE (why.isNotEmpty());
        if (c.reason != nullptr)
            EXPECT_EQ (why, temp.path().getFullPathName() + "/" + c.reason);
    }
}

// Files are made and opened through the folder by name, never through a
// link; what is opened stays the file that was opened, whatever its name
// becomes, and it can be placed in another folder as it is.
TEST (RealFolderHandle, MakesOpensAndPlacesFilesOnlyThroughTheFolder)
{
    test::TempFolder temp;
    const auto elsewhere = temp.file ("elsewhere");
    ASSERT_TRUE (plant (elsewhere, "theirs.txt", "theirs"));
    ASSERT_TRUE (temp.file ("folder").createDirectory().wasOk());
    ASSERT_TRUE (elsewhere.getChildFile ("theirs.txt").createSymbolicLink (temp.file ("folder/link.txt"), true));
    ASSERT_TRUE (elsewhere.createSymbolicLink (temp.file ("folder/linked-folder"), true));
    ASSERT_EQ (::mkfifo (temp.file ("folder/pipe.txt").getFullPathName().toRawUTF8(), 0600), 0);
    const auto folder = openOrFail (temp.file ("folder"), temp.path());
    const auto path = [&] (const char* name) { return temp.file ("folder").getChildFile (name).getFullPathName(); };

    juce::String why;
    auto made = folder.createFile ("made.txt", why);
    ASSERT_TRUE (made.isOpen()) << why;
    ASSERT_TRUE (made.writeAll ("ours", 4));
    made.reset();
    EXPECT_EQ (temp.file ("folder/made.txt").loadFileAsString(), "ours");
    for (const auto* taken : { "made.txt", "link.txt" })
    {
        EXPECT_FALSE (folder.createFile (taken, why).isOpen()) << taken;
        EXPECT_EQ (why, path (taken) + " cannot be written (File exists)");
    }
    EXPECT_EQ (elsewhere.getChildFile ("theirs.txt").loadFileAsString(), "theirs");

    struct Refusal
    {
        const char* name;
        juce::String why;
    };
    const Refusal refusals[] = {
        { "link.txt", path ("link.txt") + " is a symbolic link" },
        { "pipe.txt", path ("pipe.txt") + " is not a regular file" },
        { "linked-folder", path ("linked-folder") + " is a symbolic link" },
        { "gone.txt", path ("gone.txt") + " cannot be read (No such file or directory)" },
    };
    for (const auto& refusal : refusals)
    {
        EXPECT_FALSE (folder.openRegularFile (refusal.name, why).isOpen()) << refusal.name;
        EXPECT_EQ (why, refusal.why);
    }

    // What was opened is read through its descriptor after its name went,
    // and by the path that names the open file.
    const auto opened = folder.openRegularFile ("made.txt", why);
    ASSERT_TRUE (opened.isOpen()) << why;
    ASSERT_TRUE (folder.removeFile ("made.txt"));
    ASSERT_TRUE (plant (temp.file ("folder"), "made.txt", "replaced"));
    EXPECT_EQ (opened.size(), 4);
    EXPECT_EQ (opened.path().loadFileAsString(), "ours");

    // Placed in another folder: the same file, whatever happens to the name
    // it had; a name already taken there is refused.
    const auto kept = folder.openFolderCreating ("kept", why);
    ASSERT_TRUE (kept.isOpen()) << why;
    EXPECT_TRUE (folder.openFolderCreating ("kept", why).isOpen()) << "a folder already there";
    EXPECT_FALSE (folder.openFolderCreating ("linked-folder", why).isOpen());
    EXPECT_EQ (why, path ("linked-folder") + " is a symbolic link");
    ASSERT_TRUE (kept.placeFile (opened, "made.txt", {}, why)) << why;
    EXPECT_FALSE (kept.placeFile (opened, "made.txt", {}, why));
    ASSERT_TRUE (folder.removeFile ("made.txt"));
    EXPECT_EQ (temp.file ("folder/kept/made.txt").loadFileAsString(), "ours");

    // On another drive the file is copied, with its time.
    const juce::File otherDrive ("/dev/shm");
    if (otherDrive.isDirectory() && otherDrive.hasWriteAccess())
    {
        const auto there = otherDrive.getNonexistentChildFile ("plinova-place", "");
        ASSERT_TRUE (plant (there, "far.txt", "far away"));
        const juce::ScopeGuard removeThere { [there] { there.deleteRecursively(); } };
        ASSERT_TRUE (there.getChildFile ("far.txt").setLastModificationTime (juce::Time (1'600'000'000'000)));
        const auto far = openOrFail (there, there).openRegularFile ("far.txt", why);
        ASSERT_TRUE (far.isOpen()) << why;
        ASSERT_TRUE (kept.placeFile (far, "far.txt", {}, why)) << why;
        EXPECT_EQ (temp.file ("folder/kept/far.txt").loadFileAsString(), "far away");
        EXPECT_EQ (temp.file ("folder/kept/far.txt").getLastModificationTime(), juce::Time (1'600'000'000'000));
        EXPECT_FALSE (kept.placeFile (far, "canceled.txt", [] { return true; }, why));
        EXPECT_EQ (why, "canceled");
        EXPECT_FALSE (temp.file ("folder/kept/canceled.txt").exists()) << "a canceled copy goes";
    }

    // A new folder is new: one there already is refused.
    const auto fresh = folder.makeNewFolder ("fresh", 0700, why);
    ASSERT_TRUE (fresh.isOpen()) << why;
    struct stat info {};
    ASSERT_EQ (::stat (temp.file ("folder/fresh").getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_FALSE (folder.makeNewFolder ("fresh", 0700, why).isOpen());
    EXPECT_EQ (why, path ("fresh") + " cannot be made (File exists)");

    // Still the folder that was opened, until it is swapped for a link.
    EXPECT_TRUE (folder.stillHolds ("kept", kept));
    EXPECT_FALSE (folder.stillHolds ("fresh", kept));
    const auto moved = test::swapFolderForLink (temp.file ("folder/kept"), elsewhere);
    ASSERT_NE (moved, juce::File());
    EXPECT_FALSE (folder.stillHolds ("kept", kept));

    // Emptied through the opening: the folder it went to, not the link's target.
    EXPECT_TRUE (kept.removeEverythingInside());
    EXPECT_TRUE (moved.isDirectory());
    EXPECT_EQ (moved.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (elsewhere.getChildFile ("theirs.txt").loadFileAsString(), "theirs");
}
} // namespace plinova
