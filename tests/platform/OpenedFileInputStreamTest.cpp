#include "common/TestSupport.h"
#include "platform/OpenedFileInputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace plinova
{
namespace
{
std::vector<char> numberedBytes (int count, int seed)
{
    std::vector<char> bytes ((size_t) count);
    for (int i = 0; i < count; ++i)
        bytes[(size_t) i] = (char) ((i * 7 + seed) & 0xFF);
    return bytes;
}
} // namespace

// The stream is of the file it opened: deleted, or another file or a FIFO
// moved in under its name, it reads on to its own end, and so does a stream
// made of it afterwards (sameFile); cut short in place, it ends where the
// file now ends. A path naming no file opens nothing; one naming a FIFO now
// opens nothing either, at once.
TEST (OpenedFileInputStream, LengthAndBytesAreTheOpenFilesWhateverThePathNamesLater)
{
    enum class Change
    {
        deleted,
        replaced,
        fifo,
        cut,
    };
    struct Case
    {
        const char* name;
        Change change;
        int lengthAfter;
    };
    constexpr int size = 100000;
    const Case cases[] = {
        { "deleted", Change::deleted, size },
        { "replaced", Change::replaced, size },
        { "FIFO put in its place", Change::fifo, size },
        { "cut", Change::cut, 30000 },
    };
    test::TempFolder folder;
    const auto original = numberedBytes (size, 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file (juce::String (c.name) + ".bin");
        ASSERT_TRUE (file.replaceWithData (original.data(), original.size()));
        OpenedFileInputStream in (file);
        ASSERT_TRUE (in.openedOk());
        std::vector<char> read ((size_t) size);
        ASSERT_EQ (in.read (read.data(), 1000), 1000);

        const auto path = std::filesystem::path (file.getFullPathName().toStdString());
        if (c.change == Change::deleted)
            ASSERT_TRUE (file.deleteFile());
        else if (c.change == Change::replaced)
        {
            const auto other = folder.file ("other.bin");
            const auto shorter = numberedBytes (500, 2);
            ASSERT_TRUE (other.replaceWithData (shorter.data(), shorter.size()));
            std::filesystem::rename (std::filesystem::path (other.getFullPathName().toStdString()), path);
        }
        else if (c.change == Change::fifo)
        {
            const auto pipe = folder.file ("pipe");
            ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
            std::filesystem::rename (std::filesystem::path (pipe.getFullPathName().toStdString()), path);
            OpenedFileInputStream now (file);
            EXPECT_FALSE (now.openedOk());
            EXPECT_EQ (now.failureReason(), "not a regular file: " + file.getFullPathName());
        }
        else
            std::filesystem::resize_file (path, (std::uintmax_t) c.lengthAfter);

        const auto again = in.sameFile();
        ASSERT_NE (again, nullptr);
        std::vector<char> whole ((size_t) size);
        EXPECT_EQ (again->read (whole.data(), size), c.lengthAfter);
        EXPECT_TRUE (std::equal (whole.begin(), whole.begin() + c.lengthAfter, original.begin()));

        EXPECT_EQ (in.getTotalLength(), c.lengthAfter);
        EXPECT_FALSE (in.isExhausted());
        const int rest = in.read (read.data() + 1000, size - 1000);
        EXPECT_EQ (rest, c.lengthAfter - 1000);
        EXPECT_TRUE (std::equal (read.begin(), read.begin() + c.lengthAfter, original.begin()));
        EXPECT_EQ (in.getPosition(), c.lengthAfter);
        EXPECT_TRUE (in.isExhausted());

        // Read again from anywhere in it.
        ASSERT_TRUE (in.setPosition (500));
        char byte = 0;
        EXPECT_EQ (in.read (&byte, 1), 1);
        EXPECT_EQ (byte, original[500]);
        EXPECT_FALSE (in.setPosition (-1));
    }

    OpenedFileInputStream none (folder.file ("none.bin"));
    EXPECT_FALSE (none.openedOk());
    EXPECT_EQ (none.getTotalLength(), 0);
    EXPECT_TRUE (none.isExhausted());
}
} // namespace plinova
