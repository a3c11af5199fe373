#pragma once

#include <atomic>
#include <cstdint>

namespace plinova
{
// Bytes the planner holds, by kind: 1 metadata, 2 heads, 3 full regions
// (index 0 is not used).
struct ResidentBytes
{
    static constexpr uint8_t metadata = 1;
    static constexpr uint8_t heads = 2;
    static constexpr uint8_t fullRegions = 3;

    std::atomic<int64_t> byKind[4] {};

    int64_t total() const noexcept
    {
        int64_t sum = 0;
        for (const auto& counter : byKind)
            sum += counter.load();
        return sum;
    }
};
} // namespace plinova
