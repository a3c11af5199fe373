/*
 * Turns free physical memory into a pressure level, and a level into one of four bands. step()
 * takes its target from nextBand(), which moves one band at most, and then delays falls by the
 * time of the last change.
 */
#include "app/MemoryGovernor.h"

namespace plinova
{
const char* MemoryGovernor::bandName (int band) noexcept
{
    switch (band)
    {
        case calm: return "CALM";
        case warn: return "WARN";
        case high: return "HIGH";
        case crit: return "CRIT";
        default: return "?";
    }
}

float MemoryGovernor::systemPressure (uint64_t availableBytes) noexcept
{
    constexpr uint64_t mib = 1024ull * 1024ull;
    if (availableBytes > 4096 * mib)
        return 0.0f;
    if (availableBytes > 2048 * mib)
        return 0.3f;
    if (availableBytes > 1024 * mib)
        return 0.6f;
    if (availableBytes > 512 * mib)
        return 0.85f;
    return 1.0f;
}

int MemoryGovernor::nextBand (int current, float level) noexcept
{
    // Leaving a band downwards takes a lower level than entering it: 0.5 keeps warn (at least
    // 0.45) but does not lift calm (above 0.55).
    switch (current)
    {
        case calm: return level > 0.55f ? warn : calm;
        case warn: return level > 0.8f ? high : level >= 0.45f ? warn : calm;
        case high: return level > 0.97f ? crit : level >= 0.7f ? high : warn;
        case crit: return level >= 0.9f ? crit : high;
        default: return calm;
    }
}

bool MemoryGovernor::step (float level, uint32_t nowMs) noexcept
{
    const int next = nextBand (band_, level);
    if (next == band_)
        return false;
    const bool rise = next == band_ + 1;
    if (! rise && changedAtMs_ != 0 && nowMs - changedAtMs_ < fallHoldMs)
        return false;
    previous_ = band_;
    band_ = next;
    // 0 is kept for "never changed", so a change at time 0 is stored as 1.
    changedAtMs_ = nowMs == 0 ? 1 : nowMs;
    return true;
}
} // namespace plinova
