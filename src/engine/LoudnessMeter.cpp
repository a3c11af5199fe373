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
constexpr int kPieceFrames = TruePeakOversampler::blockFrames; // frames the meter takes at a time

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

// The interpolator's inner loop: `width` neighbouring points of all three
// phases at once, tap by tap, each accumulated in float in tap order. Vectors
// gives Vec, a vector of floats, and UnalignedVec, the same for loads from
// any float; the loops have fixed counts, so the compiler keeps the
// accumulators in registers. No vector crosses a function boundary, so the
// wide form can be built for one processor alone.
template <typename Vectors, int vectors>
struct TruePeakKernel
{
    using Vec = typename Vectors::Vec;
    using UnalignedVec = typename Vectors::UnalignedVec;
    static constexpr int lanes = (int) (sizeof (Vec) / sizeof (float));
    static constexpr int width = lanes * vectors;
    static constexpr int phases = TruePeakFilter::phases;

    // The points in[0 .. width) of every phase (reading in[0 .. width + taps
    // - 1)); folds the magnitudes of the first `count` into best (all of
    // them) or partialBest (fewer).
    [[gnu::always_inline]] static inline void group (const float* in, const TruePeakFilter& filter, int count, Vec& best,
                                                     float& partialBest) noexcept
    {
        Vec acc[phases][vectors];
        for (int p = 0; p < phases; ++p)
            for (int k = 0; k < vectors; ++k)
                acc[p][k] = *reinterpret_cast<const UnalignedVec*> (in + k * lanes) * filter.weights[p][0];
        for (int j = 1; j < kTaps; ++j)
        {
            Vec x[vectors];
            for (int k = 0; k < vectors; ++k)
                x[k] = *reinterpret_cast<const UnalignedVec*> (in + j + k * lanes);
            for (int p = 0; p < phases; ++p)
                for (int k = 0; k < vectors; ++k)
                    acc[p][k] += x[k] * filter.weights[p][j];
        }
        if (count == width)
        {
            for (int p = 0; p < phases; ++p)
                for (int k = 0; k < vectors; ++k)
                {
                    const Vec magnitude = acc[p][k] < 0 ? -acc[p][k] : acc[p][k];
                    best = best < magnitude ? magnitude : best;
                }
        }
        else
        {
            for (int p = 0; p < phases; ++p)
                for (int n = 0; n < count; ++n)
                    partialBest = std::max (partialBest, std::abs (acc[p][n / lanes][n % lanes]));
        }
    }

    // Largest |value| over the points [from, to) of `in`, which must be
    // readable up to to + width + taps.
    [[gnu::always_inline]] static inline float peak (const float* in, int from, int to, const TruePeakFilter& filter) noexcept
    {
        Vec best {};
        float result = 0.0f;
        int i = from;
        for (; i + width <= to; i += width)
            group (in + i, filter, width, best, result);
        if (i < to)
            group (in + i, filter, to - i, best, result);
        for (int k = 0; k < lanes; ++k)
            result = std::max (result, best[k]);
        return result;
    }
};

// One K-weighting stage, direct form I: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
template <typename Biquad, typename State>
inline double kWeightingStep (const Biquad& f, State& s, double in) noexcept
{
    const double y = f.b0 * in + f.b1 * s.x1 + f.b2 * s.x2 - f.a1 * s.y1 - f.a2 * s.y2;
    s.x2 = s.x1;
    s.x1 = in;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// Both K-weighting stages of two channels side by side (their recursions
// overlap), state carried across calls; adds each filtered sample's square to
// energy, the first channel's first.
template <typename Biquad, typename State>
void kWeightTwoChannels (const Biquad& shelfIn, const Biquad& highPassIn, const float* a, const float* b,
                         State& shelfA, State& highPassA, State& shelfB, State& highPassB, double* energy, int frames) noexcept
{
    // Local copies throughout: the stores into energy cannot touch them.
    const auto shelf = shelfIn, highPass = highPassIn;
    auto sa = shelfA, ha = highPassA, sb = shelfB, hb = highPassB;
    for (int i = 0; i < frames; ++i)
    {
        const double ya = kWeightingStep (highPass, ha, kWeightingStep (shelf, sa, (double) a[i]));
        const double yb = kWeightingStep (highPass, hb, kWeightingStep (shelf, sb, (double) b[i]));
        energy[i] += ya * ya;
        energy[i] += yb * yb;
    }
    shelfA = sa;
    highPassA = ha;
    shelfB = sb;
    highPassB = hb;
}

template <typename Biquad, typename State>
void kWeightOneChannel (const Biquad& shelfIn, const Biquad& highPassIn, const float* a, State& shelfA, State& highPassA,
                        double* energy, int frames) noexcept
{
    const auto shelf = shelfIn, highPass = highPassIn;
    auto sa = shelfA, ha = highPassA;
    for (int i = 0; i < frames; ++i)
    {
        const double ya = kWeightingStep (highPass, ha, kWeightingStep (shelf, sa, (double) a[i]));
        energy[i] += ya * ya;
    }
    shelfA = sa;
    highPassA = ha;
}

// Sum of the squares of the finite samples (non-finite ones count as 0), in
// four running sums.
double sumOfSquares (const float* x, int frames) noexcept
{
    double sums[4] = {};
    int i = 0;
    for (; i + 4 <= frames; i += 4)
        for (int k = 0; k < 4; ++k)
        {
            const double v = finiteOrZero (x[i + k]);
            sums[k] += v * v;
        }
    for (; i < frames; ++i)
    {
        const double v = finiteOrZero (x[i]);
        sums[0] += v * v;
    }
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

struct TruePeakFloat4
{
    typedef float Vec __attribute__ ((vector_size (16)));
    typedef float UnalignedVec __attribute__ ((vector_size (16), aligned (4), may_alias));
};
using TruePeakKernelFor4 = TruePeakKernel<TruePeakFloat4, 4>;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same loop on 8-float vectors where the processor has AVX2 (the same
// operations in the same order, so the same figures).
struct TruePeakFloat8
{
    typedef float Vec __attribute__ ((vector_size (32)));
    typedef float UnalignedVec __attribute__ ((vector_size (32), aligned (4), may_alias));
};
using TruePeakKernelFor8 = TruePeakKernel<TruePeakFloat8, 3>;

__attribute__ ((target ("avx2"))) float truePeakOfPointsWide (const float* in, int from, int to, const TruePeakFilter& filter) noexcept
{
    return TruePeakKernelFor8::peak (in, from, to, filter);
}

bool truePeakUsesWideVectors()
{
    static const bool wide = __builtin_cpu_supports ("avx2");
    return wide;
}

float truePeakOfPoints (const float* in, int from, int to, const TruePeakFilter& filter) noexcept
{
    if (truePeakUsesWideVectors())
        return truePeakOfPointsWide (in, from, to, filter);
    return TruePeakKernelFor4::peak (in, from, to, filter);
}

constexpr int kTruePeakPadding = std::max (TruePeakKernelFor4::width, TruePeakKernelFor8::width);
#else
float truePeakOfPoints (const float* in, int from, int to, const TruePeakFilter& filter) noexcept
{
    return TruePeakKernelFor4::peak (in, from, to, filter);
}

constexpr int kTruePeakPadding = TruePeakKernelFor4::width;
#endif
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
        c.work.assign ((size_t) (kHistory + blockFrames + kTruePeakPadding + kTaps), 0.0f);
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
    for (int done = 0; done < count;)
    {
        const int n = std::min (count - done, blockFrames);
        float* dest = c.work.data() + kHistory;
        for (int i = 0; i < n; ++i)
            dest[i] = finiteOrZero (samples[done + i]);

        // The new samples complete the points around centres pushed - kAfter
        // onwards; centres before the first sample are not interpolated.
        const int64_t firstCentre = c.pushed - kAfter;
        const int skip = (int) std::clamp<int64_t> (-firstCentre, 0, n);
        c.pushed += n;
        interpolate (c, n, skip);
        done += n;
    }
}

void TruePeakOversampler::interpolate (Channel& c, int count, int skip)
{
    if (skip < count)
        peak_ = std::max (peak_, truePeakOfPoints (c.work.data(), skip, count, truePeakFilter()));
    std::memmove (c.work.data(), c.work.data() + count, sizeof (float) * (size_t) kHistory);
}

double TruePeakOversampler::flush()
{
    for (auto& c : channels_)
    {
        if (c.pushed == 0)
            continue;
        // The last kAfter centres see zeros after the end.
        std::fill (c.work.begin() + kHistory, c.work.end(), 0.0f);
        const int64_t firstCentre = c.pushed - kAfter;
        const int skip = (int) std::clamp<int64_t> (-firstCentre, 0, kAfter);
        c.pushed += kAfter;
        interpolate (c, kAfter, skip);
        c.pushed = 0;
        std::fill (c.work.begin(), c.work.end(), 0.0f);
    }
    return (double) peak_;
}

//==============================================================================
LoudnessMeter::LoudnessMeter (int channels, double sampleRate, Measures measures)
    : channels_ (channels), loudness_ (measures != Measures::truePeak), sampleRate_ (sampleRate)
{
    if (measures != Measures::loudness)
        oversampler_.emplace (channels);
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
    framesToNextBlock_ = blockLength_;
    if (loudness_)
        ring_.assign ((size_t) blockLength_, 0.0);
    clean_.resize ((size_t) (2 * kPieceFrames));
    energy_.resize ((size_t) kPieceFrames);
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
    for (int offset = 0; offset < frames; offset += kPieceFrames)
        processPiece (block, channels, offset, std::min (kPieceFrames, frames - offset));
}

void LoudnessMeter::processPiece (const float* const* block, int channels, int offset, int frames)
{
    double* energy = energy_.data();
    std::fill (energy, energy + frames, 0.0);

    // Channels in pairs: the two K-weighting recursions run side by side.
    for (int first = 0; first < channels; first += 2)
    {
        const int pair = std::min (2, channels - first);
        float* clean[2] = { clean_.data(), clean_.data() + kPieceFrames };
        for (int c = 0; c < pair; ++c)
        {
            const float* x = block[first + c] + offset;
            float* out = clean[c];
            for (int i = 0; i < frames; ++i)
                out[i] = finiteOrZero (x[i]);
            const auto range = juce::FloatVectorOperations::findMinAndMax (out, frames);
            samplePeak_ = std::max ({ samplePeak_, (double) -range.getStart(), (double) range.getEnd() });
            if (oversampler_)
                oversampler_->pushBlock (first + c, out, frames);
        }
        if (! loudness_)
            continue;

        if (pair == 2)
            kWeightTwoChannels (shelf_, highPass_, clean[0], clean[1], shelfState_[(size_t) first], highPassState_[(size_t) first],
                         shelfState_[(size_t) first + 1], highPassState_[(size_t) first + 1], energy, frames);
        else
            kWeightOneChannel (shelf_, highPass_, clean[0], shelfState_[(size_t) first], highPassState_[(size_t) first], energy, frames);
    }
    if (! loudness_)
    {
        framesCounted_ += frames;
        return;
    }

    // The running sums in locals: the stores into the ring cannot touch them.
    double* ring = ring_.data();
    double totalSum = totalSum_, windowSum = windowSum_;
    int ringPos = ringPos_, framesToNextBlock = framesToNextBlock_;
    for (int i = 0; i < frames; ++i)
    {
        const double e = energy[i];
        totalSum += e;
        windowSum -= ring[ringPos];
        ring[ringPos] = e;
        windowSum += e;
        if (++ringPos == blockLength_)
            ringPos = 0;
        if (--framesToNextBlock == 0)
        {
            blockMeanSquares_.push_back (windowSum / blockLength_);
            framesToNextBlock = hop_;
        }
    }
    totalSum_ = totalSum;
    windowSum_ = windowSum;
    ringPos_ = ringPos;
    framesToNextBlock_ = framesToNextBlock;
    framesCounted_ += frames;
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

    truePeakOut = oversampler_ ? (float) linearToDb (std::max (oversampler_->flush(), samplePeak_)) : kLevelFloorDb;
    return true;
}

//==============================================================================
double LoudnessMeter::integratedLoudness (const juce::AudioBuffer<float>& audio, double rate, float floor)
{
    LoudnessMeter meter (audio.getNumChannels(), rate > 0.0 ? rate : kDefaultLoudnessRate, Measures::loudness);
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

    // One pass of the meter gives the sample peak, the loudness and the true
    // peak; the mean square is the only figure measured beside it.
    LoudnessMeter meter (channels, rate > 0.0 ? rate : kDefaultLoudnessRate);
    meter.process (audio, frames);
    meter.finish (levels.lufsDb, levels.truePeakDb);
    levels.peakDb = (float) linearToDb ((double) (float) meter.samplePeak());

    double sumSquares = 0.0;
    for (int ch = 0; ch < channels; ++ch)
        sumSquares += sumOfSquares (audio.getReadPointer (ch), frames);
    const double meanSquare = sumSquares / ((double) channels * (double) frames);
    levels.rmsDb = meanSquare > 0.0 ? (float) std::max (10.0 * std::log10 (meanSquare), (double) kLevelFloorDb) : kLevelFloorDb;
    return levels;
}
} // namespace plinova
