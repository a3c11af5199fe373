#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace plinova
{
// The "Key: number [unit]" lines of a /proc text (meminfo, status,
// smaps_rollup, io) as key (without the colon) to number; other lines are
// skipped. Units are left to the caller (meminfo's are kB).
std::map<std::string, uint64_t> parseProcNumberFields (const std::string& text);
} // namespace plinova
