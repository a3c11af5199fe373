#include "common/TestSupport.h"
#include "platform/BoundedJson.h"
#include "platform/MappedRegularFile.h"
#include "platform/OpenedFileInputStream.h"
#include "platform/OpenedRegularFile.h"
#include "platform/RegularFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace plinova
{
namespace
{
struct Opened
{
    bool open = false;
    juce::String why;
};

// A Unix socket bound at the path; false where the path is too long for one.
bool bindSocketAt (const juce::File& file, int& fd)
{
    const auto path = file.getFullPathName().toStdString();
    sockaddr_un address {};
    if (path.size() >= sizeof (address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd >= 0 && ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
}
} // namespace

// Whatever a path names, each way the program opens a file from outside
// answers at once: a regular file, or a link to one, opens; a FIFO (even
// behind a link), a folder, a device or a socket is refused as "not a
// regular file", a missing file as "file not found", each naming the path.
// An open that waited for a FIFO's writer would hold the test: it is given
// one after the state deadline, and the case fails.
TEST (OpenedRegularFile, EveryOpenerOpensOnlyARegularFileAndNeverWaits)
{
    test::TempFolder folder;
    const auto regular = folder.file ("cue.json");
    ASSERT_TRUE (regular.replaceWithText ("{\"level\": 1}"));
    const auto fifo = folder.file ("pipe.json");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto linkToRegular = folder.file ("to-cue.json");
    ASSERT_TRUE (regular.createSymbolicLink (linkToRegular, true));
    const auto linkToFifo = folder.file ("to-pipe.json");
    ASSERT_TRUE (fifo.createSymbolicLink (linkToFifo, true));
    const auto subfolder = folder.file ("folder.json");
    ASSERT_TRUE (subfolder.createDirectory().wasOk());

    struct Case
    {
        const char* name;
        juce::File file;
        const char* reason; // nullptr: opens
    };
    std::vector<Case> cases { { "regular", regular, nullptr },
                              { "link to a regular file", linkToRegular, nullptr },
                              { "missing", folder.file ("missing.json"), "file not found: " },
                              { "folder", subfolder, "not a regular file: " },
                              { "FIFO", fifo, "not a regular file: " },
                              { "link to a FIFO", linkToFifo, "not a regular file: " },
                              { "device", juce::File ("/dev/null"), "not a regular file: " } };
    int socketFd = -1;
    const auto socketFile = folder.file ("s.json");
    if (bindSocketAt (socketFile, socketFd))
        cases.push_back ({ "socket", socketFile, "not a regular file: " });

    struct Opener
    {
        const char* name;
        std::function<Opened (const juce::File&)> open;
    };
    const Opener openers[] = {
        { "OpenedRegularFile", [] (const juce::File& f) {
             juce::String why;
             const auto opened = OpenedRegularFile::open (f, why);
             return Opened { opened.isOpen(), why };
         } },
        { "OpenedFileInputStream", [] (const juce::File& f) {
             OpenedFileInputStream in (f);
             return Opened { in.openedOk(), in.failureReason() };
         } },
        { "checkAudioFileReadable", [] (const juce::File& f) {
             const auto why = checkAudioFileReadable (f);
             return Opened { why.isEmpty(), why };
         } },
        { "readWholeRegularFile", [] (const juce::File& f) {
             juce::MemoryBlock bytes;
             juce::String why;
             const bool read = readWholeRegularFile (f, 1024, bytes, why);
             return Opened { read && bytes.toString() == "{\"level\": 1}", why };
         } },
        { "boundedJson::parseFile", [] (const juce::File& f) {
             juce::var value;
             juce::String why;
             const bool parsed = boundedJson::parseFile (f, value, why);
             return Opened { parsed && (int) value["level"] == 1, why };
         } },
        { "readWholeTextFile", [] (const juce::File& f) {
             juce::String text, why;
             const bool read = readWholeTextFile (f, 1024, text, why);
             return Opened { read && text == "{\"level\": 1}", why };
         } },
        { "MappedRegularFile", [] (const juce::File& f) {
             juce::String why;
             const MappedRegularFile mapped (f, why);
             return Opened { mapped.size() == 12 && std::memcmp (mapped.data(), "{\"level\": 1}", 12) == 0, why };
         } },
        { "openWithoutBlocking", [] (const juce::File& f) {
             const int fd = openWithoutBlocking (f.getFullPathName().toRawUTF8(), O_RDONLY, 0, false);
             const int reason = errno;
             if (fd >= 0)
                 ::close (fd);
             const juce::String why = fd >= 0                                ? juce::String()
                                      : reason == ENOENT                    ? "file not found: " + f.getFullPathName()
                                      : reason == ENXIO || reason == EISDIR ? "not a regular file: " + f.getFullPathName()
                                                                            : "errno " + juce::String (reason);
             return Opened { fd >= 0, why };
         } },
    };

    for (const auto& opener : openers)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (opener.name) + ", " + c.name);
            auto result = std::async (std::launch::async, opener.open, c.file);
            if (result.wait_for (std::chrono::milliseconds (test::stateWaitMs)) != std::future_status::ready)
            {
                ADD_FAILURE() << "the open waited for the FIFO's other side";
                const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
                result.wait();
                ::close (writer);
            }
            const auto opened = result.get();
            EXPECT_EQ (opened.open, c.reason == nullptr) << opened.why;
            if (c.reason != nullptr)
                EXPECT_EQ (opened.why, c.reason + c.file.getFullPathName());
        }
    if (socketFd >= 0)
        ::close (socketFd);
}

// The whole of a small file, one byte past the bound refused, as what it
// holds now decides (a file that grew since it was listed too).
TEST (OpenedRegularFile, ReadAllTakesAFileUpToTheBoundAndNoMore)
{
    test::TempFolder folder;
    struct Case
    {
        const char* name;
        int bytes;
        bool read;
    };
    const Case cases[] = { { "empty", 0, true }, { "at the bound", 4096, true }, { "one byte over", 4097, false },
                           { "far over", 100000, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file (juce::String (c.name) + ".bin");
        juce::MemoryBlock data ((size_t) c.bytes);
        for (int i = 0; i < c.bytes; ++i)
            static_cast<char*> (data.getData())[i] = (char) (i * 13);
        ASSERT_TRUE (c.bytes == 0 ? file.create().wasOk() : file.replaceWithData (data.getData(), data.getSize()));
        juce::MemoryBlock bytes;
        juce::String why;
        EXPECT_EQ (readWholeRegularFile (file, 4096, bytes, why), c.read) << why;
        if (c.read)
            EXPECT_EQ (bytes, data);
        else
            EXPECT_TRUE (why.startsWith (file.getFullPathName() + " holds")) << why;
    }
}

// A file of the program's own read as text: UTF-8 only (a byte-order mark
// left out), a missing file told apart from one that cannot be read, and
// text of a real size read whole.
TEST (OpenedRegularFile, ReadWholeTextFileTakesOnlyUtf8TextAndTellsAMissingFileApart)
{
    test::TempFolder folder;
    std::string realSized; // about 3 MB of settings-like lines
    for (int i = 0; i < 200000; ++i)
        realSized += "key=value \xc3\xa9\n";
    struct Case
    {
        const char* name;
        std::string bytes;
        bool read;
        juce::String text;
        const char* reason; // the end of `why` when refused
    };
    const Case cases[] = {
        { "plain", "a=1\nb=2\n", true, "a=1\nb=2\n", nullptr },
        { "with a byte-order mark", "\xef\xbb\xbf" "a=1", true, "a=1", nullptr },
        { "empty", "", true, "", nullptr },
        { "not UTF-8", "a=\xff\xfe", false, {}, " is not UTF-8 text" },
        { "real sized", realSized, true, juce::String::fromUTF8 (realSized.data(), (int) realSized.size()), nullptr },
        { "over the bound", std::string (5 * 1024 * 1024, 'x'), false, {}, " holds 5242880 bytes, more than 4194304" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file (juce::String (c.name) + ".txt");
        ASSERT_TRUE (c.bytes.empty() ? file.create().wasOk() : file.replaceWithData (c.bytes.data(), c.bytes.size()));
        juce::String text, why;
        bool missing = true;
        EXPECT_EQ (readWholeTextFile (file, 4 * 1024 * 1024, text, why, &missing), c.read) << why;
        EXPECT_FALSE (missing);
        EXPECT_EQ (text, c.text);
        if (c.reason != nullptr)
            EXPECT_EQ (why, file.getFullPathName() + c.reason);
    }

    juce::String text, why;
    bool missing = false;
    EXPECT_FALSE (readWholeTextFile (folder.file ("missing.txt"), 1024, text, why, &missing));
    EXPECT_TRUE (missing);
    EXPECT_EQ (why, "file not found: " + folder.file ("missing.txt").getFullPathName());
}

// The identity the walk caches key on tells a file rewritten in place with
// its size and times put back from what it was (only its change time moved
// on), and another file renamed over its name from it; a file left alone
// keeps it.
TEST (OpenedRegularFile, IdentityTellsAFileRewrittenWithItsTimesPutBack)
{
    test::TempFolder folder;
    const auto file = folder.file ("cue.flac");
    ASSERT_TRUE (file.replaceWithText ("first content"));
    const auto first = OpenedRegularFile::open (file).identity();
    ASSERT_TRUE (first.isKnown());
    EXPECT_EQ (OpenedRegularFile::open (file).identity(), first);

    ASSERT_TRUE (test::rewriteInPlaceWithTimesPutBack (file, "other content", 13));
    const auto rewritten = OpenedRegularFile::open (file).identity();
    EXPECT_EQ (rewritten.inode, first.inode);
    EXPECT_EQ (rewritten.size, first.size);
    EXPECT_EQ (rewritten.modifiedNs, first.modifiedNs);
    EXPECT_FALSE (rewritten == first);

    const auto other = folder.file ("other.flac");
    ASSERT_TRUE (other.replaceWithText ("third content"));
    ASSERT_TRUE (other.setLastModificationTime (file.getLastModificationTime()));
    ASSERT_TRUE (other.moveFileTo (file));
    EXPECT_FALSE (OpenedRegularFile::open (file).identity() == rewritten);
}
} // namespace plinova
