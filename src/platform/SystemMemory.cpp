#include "platform/SystemMemory.h"

#include "platform/ProcFields.h"

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace plinova
{
std::optional<SystemMemoryStatus> parseMeminfo (const std::string& text)
{
    const auto fields = parseProcNumberFields (text);
    auto kb = [&fields] (const char* key) -> std::optional<uint64_t> {
        const auto it = fields.find (key);
        return it != fields.end() ? std::optional<uint64_t> (it->second) : std::nullopt;
    };
    const auto total = kb ("MemTotal");
    const auto available = kb ("MemAvailable");
    const uint64_t freeKb = kb ("MemFree").value_or (0), buffersKb = kb ("Buffers").value_or (0),
                   cachedKb = kb ("Cached").value_or (0);

    if (! total)
        return std::nullopt;

    SystemMemoryStatus status;
    status.totalBytes = *total * 1024u;
    status.availableBytes = (available ? *available : freeKb + buffersKb + cachedKb) * 1024u;
    status.availableBytes = std::min (status.availableBytes, status.totalBytes);
    return status;
}

namespace
{
// The first `limit` bytes of a small system file; nothing when it cannot be read.
std::optional<std::string> readSmallSystemFile (const std::string& path, size_t limit = 65536)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
        return std::nullopt;
    std::string text (limit, '\0');
    file.read (text.data(), (std::streamsize) limit);
    text.resize ((size_t) file.gcount());
    return text;
}

// v1 reports a group without a limit as a figure near 2^63 (the largest page
// multiple a long holds); no machine has that much memory.
constexpr uint64_t kNoCgroupLimitFrom = 1ull << 62;

// The number a limit file holds ("4294967296\n"); nothing for "max", an
// empty or malformed file, or v1's figure for no limit.
std::optional<uint64_t> readCgroupLimitFile (const std::string& path)
{
    const auto text = readSmallSystemFile (path, 64);
    if (! text)
        return std::nullopt;
    const auto end = text->find_last_not_of (" \t\r\n");
    if (end == std::string::npos)
        return std::nullopt;
    uint64_t value = 0;
    const auto* first = text->data();
    const auto* last = text->data() + end + 1;
    const auto [stop, error] = std::from_chars (first, last, value);
    if (error != std::errc() || stop != last || value == 0 || value >= kNoCgroupLimitFrom)
        return std::nullopt;
    return value;
}

// The smallest limit in `fileName` of the group `groupPath` (as
// /proc/self/cgroup gives it) under `hierarchy` and of every group above it,
// the hierarchy's own folder included. A path that climbs ("..") is not
// followed: only the hierarchy's folder is read then.
std::optional<uint64_t> smallestLimitUpFrom (const std::string& hierarchy, const std::string& groupPath,
                                             const char* fileName)
{
    std::vector<std::string> parts;
    for (size_t start = 0; start <= groupPath.size();)
    {
        auto slash = groupPath.find ('/', start);
        if (slash == std::string::npos)
            slash = groupPath.size();
        auto part = groupPath.substr (start, slash - start);
        if (part == "..")
        {
            parts.clear();
            break;
        }
        if (! part.empty() && part != ".")
            parts.push_back (std::move (part));
        start = slash + 1;
    }

    std::optional<uint64_t> smallest;
    for (size_t depth = parts.size() + 1; depth-- > 0;)
    {
        std::string folder = hierarchy;
        for (size_t i = 0; i < depth; ++i)
            folder += "/" + parts[i];
        if (const auto limit = readCgroupLimitFile (folder + "/" + fileName))
            smallest = smallest ? std::min (*smallest, *limit) : *limit;
    }
    return smallest;
}
} // namespace

std::optional<uint64_t> readCgroupMemoryLimit (const std::string& cgroupRoot, const std::string& ownGroupFile)
{
    // Each line: hierarchy id, its controllers (comma separated; empty for
    // v2's unified hierarchy) and the group's path, colon separated.
    const auto groups = readSmallSystemFile (ownGroupFile);
    std::optional<std::string> unifiedPath, memoryPath;
    std::istringstream lines (groups.value_or (std::string()));
    for (std::string line; std::getline (lines, line);)
    {
        const auto first = line.find (':');
        const auto second = first == std::string::npos ? std::string::npos : line.find (':', first + 1);
        if (second == std::string::npos)
            continue;
        const auto controllers = line.substr (first + 1, second - first - 1);
        auto path = line.substr (second + 1);
        if (controllers.empty() && line.compare (0, first, "0") == 0)
            unifiedPath = path;
        std::istringstream names (controllers);
        for (std::string name; std::getline (names, name, ',');)
            if (name == "memory")
                memoryPath = path;
    }

    // A process whose group is not known is read at the root: inside a
    // container that is the container's own group.
    std::optional<uint64_t> limit;
    auto take = [&limit] (std::optional<uint64_t> found) {
        if (found)
            limit = limit ? std::min (*limit, *found) : *found;
    };
    if (unifiedPath || ! memoryPath)
        take (smallestLimitUpFrom (cgroupRoot, unifiedPath.value_or ("/"), "memory.max"));
    if (memoryPath || ! unifiedPath)
        take (smallestLimitUpFrom (cgroupRoot + "/memory", memoryPath.value_or ("/"), "memory.limit_in_bytes"));
    return limit;
}

std::optional<SystemMemoryStatus> readSystemMemoryStatus()
{
    const auto text = readSmallSystemFile ("/proc/meminfo");
    if (! text)
        return std::nullopt;
    auto status = parseMeminfo (*text);
    if (status)
    {
        if (const auto limit = readCgroupMemoryLimit(); limit && *limit < status->totalBytes)
            status->totalBytes = *limit;
        status->availableBytes = std::min (status->availableBytes, status->totalBytes);
    }
    return status;
}

bool isLowMemory (const SystemMemoryStatus& status)
{
    constexpr uint64_t mib = 1024u * 1024u;
    const auto threshold = std::min<uint64_t> (64 * mib, status.totalBytes / (4096 * mib) * 32 * mib + 32 * mib);
    return status.totalBytes > 0 && status.availableBytes < threshold;
}
void adviseHugePages (void* data, size_t bytes) noexcept
{
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t hugePage = uintptr_t (1) << 21;
    const auto begin = reinterpret_cast<uintptr_t> (data);
    const uintptr_t first = (begin + hugePage - 1) & ~(hugePage - 1);
    const uintptr_t last = (begin + bytes) & ~(hugePage - 1);
    if (data != nullptr && last > first)
        ::madvise (reinterpret_cast<void*> (first), last - first, MADV_HUGEPAGE);
#else
    (void) data;
    (void) bytes;
#endif
}
} // namespace plinova
