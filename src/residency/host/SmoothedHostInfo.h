#pragma once

#include "residency/IHostInfo.h"
#include "residency/host/IClock.h"

namespace plinova::host
{
// Smooths the free fraction of another source: falls act at once, rises only
// after 1.5 s. Planning thread only.
class SmoothedHostInfo final : public IHostInfo
{
public:
    SmoothedHostInfo (IHostInfo& inner, IClock& clock) : inner_ (inner), clock_ (clock) {}
    uint64_t totalBytes() override { return inner_.totalBytes(); }
    double freeFraction() override;

private:
    IHostInfo& inner_;
    IClock& clock_;
    const double alpha_ = 0.35;
    const int64_t riseDelayMs_ = 1500;
    double ema_ = -1.0;
    double accepted_ = 1.0;
    int64_t acceptedAtMs_ = 0;
};
} // namespace plinova::host
