/*
 * Keeps a decaying score per cart: a press ages the stored score to the press time and adds one,
 * while a query ages it without storing anything.
 */
#include "residency/CueUsage.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace plinova
{
CueUsage::CueUsage() : clock_ ([] { return juce::Time::currentTimeMillis(); })
{
}

void CueUsage::recordPress (int32_t cartId)
{
    recordPressAt (cartId, clock_());
}

void CueUsage::recordPressAt (int32_t cartId, int64_t nowMs)
{
    auto& r = records_[cartId];
    if (r.lastPressMs > 0)
    {
        // A clock set back would give a negative age and raise the score, so the age stops at 0.
        const double age = std::max (0.0, (double) (nowMs - r.lastPressMs) / 1000.0);
        r.score *= std::exp (-age * kDecayPerSecond);
    }
    r.score += 1.0;
    r.lastPressMs = nowMs;
    ++r.playCount;
}

float CueUsage::cartUsageScore (int32_t cartId) const
{
    return cartUsageScoreAt (cartId, clock_());
}

float CueUsage::cartUsageScoreAt (int32_t cartId, int64_t nowMs) const
{
    const auto it = records_.find (cartId);
    if (it == records_.end() || it->second.score <= 0.0)
        return 0.0f;
    const double age = std::max (0.0, (double) (nowMs - it->second.lastPressMs) / 1000.0);
    // One press read two days later gives 1 x 0.5 x 200 = 100.
    return (float) (it->second.score * std::exp (-age * kDecayPerSecond) * 200.0);
}
} // namespace plinova
