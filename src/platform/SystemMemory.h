#pragma once

#include <cstddef>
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
// In a container with a memory limit (readCgroupMemoryLimit) the total is the
// smaller of the two, and the available memory never above it.
std::optional<SystemMemoryStatus> readSystemMemoryStatus();

// The memory limit of the control group the process runs in (a container's
// limit). `cgroupRoot` is the folder the control-group file system is mounted
// on ("/sys/fs/cgroup"), `ownGroupFile` the file naming the process's groups
// ("/proc/self/cgroup"). cgroup v2: the smallest "memory.max" of the
// process's group and of every group above it up to the root; cgroup v1:
// the smallest "memory.limit_in_bytes" the same way under the "memory"
// hierarchy. Nothing when no group sets a limit ("max", or v1's figure for
// none) or nothing can be read.
std::optional<uint64_t> readCgroupMemoryLimit (const std::string& cgroupRoot = "/sys/fs/cgroup",
                                               const std::string& ownGroupFile = "/proc/self/cgroup");

// Parses the text of a meminfo file; nothing when MemTotal is missing. A file
// without MemAvailable (very old kernels) counts MemFree + Buffers + Cached.
std::optional<SystemMemoryStatus> parseMeminfo (const std::string& text);

// The low-memory signal: available memory below about 32 MiB per 4 GiB of
// total memory, at most 64 MiB (the threshold desktop systems use to tell
// programs memory is running out).
bool isLowMemory (const SystemMemoryStatus& status);

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages (transparent huge pages where the system leaves them to the
// program): a large buffer that is about to be filled then costs one page
// fault per 2 MiB instead of one per 4 KiB. Call it before the first write;
// it changes nothing that the buffer holds and does nothing where it is not
// supported.
void adviseHugePages (void* data, size_t bytes) noexcept;
} // namespace plinova
