/*
 * Works out cue times in seconds from trims in milliseconds and formats them, with unknown source
 * lengths handled apart.
 */
#include "cartwall/CueDurations.h"

#include <cmath>

namespace plinova
{
double effectiveCueDurationSeconds (double s, int trimStartMs, int trimEndMs)
{
    const double c = (double) juce::jmax (0, trimStartMs) / 1000.0;
    const bool known = s > 0.0 && std::isfinite (s);
    if (trimEndMs < 0)
        return known ? juce::jmax (0.0, s - c) : s;
    const double e = (double) trimEndMs / 1000.0;
    // A 10 s source trimmed from 2000 to 15000 ms gives 8; with the source unknown, the trim end
    // alone gives 13.
    return known ? juce::jmax (0.0, juce::jmin (s, e) - c) : juce::jmax (0.0, e - c);
}

double remainingAfterTrimStart (double p, int trimStartMs, bool countsFromStart)
{
    if (! (p > 0.0) || ! std::isfinite (p))
        return 0.0;
    if (countsFromStart)
        return p;
    return juce::jmax (0.0, p - (double) juce::jmax (0, trimStartMs) / 1000.0);
}

juce::String formatMinutesSecondsTenths (double seconds)
{
    // Rounding before splitting carries properly: 59.96 becomes 600 tenths and reads 1:00.0.
    const long long tenths = std::llround (juce::jmax (0.0, seconds) * 10.0);
    const long long minutes = tenths / 600;
    const int secs = (int) ((tenths / 10) % 60);
    const int tenth = (int) (tenths % 10);
    return juce::String::formatted ("%lld:%02d.%d", minutes, secs, tenth);
}
} // namespace plinova
