#include "platform/SystemMemory.h"

#include "platform/ProcFields.h"

#include <sys/mman.h>

#include <algorithm>
#include <fstream>
#include <sstream>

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

std::optional<SystemMemoryStatus> readSystemMemoryStatus()
{
    std::ifstream file ("/proc/meminfo");
    if (! file)
        return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return parseMeminfo (text.str());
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
