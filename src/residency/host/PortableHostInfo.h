#pragma once

#include "residency/IHostInfo.h"

namespace plinova::host
{
// The machine's physical memory (/proc/meminfo); 8 GiB total and half free
// when it cannot be read.
class PortableHostInfo final : public IHostInfo
{
public:
    uint64_t totalBytes() override;
    double freeFraction() override;
};
} // namespace plinova::host
