#pragma once

#include "residency/SampleCache.h"

#include <cstdint>
#include <functional>
#include <unordered_map>

namespace plinova
{
// How much and how recently each cart of the open Set was played: a score
// that gains one per press and halves every two days, and the last press time.
// Message thread only.
class CueUsage
{
public:
    struct Record
    {
        double score = 0.0;
        int64_t lastPressMs = 0; // wall-clock ms
        int32_t playCount = 0;
    };

    // Per-second decay of the score: ln 2 / (2 days).
    static constexpr double kDecayPerSecond = 4.011268406018202e-6;

    CueUsage();

    // Adds a press at the clock's current time.
    void recordPress (int32_t cartId);
    void recordPressAt (int32_t cartId, int64_t nowMs);

    // 0 when the cart has no record or its score is <= 0; else the score
    // decayed to now x 200.
    float cartUsageScore (int32_t cartId) const;
    float cartUsageScoreAt (int32_t cartId, int64_t nowMs) const;

    // Loading a Set's stored usage, and the records to store.
    void setRecord (int32_t cartId, Record record) { records_[cartId] = record; }
    const std::unordered_map<int32_t, Record, CartIdHash>& records() const noexcept { return records_; }
    void clear() { records_.clear(); }

    // Wall clock in ms (juce::Time::currentTimeMillis by default).
    void setClock (std::function<int64_t()> clock) { clock_ = std::move (clock); }
    int64_t now() const { return clock_(); }

private:
    std::unordered_map<int32_t, Record, CartIdHash> records_;
    std::function<int64_t()> clock_;
};
} // namespace plinova
