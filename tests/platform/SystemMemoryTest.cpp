/*
 * Runs the control-group memory limit reader against small file trees built on disk, so the
 * outcome does not hang on the limits of the machine running the tests. Each table row lists the
 * files to write and the limit expected; the loop builds a tree, writes the files into it, reads
 * the limit back through the same tree and compares. The rows cover v1, v2 and mixed layouts,
 * limits set on parent groups, and input that is missing or malformed.
 */
#include "common/TestSupport.h"
#include "platform/SystemMemory.h"

#include <gtest/gtest.h>

#include <optional>

namespace plinova
{
namespace
{
constexpr uint64_t gib = 1ull << 30;

// A fake control-group tree: the mount folder and the process's group file,
// with the files each case writes.
struct FakeCgroups
{
    test::TempFolder temp;

    // Parent folders are made first because rows name nested paths. The explicit "\n" keeps JUCE
    // from writing its default CRLF line ends, which would change the text the reader has to
    // parse. A failed ASSERT_TRUE leaves only this function, so the row still goes on to its
    // comparison.
    void write (const juce::String& relative, const juce::String& text) const
    {
        const auto file = temp.file (relative);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text, false, false, "\n"));
    }

    std::optional<uint64_t> read() const
    {
        return readCgroupMemoryLimit (temp.file ("sys/fs/cgroup").getFullPathName().toStdString(),
                                      temp.file ("proc/self/cgroup").getFullPathName().toStdString());
    }
};

// In a container the memory the program may take is the group's limit, not
// the machine's; "max" (or v1's figure for none) sets none.
TEST (CgroupMemoryLimit, TheSmallestLimitOfTheProcessGroupAndThoseAboveIt)
{
    struct Case
    {
        const char* name;
        // Path below the temporary folder, then the file's whole text. A file a row leaves out
        // does not exist for the reader.
        std::vector<std::pair<const char*, const char*>> files;
        std::optional<uint64_t> limit;
    };
    // With the group /a/b, 2147483648 on b and 8589934592 on a, the smaller counts: 2 GiB. A "max"
    // on the group itself does not end the search, so user.slice still gives 3 GiB. In v1 the
    // memory controller may share its line with others, as in "cpu,memory".
    const Case cases[] = {
        { "v2 container with a 6 GiB limit",
          { { "proc/self/cgroup", "0::/\n" }, { "sys/fs/cgroup/memory.max", "6442450944\n" } },
          6 * gib },
        { "v2 without a limit",
          { { "proc/self/cgroup", "0::/\n" }, { "sys/fs/cgroup/memory.max", "max\n" } },
          std::nullopt },
        { "v2 limit on a group above the process's",
          { { "proc/self/cgroup", "0::/user.slice/app.scope\n" },
            { "sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n" },
            { "sys/fs/cgroup/user.slice/memory.max", "3221225472\n" } },
          3 * gib },
        { "v2 the smaller of two limits on the way up",
          { { "proc/self/cgroup", "0::/a/b\n" },
            { "sys/fs/cgroup/a/b/memory.max", "2147483648\n" },
            { "sys/fs/cgroup/a/memory.max", "8589934592\n" } },
          2 * gib },
        { "v2 group path not under the mount (container without its own namespace)",
          { { "proc/self/cgroup", "0::/docker/abc\n" }, { "sys/fs/cgroup/memory.max", "4294967296\n" } },
          4 * gib },
        { "v1 memory hierarchy with a 1 GiB limit",
          { { "proc/self/cgroup", "5:cpu,memory:/box\n1:cpuset:/\n" },
            { "sys/fs/cgroup/memory/box/memory.limit_in_bytes", "1073741824\n" },
            { "sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n" } },
          1 * gib },
        { "v1 without a limit",
          { { "proc/self/cgroup", "4:memory:/box\n" },
            { "sys/fs/cgroup/memory/box/memory.limit_in_bytes", "9223372036854771712\n" } },
          std::nullopt },
        { "hybrid: the smaller of v1 and v2",
          { { "proc/self/cgroup", "4:memory:/box\n0::/box\n" },
            { "sys/fs/cgroup/memory/box/memory.limit_in_bytes", "2147483648\n" },
            { "sys/fs/cgroup/box/memory.max", "1073741824\n" } },
          1 * gib },
        { "a group path that climbs is read at the root only",
          { { "proc/self/cgroup", "0::/../../etc\n" }, { "sys/fs/cgroup/memory.max", "max\n" } },
          std::nullopt },
        { "malformed limits are no limits",
          { { "proc/self/cgroup", "0::/x\n" },
            { "sys/fs/cgroup/x/memory.max", "12abc\n" },
            { "sys/fs/cgroup/memory.max", "\n" } },
          std::nullopt },
        { "no group file: the mount's own limit", { { "sys/fs/cgroup/memory.max", "5368709120" } }, 5 * gib },
        { "nothing to read", {}, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new tree for each row: a memory.max left over from an earlier one would show up as a
        // limit in rows that expect none.
        FakeCgroups tree;
        for (const auto& [path, text] : c.files)
            tree.write (path, text);
        // Comparing optionals keeps "no limit" apart from a limit of zero bytes.
        EXPECT_EQ (tree.read(), c.limit);
    }
}
} // namespace
} // namespace plinova
