#include "platform/SystemMemory.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace plinova
{
std::optional<SystemMemoryStatus> parseMeminfo (const std::string& text)
{
    std::istringstream in (text);
    std::string line;
    std::optional<uint64_t> total, available;
    uint64_t freeKb = 0, buffersKb = 0, cachedKb = 0;

    while (std::getline (in, line))
    {
        std::istringstream fields (line);
        std::string key;
        uint64_t kb = 0;
        if (! (fields >> key >> kb))
            continue;
        if (key == "MemTotal:")
            total = kb;
        else if (key == "MemAvailable:")
            available = kb;
        else if (key == "MemFree:")
            freeKb = kb;
        else if (key == "Buffers:")
            buffersKb = kb;
        else if (key == "Cached:")
            cachedKb = kb;
    }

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
