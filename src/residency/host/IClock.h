#pragma once

#include <cstdint>

namespace plinova::host
{
// Milliseconds of a monotonic clock.
class IClock
{
public:
    virtual ~IClock() = default;
    virtual int64_t nowMs() = 0;
};
} // namespace plinova::host
