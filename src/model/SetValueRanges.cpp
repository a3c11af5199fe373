/*
 * Each function brings one outside number into its range without failing: it clamps or replaces
 * the value while that is still 64 bits or a double, and narrows it only afterwards.
 */
#include "model/SetValueRanges.h"

#include "model/Bank.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plinova::setValueRanges
{
namespace
{
    constexpr int64_t int32Max = std::numeric_limits<int32_t>::max();

    int32_t clampedTo (int64_t value, int64_t low, int64_t high)
    {
        return (int32_t) std::clamp (value, low, high);
    }
} // namespace

float measuredDb (double value, float fallback)
{
    // Tested before the cast, because a finite double such as 1e300 has no float value to convert
    // to.
    if (! std::isfinite (value) || std::abs (value) > (double) std::numeric_limits<float>::max())
        return fallback;
    return (float) value;
}

float gainDb (double value)
{
    // Too large for a float means 0 dB, not the maximum: 1e300 gives 0 dB, while 30 gives 24 dB.
    return std::clamp (measuredDb (value, 0.0f), minGainDb, maxGainDb);
}

int32_t milliseconds (int64_t value, int32_t fallback)
{
    return value < 0 ? fallback : (int32_t) std::min (value, int32Max);
}

int32_t gridRows (int64_t value)
{
    return clampedTo (value, 1, Bank::maxGridRows);
}

int32_t gridColumns (int64_t value)
{
    return clampedTo (value, 1, Bank::maxGridCols);
}

int32_t nameFontSize (int64_t value)
{
    return clampedTo (value, 0, maxNameFontSize);
}

int32_t autoColourMode (int64_t value)
{
    return value >= 0 && value <= 3 ? (int32_t) value : (int32_t) AutoColourMode::paletteCycle;
}

int32_t autoColourIndex (int64_t value)
{
    return clampedTo (value, 0, int32Max);
}
} // namespace plinova::setValueRanges
