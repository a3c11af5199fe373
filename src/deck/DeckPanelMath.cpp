#include "deck/DeckPanelMath.h"

#include <cmath>

namespace plinova
{
double extrapolatePlayheadSeconds (const DeckTimeline& t, double overrideSeconds, double nowMs)
{
    if (overrideSeconds >= 0.0)
        return overrideSeconds;
    if (t.playing && t.renderTimeMs > 0.0 && t.blockSeconds > 0.0)
    {
        const double elapsed = juce::jlimit (0.0, 0.1, (nowMs - t.renderTimeMs) * 0.001);
        const double duration = std::max (0.0, t.durationSeconds);
        return juce::jlimit (0.0, duration, t.positionSeconds + t.blockAdvanceSeconds / t.blockSeconds * elapsed);
    }
    return t.positionSeconds;
}

float faderPositionToDb (float x)
{
    if (x <= 0.0f)
        return -100.0f;
    const double a = std::pow (10.0, -0.6);
    double b;
    if (x < 0.8f)
        b = (std::pow (10.0, (1.0 - x / 0.8) * -12.0 / 20.0) - a) / (1.0 - a);
    else
        b = std::pow (10.0, ((std::min (x, 1.0f) - 0.8) / 0.2) * 12.0 / 20.0);
    return b <= 0.0 ? -100.0f : (float) (20.0 * std::log10 (b));
}

float faderDbToPosition (float db)
{
    if (db <= -100.0f)
        return 0.0f;
    const double a = std::pow (10.0, -0.6);
    const double g = std::pow (10.0, db / 20.0);
    if (g < 1.0)
        return (float) (0.8 * (1.0 - 20.0 * std::log10 ((1.0 - g) * a + g) / -12.0));
    if (g < std::pow (10.0, 0.6))
        return 0.8f + (db / 12.0f) * 0.2f;
    return 1.0f;
}

juce::String formatSecondsTenthsStd (double seconds)
{
    if (! (seconds > 0.0) || ! std::isfinite (seconds))
        seconds = 0.0;
    const auto n = (long long) std::llround (seconds * 10.0);
    return juce::String::formatted ("%lld:%02d.%d", n / 600, (int) ((n / 10) % 60), (int) (n % 10));
}
} // namespace plinova
