#pragma once

#include <cstdint>

namespace plinova
{
// The memory governor's band, from a pressure level 0..1 taken once a
// second: rises apply at once, falls only 3000 ms after the last change.
class MemoryGovernor
{
public:
    enum Band
    {
        calm = 0,
        warn = 1,
        high = 2,
        crit = 3
    };
    static constexpr uint32_t fallHoldMs = 3000;

    static const char* bandName (int band) noexcept;
    // System pressure from the available physical memory.
    static float systemPressure (uint64_t availableBytes) noexcept;
    // The band the level points to from the current one (hysteresis only).
    static int nextBand (int current, float level) noexcept;

    // One governor step; true when the band changed (previous() tells from what).
    bool step (float level, uint32_t nowMs) noexcept;

    int band() const noexcept { return band_; }
    int previous() const noexcept { return previous_; }
    bool rose() const noexcept { return band_ > previous_; }

private:
    int band_ = calm;
    int previous_ = calm;
    uint32_t changedAtMs_ = 0; // 0: never
};
} // namespace plinova
