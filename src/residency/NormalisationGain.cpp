/*
 * Turns a cue's measured loudness and true peak into a gain in dB, with the preset overload
 * passing its figures on.
 */
#include "residency/NormalisationGain.h"

#include "engine/ProcessingPresets.h"

#include <algorithm>

namespace plinova
{
float normalisationGainFor (float lufsDb, float truePeakDb, bool normalise, float targetLufs,
                            float maxBoostDb, float lowestGainDb) noexcept
{
    if (! normalise || lufsDb <= -119.0f)
        return 0.0f;

    float gain = targetLufs - lufsDb;
    if (gain > 0.0f)
    {
        // Target -14, measured -20 and true peak -3 ask for 6 dB but get 1.998; negative headroom
        // gives no boost, not a cut.
        const float headroom = -1.002f - truePeakDb;
        if (gain > headroom)
            gain = std::max (headroom, 0.0f);
    }
    return std::min (std::max (gain, lowestGainDb), maxBoostDb);
}

float normalisationGainFor (float lufsDb, float truePeakDb, const ProcessingParameters& preset) noexcept
{
    return normalisationGainFor (lufsDb, truePeakDb, preset.normEnabled, preset.normTargetLufs,
                                 preset.normMaxBoostDb, preset.normMaxCutDb);
}
} // namespace plinova
