#pragma once

#include "residency/IHeatProvider.h"
#include "residency/host/IClock.h"

#include <cstdint>
#include <shared_mutex>
#include <unordered_map>

namespace plinova::host
{
// Heat per cue, decaying with a half-life of seven days. Nothing writes it
// yet, so every cue reads 0.
class HeatLedger final : public IHeatProvider
{
public:
    explicit HeatLedger (IClock& clock) : clock_ (clock) {}
    float heatOf (uint64_t cueId) override;

private:
    struct Entry
    {
        double heat = 0.0;
        int64_t stampMs = 0;
    };
    struct IdHash
    {
        size_t operator() (uint64_t id) const noexcept;
    };

    IClock& clock_;
    const double decayPerMs = 0.69314718055994530942 / 604800000.0;
    mutable std::shared_mutex lock_;
    std::unordered_map<uint64_t, Entry, IdHash> entries_;
};
} // namespace plinova::host
