#pragma once

#include "residency/host/PortableHostInfo.h"

#include <cstdint>

namespace plinova
{
// The machine's memory seen through a cap: the total is the cap, the free
// fraction is the free memory (at most the cap) over the cap.
class CappedHostInfo final : public IHostInfo
{
public:
    explicit CappedHostInfo (uint64_t capBytes) : capBytes_ (capBytes) {}
    uint64_t totalBytes() override { return capBytes_; }
    double freeFraction() override;

private:
    uint64_t capBytes_;
    host::PortableHostInfo portable_;
};
} // namespace plinova
