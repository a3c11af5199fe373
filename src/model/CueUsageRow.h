#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// One row of a Set file's cue usage: play telemetry of one pad, keyed by the
// stable Bank id and the slot so that it survives export and import.
struct CueUsageRow
{
    juce::String stableBankId;
    int32_t slot = 0;
    juce::String title;        // the cart's name when written
    int32_t playCount = 0;
    double score = 0.0;        // decayed usage score
    juce::String lastPlayedIso; // ISO 8601 basic form; empty when never recorded

    bool operator== (const CueUsageRow&) const = default;
};
} // namespace plinova
