#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plinova
{
// Physical memory of the machine as the kernel reports it in /proc/meminfo.
struct SystemMemoryStatus
{
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;
};

// Reads /proc/meminfo (MemTotal, MemAvailable); nothing when it can't be read.
std::optional<SystemMemoryStatus> readSystemMemoryStatus();

// Parses the text of a meminfo file; nothing when MemTotal is missing. A file
// without MemAvailable (very old kernels) counts MemFree + Buffers + Cached.
std::optional<SystemMemoryStatus> parseMeminfo (const std::string& text);

// The low-memory signal: available memory below about 32 MiB per 4 GiB of
// total memory, at most 64 MiB (the threshold desktop systems use to tell
// programs memory is running out).
bool isLowMemory (const SystemMemoryStatus& status);
} // namespace plinova
