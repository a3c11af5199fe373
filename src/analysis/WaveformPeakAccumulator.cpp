/*
 * Sorts the mono mix of a file into three sets of bins that each cover its whole length. After
 * prepare() has sized the bins and set the filters, each block is mixed down, split into four
 * rectified bands and added to the three sets, and finish() turns the totals into output bins. The
 * band filters carry state from call to call, so samples have to arrive in playing order; the
 * frame index only picks the bin.
 */
#include "analysis/WaveformPeakAccumulator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plinova
{
namespace
{
    constexpr int64_t kMaxDetailBins = 1675161;
    // A Bin is six floats, a double and a 64-bit count, 40 bytes; this constant has to follow when
    // a field is added.
    constexpr int64_t kAccumulatorBytes = 40;
    constexpr int64_t kOutputBinBytes = 28;
    constexpr int64_t kFullBinPayloadBytes = 14;
    constexpr int64_t kSeekerBinPayloadBytes = 4;

    inline float finiteOrZero (float x) noexcept
    {
        return std::isfinite (x) ? x : 0.0f;
    }

    // Adds `bytes` to `used`; false when that would pass the budget.
    bool addWithinBudget (int64_t& used, int64_t bytes) noexcept
    {
        // Compared by subtraction, so a large request cannot overflow the sum.
        if (bytes < 0 || bytes > kWaveformBudgetBytes - used)
            return false;
        used += bytes;
        return true;
    }
} // namespace

bool fitsWaveformBudget (int64_t detailBins)
{
    if (detailBins < 1 || detailBins > kMaxDetailBins)
        return false;
    const int64_t allBins = kOverviewBins + kSeekerBins + detailBins;
    int64_t used = 0;
    // Each detail bin costs 40 + 28 + 14 = 82 bytes. With 815,903 of them the total is 67,108,846,
    // which leaves 18 bytes, so one more is refused.
    return addWithinBudget (used, kAccumulatorBytes * allBins)
        && addWithinBudget (used, kOutputBinBytes * allBins)
        && addWithinBudget (used, kFullBinPayloadBytes * kOverviewBins)
        && addWithinBudget (used, kSeekerBinPayloadBytes * kSeekerBins)
        && addWithinBudget (used, kFullBinPayloadBytes * detailBins);
}

int64_t waveformDetailBinCount (int64_t totalFrames, double sampleRate)
{
    // Bins are found as frame x bins / frames in 64 bits: the frame count
    // stays where that product cannot overflow (over 4000 hours at the
    // highest rate).
    if (totalFrames <= 0 || totalFrames > std::numeric_limits<int64_t>::max() / ((int64_t) kMaxWaveformDetailBins + 1)
        || ! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return 0;
    // One second at 44,100 Hz gives 150 bins; one frame more gives 151.
    const double n = std::ceil ((double) totalFrames / sampleRate * kDetailBinsPerSecond);
    if (! std::isfinite (n) || n < 1.0)
        return 0;
    // Capped while still a double, so the conversion cannot overflow.
    return (int64_t) std::min (n, (double) kMaxWaveformDetailBins);
}

bool WaveformPeakAccumulator::prepare (double sampleRate, int channels, int64_t totalFrames)
{
    // Cleared first, so a refused call also disables an accumulator that was ready before.
    ready_ = false;
    if (totalFrames <= 0 || ! std::isfinite (sampleRate) || sampleRate < 8000.0 || sampleRate > 768000.0
        || channels < 1 || channels > 64)
        return false;

    const int64_t n = waveformDetailBinCount (totalFrames, sampleRate);
    if (n < 1 || ! fitsWaveformBudget (n))
        return false;

    totalFrames_ = totalFrames;
    sampleRate_ = (int32_t) sampleRate;
    channels_ = channels;
    overview_.assign ((size_t) kOverviewBins, {});
    seeker_.assign ((size_t) kSeekerBins, {});
    detail_.assign ((size_t) n, {});

    const double fs = std::max (sampleRate, 8000.0);
    filters_[0].setCoefficients (juce::IIRCoefficients::makeLowPass (fs, 120.0));
    // The centre is the geometric mean of the band edges: about 310 Hz here and 2000 Hz for the
    // next band.
    filters_[1].setCoefficients (juce::IIRCoefficients::makeBandPass (fs, std::sqrt (120.0 * 800.0)));
    filters_[2].setCoefficients (juce::IIRCoefficients::makeBandPass (fs, std::sqrt (800.0 * 5000.0)));
    filters_[3].setCoefficients (juce::IIRCoefficients::makeHighPass (fs, 5000.0));
    for (auto& f : filters_)
        f.reset();
    ready_ = true;
    return true;
}

void WaveformPeakAccumulator::addBlock (const juce::AudioBuffer<float>& block, int frames, int64_t startFrame)
{
    addBlock (block.getArrayOfReadPointers(), block.getNumChannels(), std::min (frames, block.getNumSamples()), startFrame);
}

void WaveformPeakAccumulator::addBlock (const float* const* block, int blockChannels, int frames, int64_t startFrame)
{
    if (! ready_ || frames <= 0 || startFrame < 0 || block == nullptr)
        return;
    const int c = std::min (blockChannels, channels_);
    if (c <= 0)
        return;

    // The scratch buffers grow together and do not shrink here, so checking one is enough.
    if ((int) mono_.size() < frames)
    {
        mono_.resize ((size_t) frames);
        for (auto& b : band_)
            b.resize ((size_t) frames);
    }
    float* mono = mono_.data();
    const float scale = (float) c;
    for (int i = 0; i < frames; ++i)
    {
        float sum = 0.0f;
        // A NaN let through would stay in the recursive filters and spoil the later samples too.
        for (int ch = 0; ch < c; ++ch)
            sum += finiteOrZero (block[ch][i]);
        mono[i] = sum / scale;
    }

    const float* bands[4];
    for (int b = 0; b < 4; ++b)
    {
        float* out = band_[b].data();
        // Each filter works in place on its own copy, because the bands must all start from the
        // unfiltered mix.
        std::copy (mono, mono + frames, out);
        filters_[b].processSamples (out, frames);
        juce::FloatVectorOperations::abs (out, out, frames);
        bands[b] = out;
    }
    addRun (startFrame, frames, mono, bands);
}

void WaveformPeakAccumulator::addSample (int64_t frameIndex, float monoSample)
{
    if (! ready_ || frameIndex < 0)
        return;
    const float x = finiteOrZero (monoSample);
    float magnitudes[4];
    // Uses the same filter state as addBlock(), so the two can be alternated on consecutive
    // frames.
    for (int b = 0; b < 4; ++b)
        magnitudes[b] = std::abs (filters_[b].processSingleSampleRaw (x));
    const float* bands[4] = { &magnitudes[0], &magnitudes[1], &magnitudes[2], &magnitudes[3] };
    addRun (frameIndex, 1, &x, bands);
}

void WaveformPeakAccumulator::addRun (int64_t start, int count, const float* mono, const float* const* bands)
{
    addToResolution (overview_, true, start, count, mono, bands);
    addToResolution (seeker_, false, start, count, mono, bands);
    addToResolution (detail_, true, start, count, mono, bands);
}

void WaveformPeakAccumulator::addToResolution (std::vector<Bin>& bins, bool withBands, int64_t start, int count,
                                               const float* mono, const float* const* bands)
{
    const auto binCount = (int64_t) bins.size();
    const int64_t d = std::max<int64_t> (totalFrames_, 1);
    int i = 0;
    while (i < count)
    {
        // Frame k lands in bin k x B / D; the bin's frames run up to the first
        // k whose index is one more.
        const int64_t k = start + i;
        // Frames at or past the announced length go to the last bin. With fewer frames than bins
        // some bins are skipped: 100 frames over 512 bins fill bins 0, 5, 10 and so on.
        const int64_t index = std::clamp<int64_t> (k * binCount / d, 0, binCount - 1);
        int run = count - i;
        if (index < binCount - 1)
        {
            // Rounded up: with 1000 frames over 512 bins, bin 0 ends at (1000 + 511) / 512 = 2,
            // and frame 2 is the first with index 1. The minimum of one frame keeps the loop
            // moving.
            const int64_t next = ((index + 1) * d + binCount - 1) / binCount;
            run = (int) std::min<int64_t> (run, std::max<int64_t> (next - k, 1));
        }

        auto& bin = bins[(size_t) index];
        const float* x = mono + i;
        // Starting from the default 0 instead would give a bin of purely positive samples a
        // minimum of 0.
        if (bin.count == 0)
            bin.min = bin.max = x[0];
        float lo = bin.min, hi = bin.max;
        double squares = 0.0;
        for (int j = 0; j < run; ++j)
        {
            lo = std::min (lo, x[j]);
            hi = std::max (hi, x[j]);
            squares += (double) x[j] * (double) x[j];
        }
        bin.min = lo;
        bin.max = hi;
        bin.sumSquares += squares;
        bin.count += run;
        if (withBands)
        {
            float* maxima[4] = { &bin.low, &bin.lowMid, &bin.highMid, &bin.high };
            for (int b = 0; b < 4; ++b)
            {
                const float* m = bands[b] + i;
                float peak = *maxima[b];
                for (int j = 0; j < run; ++j)
                    peak = std::max (peak, m[j]);
                *maxima[b] = peak;
            }
        }
        i += run;
    }
}

WaveformPeaksResult WaveformPeakAccumulator::finish() const
{
    WaveformPeaksResult result;
    if (! ready_)
        return result;
    result.ok = true;
    result.totalFrames = totalFrames_;
    result.sampleRate = sampleRate_;

    const auto convert = [] (const std::vector<Bin>& bins, bool full)
    {
        std::vector<WaveformBin> out (bins.size());
        for (size_t i = 0; i < bins.size(); ++i)
        {
            const auto& b = bins[i];
            auto& o = out[i];
            o.min = b.min;
            o.max = b.max;
            // The seeker keeps zeros in the remaining fields; its payload has no room for them.
            if (! full)
                continue;
            // A bin that got no frames has count 0 and must not be divided.
            o.rms = b.count > 0 ? (float) std::sqrt (b.sumSquares / (double) b.count) : 0.0f;
            o.low = b.low;
            o.lowMid = b.lowMid;
            o.highMid = b.highMid;
            o.high = b.high;
        }
        return out;
    };
    result.overview = convert (overview_, true);
    result.seeker = convert (seeker_, false);
    result.detail = convert (detail_, true);
    return result;
}
} // namespace plinova
