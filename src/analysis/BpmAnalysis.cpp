/*
 * Estimates a tempo from mono samples and renders the result as locale-independent JSON. The
 * samples become one loudness value per 20 ms frame, then a curve of loudness rises, and that
 * curve is multiplied with delayed copies of itself, one delay per candidate tempo. Each stage
 * needs the whole output of the stage before it, and the cancel signal is polled throughout.
 */
#include "analysis/BpmAnalysis.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace plinova
{
juce::String formatFixedDecimal (double value, int decimals)
{
    // to_chars never looks at the locale.
    char buffer[64];
    // A value whose text would not fit the 64 bytes comes out as "0", so the JSON field still
    // holds a number.
    const auto r = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? juce::String (buffer, (size_t) (r.ptr - buffer)) : juce::String ("0");
}

juce::String formatBpmJson (double bpm, double confidence, double analysisSeconds)
{
    return "{\"producer\":\"plinova.analysis.bpm\",\"version\":1,\"bpm\":" + formatFixedDecimal (bpm, 2)
           + ",\"confidence\":" + formatFixedDecimal (confidence, 3)
           + ",\"analysis_seconds\":" + formatFixedDecimal (analysisSeconds, 2) + "}";
}

BpmEstimate estimateBpm (const std::vector<float>& samples, double sampleRate, const IngestAnalysisCancel& cancel)
{
    BpmEstimate result;
    if (isCancelRequested (cancel))
    {
        result.canceled = true;
        return result;
    }
    if (samples.empty() || ! (sampleRate > 0.0))
        return result;

    const int frameLength = std::max (64, (int) std::round (sampleRate * 0.02));
    // The size is capped first so the cast to int cannot overflow; leftover samples short of a
    // full frame are ignored.
    const int frameCount = (int) std::min<size_t> (samples.size(), (size_t) std::numeric_limits<int>::max()) / frameLength;
    if (frameCount < 16)
        return result;

    std::vector<double> rms ((size_t) frameCount);
    for (int i = 0; i < frameCount; ++i)
    {
        if (i % 16 == 0 && isCancelRequested (cancel))
        {
            result.canceled = true;
            return result;
        }
        const float* frame = samples.data() + (size_t) i * (size_t) frameLength;
        double sum = 0.0;
        for (int k = 0; k < frameLength; ++k)
            sum += (double) frame[k] * (double) frame[k];
        rms[(size_t) i] = std::sqrt (sum / frameLength);
    }

    std::vector<double> onset ((size_t) frameCount, 0.0);
    double total = 0.0;
    for (int i = 1; i < frameCount; ++i)
    {
        if (i % 16 == 0 && isCancelRequested (cancel))
        {
            result.canceled = true;
            return result;
        }
        // Only rises count, since a beat shows as a jump in level while a decay says nothing about
        // timing.
        const double rise = rms[(size_t) i] - rms[(size_t) i - 1];
        if (rise > 0.0)
        {
            onset[(size_t) i] = rise;
            total += rise;
        }
    }
    // Silence or a steady level has no rises to correlate, so the result stays not ok.
    if (total <= 1e-9)
        return result;

    const double frameSeconds = frameLength / sampleRate;
    double best = 0.0, bestBpm = 0.0;
    for (int step = 0; step <= 240; ++step)
    {
        if (isCancelRequested (cancel))
        {
            result.canceled = true;
            return result;
        }
        const double bpm = 60.0 + step * 0.5;
        // With 20 ms frames, 120 BPM is 0.5 s, or 25 frames. Neighbouring tempos can share a lag:
        // 118 to 122 BPM all round to 25 and score alike, which leaves 122 as the pick.
        const int lag = (int) std::round (60.0 / bpm / frameSeconds);
        if (lag <= 0 || lag >= frameCount)
            continue;
        double score = 0.0;
        for (int k = lag; k < frameCount; ++k)
            score += onset[(size_t) (k - lag)] * onset[(size_t) k];
        if (score > best * 1.02 || (score > best * 0.98 && bpm > bestBpm))
        {
            best = score;
            bestBpm = bpm;
        }
    }
    if (bestBpm <= 0.0 || best <= 0.0)
        return result;

    double energy = 0.0;
    for (const double o : onset)
        energy += o * o;
    result.ok = true;
    result.bpm = bestBpm;
    // The energy is the same sum at lag zero, so confidence is the share of it that recurs one
    // beat later.
    result.confidence = std::clamp (best / std::max (energy, 1e-9), 0.0, 1.0);
    return result;
}
} // namespace plinova
