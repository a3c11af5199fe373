/*
 * Reads this process's CPU time, private memory and I/O totals from getrusage and two /proc texts.
 * The memory and I/O readers fetch a whole text and hand it to a separate parser, which works on
 * any string. A failure at either step comes back as an empty optional, so it can't be taken for a
 * true zero.
 */
#include "platform/ProcessStats.h"

#include "platform/ProcFields.h"

#include <cstdio>

#include <sys/resource.h>

namespace plinova
{
namespace
{
// Reads a small /proc file whole (their sizes read as 0, so no stat).
std::optional<std::string> readProcText (const char* path)
{
    // The "e" sets close-on-exec, so a program started meanwhile does not inherit the file.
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
    // A second is 10,000,000 units and a microsecond 10: 1 s and 500,000 us make 15,000,000.
    auto ticks = [] (const timeval& t) { return (uint64_t) t.tv_sec * 10000000u + (uint64_t) t.tv_usec * 10u; };
    return ticks (usage.ru_utime) + ticks (usage.ru_stime);
}

namespace
{
// The sum of the two named fields; nothing when one is missing.
std::optional<uint64_t> sumOfFields (const std::string& text, const char* first, const char* second)
{
    const auto fields = parseProcNumberFields (text);
    const auto a = fields.find (first);
    const auto b = fields.find (second);
    if (a == fields.end() || b == fields.end())
        return std::nullopt;
    return a->second + b->second;
}
} // namespace

std::optional<uint64_t> parseProcStatusPrivateBytes (const std::string& text)
{
    const auto fields = parseProcNumberFields (text);
    const auto anon = fields.find ("RssAnon");
    if (anon == fields.end())
        return std::nullopt;
    // The text gives kB: 2048 becomes 2,097,152 bytes.
    return anon->second * 1024u;
}

std::optional<uint64_t> parseProcIoBytes (const std::string& text)
{
    return sumOfFields (text, "rchar", "wchar");
}

std::optional<uint64_t> readProcessPrivateBytes()
{
    if (auto text = readProcText ("/proc/self/status"))
        return parseProcStatusPrivateBytes (*text);
    return std::nullopt;
}

std::optional<uint64_t> readProcessIoBytes()
{
    if (auto text = readProcText ("/proc/self/io"))
        return parseProcIoBytes (*text);
    return std::nullopt;
}
} // namespace plinova
