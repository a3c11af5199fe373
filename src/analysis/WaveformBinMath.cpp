/*
 * Works on waveform bins, each a pair of peaks with a level and four frequency bands: merges a
 * range into one, blends two, picks a drawing colour and finds where the sound starts and ends.
 * The functions keep no state.
 */
#include "analysis/WaveformBinMath.h"

#include <algorithm>
#include <cmath>

namespace plinova
{
std::optional<WaveformBin> aggregateWaveformBins (const std::vector<WaveformBin>& bins, int first, int last)
{
    if (bins.empty())
        return std::nullopt;
    if (first > last)
        std::swap (first, last);
    // A range partly outside is cut to the bins, so -3 to 2 becomes 0 to 2. One wholly outside
    // ends up reversed, as 10 to 12 in 5 bins becomes 10 to 4, and gives nothing.
    first = std::max (first, 0);
    last = std::min (last, (int) bins.size() - 1);
    if (first > last)
        return std::nullopt;

    WaveformBin out = bins[(size_t) first];
    // Below any real level, so even a silent first bin is taken. The strict comparison keeps the
    // earliest of equally loud bins.
    float loudest = -1.0f;
    for (int i = first; i <= last; ++i)
    {
        const auto& b = bins[(size_t) i];
        out.min = std::min (out.min, b.min);
        out.max = std::max (out.max, b.max);
        const float level = std::max (std::abs (b.min), std::abs (b.max));
        // The peaks cover the whole range, but rms and the bands come together from the loudest
        // bin. Peaks of -0.2/0.5 and -0.8/0.3 merge to -0.8/0.5 with the second bin's bands.
        if (level > loudest)
        {
            loudest = level;
            out.rms = b.rms;
            out.low = b.low;
            out.lowMid = b.lowMid;
            out.highMid = b.highMid;
            out.high = b.high;
        }
    }
    return out;
}

WaveformBin lerpWaveformBin (const WaveformBin& a, const WaveformBin& b, float t)
{
    t = juce::jlimit (0.0f, 1.0f, t);
    auto mix = [t] (float x, float y) { return x + (y - x) * t; };
    // The values are given in the field order of WaveformBin, so reordering its fields would mix
    // them up.
    return { mix (a.min, b.min), mix (a.max, b.max), mix (a.rms, b.rms), mix (a.low, b.low),
             mix (a.lowMid, b.lowMid), mix (a.highMid, b.highMid), mix (a.high, b.high) };
}

juce::Colour waveformBinColour (const WaveformBin& bin, bool played)
{
    const float lowPart = std::max (bin.low, 0.0f) + std::max (bin.lowMid, 0.0f);
    const float highPart = std::max (bin.high, 0.0f) * 2.8f;
    const float highMidPart = std::max (bin.highMid, 0.0f) * 1.7f;
    // Dividing by the largest part puts the strongest colour at full strength, and q then sets the
    // brightness. Parts of 0.3, 0.14 and 0.17 with a peak of 0.5 give q = 0.71 and about 0.71 red,
    // 0.33 green and 0.40 blue.
    const float m = std::max ({ lowPart, highPart, highMidPart });
    float q = juce::jlimit (0.0f, 1.0f, std::max (std::abs (bin.max), std::abs (bin.min))) * 0.58f + 0.42f;
    q = juce::jlimit (0.34f, 1.0f, q);
    const float alpha = played ? 1.0f : 0.45f;
    if (m > 0.001f)
        return juce::Colour::fromFloatRGBA (q * lowPart / m, q * highPart / m, q * highMidPart / m, alpha);
    // With almost no band energy the division is avoided and the bin is grey.
    return juce::Colour::fromFloatRGBA (q * 0.4f, q * 0.4f, q * 0.4f, alpha);
}

std::pair<double, double> audibleRange (const std::vector<WaveformBin>& bins, double durationSeconds)
{
    const int n = (int) bins.size();
    if (n == 0 || durationSeconds <= 0.0)
        return { 0.0, std::max (durationSeconds, 0.0) };
    auto sounds = [&bins] (int i) {
        const auto& b = bins[(size_t) i];
        return std::max (std::abs (b.min), std::abs (b.max)) > 0.0f;
    };
    // A bin counts only with a sounding neighbour, so a lone click does not widen the range. With
    // 10 bins over 5 seconds and sound in bins 2, 5, 6 and 7, the range is 2.5 to 4.0 seconds.
    // Without such a pair it is the whole duration.
    int first = -1, last = -1;
    for (int i = 0; i < n - 1 && first < 0; ++i)
        if (sounds (i) && sounds (i + 1))
            first = i;
    for (int j = n - 1; j > 0 && last < 0; --j)
        if (sounds (j) && sounds (j - 1))
            last = j;
    if (first < 0 || last < 0 || last < first)
        return { 0.0, durationSeconds };
    return { first * durationSeconds / n, (last + 1) * durationSeconds / n };
}
} // namespace plinova
