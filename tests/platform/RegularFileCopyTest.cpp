#include "common/TestSupport.h"
#include "platform/RegularFileCopy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plinova
{
// A copy takes the whole file with its permissions, over whatever regular
// file was there; a FIFO, a folder or nothing on either side is refused
// with the reason and never waited on (a copy that waited for the FIFO's
// other side fails the case once the state deadline passes).
TEST (RegularFileCopy, CopiesOnlyRegularFilesAndNeverWaits)
{
    test::TempFolder folder;
    const auto source = folder.file ("cue.wav");
    juce::MemoryBlock bytes (3 * 1024 * 1024 + 17);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        static_cast<char*> (bytes.getData())[i] = (char) (i * 31);
    ASSERT_TRUE (source.replaceWithData (bytes.getData(), bytes.getSize()));
    ::chmod (source.getFullPathName().toRawUTF8(), 0640);
    const auto fifo = folder.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto subfolder = folder.file ("folder.wav");
    ASSERT_TRUE (subfolder.createDirectory().wasOk());
    const auto older = folder.file ("older.wav");
    ASSERT_TRUE (older.replaceWithText (juce::String::repeatedString ("old ", 2000000)));

    struct Case
    {
        const char* name;
        juce::File from, to;
        juce::String why; // empty: copied
    };
    std::vector<Case> cases {
        { "to a new file", source, folder.file ("new.wav"), {} },
        { "over a longer file", source, older, {} },
        { "from a FIFO", fifo, folder.file ("from-fifo.wav"), "not a regular file: " + fifo.getFullPathName() },
        { "to a FIFO", source, fifo, "not a regular file: " + fifo.getFullPathName() },
        { "to a folder", source, subfolder, "not a regular file: " + subfolder.getFullPathName() },
        { "from nothing", folder.file ("missing.wav"), folder.file ("x.wav"),
          "file not found: " + folder.file ("missing.wav").getFullPathName() },
    };
    // Onto another drive, where the kernel's copy may not serve and the
    // copy goes on by reads and writes.
    std::unique_ptr<juce::TemporaryFile> otherDrive;
    const juce::File shm ("/dev/shm");
    struct stat here {}, there {};
    if (::stat (folder.path().getFullPathName().toRawUTF8(), &here) == 0 && ::stat ("/dev/shm", &there) == 0
        && here.st_dev != there.st_dev)
    {
        otherDrive = std::make_unique<juce::TemporaryFile> (shm.getChildFile ("plinova-copy.wav"));
        cases.push_back ({ "to another drive", source, otherDrive->getFile(), {} });
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto copied = std::async (std::launch::async, [&c] {
            juce::String why;
            return std::make_pair (copyRegularFile (c.from, c.to, why), why);
        });
        if (copied.wait_for (std::chrono::milliseconds (test::stateWaitMs)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the copy waited for the FIFO's other side";
            const int other = ::open (fifo.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
            copied.wait();
            ::close (other);
        }
        const auto [ok, why] = copied.get();
        EXPECT_EQ (ok, c.why.isEmpty()) << why;
        EXPECT_EQ (why, c.why);
        if (c.why.isEmpty())
        {
            juce::MemoryBlock read;
            ASSERT_TRUE (c.to.loadFileAsData (read));
            EXPECT_TRUE (read == bytes);
            struct stat info {};
            ASSERT_EQ (::stat (c.to.getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_EQ (info.st_mode & 0777, 0640u);
        }
    }
    struct stat info {};
    ASSERT_EQ (::lstat (fifo.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
}
} // namespace plinova
