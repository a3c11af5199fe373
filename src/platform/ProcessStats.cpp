#include "platform/ProcessStats.h"

#include <cstdio>
#include <sstream>

#include <sys/resource.h>

namespace plinova
{
namespace
{
// Reads a small /proc file whole (their sizes read as 0, so no stat).
std::optional<std::string> readProcText (const char* path)
{
    std::FILE* f = std::fopen (path, "re");
    if (f == nullptr)
        return std::nullopt;
    std::string text;
    char buffer[2048];
    for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), f)) > 0;)
        text.append (buffer, n);
    std::fclose (f);
    return text;
}
} // namespace

std::optional<uint64_t> readProcessCpuTime100ns()
{
    rusage usage {};
    if (getrusage (RUSAGE_SELF, &usage) != 0)
        return std::nullopt;
    auto ticks = [] (const timeval& t) { return (uint64_t) t.tv_sec * 10000000u + (uint64_t) t.tv_usec * 10u; };
    return ticks (usage.ru_utime) + ticks (usage.ru_stime);
}

std::optional<uint64_t> parseSmapsRollupPrivateBytes (const std::string& text)
{
    std::istringstream in (text);
    std::string line;
    std::optional<uint64_t> clean, dirty;
    while (std::getline (in, line))
    {
        std::istringstream fields (line);
        std::string key;
        uint64_t kb = 0;
        if (! (fields >> key >> kb))
            continue;
        if (key == "Private_Clean:")
            clean = kb;
        else if (key == "Private_Dirty:")
            dirty = kb;
    }
    if (! clean || ! dirty)
        return std::nullopt;
    return (*clean + *dirty) * 1024u;
}

std::optional<uint64_t> parseProcIoBytes (const std::string& text)
{
    std::istringstream in (text);
    std::string line;
    std::optional<uint64_t> readBytes, writtenBytes;
    while (std::getline (in, line))
    {
        std::istringstream fields (line);
        std::string key;
        uint64_t value = 0;
        if (! (fields >> key >> value))
            continue;
        if (key == "rchar:")
            readBytes = value;
        else if (key == "wchar:")
            writtenBytes = value;
    }
    if (! readBytes || ! writtenBytes)
        return std::nullopt;
    return *readBytes + *writtenBytes;
}

std::optional<uint64_t> readProcessPrivateBytes()
{
    if (auto text = readProcText ("/proc/self/smaps_rollup"))
        return parseSmapsRollupPrivateBytes (*text);
    return std::nullopt;
}

std::optional<uint64_t> readProcessIoBytes()
{
    if (auto text = readProcText ("/proc/self/io"))
        return parseProcIoBytes (*text);
    return std::nullopt;
}
} // namespace plinova
