#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plinova
{
// This process's own figures, read from the kernel. Each answers nothing when
// its source can't be read, so the caller keeps its previous value.

// Kernel plus user CPU time in 100 ns units (getrusage).
std::optional<uint64_t> readProcessCpuTime100ns();

// Private resident memory in bytes: RssAnon of /proc/self/status (resident
// anonymous memory). smaps_rollup's Private_Clean + Private_Dirty would count
// private file pages too, but the kernel walks every page table to make it:
// tens of milliseconds with a gigabyte resident, too slow for a once-a-second
// read on the message thread.
std::optional<uint64_t> readProcessPrivateBytes();

// Bytes read and written through system calls: rchar + wchar of /proc/self/io.
std::optional<uint64_t> readProcessIoBytes();

// The parsers of the two /proc texts; nothing when a needed key is missing.
std::optional<uint64_t> parseProcStatusPrivateBytes (const std::string& text);
std::optional<uint64_t> parseProcIoBytes (const std::string& text);
} // namespace plinova
