#include "engine/LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace plinova
{
namespace
{
constexpr double kDefaultLoudnessRate = 48000.0;

float levelDb (double power, double scale)
{
    return power > 0.0 ? (float) std::max (scale * std::log10 (power), (double) kLevelFloorDb) : kLevelFloorDb;
}

struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The two K-weighting stages of BS.1770, computed from the rate.
void kWeightingCoefficients (double fs, Biquad& shelf, Biquad& highPass)
{
    {
        const double k = std::tan (juce::MathConstants<double>::pi * 1681.974450955533 / fs);
        const double vh = std::pow (10.0, 3.999843853973347 / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double q = 0.7071752369554196;
        const double a0 = 1.0 + k / q + k * k;
        shelf.b0 = (vh + vb * k / q + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / q + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        const double k = std::tan (juce::MathConstants<double>::pi * 38.13547087602444 / fs);
        const double q = 0.5003270373238773;
        const double a0 = 1.0 + k / q + k * k;
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / a0;
        highPass.a2 = (1.0 - k / q + k * k) / a0;
    }
}

// Direct form I state of one biquad.
struct BiquadState
{
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double process (const Biquad& c, double x) noexcept
    {
        const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Weights of the fractional phases 1/4, 2/4 and 3/4 of the 4x interpolator:
// a sinc windowed by a Kaiser window (beta 8) over the taps, each phase
// normalised to unity gain at 0 Hz.
struct TruePeakFilter
{
    static constexpr int phases = LoudnessMeter::truePeakOversampling - 1;
    static constexpr int taps = LoudnessMeter::truePeakTapsPerPhase;
    float weights[phases][taps] {};

    TruePeakFilter()
    {
        constexpr double beta = 8.0;
        constexpr double half = taps / 2.0;
        const double norm = besselI0 (beta);
        for (int p = 0; p < phases; ++p)
        {
            const double fraction = (double) (p + 1) / LoudnessMeter::truePeakOversampling;
            double w[taps];
            double sum = 0.0;
            for (int j = 0; j < taps; ++j)
            {
                const double t = fraction - (double) (j - (taps / 2 - 1));
                const double pt = juce::MathConstants<double>::pi * t;
                const double sinc = std::abs (t) < 1e-12 ? 1.0 : std::sin (pt) / pt;
                const double r = t / half;
                w[j] = sinc * besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / norm;
                sum += w[j];
            }
            for (int j = 0; j < taps; ++j)
                weights[p][j] = (float) (w[j] / sum);
        }
    }

    // Modified Bessel function of the first kind, order 0 (power series).
    static double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 64 && term > 1e-15 * sum; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    }
};
} // namespace

double LoudnessMeter::loudnessFromMeanSquare (double meanSquare)
{
    return meanSquare > 0.0 ? 10.0 * std::log10 (meanSquare) - 0.691 : -1000.0;
}

double LoudnessMeter::integratedLoudness (const juce::AudioBuffer<float>& audio, double rate, float floor)
{
    const int frames = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    if (frames < 1 || channels < 1)
        return floor;

    const double fs = rate > 0.0 ? rate : kDefaultLoudnessRate;
    Biquad shelf, highPass;
    kWeightingCoefficients (fs, shelf, highPass);

    const int block = std::max (1, (int) std::lround (0.4 * fs));
    const int hop = std::max (1, (int) std::lround (0.1 * fs));

    std::vector<BiquadState> shelfState ((size_t) channels), highPassState ((size_t) channels);
    std::vector<const float*> data ((size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
        data[(size_t) ch] = audio.getReadPointer (ch);

    std::vector<double> ring ((size_t) block, 0.0);
    std::vector<double> blockPowers;
    blockPowers.reserve ((size_t) (frames / hop + 1));
    double runningSum = 0.0;
    double totalPower = 0.0;

    for (int i = 0; i < frames; ++i)
    {
        double power = 0.0;
        for (int ch = 0; ch < channels; ++ch)
        {
            const double y = highPassState[(size_t) ch].process (highPass,
                                                                  shelfState[(size_t) ch].process (shelf, (double) data[(size_t) ch][i]));
            power += y * y;
        }
        totalPower += power;

        auto& slot = ring[(size_t) (i % block)];
        runningSum += power - slot;
        slot = power;

        const int64_t j = (int64_t) i + 1;
        if (j >= block && (j - block) % hop == 0)
            blockPowers.push_back (std::max (0.0, runningSum / block));
    }

    if (blockPowers.empty())
        return std::max (loudnessFromMeanSquare (totalPower / frames), (double) floor);

    double gatedSum = 0.0;
    int64_t gatedCount = 0;
    for (const double p : blockPowers)
        if (loudnessFromMeanSquare (p) >= -70.0)
        {
            gatedSum += p;
            ++gatedCount;
        }

    if (gatedCount == 0)
        return floor;

    const double relativeThreshold = loudnessFromMeanSquare (gatedSum / (double) gatedCount) - 10.0;

    double sum = 0.0;
    int64_t count = 0;
    for (const double p : blockPowers)
    {
        const double l = loudnessFromMeanSquare (p);
        if (l >= -70.0 && l >= relativeThreshold)
        {
            sum += p;
            ++count;
        }
    }

    const double integrated = count > 0 ? loudnessFromMeanSquare (sum / (double) count) : -1000.0;
    return std::max (integrated, (double) floor);
}

double LoudnessMeter::truePeak (const juce::AudioBuffer<float>& audio, float samplePeak)
{
    static const TruePeakFilter filter;

    constexpr int taps = truePeakTapsPerPhase;
    constexpr int before = taps / 2 - 1; // input samples before the interpolated point
    constexpr int chunk = 1024;

    const int frames = audio.getNumSamples();
    float peak = 0.0f;
    std::vector<float> window ((size_t) (chunk + taps), 0.0f);
    std::vector<float> acc ((size_t) chunk, 0.0f);

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* x = audio.getReadPointer (ch);
        for (int start = 0; start < frames; start += chunk)
        {
            const int count = std::min (chunk, frames - start);

            // window[i] is x[start - before + i]; samples outside the audio are 0.
            const int first = start - before;
            for (int i = 0; i < count + taps - 1; ++i)
            {
                const int index = first + i;
                window[(size_t) i] = index >= 0 && index < frames ? x[index] : 0.0f;
            }

            for (int p = 0; p < truePeakOversampling - 1; ++p)
            {
                const float* w = filter.weights[p];
                float* out = acc.data();
                juce::FloatVectorOperations::multiply (out, window.data(), w[0], count);
                for (int j = 1; j < taps; ++j)
                    juce::FloatVectorOperations::addWithMultiply (out, window.data() + j, w[j], count);

                const auto range = juce::FloatVectorOperations::findMinAndMax (out, count);
                peak = std::max ({ peak, -range.getStart(), range.getEnd() });
            }
        }
    }

    return std::max ((double) peak, (double) samplePeak);
}

BufferLevels LoudnessMeter::measure (const juce::AudioBuffer<float>& audio, double rate)
{
    BufferLevels levels { kLevelFloorDb, kLevelFloorDb, kLevelFloorDb, kLevelFloorDb };

    const int frames = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    if (frames < 1 || channels < 1)
        return levels;

    float peak = 0.0f;
    double sumSquares = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = audio.getReadPointer (ch);
        for (int i = 0; i < frames; ++i)
        {
            peak = std::max (peak, std::abs (x[i]));
            sumSquares += (double) x[i] * (double) x[i];
        }
    }

    levels.peakDb = levelDb ((double) peak, 20.0);
    levels.rmsDb = levelDb (sumSquares / ((double) channels * (double) frames), 10.0);
    levels.lufsDb = (float) integratedLoudness (audio, rate > 0.0 ? rate : kDefaultLoudnessRate, kLevelFloorDb);
    levels.truePeakDb = levelDb (truePeak (audio, peak), 20.0);
    return levels;
}
} // namespace plinova
