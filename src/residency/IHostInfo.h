#pragma once

#include <cstdint>

namespace plinova
{
// The machine's memory as the planner sees it.
class IHostInfo
{
public:
    virtual ~IHostInfo() = default;
    // Planner constructor only: sets the memory tier.
    virtual uint64_t totalBytes() = 0;
    // Planning thread, once per pass: 0..1, sets the pressure level.
    virtual double freeFraction() = 0;
};
} // namespace plinova
