#include "engine/LoudnessMeter.h"

#include <algorithm>
#include <array>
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
// normalised to unity gain at 0 Hz. The 3/4 phase is the 1/4 phase reversed
// and the 2/4 phase is its own reverse, so the three are kept folded, over
// the sums s[j] = x[j] + x[taps - 1 - j] and differences d[j] = x[j] - x[taps
// - 1 - j] of the first half of the taps:
//   P = sum pairSums[j] s[j], M = sum pairDifferences[j] d[j],
//   1/4 point = (P + M) / 2, 3/4 point = (P - M) / 2, 2/4 point = sum middle[j] s[j],
// and the larger magnitude of the 1/4 and 3/4 points is (|P| + |M|) / 2.
struct TruePeakFilter
{
    static constexpr int phases = TruePeakOversampler::oversampling - 1;
    static constexpr int folded = kTaps / 2;
    float pairSums[folded] {};
    float pairDifferences[folded] {};
    float middle[folded] {};

    TruePeakFilter()
    {
        const auto quarter = phase (0.25), centre = phase (0.5);
        for (int j = 0; j < folded; ++j)
        {
            pairSums[j] = (float) (quarter[(size_t) j] + quarter[(size_t) (kTaps - 1 - j)]);
            pairDifferences[j] = (float) (quarter[(size_t) j] - quarter[(size_t) (kTaps - 1 - j)]);
            middle[j] = (float) (0.5 * (centre[(size_t) j] + centre[(size_t) (kTaps - 1 - j)]));
        }
    }

    // The weights of one phase, x[j] weighing for the point `fraction` past
    // sample kBefore.
    static std::array<double, kTaps> phase (double fraction)
    {
        constexpr double beta = 8.0;
        constexpr double half = kTaps / 2.0;
        const double norm = besselI0 (beta);
        std::array<double, kTaps> w {};
        double sum = 0.0;
        for (int j = 0; j < kTaps; ++j)
        {
            const double t = fraction - (double) (j - kBefore);
            const double pt = juce::MathConstants<double>::pi * t;
            const double sinc = std::abs (t) < 1e-12 ? 1.0 : std::sin (pt) / pt;
            const double r = t / half;
            w[(size_t) j] = sinc * besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / norm;
            sum += w[(size_t) j];
        }
        for (auto& v : w)
            v /= sum;
        return w;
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

// The interpolator's inner loop: the three phases of `width` neighbouring
// points at once, in the folded form above, accumulated in float. Vectors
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

    // The points in[0 .. width) (reading in[0 .. width + taps - 1)); folds
    // their magnitudes into best (all of them) or, for the first `count`
    // only, into partialBest.
    [[gnu::always_inline]] static inline void group (const float* in, const TruePeakFilter& filter, int count, Vec& best,
                                                     float& partialBest) noexcept
    {
        Vec sums[vectors], differences[vectors], middles[vectors];
        for (int k = 0; k < vectors; ++k)
            sums[k] = differences[k] = middles[k] = Vec {};
        for (int j = 0; j < TruePeakFilter::folded; ++j)
            for (int k = 0; k < vectors; ++k)
            {
                const Vec a = *reinterpret_cast<const UnalignedVec*> (in + j + k * lanes);
                const Vec b = *reinterpret_cast<const UnalignedVec*> (in + (kTaps - 1 - j) + k * lanes);
                const Vec sum = a + b;
                sums[k] += sum * filter.pairSums[j];
                differences[k] += (a - b) * filter.pairDifferences[j];
                middles[k] += sum * filter.middle[j];
            }
        for (int k = 0; k < vectors; ++k)
        {
            const Vec outer = ((sums[k] < 0 ? -sums[k] : sums[k]) + (differences[k] < 0 ? -differences[k] : differences[k])) * 0.5f;
            const Vec centre = middles[k] < 0 ? -middles[k] : middles[k];
            const Vec larger = outer < centre ? centre : outer;
            if (count == width)
                best = best < larger ? larger : best;
            else
                for (int n = 0; n < lanes && k * lanes + n < count; ++n)
                    partialBest = std::max (partialBest, larger[n]);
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

struct TruePeakFloat4
{
    typedef float Vec __attribute__ ((vector_size (16)));
    typedef float UnalignedVec __attribute__ ((vector_size (16), aligned (4), may_alias));
};
using TruePeakKernelFor4 = TruePeakKernel<TruePeakFloat4, 3>;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same loop on 8- or 16-float vectors with fused multiply-adds where the
// processor has AVX2 and FMA, or AVX-512 (the figures differ from the plain
// loop's in the last bits of the float sums only).
struct TruePeakFloat8
{
    typedef float Vec __attribute__ ((vector_size (32)));
    typedef float UnalignedVec __attribute__ ((vector_size (32), aligned (4), may_alias));
};
struct TruePeakFloat16
{
    typedef float Vec __attribute__ ((vector_size (64)));
    typedef float UnalignedVec __attribute__ ((vector_size (64), aligned (4), may_alias));
};
using TruePeakKernelFor8 = TruePeakKernel<TruePeakFloat8, 3>;
using TruePeakKernelFor16 = TruePeakKernel<TruePeakFloat16, 2>;

__attribute__ ((target ("avx2,fma"))) float truePeakOfPoints8 (const float* in, int from, int to, const TruePeakFilter& filter) noexcept
{
    return TruePeakKernelFor8::peak (in, from, to, filter);
}

__attribute__ ((target ("avx512f,fma"))) float truePeakOfPoints16 (const float* in, int from, int to, const TruePeakFilter& filter) noexcept
{
    return TruePeakKernelFor16::peak (in, from, to, filter);
}

float truePeakOfPoints (const float* in, int from, int to, const TruePeakFilter& filter) noexcept
{
    static const int lanes = __builtin_cpu_supports ("avx512f")                                   ? 16
                             : __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") ? 8
                                                                                                 : 4;
    if (lanes == 16)
        return truePeakOfPoints16 (in, from, to, filter);
    if (lanes == 8)
        return truePeakOfPoints8 (in, from, to, filter);
    return TruePeakKernelFor4::peak (in, from, to, filter);
}

constexpr int kTruePeakPadding = std::max ({ TruePeakKernelFor4::width, TruePeakKernelFor8::width, TruePeakKernelFor16::width });
#else
float truePeakOfPoints (const float* in, int from, int to, const TruePeakFilter& filter) noexcept
{
    return TruePeakKernelFor4::peak (in, from, to, filter);
}

constexpr int kTruePeakPadding = TruePeakKernelFor4::width;
#endif

// The gating window's running state (the ring of per-frame energies of the
// last 400 ms, its sum, the total and the countdown to the next block), kept
// in locals while a loop runs: the stores into the ring cannot touch them.
struct GatingWindow
{
    double* ring;
    int length;
    int hop;
    int pos;
    int toNextBlock;
    double total;
    double window;
    std::vector<double>* blocks;

    inline void add (double energy)
    {
        // One add on the running sums' dependency chains per frame.
        total += energy;
        window += energy - ring[pos];
        ring[pos] = energy;
        if (++pos == length)
            pos = 0;
        if (--toNextBlock == 0)
        {
            blocks->push_back (window / length);
            toNextBlock = hop;
        }
    }
};

// Both K-weighting stages of one or two channels at once, a channel in each
// lane of a pair of doubles (each lane computes what one channel on its own
// would), state carried across calls. Each frame's energy (the first
// channel's square, plus the second's) is added to energy[i], or, when the
// channels are all there are, goes straight into the gating window.
using KWeightingLanes = double __attribute__ ((vector_size (16)));

template <typename Biquad>
struct KWeightingStage
{
    KWeightingLanes b0, b1, b2, a1, a2;
    KWeightingLanes x1, x2, y1, y2;

    template <typename State>
    KWeightingStage (const Biquad& f, const State& first, const State& second)
        : b0 (KWeightingLanes {} + f.b0), b1 (KWeightingLanes {} + f.b1), b2 (KWeightingLanes {} + f.b2),
          a1 (KWeightingLanes {} + f.a1), a2 (KWeightingLanes {} + f.a2),
          x1 (KWeightingLanes { first.x1, second.x1 }), x2 (KWeightingLanes { first.x2, second.x2 }),
          y1 (KWeightingLanes { first.y1, second.y1 }), y2 (KWeightingLanes { first.y2, second.y2 })
    {
    }

    // y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, direct form I, summed so that
    // the previous output enters last (the shortest chain from one frame to
    // the next).
    inline KWeightingLanes step (KWeightingLanes in) noexcept
    {
        const KWeightingLanes y = (b0 * in + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        return y;
    }

    template <typename State>
    void store (State& state, int lane) const noexcept
    {
        state.x1 = x1[lane];
        state.x2 = x2[lane];
        state.y1 = y1[lane];
        state.y2 = y2[lane];
    }
};

template <int channels, bool gateHere, typename Biquad, typename State>
void kWeight (const Biquad& shelfFilter, const Biquad& highPassFilter, const float* const (&x)[2], State* const (&shelfState)[2],
              State* const (&highPassState)[2], double* energy, GatingWindow& gating, int frames)
{
    // Everything in locals: the stores cannot touch it.
    const int second = channels - 1;
    KWeightingStage<Biquad> shelf (shelfFilter, *shelfState[0], *shelfState[second]);
    KWeightingStage<Biquad> highPass (highPassFilter, *highPassState[0], *highPassState[second]);
    const float* const a = x[0];
    const float* const b = x[second];
    auto window = gating;
    for (int i = 0; i < frames; ++i)
    {
        const KWeightingLanes y = highPass.step (shelf.step (KWeightingLanes { (double) a[i], (double) b[i] }));
        const KWeightingLanes square = y * y;
        if constexpr (gateHere)
        {
            if constexpr (channels == 2)
                window.add (square[0] + square[1]);
            else
                window.add (square[0]);
        }
        else
        {
            energy[i] += square[0];
            if constexpr (channels == 2)
                energy[i] += square[1];
        }
    }
    for (int c = 0; c < channels; ++c)
    {
        shelf.store (*shelfState[c], c);
        highPass.store (*highPassState[c], c);
    }
    gating = window;
}

// Sum of the squares of the finite samples (non-finite ones count as 0), in
// four running sums held in two pairs of doubles.
double sumOfSquares (const float* x, int frames) noexcept
{
    using Floats = float __attribute__ ((vector_size (16)));
    using Doubles = double __attribute__ ((vector_size (16)));
    Doubles low {}, high {};
    int i = 0;
    for (; i + 4 <= frames; i += 4)
    {
        Floats v;
        std::memcpy (&v, x + i, sizeof v);
        v = v - v == 0 ? v : Floats {};  // x - x is 0 exactly when x is finite
        const Doubles a = { (double) v[0], (double) v[1] }, b = { (double) v[2], (double) v[3] };
        low += a * a;
        high += b * b;
    }
    double sum = (low[0] + low[1]) + (high[0] + high[1]);
    for (; i < frames; ++i)
    {
        const double v = finiteOrZero (x[i]);
        sum += v * v;
    }
    return sum;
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
    GatingWindow gating { ring_.data(), blockLength_, hop_, ringPos_, framesToNextBlock_, totalSum_, windowSum_, &blockMeanSquares_ };
    double* energy = energy_.data();
    const bool gateInPairLoop = channels <= 2;
    if (loudness_ && ! gateInPairLoop)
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

        const float* const x[2] = { clean[0], clean[1] };
        State* const shelf[2] = { &shelfState_[(size_t) first], &shelfState_[(size_t) (first + pair - 1)] };
        State* const highPass[2] = { &highPassState_[(size_t) first], &highPassState_[(size_t) (first + pair - 1)] };
        if (pair == 2 && gateInPairLoop)
            kWeight<2, true> (shelf_, highPass_, x, shelf, highPass, energy, gating, frames);
        else if (pair == 2)
            kWeight<2, false> (shelf_, highPass_, x, shelf, highPass, energy, gating, frames);
        else if (gateInPairLoop)
            kWeight<1, true> (shelf_, highPass_, x, shelf, highPass, energy, gating, frames);
        else
            kWeight<1, false> (shelf_, highPass_, x, shelf, highPass, energy, gating, frames);
    }

    if (loudness_ && ! gateInPairLoop)
        for (int i = 0; i < frames; ++i)
            gating.add (energy[i]);

    ringPos_ = gating.pos;
    framesToNextBlock_ = gating.toNextBlock;
    totalSum_ = gating.total;
    windowSum_ = gating.window;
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
    // peak; the mean square is the only figure measured beside it, piece by
    // piece with the meter while the samples are at hand.
    LoudnessMeter meter (channels, rate > 0.0 ? rate : kDefaultLoudnessRate);
    std::vector<const float*> piece ((size_t) channels);
    double sumSquares = 0.0;
    for (int offset = 0; offset < frames; offset += kPieceFrames)
    {
        const int count = std::min (kPieceFrames, frames - offset);
        for (int ch = 0; ch < channels; ++ch)
        {
            piece[(size_t) ch] = audio.getReadPointer (ch, offset);
            sumSquares += sumOfSquares (piece[(size_t) ch], count);
        }
        meter.process (piece.data(), channels, count);
    }
    meter.finish (levels.lufsDb, levels.truePeakDb);
    levels.peakDb = (float) linearToDb ((double) (float) meter.samplePeak());
    const double meanSquare = sumSquares / ((double) channels * (double) frames);
    levels.rmsDb = meanSquare > 0.0 ? (float) std::max (10.0 * std::log10 (meanSquare), (double) kLevelFloorDb) : kLevelFloorDb;
    return levels;
}
} // namespace plinova
