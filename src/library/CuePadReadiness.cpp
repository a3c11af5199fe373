/*
 * Decides whether a stored cue row may be used with its asset, through a chain of checks that
 * stops at the first mismatch. The row's length is recomputed from its frames and rate, then
 * becomes the measure for the asset's duration and for the trims.
 */
#include "library/CuePadReadiness.h"

#include <cmath>
#include <limits>

namespace plinova
{
namespace
{
    constexpr double rateTolerance = 0.001;
    constexpr double loudnessTolerance = 0.01;
    constexpr int64_t durationToleranceMs = 4;
    constexpr double unmeasuredLoudness = -199.0;

    // The row's duration in ms, or 0 when it cannot be computed.
    int64_t rowDurationMs (int64_t frames, double rate)
    {
        if (frames < 1 || ! std::isfinite (rate) || rate < 8000.0 || rate > 768000.0)
            return 0;
        // 441000 frames at 44100 give 10000 ms.
        const double d = (double) frames * 1000.0 / rate;
        if (! std::isfinite (d) || d <= 0.0 || d > (double) std::numeric_limits<int32_t>::max())
            return 0;
        return (int64_t) std::llround (d);
    }
} // namespace

bool validateCueMetaRow (const juce::String& expectedAssetId, const CueMetaRowValues& row)
{
    if (expectedAssetId.isEmpty() || row.rowAssetId != expectedAssetId)
        return false;
    if (row.status != cuemeta::statusReady || row.metaVersion != cuemeta::contractVersion)
        return false;
    if (row.channels < 1 || row.channels > 64 || row.channels != row.assetChannels)
        return false;
    // Written as a negated <= so that a NaN rate fails as well.
    if (row.assetSampleRate <= 0 || ! (std::abs (row.srcRate - (double) row.assetSampleRate) <= rateTolerance))
        return false;
    // The same form makes a NaN loudness on either side fail.
    if (! (row.lufs > unmeasuredLoudness && row.assetLufsDb > unmeasuredLoudness
           && std::abs (row.lufs - row.assetLufsDb) <= loudnessTolerance))
        return false;
    if (row.seekSafe == 0 || row.peaksLoBytes <= 0 || row.peaksHiBytes <= 0 || row.miniBytes <= 0)
        return false;

    const auto durationMs = rowDurationMs (row.srcFrames, row.srcRate);
    if (durationMs <= 0)
        return false;
    if (row.assetDurationMs < cuemeta::minimumCueMs)
        return false;
    if (std::abs ((int64_t) row.assetDurationMs - durationMs) > durationToleranceMs)
        return false;

    if (row.autoTrimStartMs < 0 || row.autoTrimStartMs >= durationMs)
        return false;
    // An end of -1 passes without a range check; another end must lie after the start and may
    // equal the full duration.
    return row.autoTrimEndMs == -1 || (row.autoTrimEndMs > row.autoTrimStartMs && row.autoTrimEndMs <= durationMs);
}

bool cueLengthAtLeast250ms (int64_t frames, double rate)
{
    // At a rate of 44100 the limit is 11025 frames, so 11024 fail.
    return frames > 0 && std::isfinite (rate) && rate > 0.0 && (double) frames >= rate * 0.25;
}
} // namespace plinova
