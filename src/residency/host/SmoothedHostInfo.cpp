/*
 * Averages the inner readings exponentially and reports an accepted value that follows the
 * average.
 */
#include "residency/host/SmoothedHostInfo.h"

#include <algorithm>

namespace plinova::host
{
double SmoothedHostInfo::freeFraction()
{
    const double x = inner_.freeFraction();
    ema_ = ema_ < 0.0 ? x : ema_ + (x - ema_) * alpha_;
    const auto now = clock_.nowMs();
    if (ema_ < accepted_)
    {
        // From 0.6, a reading of 0.4 gives 0.6 - 0.2 * 0.35 = 0.53, accepted at once.
        accepted_ = ema_;
        acceptedAtMs_ = now;
    }
    else if (ema_ == accepted_)
    {
        acceptedAtMs_ = now;
    }
    else if (now - acceptedAtMs_ >= riseDelayMs_)
    {
        accepted_ = ema_;
        acceptedAtMs_ = now;
    }
    return std::clamp (accepted_, 0.0, 1.0);
}
} // namespace plinova::host
