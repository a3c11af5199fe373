/*
 * Reports free memory as a share of a fixed cap.
 */
#include "residency/CappedHostInfo.h"

#include <algorithm>

namespace plinova
{
double CappedHostInfo::freeFraction()
{
    if (capBytes_ == 0)
        return 0.0;
    const double freeBytes = (double) portable_.totalBytes() * portable_.freeFraction();
    // With a cap of 8 GB, 2 GB free gives 0.25 and 20 GB free gives 1.0.
    return std::min (1.0, std::min ((double) capBytes_, freeBytes) / (double) capBytes_);
}
} // namespace plinova
