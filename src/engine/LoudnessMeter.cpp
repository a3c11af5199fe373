#include "engine/LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plinova
{
namespace
{
constexpr double kDefaultLoudnessRate = 48000.0;
constexpr int kTaps = TruePeakOversampler::tapsPerPhase;
constexpr int kHistory = kTaps - 1;        // input samples kept between blocks
constexpr int kBefore = kTaps / 2 - 1;     // samples left of the interpolated point
constexpr int kAfter = kTaps - kBefore - 1; // samples right of the centre sample

inline float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

// Weights of the fractional phases 1/4, 2/4 and 3/4 of the 4x interpolator:
// a sinc windowed by a Kaiser window (beta 8) over the taps, each phase
// normalised to unity gain at 0 Hz.
struct TruePeakFilter
{
    static constexpr int phases = TruePeakOversampler::oversampling - 1;
    float weights[phases][kTaps] {};

    TruePeakFilter()
    {
        constexpr double beta = 8.0;
        constexpr double half = kTaps / 2.0;
        const double norm = besselI0 (beta);
        for (int p = 0; p < phases; ++p)
        {
            const double fraction = (double) (p + 1) / TruePeakOversampler::oversampling;
            double w[kTaps];
            double sum = 0.0;
            for (int j = 0; j < kTaps; ++j)
            {
                const double t = fraction - (double) (j - kBefore);
                const double pt = juce::MathConstants<double>::pi * t;
                const double sinc = std::abs (t) < 1e-12 ? 1.0 : std::sin (pt) / pt;
                const double r = t / half;
                w[j] = sinc * besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / norm;
                sum += w[j];
            }
            for (int j = 0; j < kTaps; ++j)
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

const TruePeakFilter& truePeakFilter()
{
    static const TruePeakFilter filter;
    return filter;
}
} // namespace

double linearToDb (double x)
{
    return x > 0.0 ? std::max (20.0 * std::log10 (x), (double) kLevelFloorDb) : (double) kLevelFloorDb;
}

double meanSquareToLufs (double x)
{
    return x > 0.0 ? 10.0 * std::log10 (x) - 0.691 : -1000.0;
}

//==============================================================================
TruePeakOversampler::TruePeakOversampler (int channels)
    : channels_ ((size_t) std::max (channels, 0))
{
    truePeakFilter();
    for (auto& c : channels_)
        c.work.assign ((size_t) kHistory, 0.0f);
}

void TruePeakOversampler::push (int channel, double sample)
{
    const auto f = (float) sample;
    pushBlock (channel, &f, 1);
}

void TruePeakOversampler::pushBlock (int channel, const float* samples, int count)
{
    if (channel < 0 || channel >= (int) channels_.size() || count < 1)
        return;
    auto& c = channels_[(size_t) channel];
    c.work.resize ((size_t) (kHistory + count));
    float* dest = c.work.data() + kHistory;
    for (int i = 0; i < count; ++i)
        dest[i] = finiteOrZero (samples[i]);

    // The new samples complete the points around centres pushed - kAfter
    // onwards; centres before the first sample are not interpolated.
    const int64_t firstCentre = c.pushed - kAfter;
    const int skip = (int) std::clamp<int64_t> (-firstCentre, 0, count);
    c.pushed += count;
    interpolate (c, count, skip);
}

void TruePeakOversampler::interpolate (Channel& c, int count, int skip)
{
    if ((int) out_.size() < count)
        out_.resize ((size_t) count);
    const auto& filter = truePeakFilter();
    const float* in = c.work.data();
    if (skip < count)
    {
        for (int p = 0; p < TruePeakFilter::phases; ++p)
        {
            const float* w = filter.weights[p];
            float* out = out_.data();
            juce::FloatVectorOperations::multiply (out, in, w[0], count);
            for (int j = 1; j < kTaps; ++j)
                juce::FloatVectorOperations::addWithMultiply (out, in + j, w[j], count);
            const auto range = juce::FloatVectorOperations::findMinAndMax (out + skip, count - skip);
            peak_ = std::max ({ peak_, -range.getStart(), range.getEnd() });
        }
    }
    std::memmove (c.work.data(), c.work.data() + count, sizeof (float) * (size_t) kHistory);
}

double TruePeakOversampler::flush()
{
    const float zeros[kAfter] {};
    for (auto& c : channels_)
    {
        if (c.pushed == 0)
            continue;
        // The last kAfter centres see zeros after the end.
        c.work.resize ((size_t) (kHistory + kAfter));
        std::copy (zeros, zeros + kAfter, c.work.data() + kHistory);
        const int64_t firstCentre = c.pushed - kAfter;
        const int skip = (int) std::clamp<int64_t> (-firstCentre, 0, kAfter);
        c.pushed += kAfter;
        interpolate (c, kAfter, skip);
        c.pushed = 0;
        c.work.assign ((size_t) kHistory, 0.0f);
    }
    return (double) peak_;
}

//==============================================================================
LoudnessMeter::LoudnessMeter (int channels, double sampleRate)
    : channels_ (channels), sampleRate_ (sampleRate), oversampler_ (channels)
{
    const double fs = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : kDefaultLoudnessRate;
    {
        const double k = std::tan (juce::MathConstants<double>::pi * 1681.974450955533 / fs);
        const double vh = std::pow (10.0, 0.19999219269866736);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double q = 0.7071752369554196;
        const double a0 = 1.0 + k / q + k * k;
        shelf_.b0 = (vh + vb * k / q + k * k) / a0;
        shelf_.b1 = 2.0 * (k * k - vh) / a0;
        shelf_.b2 = (vh - vb * k / q + k * k) / a0;
        shelf_.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf_.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        const double k = std::tan (juce::MathConstants<double>::pi * 38.13547087602444 / fs);
        const double q = 0.5003270373238773;
        const double d = 1.0 + k / q + k * k;
        highPass_.b0 = 1.0;
        highPass_.b1 = -2.0;
        highPass_.b2 = 1.0;
        highPass_.a1 = 2.0 * (k * k - 1.0) / d;
        highPass_.a2 = (1.0 - k / q + k * k) / d;
    }
    const auto n = (size_t) std::max (channels, 0);
    shelfState_.resize (n);
    highPassState_.resize (n);
    blockLength_ = std::max ((int) std::lround (0.4 * fs), 1);
    hop_ = std::max ((int) std::lround (0.1 * fs), 1);
    ring_.assign ((size_t) blockLength_, 0.0);
}

void LoudnessMeter::process (const juce::AudioBuffer<float>& block, int frames)
{
    process (block.getArrayOfReadPointers(), block.getNumChannels(), std::min (frames, block.getNumSamples()));
}

void LoudnessMeter::process (const float* const* block, int blockChannels, int frames)
{
    if (frames < 1 || channels_ < 1 || block == nullptr)
        return;
    const int channels = std::min (blockChannels, channels_);
    if ((int) clean_.size() < frames)
    {
        clean_.resize ((size_t) frames);
        energy_.resize ((size_t) frames);
    }
    std::fill (energy_.begin(), energy_.begin() + frames, 0.0);

    double* energy = energy_.data();
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = block[ch];
        float* clean = clean_.data();
        for (int i = 0; i < frames; ++i)
            clean[i] = finiteOrZero (x[i]);

        const auto range = juce::FloatVectorOperations::findMinAndMax (clean, frames);
        samplePeak_ = std::max ({ samplePeak_, (double) -range.getStart(), (double) range.getEnd() });
        oversampler_.pushBlock (ch, clean, frames);

        // Both K-weighting stages, direct form I, state carried across blocks.
        const auto s = shelf_, h = highPass_;
        auto sh = shelfState_[(size_t) ch];
        auto hp = highPassState_[(size_t) ch];
        for (int i = 0; i < frames; ++i)
        {
            const double in = (double) clean[i];
            const double y1 = s.b0 * in + s.b1 * sh.x1 + s.b2 * sh.x2 - s.a1 * sh.y1 - s.a2 * sh.y2;
            sh.x2 = sh.x1;
            sh.x1 = in;
            sh.y2 = sh.y1;
            sh.y1 = y1;
            const double y2 = h.b0 * y1 + h.b1 * hp.x1 + h.b2 * hp.x2 - h.a1 * hp.y1 - h.a2 * hp.y2;
            hp.x2 = hp.x1;
            hp.x1 = y1;
            hp.y2 = hp.y1;
            hp.y1 = y2;
            energy[i] += y2 * y2;
        }
        shelfState_[(size_t) ch] = sh;
        highPassState_[(size_t) ch] = hp;
    }

    for (int i = 0; i < frames; ++i)
    {
        const double e = energy[i];
        totalSum_ += e;
        auto& slot = ring_[(size_t) ringPos_];
        windowSum_ -= slot;
        slot = e;
        windowSum_ += e;
        if (++ringPos_ == blockLength_)
            ringPos_ = 0;
        ++framesCounted_;
        if (framesCounted_ >= blockLength_ && (framesCounted_ - blockLength_) % hop_ == 0)
            blockMeanSquares_.push_back (windowSum_ / blockLength_);
    }
}

bool LoudnessMeter::finish (float& lufsOut, float& truePeakOut)
{
    if (framesCounted_ < 1 || channels_ < 1)
        return false;

    double loudness = kLevelFloorDb;
    if (blockMeanSquares_.empty())
    {
        const double mean = totalSum_ / (double) framesCounted_;
        if (mean > 0.0)
            loudness = std::max (meanSquareToLufs (mean), (double) kLevelFloorDb);
    }
    else
    {
        double sum = 0.0;
        int64_t count = 0;
        for (const double m : blockMeanSquares_)
            if (m > 0.0 && meanSquareToLufs (m) >= -70.0)
            {
                sum += m;
                ++count;
            }
        if (count > 0)
        {
            const double relative = meanSquareToLufs (sum / (double) count) - 10.0;
            double gated = 0.0;
            int64_t gatedCount = 0;
            for (const double m : blockMeanSquares_)
            {
                if (m <= 0.0)
                    continue;
                const double l = meanSquareToLufs (m);
                if (l >= -70.0 && l >= relative)
                {
                    gated += m;
                    ++gatedCount;
                }
            }
            if (gatedCount > 0)
                loudness = std::max (meanSquareToLufs (gated / (double) gatedCount), (double) kLevelFloorDb);
        }
    }
    lufsOut = (float) loudness;

    const double peak = std::max (oversampler_.flush(), samplePeak_);
    truePeakOut = (float) linearToDb (peak);
    return true;
}

//==============================================================================
double LoudnessMeter::integratedLoudness (const juce::AudioBuffer<float>& audio, double rate, float floor)
{
    LoudnessMeter meter (audio.getNumChannels(), rate > 0.0 ? rate : kDefaultLoudnessRate);
    meter.process (audio, audio.getNumSamples());
    float lufs = kLevelFloorDb, truePeakDb = kLevelFloorDb;
    if (! meter.finish (lufs, truePeakDb))
        return floor;
    return std::max ((double) lufs, (double) floor);
}

double LoudnessMeter::truePeak (const juce::AudioBuffer<float>& audio, float samplePeak)
{
    TruePeakOversampler oversampler (audio.getNumChannels());
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        oversampler.pushBlock (ch, audio.getReadPointer (ch), audio.getNumSamples());
    return std::max (oversampler.flush(), (double) samplePeak);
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
            const float v = finiteOrZero (x[i]);
            peak = std::max (peak, std::abs (v));
            sumSquares += (double) v * (double) v;
        }
    }

    levels.peakDb = (float) linearToDb ((double) peak);
    const double meanSquare = sumSquares / ((double) channels * (double) frames);
    levels.rmsDb = meanSquare > 0.0 ? (float) std::max (10.0 * std::log10 (meanSquare), (double) kLevelFloorDb) : kLevelFloorDb;

    LoudnessMeter meter (channels, rate > 0.0 ? rate : kDefaultLoudnessRate);
    meter.process (audio, frames);
    meter.finish (levels.lufsDb, levels.truePeakDb);
    return levels;
}
} // namespace plinova
