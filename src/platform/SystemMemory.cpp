#include "platform/SystemMemory.h"

#include "platform/ProcFields.h"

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
} // namespace plinova
