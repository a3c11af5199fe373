/*
 * Answers both memory queries from the system's memory status, with fixed fallbacks when it gives
 * no usable total.
 */
#include "residency/host/PortableHostInfo.h"

#include "platform/SystemMemory.h"

namespace plinova::host
{
uint64_t PortableHostInfo::totalBytes()
{
    const auto status = readSystemMemoryStatus();
    return status && status->totalBytes > 0 ? status->totalBytes : (8ull << 30);
}

double PortableHostInfo::freeFraction()
{
    const auto status = readSystemMemoryStatus();
    // A zero total would otherwise be the divisor below.
    if (! status || status->totalBytes == 0)
        return 0.5;
    return (double) status->availableBytes / (double) status->totalBytes;
}
} // namespace plinova::host
