#pragma once

namespace plinova
{
struct ProcessingParameters;

// Loudness normalisation gain in dB for a cue measured at lufsDb with the
// given true peak: 0 when the preset does not normalise or the cue was not
// measured (<= -119 LUFS); else target - lufs, a boost limited so the true
// peak stays at or below -1.002 dBTP, all limited to lowest gain .. largest boost.
float normalisationGainFor (float lufsDb, float truePeakDb, bool normalise, float targetLufs,
                            float maxBoostDb, float lowestGainDb) noexcept;

// The same with the switch and figures of a processing preset.
float normalisationGainFor (float lufsDb, float truePeakDb, const ProcessingParameters& preset) noexcept;
} // namespace plinova
